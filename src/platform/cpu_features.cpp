#include "platform/cpu_features.h"

// The C library's answers about the processor; its header is C that only g++ reads as C++.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define KORVELIN_ASK_THE_C_LIBRARY 1
#endif

namespace korvelin::platform {

bool has_byte_shuffles() noexcept {
#if !defined(__x86_64__)
    return false;
#elif defined(KORVELIN_ASK_THE_C_LIBRARY)
    // The C library found out at start; asking the processor again would cost a trip through the
    // hypervisor on a virtual machine.
    return CPU_FEATURE_ACTIVE(SSSE3);
#else
    return __builtin_cpu_supports("ssse3");
#endif
}

bool has_byte_permutes() noexcept {
#if !defined(__x86_64__)
    return false;
#elif defined(KORVELIN_ASK_THE_C_LIBRARY)
    return CPU_FEATURE_ACTIVE(AVX512_VBMI) && CPU_FEATURE_ACTIVE(AVX512VL) && CPU_FEATURE_ACTIVE(AVX512BW);
#else
    return __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
#endif
}

}  // namespace korvelin::platform
