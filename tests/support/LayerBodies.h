#pragma once
// Writers of layer record bodies as a file of a given version lays them out, with every tensor stored as
// float32 or (from version 4105 on) float16, for tests that build whole models out of many layer kinds.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ConvReference.h"
#include "ModelFileWriter.h"

namespace tarvo::test {

struct BodyFormat {
    int32_t version = 4106;
    Storage storage = Storage::Float32;
};

// Appends typed fields and tensor records in the format's layout.
class BodyWriter {
public:
    explicit BodyWriter(BodyFormat format) : format_(format) {}

    BodyWriter& tensor(std::vector<int32_t> shape, std::vector<float> values) {
        writeTensor(out_, TensorRecord{std::move(shape), std::move(values), format_.storage}, format_.version);
        return *this;
    }
    // A record of rank 0: an absent optional parameter.
    BodyWriter& none() {
        writeTensor(out_, TensorRecord{{}, {}, format_.storage}, format_.version);
        return *this;
    }
    // A vector parameter [n], or an absent one when values is empty.
    BodyWriter& optionalVector(const std::vector<float>& values) {
        return values.empty() ? none() : tensor({static_cast<int32_t>(values.size())}, values);
    }
    BodyWriter& int8(int v) {
        out_.int8(v);
        return *this;
    }
    BodyWriter& int16(int v) {
        out_.int16(v);
        return *this;
    }
    BodyWriter& float32(float v) {
        out_.float32(v);
        return *this;
    }
    int32_t version() const { return format_.version; }
    const std::string& data() const { return out_.data(); }

private:
    BodyFormat format_;
    ByteWriter out_;
};

inline std::string convLayerBody(const ConvParams& p, BodyFormat format) {
    BodyWriter out(format);
    out.tensor({p.kernelTime, p.kernelFreq, p.kernelIn, p.outChannels}, p.weights).optionalVector(p.bias);
    out.int8(p.timeStride).int8(p.freqStride).int8(p.dilation).int8(0).int8(p.delay);
    return out.data();
}

// The output channel count is written from version 4104 on; older files take the kernel's.
inline std::string transposedConvLayerBody(const TransposedConvParams& p, BodyFormat format) {
    BodyWriter out(format);
    out.tensor({p.kernelTime, p.kernelFreq, p.kernelOut, p.inChannels}, p.weights).optionalVector(p.bias);
    if (format.version >= 4104) out.int16(p.outChannels);
    out.int8(p.timeStride).int8(p.freqStride).int8(0).int8(0).int8(p.delay);
    return out.data();
}

struct SelfAttentionParams {
    int bins = 1, channels = 1;
    std::vector<float> mix;      // [channels][channels]
    std::vector<float> bias;     // [bins][channels]
    int delay = 0;               // written from version 4103 on
    std::vector<float> history;  // [H][channels], written from version 4103 on; empty: no history
};

inline std::string selfAttentionBody(const SelfAttentionParams& p, BodyFormat format) {
    BodyWriter out(format);
    out.tensor({p.channels, p.channels}, p.mix).tensor({p.bins, p.channels}, p.bias);
    if (format.version < 4103) return out.data();
    out.int8(p.delay);
    if (p.history.empty()) return out.none().data();
    return out.tensor({static_cast<int32_t>(p.history.size()) / p.channels, p.channels}, p.history).data();
}

inline std::string separableChannelConvBody(const std::vector<float>& time, const std::vector<float>& freq,
                                            BodyFormat format) {
    BodyWriter out(format);
    return out.optionalVector(time).optionalVector(freq).data();
}

// From version 4106 on: mode, gain, bias; before: bias, gain (no mode).
inline std::string normBody(int mode, const std::vector<float>& gain, const std::vector<float>& bias,
                            BodyFormat format) {
    BodyWriter out(format);
    if (format.version >= 4106) return out.int8(mode).optionalVector(gain).optionalVector(bias).data();
    return out.optionalVector(bias).optionalVector(gain).data();
}

inline std::string preNormBody(const std::vector<float>& weights, BodyFormat format) {
    BodyWriter out(format);
    return out.optionalVector(weights).data();
}

inline std::string arPreNormBody(float attack, float release, float epsilon) {
    ByteWriter out;
    out.float32(attack).float32(release).float32(epsilon);
    return out.data();
}

inline std::string leakyReLUBody(float alpha) {
    ByteWriter out;
    out.float32(alpha);
    return out.data();
}

inline std::string arithmeticBody(int operation) {
    ByteWriter out;
    out.int8(operation);
    return out.data();
}

// weights [rows][rows][channels]; bias [rows × channels] or empty.
inline std::string denseBody(int rows, int channels, const std::vector<float>& weights,
                             const std::vector<float>& bias, BodyFormat format) {
    BodyWriter out(format);
    return out.tensor({rows, rows, channels}, weights).optionalVector(bias).data();
}

struct RescaleEntry {
    int firstBin = 0;
    std::vector<float> taps;
};

inline std::string frequencyRescaleBody(const std::vector<RescaleEntry>& entries, BodyFormat format) {
    BodyWriter out(format);
    out.int16(static_cast<int>(entries.size()));
    for (const RescaleEntry& entry : entries) out.int16(entry.firstBin).optionalVector(entry.taps);
    return out.data();
}

}  // namespace tarvo::test
