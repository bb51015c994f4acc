// Whether standard input and standard output are redirected, as start-up found them.
#pragma once

namespace korvelin::frame {

// A handle counts as redirected when it is a file, or a character device that is neither the
// console input nor the console output device. Both are false until start-up has asked.
[[nodiscard]] bool standard_input_redirected() noexcept;
[[nodiscard]] bool standard_output_redirected() noexcept;

}  // namespace korvelin::frame
