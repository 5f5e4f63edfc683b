#pragma once

#include <cstdint>
#include <optional>

namespace tarvo {

class TarvoProcessor;

// Identifiers of the processor parameters. BusGain and BusShaping are bases: 256 + k and 512 + k address
// bus k, k from 0 to 255 (busses of 16 and up read 0 and ignore writes).
enum class ParameterId : int32_t {
    ResidualLevel = 1,         // bus 1's gain in decibels against bus 0 at unity, -96 to 0
    MaskShaping = 2,           // shaping of bus 0, -100 to 100
    HighBandFillDisabled = 3,  // read-only: 1 while the models leave the bins above their band at 0
    BusGain = 256,
    BusShaping = 512,
};

struct DecodedParameter {
    ParameterId id;
    int32_t bus;  // for BusGain and BusShaping; 0 otherwise
};

// The parameter an identifier names; nothing for identifiers that name none.
std::optional<DecodedParameter> decodeParameterId(int32_t identifier);

// Writes both limits, or neither for identifiers without a range (HighBandFillDisabled included); true
// when it wrote them.
bool getParameterRange(int32_t identifier, float* min, float* max);
// 0 for identifiers that name no parameter.
float getParameterValue(const TarvoProcessor& processor, int32_t identifier);
// Ignored for identifiers that name no writable parameter.
void setParameterValue(TarvoProcessor& processor, int32_t identifier, float value);

// 10^(decibels / 20), the exponent formed in single precision and the power in double.
float decibelsToGain(float decibels);
// 20 log10(gain) in double, rounded to single precision.
float gainToDecibels(float gain);

}  // namespace tarvo
