#pragma once
// For tests of the C interface only: model files written to temporary paths and a processor handle built
// from them, deleted with the object.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ModelFileWriter.h"
#include "TarvoEngine.h"
#include "TempFile.h"

namespace tarvo::test {

class ModelFileSet {
public:
    explicit ModelFileSet(const std::vector<ModelFile>& files) {
        for (const ModelFile& file : files) {
            files_.push_back(std::make_unique<TempFile>("model.bin"));
            file.writeTo(files_.back()->path());
        }
    }
    std::vector<const char*> paths() const {
        std::vector<const char*> out;
        for (const auto& file : files_) out.push_back(file->path().c_str());
        return out;
    }

private:
    std::vector<std::unique_ptr<TempFile>> files_;
};

using ProcessorHandle = std::unique_ptr<void, decltype(&tarvoDeleteProcessor)>;

// One model: tarvoCreateProcessor; several: tarvoCreateStemSeparator.
inline ProcessorHandle createProcessor(const ModelFileSet& files, int32_t numChannels, double sampleRate) {
    std::vector<const char*> paths = files.paths();
    void* handle = paths.size() == 1
                       ? tarvoCreateProcessor(paths[0], numChannels, sampleRate)
                       : tarvoCreateStemSeparator(static_cast<int32_t>(paths.size()), paths.data(), numChannels,
                                                  sampleRate);
    return ProcessorHandle(handle, &tarvoDeleteProcessor);
}

class LoadedProcessor {
public:
    LoadedProcessor(const std::vector<ModelFile>& files, int32_t numChannels, double sampleRate)
        : files_(files), handle_(createProcessor(files_, numChannels, sampleRate)), numChannels_(numChannels) {}

    void* handle() const { return handle_.get(); }
    int32_t numChannels() const { return numChannels_; }

    // channels[c] holds channel c; every channel is pushed from sample `from` for `count` samples.
    void add(const std::vector<std::vector<float>>& channels, size_t from, int32_t count) const {
        std::vector<const float*> pointers;
        for (const auto& channel : channels) pointers.push_back(channel.data() + from);
        tarvoAddAudio(handle(), pointers.data(), count);
    }
    // Appends count samples per channel to out; false (appending nothing) when fewer are pending.
    bool get(std::vector<std::vector<float>>& out, int32_t count) const {
        out.resize(static_cast<size_t>(numChannels_));
        std::vector<float*> pointers;
        for (auto& channel : out) {
            channel.resize(channel.size() + static_cast<size_t>(count));
            pointers.push_back(channel.data() + channel.size() - count);
        }
        if (tarvoGetAudio(handle(), pointers.data(), count)) return true;
        for (auto& channel : out) channel.resize(channel.size() - static_cast<size_t>(count));
        return false;
    }
    // Everything pending, appended to out.
    void drain(std::vector<std::vector<float>>& out) const { get(out, tarvoGetNumOfPendingSamples(handle())); }

    // As add and drain, through the interleaved calls.
    void addInterleaved(const std::vector<std::vector<float>>& channels, size_t from, int32_t count) const {
        std::vector<float> frames;
        for (size_t i = from; i < from + static_cast<size_t>(count); ++i)
            for (const auto& channel : channels) frames.push_back(channel[i]);
        tarvoAddAudioInterleaved(handle(), frames.data(), count);
    }
    void drainInterleaved(std::vector<std::vector<float>>& out) const {
        out.resize(static_cast<size_t>(numChannels_));
        const int32_t count = tarvoGetNumOfPendingSamples(handle());
        std::vector<float> frames(static_cast<size_t>(count) * out.size());
        if (!tarvoGetAudioInterleaved(handle(), frames.data(), count)) return;
        for (size_t i = 0; i < frames.size(); ++i) out[i % out.size()].push_back(frames[i]);
    }

private:
    ModelFileSet files_;
    ProcessorHandle handle_;
    int32_t numChannels_;
};

}  // namespace tarvo::test
