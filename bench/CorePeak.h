#pragma once

#include <string>

// The yardstick for arithmetic benchmarks: single-precision multiply-adds per second that one core of this
// machine reaches on independent accumulators, with the widest fused multiply-add it has.
namespace tarvo::bench {

// GFLOP/s (a multiply-add counts two), measured once per run and then reused.
double corePeakGflops();

// The instruction set the peak was measured with, e.g. "avx512f".
std::string corePeakIsa();

}  // namespace tarvo::bench
