/*
 * Reads the flags in the shared platform state at each call, so an answer follows what was stored
 * last.
 */
#include "services/frame/redirection.h"

#include "services/frame/platform_state.h"

namespace korvelin::frame {

using detail::platform_state;

bool standard_input_redirected() noexcept { return platform_state.standard_input_redirected; }
bool standard_output_redirected() noexcept { return platform_state.standard_output_redirected; }

}  // namespace korvelin::frame
