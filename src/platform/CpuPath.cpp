/*
 * Finds out once per process which instruction-set paths the processor has, caching each answer in
 * a function-local static, and lets a scoped override replace the detected path. activeCpuPath
 * reads one atomic slot that ScopedCpuPath swaps in and puts back; while it holds kNoOverride the
 * detected best path is used. cpuSupports depends on the enum's order: every path up to the best
 * one counts as supported.
 */
#include "platform/CpuPath.h"

#include <atomic>
#include <stdexcept>
#include <string>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#endif

namespace tarvo::platform {

namespace {

constexpr int kNoOverride = -1;

std::atomic<int>& overridePath() {
    // Starts at kNoOverride, meaning no ScopedCpuPath is alive.
    static std::atomic<int> path{kNoOverride};
    return path;
}

bool detectAvx2Fma() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

bool detectAvx512() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // Requiring AVX2 and FMA here makes an avx512 result imply avx2Fma support, which the ordered
    // test in cpuSupports relies on.
    return detectAvx2Fma() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
#else
    return false;
#endif
}

// Asked of CPUID itself: not every compiler's __builtin_cpu_supports knows the name.
bool detectF16c() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    constexpr unsigned kF16cBit = 1u << 29;  // leaf 1, ECX
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid returns 0 when leaf 1 is unavailable, which gives false.
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & kF16cBit) != 0;
#else
    return false;
#endif
}

CpuPath detectBest() {
    if (detectAvx512()) return CpuPath::avx512;
    if (detectAvx2Fma()) return CpuPath::avx2Fma;
    return CpuPath::portable;
}

}  // namespace

CpuPath bestCpuPath() {
    static const CpuPath best = detectBest();
    return best;
}

bool cpuHasF16c() {
    static const bool present = detectF16c();
    return present;
}

bool cpuSupports(CpuPath path) {
    // With best avx2Fma (1), portable (0) and avx2Fma pass and avx512 (2) fails; a negative value
    // cast to CpuPath is refused.
    return static_cast<int>(path) >= 0 && static_cast<int>(path) <= static_cast<int>(bestCpuPath());
}

CpuPath activeCpuPath() {
    const int chosen = overridePath().load(std::memory_order_relaxed);
    return chosen == kNoOverride ? bestCpuPath() : static_cast<CpuPath>(chosen);
}

std::vector<CpuPath> supportedCpuPaths() {
    std::vector<CpuPath> paths;
    for (CpuPath path : {CpuPath::portable, CpuPath::avx2Fma, CpuPath::avx512})
        if (cpuSupports(path)) paths.push_back(path);
    return paths;
}

const char* cpuPathName(CpuPath path) {
    switch (path) {
        case CpuPath::portable: return "portable";
        case CpuPath::avx2Fma: return "avx2+fma";
        case CpuPath::avx512: return "avx512";
    }
    // Reached only for a value outside the enumerators, such as an int cast to CpuPath.
    return "unknown";
}

ScopedCpuPath::ScopedCpuPath(CpuPath path) {
    if (!cpuSupports(path))
        throw std::invalid_argument(std::string("ScopedCpuPath: processor lacks the ") + cpuPathName(path) +
                                    " path");
    // exchange hands back the value in force before, so nested scopes restore in reverse order
    // when the destructor stores it.
    previous_ = overridePath().exchange(static_cast<int>(path));
}

ScopedCpuPath::~ScopedCpuPath() { overridePath().store(previous_); }

}  // namespace tarvo::platform
