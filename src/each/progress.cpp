/*
 * Draws a one-line progress display on handle 2 and wipes it again. Each drawing returns to the
 * start of the line and overwrites the one before, with the bar taking the columns that the text
 * leaves over. The time of the last drawing limits how often that happens, and a flag tells clear
 * whether there is a line to wipe.
 */
#include "each/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/host/system/host_calls.h"

namespace korvelin::each {

namespace {

constexpr double redraw_every = 0.1;
constexpr std::size_t narrowest_bar = 10;

std::string size_text(std::uint64_t bytes) {
    char text[32];
    if (bytes < 1024 * 1024) {
        std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024);
    } else if (bytes < std::uint64_t{1024} * 1024 * 1024) {
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
    } else {
        std::snprintf(text, sizeof text, "%.2f GiB", static_cast<double>(bytes) / (1024.0 * 1024 * 1024));
    }
    return text;
}

// Rounds to whole seconds first: 59.6 gives "1:00", and 3725 gives "1:02:05".
std::string time_text(double seconds) {
    const long whole = std::lround(seconds);
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    }
    return text;
}

}  // namespace

void ProgressBar::draw(const Progress& progress, bool now) {
    if (!shown_) return;
    // `last_` starts below zero, so the first call draws at once.
    if (!now && last_ >= 0 && progress.seconds - last_ < redraw_every) return;
    last_ = progress.seconds;
    const double rate = progress.seconds > 0 ? static_cast<double>(progress.files_done) / progress.seconds : 0;
    std::string text = std::to_string(progress.files_done) + "/" + std::to_string(progress.files_known) +
                       (progress.all_known ? "" : "+") + " files, " + size_text(progress.bytes_done) + ", " +
                       std::to_string(static_cast<long>(rate)) + " files/s";
    // A rate of 0 would divide by zero. With 100 of 400 files done in 20 seconds the rate is 5,
    // and 300 / 5 shows "1:00 left".
    if (progress.all_known && rate > 0) {
        text += ", " + time_text(static_cast<double>(progress.files_known - progress.files_done) / rate) + " left";
    }
    const auto size = platform::host::terminal_size(2);
    const std::size_t columns = size && size->columns > 0 ? static_cast<std::size_t>(size->columns) : 80;
    // Brackets and a space take three of the four columns; the fourth stays free at the right
    // edge. The comparison keeps the unsigned subtraction from wrapping on a narrow terminal.
    const std::size_t room = columns > text.size() + 4 ? columns - text.size() - 4 : 0;
    std::string line = "\r";
    if (room >= narrowest_bar) {
        const std::size_t width = std::min<std::size_t>(room, 40);
        const double part = progress.files_known == 0 ? 0 : static_cast<double>(progress.files_done) / static_cast<double>(progress.files_known);
        // Rounded down, so 399 of 400 files on 40 columns fill 39. `files_done` must not exceed
        // `files_known`, or `width - filled` would wrap.
        const auto filled = static_cast<std::size_t>(part * static_cast<double>(width));
        line += "[" + std::string(filled, '#') + std::string(width - filled, '.') + "] ";
    }
    line += text;
    // Erases what a longer earlier line left behind the new text.
    line += "\x1b[K";
    platform::host::write_fully(2, line.data(), line.size());
    drawn_ = true;
}

void ProgressBar::clear() {
    if (!drawn_) return;
    constexpr std::string_view empty = "\r\x1b[K";
    platform::host::write_fully(2, empty.data(), empty.size());
    drawn_ = false;
}

}  // namespace korvelin::each
