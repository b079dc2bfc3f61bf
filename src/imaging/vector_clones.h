#pragma once

// The effect kernels' row loops are compiled once per instruction set, and the loader picks
// the best one the processor has (GCC's function multi-versioning through indirect
// functions). The x86-64 baseline has no byte shuffle, so without it a loop over RGB
// triplets stays scalar, AVX2 doubles the width again, and the x86-64-v4 level (AVX-512 with
// byte and word instructions) once more. That level brings fused multiply-add, which would
// join a product and a sum in the float kernels with one rounding instead of two and so give
// other bytes: the kernels' file is compiled with -ffp-contract=off. Elsewhere the loops are compiled
// once for the target; so too under ThreadSanitizer, whose runtime is not up yet when the
// loader runs the choosers.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__ELF__) && !defined(__SANITIZE_THREAD__)
#define KVS_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "ssse3", "default")))
#else
#define KVS_VECTOR_CLONES
#endif
