// What the terminal can show, as the environment describes it: cursor addressing, and colours.
#pragma once

#include <optional>
#include <string>

namespace korvelin::platform::host {

struct TerminalKind {
    // A terminal that cannot place the cursor is a teletype: characters and line ends only.
    bool places_cursor = true;
    bool colours = true;
};

// TERM unset, empty or "dumb" (an editor's shell buffer, say) cannot place the cursor; NO_COLOR
// set and not empty asks for no colours.
[[nodiscard]] inline TerminalKind terminal_kind(const std::optional<std::string>& term,
                                                const std::optional<std::string>& no_color) {
    TerminalKind kind;
    kind.places_cursor = term && !term->empty() && *term != "dumb";
    kind.colours = kind.places_cursor && !(no_color && !no_color->empty());
    return kind;
}

}  // namespace korvelin::platform::host
