#include "platform/host/files/name_replacement.h"

#include <optional>

#include "platform/host/system/host_errors.h"

namespace korvelin::platform::host {

namespace {

// Tried this many times, a hidden name that is always taken is someone's doing: no second name.
constexpr unsigned most_attempts = 100;

// A hidden second name of the entry's file: its name, none where the file system has no hard
// links.
Sys<std::optional<std::string>> link_aside(const Entry& entry) {
    for (unsigned attempt = 0;; ++attempt) {
        std::string name = hidden_name(attempt);
        auto linked = link_at(entry.directory, entry.name.c_str(), entry.directory, name.c_str());
        if (linked) return name;
        if (no_hard_link_here(linked.error()) && !across_file_systems(linked.error())) return std::nullopt;
        if (!name_taken(linked.error()) || attempt == most_attempts) return std::unexpected(linked.error());
    }
}

// The entry holds the file with its data as it was; a rename or a link of its own may have
// stamped a new change time on it.
bool holds_data(int directory, const std::string& name, const FileVersion& file) {
    auto now = status_at(directory, name.c_str(), Follow::no_links);
    return now && same_data_since(file, *now);
}

// The incoming file under the outgoing name, made durable.
Sys<void> rename_over(const Entry& in, const Entry& out) {
    if (auto renamed = replace_entry(in.directory, in.name.c_str(), out.directory, out.name.c_str()); !renamed) {
        return renamed;
    }
    return sync_directory(out.directory);
}

}  // namespace

Sys<Replacement> replace_name(const Entry& in, const Entry& out, const FileVersion& read) {
    // The look before the first step, the link.
    auto there = status_at(out.directory, out.name.c_str(), Follow::no_links);
    if (!there) return std::unexpected(there.error());
    if (!unchanged_since(read, *there)) return Replacement{Replaced::changed, {}};

    auto kept = link_aside(out);
    if (!kept) return std::unexpected(kept.error());
    if (!*kept) {
        // No hard links: the file read goes with the rename, and is looked at again right before
        // it, since the refused link was a call to the file system (on FUSE a round trip to its
        // driver) in which another program may have written.
        auto named = status_at(out.directory, out.name.c_str(), Follow::no_links);
        if (!named) return std::unexpected(named.error());
        if (!unchanged_since(read, *named)) return Replacement{Replaced::changed, {}};
        if (auto renamed = rename_over(in, out); !renamed) return std::unexpected(renamed.error());
        return Replacement{Replaced::done, {}};
    }

    // The second name stamped a change time of its own on the file: that state is the one the
    // name must still hold at the rename. The link is durable before the rename displaces the
    // first name, and that wait lies between the look at the linked file and the look before the
    // rename.
    const std::string& hidden = **kept;
    auto linked = status_at(out.directory, hidden.c_str(), Follow::no_links);
    if (!linked || !same_data_since(read, *linked)) {
        (void)unlink_at(out.directory, hidden.c_str());
        if (!linked) return std::unexpected(linked.error());
        return Replacement{Replaced::changed, {}};
    }
    const FileVersion as_linked = version_of(*linked);
    auto renamed = sync_directory(out.directory);
    bool changed = false;
    if (renamed) {
        auto named = status_at(out.directory, out.name.c_str(), Follow::no_links);
        changed = named && !unchanged_since(as_linked, *named);
        if (!named) renamed = std::unexpected(named.error());
    }
    if (renamed && !changed) renamed = rename_over(in, out);
    if (!renamed || changed) {
        (void)unlink_at(out.directory, hidden.c_str());
        if (!renamed) return std::unexpected(renamed.error());
        return Replacement{Replaced::changed, {}};
    }

    // A write of another program in the moment before the rename shows on the second name: the
    // incoming file gets its own name back and the written file the name it was written under.
    if (!holds_data(out.directory, hidden, as_linked)) {
        if (link_at(out.directory, out.name.c_str(), in.directory, in.name.c_str()) &&
            replace_entry(out.directory, hidden.c_str(), out.directory, out.name.c_str())) {
            (void)sync_directory(out.directory);
            if (in.directory != out.directory) (void)sync_directory(in.directory);
        }
        return Replacement{Replaced::changed, {}};
    }
    return Replacement{Replaced::done, **kept};
}

}  // namespace korvelin::platform::host
