// The sixteen colours of the PC's text modes as the adapter draws them, and the entry of a
// 256-colour terminal's palette nearest to each.
#pragma once

#include <array>
#include <cstdint>

namespace korvelin::platform::host {

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

// Black, blue, green, cyan, red, magenta, brown, light grey, then their bright forms: two thirds
// of full for a colour, a third added for brightness, and brown's green halved.
inline constexpr std::array<Rgb, 16> pc_colours{{
    {0, 0, 0},
    {0, 0, 170},
    {0, 170, 0},
    {0, 170, 170},
    {170, 0, 0},
    {170, 0, 170},
    {170, 85, 0},
    {170, 170, 170},
    {85, 85, 85},
    {85, 85, 255},
    {85, 255, 85},
    {85, 255, 255},
    {255, 85, 85},
    {255, 85, 255},
    {255, 255, 85},
    {255, 255, 255},
}};

namespace detail {

// The 256-colour palette's fixed part: a 6 x 6 x 6 cube from entry 16, and 24 greys from 232.
// Entries 0 to 15 are left out: they are the sixteen ANSI colours, in each terminal's own shades.
inline constexpr std::array<int, 6> cube_levels{0, 95, 135, 175, 215, 255};

constexpr Rgb palette_entry(int index) {
    if (index >= 232) {
        const auto grey = static_cast<std::uint8_t>(8 + 10 * (index - 232));
        return {grey, grey, grey};
    }
    const int cube = index - 16;
    return {static_cast<std::uint8_t>(cube_levels[static_cast<std::size_t>(cube / 36)]),
            static_cast<std::uint8_t>(cube_levels[static_cast<std::size_t>(cube / 6 % 6)]),
            static_cast<std::uint8_t>(cube_levels[static_cast<std::size_t>(cube % 6)])};
}

constexpr int distance(Rgb a, Rgb b) {
    const int red = a.red - b.red;
    const int green = a.green - b.green;
    const int blue = a.blue - b.blue;
    return red * red + green * green + blue * blue;
}

constexpr std::uint8_t nearest_entry(Rgb colour) {
    int best = 16;
    for (int index = 17; index < 256; ++index) {
        if (distance(palette_entry(index), colour) < distance(palette_entry(best), colour)) best = index;
    }
    return static_cast<std::uint8_t>(best);
}

constexpr std::array<std::uint8_t, 16> nearest_entries() {
    std::array<std::uint8_t, 16> entries{};
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = nearest_entry(pc_colours[i]);
    return entries;
}

}  // namespace detail

// Each PC colour's nearest entry of the 256-colour palette: light grey is grey 168 (248), dark
// grey 88 (240), brown 175,95,0 (130).
inline constexpr std::array<std::uint8_t, 16> pc_colours_in_256 = detail::nearest_entries();

static_assert(pc_colours_in_256[7] == 248 && pc_colours_in_256[8] == 240 && pc_colours_in_256[6] == 130);
static_assert(pc_colours_in_256[15] == 231 && pc_colours_in_256[0] == 16);

}  // namespace korvelin::platform::host
