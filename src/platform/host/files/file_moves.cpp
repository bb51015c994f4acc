#include "platform/host/files/file_moves.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

namespace korvelin::platform::host {

namespace {

// The old name goes last; if it cannot go, neither does the new one, and nothing has moved.
std::expected<Moved, Fault> remove_old_name(Entry from, NewName& made, Moved how) {
    HOST_TRY(unlink_at(from.directory, from.name.c_str()));
    made.keep();
    return how;
}

// Tried this many times, a hidden name that is always taken is someone's doing: the move fails.
constexpr unsigned most_attempts = 100;
constexpr std::string_view hidden_prefix = ".korvelin-";

std::expected<Moved, Fault> copy_file(Entry from, const FileStatus& seen, Entry to, const Ownership& copied) {
    if (seen.type == FileType::symbolic_link) {
        auto target = read_link_at(from.directory, from.name.c_str());
        if (!target) return host_fault(target.error());
        HOST_TRY(symlink_at(target->c_str(), to.directory, to.name.c_str()));
        NewName made(to);
        HOST_TRY(sync_directory(to.directory));
        return remove_old_name(from, made, Moved::copied);
    }
    if (seen.type != FileType::regular) return std::unexpected(Fault::rule(DosError::access_denied));

    auto source = open_at(from.directory, from.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (!source) return host_fault(source.error());
    auto source_status = status_of(source->get());
    if (!source_status) return host_fault(source_status.error());
    // The entry was looked at before it was opened: it must still be the same file.
    if (source_status->identity != seen.identity) return std::unexpected(Fault::rule(DosError::access_denied));

    // The copy is made under a fresh hidden name, so that the new name never shows a partial
    // file, and takes the new name only once it is complete and durable.
    std::string hidden;
    auto copy = create_hidden(to.directory, hidden);
    if (!copy) return host_fault(copy.error());
    const Entry hidden_entry{to.directory, hidden};
    NewName made_hidden(hidden_entry);
    const int fd = copy->get();
    HOST_TRY(copy_bytes(source->get(), fd));
    HOST_TRY(take_ownership(fd, copied));
    (void)set_times(fd, source_status->accessed, source_status->modified);
    HOST_TRY(sync_file(fd));
    HOST_TRY(rename_or_link(to.directory, hidden, to.directory, to.name));
    made_hidden.keep();
    NewName made(to);
    HOST_TRY(sync_directory(to.directory));
    return remove_old_name(from, made, Moved::copied);
}

}  // namespace

Sys<void> take_ownership(int fd, const Ownership& ownership) {
    auto now = status_of(fd);
    if (!now) return std::unexpected(now.error());
    return take_ownership(fd, ownership, *now);
}

Sys<void> take_ownership(int fd, const Ownership& ownership, const FileStatus& now) {
    mode_t mode = ownership.mode & 0777;
    if (now.owner != ownership.owner || now.group != ownership.group) {
        if (!change_owner(fd, ownership.owner, ownership.group)) {
            (void)change_owner(fd, static_cast<uid_t>(-1), ownership.group);
            auto after = status_of(fd);
            if (!after) return std::unexpected(after.error());
            if (after->group != ownership.group) mode &= ~static_cast<mode_t>(0070);
        }
    }
    auto changed = change_mode(fd, mode);
    if (!changed && mode_not_held_here(changed.error())) return {};
    return changed;
}

std::expected<Moved, Fault> move_file(Entry from, const FileStatus& seen, Entry to, const Ownership& copied) {
    auto renamed = rename_without_replacing(from.directory, from.name.c_str(), to.directory, to.name.c_str());
    if (renamed) return Moved::renamed;
    int error = renamed.error();
    if (not_supported_here(error)) {
        auto linked = link_at(from.directory, from.name.c_str(), to.directory, to.name.c_str());
        if (linked) {
            NewName made(to);
            return remove_old_name(from, made, Moved::renamed);
        }
        error = linked.error();
        if (!no_hard_link_here(error)) return host_fault(error);
        // A file system with neither (FAT, exFAT): a plain rename into the name once it is seen free.
        if (!across_file_systems(error)) {
            if (auto moved = rename_into_free_name(from.directory, from.name, to.directory, to.name); !moved) {
                return host_fault(moved.error());
            }
            return Moved::renamed;
        }
        // Another file system: only a copy can move the file.
    } else if (!across_file_systems(error)) {
        return host_fault(error);
    }
    return copy_file(from, seen, to, copied);
}

std::string hidden_name(unsigned attempt) {
    return std::string(hidden_prefix) + std::to_string(process_number()) + "-" + std::to_string(attempt);
}

std::optional<int> maker_of_hidden_name(std::string_view name) {
    if (!name.starts_with(hidden_prefix)) return std::nullopt;
    name.remove_prefix(hidden_prefix.size());
    int number = 0;
    std::size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9' && digits < 9) {
        number = number * 10 + (name[digits++] - '0');
    }
    if (digits == 0 || digits == name.size() || name[digits] != '-') return std::nullopt;
    const std::string_view count = name.substr(digits + 1);
    if (count.empty() || count.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    return number;
}

Sys<UniqueFd> create_hidden(int directory, std::string& name) {
    for (unsigned attempt = 0;; ++attempt) {
        name = hidden_name(attempt);
        auto made = open_at(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0600);
        if (made) {
            // Locked for as long as the descriptor lives, so that no other run takes the copy
            // for a killed run's leftover; a file system without locks has no such cleanup.
            (void)lock_exclusively(made->get());
            return made;
        }
        if (!name_taken(made.error()) || attempt == most_attempts) return made;
    }
}

namespace {

template <class Move>
Sys<std::string> to_hidden_name(const Move& move) {
    for (unsigned attempt = 0;; ++attempt) {
        std::string name = hidden_name(attempt);
        auto moved = move(name);
        if (moved) return name;
        if (!name_taken(moved.error()) || attempt == most_attempts) return std::unexpected(moved.error());
    }
}

}  // namespace

Sys<std::string> move_aside(int from_directory, const std::string& from, int to_directory) {
    return to_hidden_name([&](const std::string& name) { return rename_or_link(from_directory, from, to_directory, name); });
}

Sys<std::string> rename_aside(int directory, const std::string& from) {
    return to_hidden_name([&](const std::string& name) {
        return rename_without_replacing(directory, from.c_str(), directory, name.c_str());
    });
}

Sys<void> rename_into_free_name(int from_directory, const std::string& from, int to_directory, const std::string& to) {
    auto there = status_at(to_directory, to.c_str(), Follow::no_links);
    if (there) return std::unexpected(name_taken_error());
    if (!name_missing(there.error())) return std::unexpected(there.error());
    return replace_entry(from_directory, from.c_str(), to_directory, to.c_str());
}

Sys<void> rename_or_link(int from_directory, const std::string& from, int to_directory, const std::string& to) {
    auto renamed = rename_without_replacing(from_directory, from.c_str(), to_directory, to.c_str());
    if (renamed || !not_supported_here(renamed.error())) return renamed;
    auto linked = link_at(from_directory, from.c_str(), to_directory, to.c_str());
    if (!linked && no_hard_link_here(linked.error()) && !across_file_systems(linked.error())) {
        return rename_into_free_name(from_directory, from, to_directory, to);
    }
    if (!linked) return linked;
    return unlink_at(from_directory, from.c_str());
}

Sys<void> copy_bytes(int from, int to) {
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (;;) {
        auto got = read_some(from, buffer);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return {};
        std::span<const std::uint8_t> rest(buffer.data(), *got);
        while (!rest.empty()) {
            auto put = write_some(to, rest);
            if (!put) return std::unexpected(put.error());
            // A write that stores nothing without an error is a full disk.
            if (*put == 0) return std::unexpected(full_disk_error());
            rest = rest.subspan(*put);
        }
    }
}

Sys<void> sync_directory(int directory) {
    // A directory opened for lookups only (O_PATH) cannot be synced itself: it is opened again.
    auto synced = sync_file(directory);
    if (!synced && descriptor_closed(synced.error())) {
        auto readable = open_directory_for_reading(directory);
        if (!readable) return std::unexpected(readable.error());
        synced = sync_file(readable->get());
    }
    // Some file systems keep no directory that could be synced; there is nothing to wait for.
    if (!synced && directory_needs_no_sync(synced.error())) return {};
    return synced;
}

}  // namespace korvelin::platform::host
