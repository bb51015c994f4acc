// The screen service on a simulated display of a chosen geometry, and ways to read the display back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/simulated/simulated_dos.h"
#include "services/frame/platform_state.h"
#include "services/screen/screen.h"
#include "support/screen_model.h"
#include "support/service_state.h"

namespace korvelin::testing {

enum class Output : std::uint8_t { console,
                                   redirected };

// Prints a two-tone message as the converter prints it.
inline void show_message(const Item& item) {
    if (item.first_letter.empty()) {
        screen::print_line("");
        return;
    }
    screen::set_colours(15, 0);
    screen::print_without_line_end(item.first_letter);
    screen::set_colours(7, 0);
    screen::print_with_line_end(item.rest);
}

class ScreenTest : public ::testing::Test {
protected:
    // The display as the run finds it, then the screen's start-of-run set-up.
    void start(std::uint8_t columns, std::uint8_t rows, platform::Adapter adapter = platform::Adapter::vga,
               Output output = Output::console) {
        dos.display().set_geometry(columns, rows, adapter);
        begin(output);
    }
    void begin(Output output = Output::console) {
        fresh_services(dos);
        frame::drop_selection();
        frame::detail::platform_state.standard_output_redirected = output == Output::redirected;
        screen::start_of_run();
    }
    void TearDown() override { frame::detail::platform_state.standard_output_redirected = false; }

    // Row r (from 1) as text, without trailing blanks.
    [[nodiscard]] std::string row(int r) const {
        std::string text = dos.display().row_text(static_cast<std::uint8_t>(r - 1));
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }
    [[nodiscard]] platform::Cell cell(int r, int c) const {
        return dos.display().cell(static_cast<std::uint8_t>(r - 1), static_cast<std::uint8_t>(c - 1));
    }
    // The display's cursor, from 1, which the service places at its own after every operation.
    [[nodiscard]] std::pair<int, int> cursor() const {
        const auto s = dos.display().state();
        return {s.cursor_row + 1, s.cursor_column + 1};
    }

    // Every cell of the display against the model, with the cell that differs first.
    void expect_model(const ModelScreen& model) const {
        ASSERT_EQ(dos.display().columns(), model.width);
        ASSERT_EQ(dos.display().rows(), model.rows);
        for (int r = 0; r < model.rows; ++r) {
            for (int c = 0; c < model.width; ++c) {
                const platform::Cell got = cell(r + 1, c + 1);
                const ModelCell want = model.cells[r][c];
                if (got.character != static_cast<std::uint8_t>(want.character) || got.attribute != want.attribute) {
                    ADD_FAILURE() << "row " << r + 1 << " column " << c + 1 << ": '" << got.character << "' "
                                  << int{got.attribute} << ", expected '" << want.character << "' "
                                  << int{want.attribute} << "\nrow shows: " << row(r + 1);
                    return;
                }
            }
        }
        EXPECT_EQ(cursor().first, model.cursor_row + 1);
        EXPECT_EQ(cursor().second, std::min(model.cursor_column, model.width - 1) + 1);
    }

    platform::SimulatedDos dos;
};

}  // namespace korvelin::testing
