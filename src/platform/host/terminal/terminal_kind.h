// What the terminal can show, as the environment describes it: cursor addressing, and colours.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvelin::platform::host {

// How the terminal is told a colour: not at all, as one of the sixteen ANSI colours (which each
// terminal draws in its own shades), as the nearest entry of the 256-colour palette, or as the
// colour itself in 24 bits.
enum class ColourDepth : std::uint8_t { none,
                                        ansi,
                                        palette_256,
                                        direct };

struct TerminalKind {
    // A terminal that cannot place the cursor is a teletype: characters and line ends only.
    bool places_cursor = true;
    ColourDepth colours = ColourDepth::ansi;
};

// TERM unset, empty or "dumb" (an editor's shell buffer, say) cannot place the cursor; NO_COLOR
// set and not empty asks for no colours. COLORTERM truecolor or 24bit offers 24-bit colour, and
// a TERM that names 256 colours (xterm-256color, tmux-256color) the 256-colour palette.
[[nodiscard]] inline TerminalKind terminal_kind(const std::optional<std::string>& term, const std::optional<std::string>& no_color,
                                                const std::optional<std::string>& colorterm = std::nullopt) {
    TerminalKind kind;
    kind.places_cursor = term && !term->empty() && *term != "dumb";
    if (!kind.places_cursor || (no_color && !no_color->empty())) {
        kind.colours = ColourDepth::none;
    } else if (colorterm && (*colorterm == "truecolor" || *colorterm == "24bit")) {
        kind.colours = ColourDepth::direct;
    } else if (term->find("256") != std::string::npos) {
        kind.colours = ColourDepth::palette_256;
    }
    return kind;
}

}  // namespace korvelin::platform::host
