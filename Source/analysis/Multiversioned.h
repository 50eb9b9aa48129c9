#pragma once

// Loops that pay for wider vectors are also built for AVX2 (and AVX-512
// where marked WIDE) on Linux x86-64, and the fastest copy the processor
// runs is picked at run time; without FMA in every copy.
// (Not under ThreadSanitizer: its instrumented resolver would run before
// the sanitizer's runtime is up.)
#if defined (__GNUC__) && ! defined (__clang__) && defined (__x86_64__) && defined (__linux__) \
    && ! defined (__SANITIZE_THREAD__)
 #define OV_MULTIVERSIONED __attribute__ ((target_clones ("avx2", "default")))
 #define OV_MULTIVERSIONED_WIDE __attribute__ ((target_clones ("avx512f", "avx2", "default")))
#else
 #define OV_MULTIVERSIONED
 #define OV_MULTIVERSIONED_WIDE
#endif
