// Writes the mask model the installed host example runs: tarvo_write_example_model PATH.
#include <iostream>

#include "ProcessorModels.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " PATH\n";
        return 2;
    }
    tarvo::test::MaskModelSpec spec;
    spec.fftSize = 1024;
    spec.frameSize = 1024;
    spec.hopSize = 256;
    spec.bins = 400;
    spec.names = {"Voice", "Background"};
    tarvo::test::maskModel(spec).writeTo(argv[1]);
    return 0;
}
