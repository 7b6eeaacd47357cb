// Whether an x86-64 processor has the instructions that the scans choose
// at run time, asked of it once, the first time a scan needs to know. The
// compiler's own check asks far more of it, as every program starts: a
// hypervisor answers each question slowly, and a run on a small file paid
// tens of microseconds for them.
#pragma once

#if defined(__GNUC__) && defined(__x86_64__)
#include <cpuid.h>

struct processor_features {
  bool popcnt = false;
  bool avx2 = false;
  // AVX-512BW, on processors that also have VBMI2: those run 512-bit
  // compares at their full clock, where the first with AVX-512 slowed the
  // whole core for them.
  bool avx512 = false;
};

inline const processor_features& processor() {
  static const processor_features features = [] {
    processor_features has;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return has;
    has.popcnt = (c & bit_POPCNT) != 0;
    // AVX2 is usable where the system saves the AVX registers too.
    if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return has;
    unsigned saved = 0, high = 0;
    __asm__("xgetbv" : "=a"(saved), "=d"(high) : "c"(0));
    if ((saved & 6) != 6) return has;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return has;
    has.avx2 = (b & bit_AVX2) != 0;
    // And the AVX-512 registers and masks.
    has.avx512 = (saved & 0xe6) == 0xe6 && (b & bit_AVX512F) != 0 &&
                 (b & bit_AVX512BW) != 0 && (c & bit_AVX512VBMI2) != 0;
    return has;
  }();
  return features;
}
#endif
