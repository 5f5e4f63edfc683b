#include "audio/BaseSpectralProcessor.h"

namespace tarvo {

const int32_t BaseSpectralProcessor::kMaxFftSize = 1 << 20;

BaseSpectralProcessor::BaseSpectralProcessor() = default;
BaseSpectralProcessor::~BaseSpectralProcessor() = default;
int32_t BaseSpectralProcessor::getLatency(int32_t) { return 0; }
void BaseSpectralProcessor::reset() {}
Signal32 BaseSpectralProcessor::process(const Signal32& input) { return input; }
void BaseSpectralProcessor::updateWindows() {}
void BaseSpectralProcessor::setSpectralParameters(int32_t, int32_t, int32_t) {}
std::vector<Signal32> BaseSpectralProcessor::transformFrame(const Signal32&) { return {}; }
bool BaseSpectralProcessor::spectralSizesValid(int32_t, int32_t, int32_t) { return false; }
void BaseSpectralProcessor::requireInputShape(const Signal32&) const {}
void BaseSpectralProcessor::requireSpectrumShape(const ComplexSignal32&) const {}
Signal32 BaseSpectralProcessor::windowAndPad(const Signal32& frame) const { return frame; }
Signal32 BaseSpectralProcessor::cropAndWindow(const Signal32& timeSignal) const { return timeSignal; }
Signal32 BaseSpectralProcessor::overlapAddFront() { return {}; }

}  // namespace tarvo
