#include "platform/host/files/file_moves.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

namespace korvelin::platform::host {

namespace {

// Tried this many times, a hidden name that is always taken is someone's doing: the move fails.
constexpr unsigned most_attempts = 100;
constexpr std::string_view hidden_prefix = ".korvelin-";

// The old name goes last; if it cannot go, neither does the new one, and nothing has moved.
std::expected<Moved, Fault> remove_old_name(const Entry& from, NewEntry& made, Moved how) {
    HOST_TRY(unlink_at(from.directory, from.name.c_str()));
    made.keep();
    return how;
}

// A new private file under a fresh hidden name in the directory, which `name` receives, locked
// through the descriptor returned.
Sys<UniqueFd> create_hidden(int directory, std::string& name) {
    for (unsigned attempt = 0;; ++attempt) {
        name = hidden_name(attempt);
        auto made = open_at(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0600);
        if (made) {
            // A file system without locks has no such cleanup.
            (void)lock_exclusively(made->get());
            return made;
        }
        if (!name_taken(made.error()) || attempt == most_attempts) return made;
    }
}

// Copies the rest of one file into another.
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

std::expected<Moved, Fault> copy_file(const Entry& from, const FileStatus& seen, const Entry& to, const Ownership& copied) {
    if (seen.type == FileType::symbolic_link) {
        auto target = HOST_TRY(read_link_at(from.directory, from.name.c_str()));
        HOST_TRY(symlink_at(target.c_str(), to.directory, to.name.c_str()));
        NewEntry made(to);
        HOST_TRY(sync_directory(to.directory));
        return remove_old_name(from, made, Moved::copied);
    }
    if (seen.type != FileType::regular) return std::unexpected(Fault::rule(DosError::access_denied));

    auto source = HOST_TRY(open_at(from.directory, from.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
    auto source_status = HOST_TRY(status_of(source.get()));
    // The entry was looked at before it was opened: it must still be the same file.
    if (source_status.identity != seen.identity) return std::unexpected(Fault::rule(DosError::access_denied));

    // The new name never shows a partial file: it is the complete, durable copy's from the start.
    auto copy = HOST_TRY(HiddenCopy::make(source.get(), source_status, to.directory, copied));
    HOST_TRY(copy.move_to(to));
    HOST_TRY(sync_directory(to.directory));
    HOST_TRY(unlink_at(from.directory, from.name.c_str()));
    copy.keep();
    return Moved::copied;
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

Sys<HiddenCopy> HiddenCopy::make(int source, const FileStatus& source_status, int directory, const Ownership& ownership) {
    std::string name;
    auto fd = create_hidden(directory, name);
    if (!fd) return std::unexpected(fd.error());
    auto made = status_of(fd->get());
    if (!made) {
        (void)unlink_at(directory, name.c_str());
        return std::unexpected(made.error());
    }
    NewEntry hidden({directory, std::move(name)}, made->identity);
    const int copy = fd->get();
    if (auto copied = copy_bytes(source, copy); !copied) return std::unexpected(copied.error());
    if (auto owned = take_ownership(copy, ownership, *made); !owned) return std::unexpected(owned.error());
    (void)set_times(copy, source_status.accessed, source_status.modified);
    if (auto synced = sync_file(copy); !synced) return std::unexpected(synced.error());
    auto durable = status_of(copy);
    if (!durable) return std::unexpected(durable.error());
    return HiddenCopy(std::move(*fd), std::move(hidden), *durable);
}

Sys<void> HiddenCopy::move_to(const Entry& to) {
    auto moved = rename_or_link(entry().directory, entry().name, to.directory, to.name);
    if (moved) name_.moved_to(to);
    return moved;
}

std::expected<Moved, Fault> move_file(const Entry& from, const FileStatus& seen, const Entry& to, const Ownership& copied) {
    auto renamed = rename_without_replacing(from.directory, from.name.c_str(), to.directory, to.name.c_str());
    if (renamed) return Moved::renamed;
    int error = renamed.error();
    if (not_supported_here(error)) {
        auto linked = link_at(from.directory, from.name.c_str(), to.directory, to.name.c_str());
        if (linked) {
            NewEntry made(to, seen.identity);
            return remove_old_name(from, made, Moved::renamed);
        }
        error = linked.error();
        if (!no_hard_link_here(error)) return host_fault(error);
        // A file system with neither (FAT, exFAT): a plain rename into the name once it is seen free.
        if (!across_file_systems(error)) {
            HOST_TRY(rename_into_free_name(from.directory, from.name, to.directory, to.name));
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
