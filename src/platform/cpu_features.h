// What the processor offers to the program's fast paths, asked once for the run.
#pragma once

namespace korvelin::platform {

// Whether the processor has the SSSE3 byte shuffles; never on a processor other than x86-64.
[[nodiscard]] bool has_byte_shuffles() noexcept;
// Whether it permutes bytes across two 32-byte registers under a mask (AVX-512 VBMI, VL and BW).
[[nodiscard]] bool has_byte_permutes() noexcept;

}  // namespace korvelin::platform
