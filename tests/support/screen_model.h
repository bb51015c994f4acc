// What the screen rules give for a run's messages: the expected cells of a W x N screen, worked out
// on their own, without the screen service, for the tests to compare with what a display shows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "converter/messages.h"

namespace korvelin::testing {

struct ModelCell {
    char character = ' ';
    std::uint8_t attribute = 0x07;
    friend bool operator==(const ModelCell&, const ModelCell&) = default;
};

// One printed item: a two-tone message, or an empty line when first_letter is empty.
using Item = converter::TwoToneMessage;
inline constexpr Item empty_line{"", ""};

struct ModelScreen {
    int width = 80;
    int rows = 25;
    std::vector<std::vector<ModelCell>> cells;  // rows x width, after the run
    int cursor_row = 0;                         // from 0
    int cursor_column = 0;                      // from 0; width means the row is full
};

// A screen cleared to light grey on black, then the items printed from the top left: a string
// that does not fit in the rest of a row starts on the next one, a full row wraps, a line end
// goes to the start of the next row, and the text rows (all but the last) scroll up at the bottom.
inline ModelScreen model_screen(int width, int rows, const std::vector<Item>& items) {
    std::vector<std::vector<ModelCell>> lines(1, std::vector<ModelCell>(width));
    int column = 0;
    const auto new_line = [&] {
        lines.emplace_back(width);
        column = 0;
    };
    const auto put = [&](std::string_view text, std::uint8_t attribute, bool line_end) {
        if (column != 0 && static_cast<int>(text.size()) > width - column) new_line();
        for (const char c : text) {
            if (column == width) new_line();
            lines.back()[column++] = ModelCell{c, attribute};
        }
        if (line_end) new_line();
    };
    for (const Item& item : items) {
        if (item.first_letter.empty()) {
            put("", 0x07, true);
            continue;
        }
        put(item.first_letter, 0x0F, false);
        put(item.rest, 0x07, true);
    }
    ModelScreen screen;
    screen.width = width;
    screen.rows = rows;
    const int text_rows = std::max(rows - 1, 1);
    const int first = std::max(0, static_cast<int>(lines.size()) - text_rows);
    for (int r = 0; r < rows; ++r) {
        const int from = first + r;
        screen.cells.push_back(r < text_rows && from < static_cast<int>(lines.size()) ? lines[from]
                                                                                      : std::vector<ModelCell>(width));
    }
    screen.cursor_row = static_cast<int>(lines.size()) - 1 - first;
    screen.cursor_column = column;
    return screen;
}

// The items of a run that converts its file, and of one whose file cannot be opened.
inline std::vector<Item> successful_run() {
    using namespace converter;
    return {banner_1, banner_2, banner_3, empty_line, progress, empty_line, closing_1, empty_line, closing_2, closing_3};
}
inline std::vector<Item> failing_run() {
    using namespace converter;
    return {banner_1, banner_2, banner_3, empty_line, usage_1, empty_line, usage_2, empty_line, usage_3};
}

}  // namespace korvelin::testing
