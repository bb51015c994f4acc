#include "services/files/command_tail.h"

#include <array>
#include <cstddef>

#include "platform/current.h"
#include "platform/dos_names.h"
#include "platform/text_codes.h"

namespace korvelin::files {

frame::Text command_tail(const frame::Site& site) {
    const frame::ServiceCall call(site);
    // The area holds offsets 80h to FFh of the program segment prefix; the tail starts at 81h.
    const auto& area = platform::dos().start_state().command_tail_area;
    std::size_t i = 1;
    while (i < area.size() && area[i] == ' ') ++i;

    std::array<char, 128> copy{};
    std::size_t n = 0;
    for (; i < area.size() && area[i] != platform::text::carriage_return && area[i] != platform::text::nul; ++i) {
        const auto c = static_cast<char>(area[i]);
        copy[n++] = platform::names::upper_case(c);
    }
    if (n == 0) return frame::Text{};
    return frame::Text(std::string_view(copy.data(), n));
}

}  // namespace korvelin::files
