#include "platform/HalfFloats.h"

#if defined(__AVX2__) && defined(__F16C__)
#include <immintrin.h>
#endif

namespace tarvo::platform {

#if defined(__AVX2__) && defined(__F16C__)
namespace {

// Lanes of exponent 31 take 65536 × (1 + m/1024), built from the word's fields with the exponent rebiased
// from 15 to 127, where F16C gives infinities and NaNs.
__m256 patchExponent31(__m256 converted, __m128i words, __m128i top) {
    const __m256i wide = _mm256_cvtepu16_epi32(words);
    const __m256i sign = _mm256_slli_epi32(_mm256_and_si256(wide, _mm256_set1_epi32(0x8000)), 16);
    const __m256i rest = _mm256_slli_epi32(_mm256_and_si256(wide, _mm256_set1_epi32(0x7FFF)), 13);
    const __m256i finite = _mm256_or_si256(sign, _mm256_add_epi32(rest, _mm256_set1_epi32(112 << 23)));
    return _mm256_blendv_ps(converted, _mm256_castsi256_ps(finite), _mm256_castsi256_ps(_mm256_cvtepi16_epi32(top)));
}

// Weights rarely reach 65536, so the patch is skipped unless a lane needs it.
__m256 convert8(__m128i words) {
    const __m256 converted = _mm256_cvtph_ps(words);
    const __m128i exponentField = _mm_set1_epi16(0x7C00);
    const __m128i top = _mm_cmpeq_epi16(_mm_and_si128(words, exponentField), exponentField);
    return _mm_testz_si128(top, top) ? converted : patchExponent31(converted, words, top);
}

}  // namespace
#endif

void halfsToFloatsAvx2(const uint16_t* src, float* dst, int32_t n) {
#if defined(__AVX2__) && defined(__F16C__)
    int32_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(dst + i, convert8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i))));
    if (i < n) halfsToFloatsPortable(src + i, dst + i, n - i);
#else
    halfsToFloatsPortable(src, dst, n);
#endif
}

}  // namespace tarvo::platform
