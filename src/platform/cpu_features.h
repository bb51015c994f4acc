// What the processor offers to the program's fast paths, asked once for the run.
#pragma once

namespace korvelin::platform {

// Whether the processor has the SSSE3 byte shuffles; never on a processor other than x86-64.
[[nodiscard]] bool has_byte_shuffles() noexcept;

}  // namespace korvelin::platform
