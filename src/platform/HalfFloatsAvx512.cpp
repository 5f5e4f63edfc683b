#include "platform/HalfFloats.h"

#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VL__)
#include <immintrin.h>
#endif

namespace tarvo::platform {

#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VL__)
namespace {

// Zero-masking forms with every lane on: the plain forms pass an undefined vector through, which GCC 12
// reports as maybe uninitialized.
constexpr __mmask16 kAllLanes = 0xFFFF;

// Lanes of exponent 31 take 65536 × (1 + m/1024), built from the word's fields with the exponent rebiased
// from 15 to 127, where the conversion gives infinities and NaNs.
__m512 patchExponent31(__m512 converted, __m256i words, __mmask16 top) {
    const __m512i wide = _mm512_maskz_cvtepu16_epi32(kAllLanes, words);
    const __m512i sign = _mm512_maskz_slli_epi32(kAllLanes, _mm512_and_si512(wide, _mm512_set1_epi32(0x8000)), 16);
    const __m512i rest = _mm512_maskz_slli_epi32(kAllLanes, _mm512_and_si512(wide, _mm512_set1_epi32(0x7FFF)), 13);
    const __m512i finite = _mm512_or_si512(sign, _mm512_add_epi32(rest, _mm512_set1_epi32(112 << 23)));
    return _mm512_mask_mov_ps(converted, top, _mm512_castsi512_ps(finite));
}

// Weights rarely reach 65536, so the patch is skipped unless a lane needs it.
__m512 convert16(__m256i words) {
    const __m512 converted = _mm512_maskz_cvtph_ps(kAllLanes, words);
    const __m256i exponentField = _mm256_set1_epi16(0x7C00);
    const __mmask16 top = _mm256_cmpeq_epi16_mask(_mm256_and_si256(words, exponentField), exponentField);
    return top == 0 ? converted : patchExponent31(converted, words, top);
}

}  // namespace
#endif

void halfsToFloatsAvx512(const uint16_t* src, float* dst, int32_t n) {
#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VL__)
    int32_t i = 0;
    for (; i + 16 <= n; i += 16)
        _mm512_storeu_ps(dst + i, convert16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i))));
    if (i < n) {
        // Masked lanes are neither read nor written, so the tail never reaches past either array.
        const __mmask16 lanes = static_cast<__mmask16>((1u << (n - i)) - 1);
        _mm512_mask_storeu_ps(dst + i, lanes, convert16(_mm256_maskz_loadu_epi16(lanes, src + i)));
    }
#else
    halfsToFloatsPortable(src, dst, n);
#endif
}

}  // namespace tarvo::platform
