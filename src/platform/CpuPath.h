#pragma once

#include <vector>

// The instruction-set paths the layer kernels are built for, and the one this process uses. Detection runs
// once per process from plain CPU queries (no load-time resolvers: sanitizer runtimes cannot run them).
// Every path gives the same bits, so the choice changes speed only.
namespace tarvo::platform {

enum class CpuPath : int {
    portable = 0,  // plain C++, platform::fusedMultiplyAdd per term
    avx2Fma = 1,   // AVX2 with FMA
    avx512 = 2,    // AVX-512 F, VL, BW and DQ (with FMA)
};

// True when the processor (and the operating system's saved register state) supports the path.
bool cpuSupports(CpuPath path);

// True when the processor has F16C, the float16 conversions, which the AVX2 path of platform/HalfFloats
// needs besides AVX2 (the AVX-512 path converts with AVX-512 F alone).
bool cpuHasF16c();

// The widest path the processor supports.
CpuPath bestCpuPath();

// The path kernels use now: bestCpuPath(), unless a ScopedCpuPath is alive.
CpuPath activeCpuPath();

// Every supported path, portable first.
std::vector<CpuPath> supportedCpuPaths();

const char* cpuPathName(CpuPath path);

// Makes activeCpuPath() return path while it lives, so a test can run each supported path on the same
// frames. Process-wide: for tests only, never while other threads run kernels. Throws std::invalid_argument
// for a path the processor lacks.
class ScopedCpuPath {
public:
    explicit ScopedCpuPath(CpuPath path);
    ~ScopedCpuPath();
    ScopedCpuPath(const ScopedCpuPath&) = delete;
    ScopedCpuPath& operator=(const ScopedCpuPath&) = delete;

private:
    int previous_;
};

}  // namespace tarvo::platform
