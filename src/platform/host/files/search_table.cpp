#include "platform/host/files/search_table.h"

#include <algorithm>

#include "platform/host/system/dos_time.h"

namespace korvelin::platform::host {

namespace {

// The key sits after a mark in the reserved bytes, so that a record that this table never
// filled does not name a search by chance.
constexpr std::uint8_t mark[4] = {'K', 'V', 'S', 'R'};

void put_key(FindRecord& record, std::uint32_t key) {
    std::copy(std::begin(mark), std::end(mark), record.reserved.begin());
    for (int i = 0; i < 4; ++i) record.reserved[4 + i] = static_cast<std::uint8_t>(key >> (8 * i));
}

std::uint32_t key_of(const FindRecord& record) {
    if (!std::equal(std::begin(mark), std::end(mark), record.reserved.begin())) return 0;
    std::uint32_t key = 0;
    for (int i = 0; i < 4; ++i) key |= static_cast<std::uint32_t>(record.reserved[4 + i]) << (8 * i);
    return key;
}

void put_entry(FindRecord& record, const FoundEntry& entry) {
    record.attribute = entry.attribute;
    record.stamp = FoundTime(entry.modified, &packed_local_time);
    record.size = entry.size;
    record.name.fill('\0');
    std::copy_n(entry.name.begin(), std::min(entry.name.size(), record.name.size() - 1), record.name.begin());
}

}  // namespace

void SearchTable::start(FindRecord& record, std::vector<FoundEntry> matches) {
    // A record starts one search at a time: the one it held before is over.
    const std::uint32_t old_key = key_of(record);
    std::erase_if(searches_, [&](const Search& s) { return old_key != 0 && s.key == old_key; });
    if (searches_.size() == capacity) searches_.pop_front();

    if (++last_key_ == 0) ++last_key_;
    put_key(record, last_key_);
    put_entry(record, matches.front());
    if (matches.size() > 1) searches_.push_back({last_key_, std::move(matches), 1});
}

bool SearchTable::next(FindRecord& record) {
    const std::uint32_t key = key_of(record);
    const auto search = std::find_if(searches_.begin(), searches_.end(), [&](const Search& s) { return s.key == key; });
    if (key == 0 || search == searches_.end()) return false;
    put_entry(record, search->matches[search->next++]);
    if (search->next == search->matches.size()) searches_.erase(search);
    return true;
}

}  // namespace korvelin::platform::host
