#include "services/frame/failure_state.h"

#include "services/frame/run_state.h"

namespace korvelin::frame {

namespace {

using detail::run;

// A 16-bit digest of the call site: its file's own name (not the directory it was built in),
// its line and its column (where the call's parenthesis stands), so that one site keeps one
// position from build to build. A call moved, or a function renamed, gets another position.
std::uint16_t return_point(const Site& site) noexcept {
    std::string_view file = site.file_name();
    if (const auto slash = file.find_last_of("/\\"); slash != std::string_view::npos) file.remove_prefix(slash + 1);
    std::uint32_t hash = 2166136261u;
    const auto mix = [&hash](std::uint32_t byte) {
        hash ^= byte & 0xFF;
        hash *= 16777619u;
    };
    for (const char c : file) mix(static_cast<unsigned char>(c));
    for (int shift = 0; shift < 32; shift += 8) mix(site.line() >> shift);
    for (int shift = 0; shift < 32; shift += 8) mix(site.column() >> shift);
    return static_cast<std::uint16_t>(hash ^ (hash >> 16));
}

}  // namespace

FailurePosition position_of(const Site& site) noexcept { return {converter_paragraph, return_point(site)}; }

Failure failure_code() noexcept { return run.failure; }
FailurePosition failure_position() noexcept { return run.position; }
bool in_trap() noexcept { return run.in_trap; }
std::string_view failing_device() noexcept { return {run.device.data(), run.device_length}; }

}  // namespace korvelin::frame
