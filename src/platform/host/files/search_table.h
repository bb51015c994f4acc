// The directory searches in progress (4Eh, 4Fh), each found again through the key in its record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/dos.h"

namespace korvelin::platform::host {

struct FoundEntry {
    std::string name;  // the 8.3 form
    std::uint8_t attribute = 0;
    std::int64_t modified = 0;  // host time, in seconds
    std::uint32_t size = 0;
};

class SearchTable {
public:
    // Searches that were started and never finished are dropped, oldest first, beyond this many.
    static constexpr std::size_t capacity = 16;

    // Keeps the matches (at least one) and puts the first into the record, with the search's key.
    void start(FindRecord& record, std::vector<FoundEntry> matches);
    // Puts the next match into the record; false when the search has no more.
    [[nodiscard]] bool next(FindRecord& record);

private:
    struct Search {
        std::uint32_t key = 0;
        std::vector<FoundEntry> matches;
        std::size_t next = 0;
    };

    std::deque<Search> searches_;
    std::uint32_t last_key_ = 0;
};

}  // namespace korvelin::platform::host
