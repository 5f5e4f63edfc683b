/*
 * Maps integer parameter identifiers onto the processor's per-bus gain and shaping cells and back.
 * decodeParameterId splits an identifier into a group of 256 and a bus, and the range, read and
 * write functions each switch on what it decodes. ResidualLevel is shown in decibels but held as
 * bus 1's linear gain, with bus 0 set to unity on each write. Writes of NaN or to a bus outside
 * kMaxBusses change nothing.
 */
#include "audio/ProcessorParameters.h"

#include <cmath>
#include <iterator>

#include "audio/TarvoProcessor.h"

namespace tarvo {

namespace {

// Floor of the ResidualLevel reading: a stored gain of 0 is raised to 10^(-96/20) before the
// logarithm, so it reads -96 rather than minus infinity.
constexpr float kMinResidualDecibels = -96.0f;
constexpr float kMaxShaping = 100.0f;
constexpr float kMaxGain = 100.0f;
constexpr int32_t kBusesPerKind = 256;

// Reads outside this range give 0 and writes are dropped, so identifiers that decode to bus 16 or
// above do no harm.
bool isBus(int32_t bus) { return bus >= 0 && bus < kMaxBusses; }

// A NaN passes through unchanged, since both comparisons are false; callers reject NaN first.
float limit(float value, float lo, float hi) { return value < lo ? lo : (value > hi ? hi : value); }

}  // namespace

float decibelsToGain(float decibels) {
    const float exponent = decibels / 20.0f;
    return static_cast<float>(std::pow(10.0, static_cast<double>(exponent)));
}

float gainToDecibels(float gain) { return static_cast<float>(std::log10(static_cast<double>(gain)) * 20.0); }

float TarvoProcessor::getGain(int32_t bus) const {
    return isBus(bus) ? gains[static_cast<size_t>(bus)].load() : 0.0f;
}

// A value that is not a number has no place in the range: the cell keeps what it holds, so the output
// never turns into NaN. Infinite gains are stored as given.
void TarvoProcessor::setGain(int32_t bus, float value) {
    if (isBus(bus) && !std::isnan(value)) gains[static_cast<size_t>(bus)].exchange(value < 0.0f ? 0.0f : value);
}

float TarvoProcessor::getShaping(int32_t bus) const {
    return isBus(bus) ? shapings[static_cast<size_t>(bus)].load() : 0.0f;
}

void TarvoProcessor::setShaping(int32_t bus, float value) {
    if (isBus(bus) && !std::isnan(value)) shapings[static_cast<size_t>(bus)].exchange(limit(value, -kMaxShaping, kMaxShaping));
}

// A value that is not a number counts as not equal to 0, so as on.
bool TarvoProcessor::isHighBandFillEnabled() const { return !(highBandFill.load() == 0.0f); }

int32_t TarvoProcessor::getNumOfOutputBusses(bool includeResidual) const {
    const auto count = static_cast<int32_t>(busNames.size());
    if (includeResidual) return count;
    // busNames ends with the residual's name (loadModels appends it), so leaving it out gives one
    // fewer; an empty list stays at 0.
    return count > 0 ? count - 1 : 0;
}

std::string TarvoProcessor::getOutputBusName(int32_t index) const {
    if (index < 0 || index >= static_cast<int32_t>(busNames.size())) return {};
    auto name = busNames.begin();
    std::advance(name, index);
    return *name;
}

std::optional<DecodedParameter> decodeParameterId(int32_t identifier) {
    // Truncating division: identifiers from -255 to 255 all fall in the first group.
    const int32_t group = identifier / kBusesPerKind;
    // The remainder is the bus. For example, 513 gives group 2 and bus 1, so BusShaping of bus 1;
    // -300 gives group -1, which names nothing.
    const int32_t bus = identifier - group * kBusesPerKind;
    switch (group) {
    case 0:
        // Only 1 to 3 cast straight onto ResidualLevel, MaskShaping and HighBandFillDisabled; 0
        // and negative remainders name nothing.
        if (bus >= 1 && bus <= 3) return DecodedParameter{static_cast<ParameterId>(bus), 0};
        return std::nullopt;
    case 1: return DecodedParameter{ParameterId::BusGain, bus};
    case 2: return DecodedParameter{ParameterId::BusShaping, bus};
    default: return std::nullopt;
    }
}

bool getParameterRange(int32_t identifier, float* min, float* max) {
    const std::optional<DecodedParameter> parameter = decodeParameterId(identifier);
    if (!parameter) return false;
    float lo = 0.0f, hi = 0.0f;
    switch (parameter->id) {
    case ParameterId::ResidualLevel: lo = kMinResidualDecibels, hi = 0.0f; break;
    case ParameterId::MaskShaping:
    case ParameterId::BusShaping: lo = -kMaxShaping, hi = kMaxShaping; break;
    case ParameterId::BusGain: lo = 0.0f, hi = kMaxGain; break;
    // Returns before the writes below, so the caller's min and max keep their values.
    case ParameterId::HighBandFillDisabled: return false;
    }
    *min = lo;
    *max = hi;
    return true;
}

float getParameterValue(const TarvoProcessor& processor, int32_t identifier) {
    const std::optional<DecodedParameter> parameter = decodeParameterId(identifier);
    if (!parameter) return 0.0f;
    switch (parameter->id) {
    case ParameterId::ResidualLevel: {
        const float floor = decibelsToGain(kMinResidualDecibels);
        const float gain = processor.getGain(1);
        // Clamps the gain into [floor, 1] before converting. For example, a gain of 2 reads 0 dB
        // and a gain of 0 reads -96.
        return gainToDecibels(floor > gain ? floor : (gain > 1.0f ? 1.0f : gain));
    }
    case ParameterId::MaskShaping: return processor.getShaping(0);
    // Inverted, because the parameter reports fill being off.
    case ParameterId::HighBandFillDisabled: return processor.isHighBandFillEnabled() ? 0.0f : 1.0f;
    case ParameterId::BusGain: return processor.getGain(parameter->bus);
    case ParameterId::BusShaping: return processor.getShaping(parameter->bus);
    }
    return 0.0f;
}

void setParameterValue(TarvoProcessor& processor, int32_t identifier, float value) {
    const std::optional<DecodedParameter> parameter = decodeParameterId(identifier);
    if (!parameter) return;
    switch (parameter->id) {
    case ParameterId::ResidualLevel:
        // Leaves both busses as they are, like every other write of a value that is not a number.
        if (std::isnan(value)) return;
        // Bus 0 is pinned at unity. For example, -6 dB stores about 0.501 on bus 1, and +10 dB is
        // clamped to 1.
        processor.setGain(0, 1.0f);
        processor.setGain(1, limit(decibelsToGain(value), 0.0f, 1.0f));
        break;
    case ParameterId::MaskShaping: processor.setShaping(0, value); break;
    case ParameterId::BusGain: processor.setGain(parameter->bus, value); break;
    case ParameterId::BusShaping: processor.setShaping(parameter->bus, value); break;
    // Read-only, so the write is dropped.
    case ParameterId::HighBandFillDisabled: break;
    }
}

}  // namespace tarvo
