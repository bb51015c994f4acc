#include "platform/host/files/hand_over.h"

#include <fcntl.h>

#include <vector>

#include "platform/host/files/name_replacement.h"

namespace korvelin::platform::host {

namespace {

// A file under a hidden name, after a move of this run's.
struct Hidden {
    int directory = -1;
    std::string name;
};

// Whether the entry holds the file, with its data as it was; a missing entry holds nothing.
bool holds(int directory, const std::string& name, const FileVersion& file) {
    auto now = status_at(directory, name.c_str(), Follow::no_links);
    return now && same_data_since(file, *now);
}

bool same_directory(int a, int b) {
    if (a == b) return true;
    auto first = status_of(a);
    auto second = status_of(b);
    return first && second && first->identity == second->identity;
}

// Removes a file of this run's under a hidden name once it is known to be the file expected,
// which no other program has opened for writing; anything else found there is put back under
// `home` where there is one and it is free, or else left where it is. Whether it went.
bool remove_hidden(const Hidden& hidden, const FileVersion& expected, const FileWatch& watch, const std::string* home) {
    if (holds(hidden.directory, hidden.name, expected) && !lease_broken(watch)) {
        return unlink_at(hidden.directory, hidden.name.c_str()).has_value();
    }
    if (home != nullptr) (void)rename_or_link(hidden.directory, hidden.name, hidden.directory, *home);
    return false;
}

// The names exchanged: the displaced file, now under the incoming file's old name, must be the
// file that was read, as it was. A change to it came before the exchange (whoever made it found
// it under the outgoing name), so the exchange is undone, but only while the name still holds
// the incoming file: whatever another program put under the name since is under it when the run
// ends. Nothing about the incoming file is judged here: what is written to it now is written to
// the file under the name, after the exchange. The displaced file leaves the incoming file's old
// name at once, for a hidden one: what another program writes under that name from now on is a
// file of its own.
std::expected<Hidden, Fault> after_exchange(const FileVersion& incoming, const Entry& in, const Outgoing& out, bool in_is_hidden) {
    auto displaced = status_at(in.directory, in.name.c_str(), Follow::no_links);
    if (!displaced || displaced->identity != out.read.identity || !same_data_since(out.read, *displaced) ||
        lease_broken(out.watch)) {
        auto named = status_at(out.entry.directory, out.entry.name.c_str(), Follow::no_links);
        if (named && named->identity == incoming.identity) {
            (void)exchange_entries(in.directory, in.name.c_str(), out.entry.directory, out.entry.name.c_str());
        }
        return denied(outgoing_changed);
    }
    if (in_is_hidden) return Hidden{in.directory, in.name};
    auto aside = move_aside(in.directory, in.name, in.directory);
    if (!aside) return Hidden{};
    return Hidden{in.directory, std::move(*aside)};
}

enum class Found : std::uint8_t { as_read,
                                  changed,
                                  gone };

// The outgoing file, looked at just before the step: still exactly what the run read, changed
// or replaced by another program, or gone.
std::expected<Found, Fault> outgoing_now(const Outgoing& out) {
    auto there = status_at(out.entry.directory, out.entry.name.c_str(), Follow::no_links);
    if (!there && name_missing(there.error())) return Found::gone;
    if (!there) return host_fault(there.error());
    if (!unchanged_since(out.read, *there)) return Found::changed;
    // A rewrite that put the times back shows in the watch: a broken lease, or other bytes.
    return HOST_TRY(touched_by_others(out.watch)) ? Found::changed : Found::as_read;
}

// Without a rename that never replaces, the incoming file takes the name by one that does.
std::expected<Hidden, Fault> replaced(const Entry& in, const Outgoing& out) {
    auto replacement = HOST_TRY(replace_name(in, out.entry, out.read));
    if (replacement.outcome == Replaced::changed) return denied(outgoing_changed);
    return Hidden{out.entry.directory, std::move(replacement.kept)};
}

// Where names cannot be exchanged: the incoming file's own name is made durable, so that a power
// failure from here on finds the whole conversion under it; the outgoing file is moved aside and
// checked there; then the incoming file is renamed into the free name.
std::expected<Hidden, Fault> in_two_renames(const Entry& in, const Outgoing& out) {
    HOST_TRY(sync_directory(in.directory));
    const Found found = HOST_TRY(outgoing_now(out));
    if (found == Found::changed) return denied(outgoing_changed);
    std::optional<Hidden> displaced;
    if (found == Found::as_read) {
        auto aside = rename_aside(out.entry.directory, out.entry.name);
        if (!aside && not_supported_here(aside.error())) return replaced(in, out);
        if (!aside) return host_fault(aside.error());
        displaced = Hidden{out.entry.directory, std::move(*aside)};
        if (!holds(displaced->directory, displaced->name, out.read) || lease_broken(out.watch)) {
            (void)rename_or_link(displaced->directory, displaced->name, out.entry.directory, out.entry.name);
            return denied(outgoing_changed);
        }
    }
    if (auto renamed = rename_or_link(in.directory, in.name, out.entry.directory, out.entry.name); !renamed) {
        // Another program made the name meanwhile: its file stays, and the displaced one is put
        // back where it can be, else kept under the hidden name.
        if (displaced) (void)rename_or_link(displaced->directory, displaced->name, out.entry.directory, out.entry.name);
        if (name_taken(renamed.error())) return denied("another program made a file of that name meanwhile");
        return host_fault(renamed.error());
    }
    return displaced.value_or(Hidden{});
}

// The step itself: the incoming file (now `incoming`) under the outgoing name, the displaced one
// under a hidden name (none when nothing was displaced, or it could not be moved aside and stays
// under the incoming file's old name). The outgoing file is looked at right before the step, so
// that no wait of the run's own lies between the look and the step.
std::expected<Hidden, Fault> put_in_place(const FileVersion& incoming, const FileWatch& incoming_watch, const Entry& in,
                                          const Outgoing& out, bool in_is_hidden) {
    // Another program that opened the incoming file would write into the file under the name.
    if (lease_broken(incoming_watch)) return denied(incoming_written);
    const Found found = HOST_TRY(outgoing_now(out));
    if (found == Found::changed) return denied(outgoing_changed);
    if (found == Found::as_read) {
        auto swapped = exchange_entries(in.directory, in.name.c_str(), out.entry.directory, out.entry.name.c_str());
        if (swapped) return after_exchange(incoming, in, out, in_is_hidden);
        if (!not_supported_here(swapped.error())) return host_fault(swapped.error());
    }
    // Without an outgoing file, the name is free: a rename without replacing takes it.
    return in_two_renames(in, out);
}

std::expected<void, Fault> make_durable(int first, int second) {
    HOST_TRY(sync_directory(first));
    if (!same_directory(first, second)) {
        HOST_TRY(sync_directory(second));
    }
    return {};
}

// Between two file systems: a copy beside the outgoing file, made durable, takes the name; the
// incoming file goes last, once the copy is durable and is known to be of the incoming file as
// this run left it.
std::expected<void, Fault> copy_into_place(int source, const FileStatus& source_status, const Incoming& in,
                                           const Outgoing& out) {
    const FileVersion incoming = version_of(source_status);
    auto copy = HOST_TRY(HiddenCopy::make(source, source_status, out.entry.directory, in.ownership));
    // Nothing wrote the incoming file while it was copied, and no other program opened it to
    // write while its lease stood: that open, broken off at once, may write at any moment now.
    if (lease_broken(in.watch) || !unwritten_since(incoming, HOST_TRY(status_of(source)))) return denied(incoming_written);

    const Hidden displaced = HOST_TRY(put_in_place(version_of(copy.status()), FileWatch{}, copy.entry(), out, true));
    copy.keep();
    HOST_TRY(sync_directory(out.entry.directory));
    if (!displaced.name.empty() && !remove_hidden(displaced, out.read, out.watch, nullptr)) return denied(outgoing_changed);
    // The incoming file's name goes last, and only while it is still this run's file.
    auto named = status_at(in.entry.directory, in.entry.name.c_str(), Follow::no_links);
    if (named && unwritten_since(incoming, *named) && !lease_broken(in.watch)) {
        (void)unlink_at(in.entry.directory, in.entry.name.c_str());
    }
    return {};
}

Sys<UniqueFd> open_incoming(const Entry& entry) {
    return open_at(entry.directory, entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
}

bool needs_ownership(const FileStatus& now, const Ownership& wanted) {
    return now.owner != wanted.owner || now.group != wanted.group || (now.mode & 07777) != (wanted.mode & 0777);
}

}  // namespace

std::expected<void, Fault> hand_over(const Incoming& in, const Outgoing& out) {
    // The caller found the incoming file by its name as this run's last write left it; the file
    // moved is the one opened here, and it must still be that file in that state, since the
    // caller's look lies a while back (a folder's leftovers went meanwhile). The descriptor that
    // holds the file's lock serves as well as a new one.
    UniqueFd opened;
    if (in.held < 0) opened = HOST_TRY(open_incoming(in.entry));
    const int source = in.held >= 0 ? in.held : opened.get();
    auto now = HOST_TRY(status_of(source));
    if (now.identity != in.seen.identity || (in.written && !unwritten_since(*in.written, now))) {
        return denied(incoming_written);
    }

    // It gets the mode and owner of the file it replaces before it takes the name, and they are
    // made durable, so that no moment shows a private text under it with another mode. That
    // change stamps a change time of its own: across it only the data can tell a write, and a
    // write while the mode is made durable shows against the new change time.
    if (needs_ownership(now, in.ownership)) {
        HOST_TRY(take_ownership(source, in.ownership, now));
        const FileStatus owned = HOST_TRY(status_of(source));
        if (!same_data_since(version_of(now), owned)) return denied(incoming_written);
        HOST_TRY(sync_file(source));
        now = HOST_TRY(status_of(source));
        if (!unwritten_since(version_of(owned), now)) return denied(incoming_written);
    }
    const FileVersion incoming = version_of(now);

    // On one file system the incoming file first leaves its own name for a hidden one: from then
    // on neither file can be reached by that name, so that what another program writes under it
    // is a file of its own, never the text that the exchange displaces there.
    std::string hidden;
    if (now.identity.device == out.read.identity.device) {
        auto aside = rename_aside(in.entry.directory, in.entry.name);
        if (aside) {
            hidden = std::move(*aside);
        } else if (!not_supported_here(aside.error())) {
            return host_fault(aside.error());
        }
    }
    const Entry moving = hidden.empty() ? in.entry : Entry{in.entry.directory, hidden};
    auto displaced = put_in_place(incoming, in.watch, moving, out, !hidden.empty());
    if (!displaced && !hidden.empty()) {
        // Refused, the incoming file takes its own name again where that is still free; else it
        // stays under the hidden one, whose lock this run holds until it ends.
        (void)rename_without_replacing(in.entry.directory, hidden.c_str(), in.entry.directory, in.entry.name.c_str());
        return std::unexpected(displaced.error());
    }
    if (!displaced) {
        if (!displaced.error().across_file_systems()) return std::unexpected(displaced.error());
        // The copy reads the file from its start, through a descriptor of its own: on the open
        // file that this run holds where that can read; else a new one, after the lease (whose
        // last word was heard just now) is given back, so that the run's own open does not wait
        // for it. A write while the copy is made still shows in the file's status.
        const bool readable = in.held >= 0 && opened_for(in.held, true, false);
        if (!readable && in.watch.leased) give_lease_back(in.watch.fd);
        auto reader = HOST_TRY(readable ? duplicate(in.held) : open_incoming(in.entry));
        HOST_TRY(seek(reader.get(), 0, SEEK_SET));
        if (HOST_TRY(status_of(reader.get())).identity != now.identity) return denied(incoming_written);
        return copy_into_place(reader.get(), now, in, out);
    }
    HOST_TRY(make_durable(out.entry.directory, in.entry.directory));
    // Only now, with the new file durable under the name, does the old text go.
    if (!displaced->name.empty() && !remove_hidden(*displaced, out.read, out.watch, &in.entry.name)) {
        return denied(outgoing_changed);
    }
    return {};
}

Sys<void> remove_withheld(const Entry& entry, const FileVersion& read, const FileWatch& watch) {
    auto there = status_at(entry.directory, entry.name.c_str(), Follow::no_links);
    if (!there) return name_missing(there.error()) ? Sys<void>{} : Sys<void>(std::unexpected(there.error()));
    // Another program's save is kept.
    if (!unchanged_since(read, *there)) return {};
    auto touched = touched_by_others(watch);
    if (!touched) return std::unexpected(touched.error());
    if (*touched) return {};
    auto aside = move_aside(entry.directory, entry.name, entry.directory);
    if (!aside) return std::unexpected(aside.error());
    (void)remove_hidden({entry.directory, *aside}, read, watch, &entry.name);
    return {};
}

void remove_leftovers(Folder& folder) {
    auto names = folder.names();
    if (!names || !(*names)->any_dotted()) return;
    std::vector<std::string> left;
    // Every hidden name starts with a dot: the rest of the folder is passed over at a glance, by
    // the first byte of its folded prefix (folding leaves a dot as it is).
    (*names)->for_each_name([](std::uint64_t prefix) { return (prefix & 0xFF) == '.'; }, [&](const NameListing::Name& name) {
        std::string host_name = name.host_name();
        if (maker_of_hidden_name(host_name)) left.push_back(std::move(host_name)); });
    for (const std::string& name : left) {
        // The run that made a hidden file holds its lock for as long as it lives, in whatever
        // process namespace it runs: a file whose lock can be taken is a killed run's leftover.
        // One that another process holds a lease on is a living run's, and is not even opened,
        // since the open would break that lease.
        auto seen = status_at(folder.fd(), name.c_str(), Follow::no_links);
        if (!seen || seen->type != FileType::regular || seen->owner != effective_user() ||
            leased_by_another_process(seen->identity)) {
            continue;
        }
        auto fd = open_at(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
        if (!fd) continue;
        auto status = status_of(fd->get());
        if (!status || status->type != FileType::regular || status->owner != effective_user() || status->links != 1) continue;
        if (!lock_exclusively(fd->get())) continue;
        // Still the file that was locked under that name.
        auto named = status_at(folder.fd(), name.c_str(), Follow::no_links);
        if (!named || named->identity != status->identity) continue;
        if (unlink_at(folder.fd(), name.c_str())) {
            folder.removed(name);
        } else {
            folder.changed();
        }
    }
}

}  // namespace korvelin::platform::host
