/* A C host: creates a processor from the model file it is given, keeps only the first bus (the residual,
   the last bus, silenced), pushes a stereo tone through it block by block, reads back what is ready and
   deletes the processor. Exits with 1 when anything looks wrong. */
#include <TarvoEngine.h>

#include <math.h>
#include <stdio.h>

enum { kChannels = 2, kBlock = 480, kBlocks = 50 };

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s MODEL_FILE\n", argv[0]);
        return 2;
    }
    void* processor = tarvoCreateProcessor(argv[1], kChannels, 48000.0);
    if (processor == NULL) {
        fprintf(stderr, "%s did not load\n", argv[1]);
        return 1;
    }

    const int32_t busses = tarvoGetNumOfOutputBusses(processor);
    for (int32_t bus = 0; bus < busses; ++bus) {
        char name[64];
        tarvoGetOutputBusName(processor, bus, name, (int32_t)sizeof name - 1); /* keeps a terminator */
        printf("bus %d: %s\n", (int)bus, name);
    }
    tarvoSetParameterValue(processor, ParameterId_BusGain + busses - 1, 0.0f);

    float in[kBlock * kChannels], out[kBlock * kChannels];
    double energy = 0.0;
    long read = 0;
    for (int block = 0; block < kBlocks; ++block) {
        for (int i = 0; i < kBlock; ++i) {
            const double t = (double)(block * kBlock + i) / 48000.0;
            in[i * kChannels] = (float)(0.5 * sin(2.0 * 3.141592653589793 * 440.0 * t));  /* left */
            in[i * kChannels + 1] = (float)(0.25 * sin(2.0 * 3.141592653589793 * 1000.0 * t)); /* right */
        }
        tarvoAddAudioInterleaved(processor, in, kBlock);
        while (tarvoGetAudioInterleaved(processor, out, kBlock)) {
            for (int i = 0; i < kBlock * kChannels; ++i) {
                if (!isfinite(out[i])) {
                    fprintf(stderr, "sample %ld is not finite\n", read * kChannels + i);
                    tarvoDeleteProcessor(processor);
                    return 1;
                }
                energy += (double)out[i] * out[i];
            }
            read += kBlock;
        }
    }
    TarvoProcessorInfo info;
    tarvoGetProcessorInfo(processor, &info);
    tarvoDeleteProcessor(processor);

    printf("model rate %.0f Hz, latency %d samples; read %ld of %d samples, energy %.3f\n", info.sampleRate,
           (int)info.latency, read, kBlock * kBlocks, energy);
    if (busses < 2 || read == 0 || !(energy > 0.0)) {
        fprintf(stderr, "no processed audio came back\n");
        return 1;
    }
    return 0;
}
