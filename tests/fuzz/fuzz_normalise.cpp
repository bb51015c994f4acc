// Any name at all: normalisation refuses it with 64 or 68, or gives a path that keeps every rule.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz_machine.h"
#include "platform/dos_names.h"
#include "services/files/file_names.h"

using namespace korvelin;
using files::NormalisedPath;
using frame::Failure;

namespace {

// Every part between separators is empty, or a base of 1 to 8 bytes with an extension of 0 to 3.
void check_parts(std::string_view path) {
    std::size_t start = 3;
    for (std::size_t i = 3; i <= path.size(); ++i) {
        if (i < path.size() && !platform::names::is_separator(path[i])) continue;
        const std::string_view part = path.substr(start, i - start);
        if (!part.empty()) {
            FUZZ_CHECK(part != "." && part != "..");
            const std::size_t dot = part.find('.');
            const std::size_t base = dot == std::string_view::npos ? part.size() : dot;
            FUZZ_CHECK(base >= 1 && base <= 8);
            if (dot != std::string_view::npos) {
                FUZZ_CHECK(part.find('.', dot + 1) == std::string_view::npos);
                FUZZ_CHECK(part.size() - dot - 1 <= 3);
            }
            for (const char c : part) {
                FUZZ_CHECK(c == '.' || platform::names::valid_name_character(static_cast<std::uint8_t>(c)));
                FUZZ_CHECK(!(c >= 'a' && c <= 'z'));
            }
        }
        start = i + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::fresh_machine();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // A zero byte ends the name.
    const std::string_view name = input.substr(0, input.find('\0'));

    NormalisedPath path;
    const Failure failure = fuzzing::failure_of([&] { path = files::normalise_file_name(input); });
    if (failure != Failure::none) {
        FUZZ_CHECK(failure == Failure::bad_file_name || failure == Failure::device_unavailable);
        return 0;
    }

    const std::string_view text = path.view();
    FUZZ_CHECK(text.size() <= files::longest_path);
    FUZZ_CHECK(std::strlen(path.c_str()) == text.size());
    FUZZ_CHECK(text.size() >= 3 && text[1] == ':' && platform::names::is_separator(text[2]));
    const bool drive_given = name.size() >= 2 && name[1] == ':';
    FUZZ_CHECK(text[0] == (drive_given ? platform::names::upper_case(name[0]) : 'C'));
    check_parts(text);

    FUZZ_CHECK(path.last_part >= 3 && path.last_part <= text.size());
    FUZZ_CHECK(platform::names::is_separator(text[path.last_part - 1]));
    const std::string_view last = text.substr(path.last_part);
    FUZZ_CHECK(last.find_first_of("\\/") == std::string_view::npos);
    // A wildcard that the extension rule removed still counts, so only one direction holds.
    if (last.find_first_of("*?") != std::string_view::npos) FUZZ_CHECK(path.wild);

    // A normalised path is its own normalisation.
    NormalisedPath again;
    FUZZ_CHECK(fuzzing::failure_of([&] { again = files::normalise_file_name(text); }) == Failure::none);
    FUZZ_CHECK(again.view() == text);
    FUZZ_CHECK(again.last_part == path.last_part);
    return 0;
}
