/*
 * Keeps one listing per folder identity for the whole run and reads a folder again only when its
 * times differ or the kept listing could have missed a change. The returned pointer leads into
 * that shared store, so it holds only until the next call, which may replace the names or move the
 * listings.
 */
#include "platform/host/folder_listings.h"

#include <algorithm>

namespace korvelin::platform::host {

namespace {

struct Listing {
    FileIdentity folder;
    timespec modified{};
    timespec changed{};
    bool trusted = false;
    std::vector<std::string> names;
};

std::vector<Listing> listings;

bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

timespec plus(timespec a, const timespec& b) {
    a.tv_sec += b.tv_sec;
    a.tv_nsec += b.tv_nsec;
    // Both nanosecond parts are below one second, so one carry is enough.
    if (a.tv_nsec >= 1'000'000'000) {
        a.tv_nsec -= 1'000'000'000;
        ++a.tv_sec;
    }
    return a;
}

}  // namespace

Sys<const std::vector<std::string>*> folder_names(int directory) {
    // The clock is read before the folder is looked at: a change after this moment gets a stamp
    // of at least this moment less one step.
    const timespec listed_at = time_now();
    auto status = status_of(directory);
    if (!status) return std::unexpected(status.error());
    auto kept = std::find_if(listings.begin(), listings.end(),
                             [&](const Listing& l) { return l.folder == status->identity; });
    if (kept != listings.end() && kept->trusted && same_time(kept->modified, status->modified) &&
        same_time(kept->changed, status->changed)) {
        return &kept->names;
    }
    // The status was taken before this read, so a change during it leaves older times stored, and
    // the next call sees the difference.
    auto names = list_directory(directory);
    if (!names) return std::unexpected(names.error());
    if (kept == listings.end()) kept = listings.insert(listings.end(), Listing{status->identity, {}, {}, false, {}});
    const timespec last_change = before(status->modified, status->changed) ? status->changed : status->modified;
    kept->modified = status->modified;
    kept->changed = status->changed;
    // With a step of 4 ms and a last change at 10.000 s, a listing begun at 10.003 s is read again
    // next time; one begun at 10.005 s can be reused.
    kept->trusted = before(plus(last_change, timestamp_granularity()), listed_at);
    kept->names = std::move(*names);
    return &kept->names;
}

}  // namespace korvelin::platform::host
