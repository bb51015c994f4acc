// The folders that the run has walked through: an open descriptor of each, its listed names, and
// the folders reached from it, kept for as long as nothing says they changed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos_names.h"
#include "platform/host/files/name_index.h"
#include "platform/host/files/name_listing.h"
#include "platform/host/system/host_calls.h"
#include "platform/host/system/unique_fd.h"

namespace korvelin::platform::host {

// What a name's folded prefix must hold for its 8.3 form to be a given form or to fit a search
// pattern: the bytes that begin the form's base before its first blank (or "?"). A name whose
// form is that form, or fits it, starts with them.
class FormPrefix {
public:
    explicit FormPrefix(const names::PaddedName& form);
    // The test that only names of exactly this folded prefix pass.
    [[nodiscard]] static FormPrefix exactly(std::uint64_t folded_prefix) { return FormPrefix(folded_prefix, ~std::uint64_t{0}); }
    [[nodiscard]] bool may_start(std::uint64_t folded_prefix) const { return (folded_prefix & mask_) == prefix_; }

private:
    FormPrefix(std::uint64_t prefix, std::uint64_t mask) : prefix_(prefix), mask_(mask) {}
    std::uint64_t prefix_ = 0;
    std::uint64_t mask_ = 0;
};

// What is known of each file system (by device) that holds a folder of the run: whether it
// gives every change a time of its own, asked of the kernel the first time it matters.
class FileSystemStamps {
public:
    [[nodiscard]] bool every_change(const FileIdentity& folder, int fd);
    // A change of the run's own left the folder's times as they were: the file system shares them.
    void shares_stamps(const FileIdentity& folder, int fd);

private:
    struct Stamping {
        dev_t device;
        bool every_change;
    };
    Stamping& of(const FileIdentity& folder, int fd);

    std::vector<Stamping> known_;
};

// What a folder held when it was last looked at. A listing is used again only while the folder's
// identity, modification time and status change time are those that it was listed with, and only
// when they would show a change made since: on a file system that stamps every change after a
// look at its times with a new time, always; elsewhere when the listing began more than one step
// of the timestamp clock after the folder's last change (a change in the same step could leave
// both times as they were).
class Folder {
public:
    // `opened` is the look at the folder that its open took, at the time `looked_at`.
    Folder(UniqueFd descriptor, const FileStatus& opened, const timespec& looked_at, bool listable,
           std::shared_ptr<FileSystemStamps> stamps);

    // The descriptor for lookups beneath the folder; for a folder that can be listed also for
    // listing and syncing it.
    [[nodiscard]] int fd() const { return descriptor_.get(); }
    [[nodiscard]] const FileIdentity& identity() const { return identity_; }
    // Whether the folder could be opened for reading: a folder that can be searched but not listed
    // is looked up by the spellings that can be tried directly.
    [[nodiscard]] bool listable() const { return listable_; }

    // The names now in the folder, without "." and "..": the kept listing while it holds, else
    // listed anew. The pointer holds until the next call on this folder.
    [[nodiscard]] Sys<const NameListing*> names();

    // The positions in names() of the names that a component matches by the name rules (deleted
    // files not left out), in the listing's order, after a call of names() that succeeded. A run
    // asks for the same few components again and again: the answer is kept while the listing holds.
    [[nodiscard]] std::span<const NameListing::Position> matching(std::string_view component);

    // The folder reached from this one by a host name (".." included), opened once and found again
    // for as long as this folder's listing holds and something else holds the folder.
    [[nodiscard]] Sys<std::shared_ptr<Folder>> enter(const std::string& host_name);

    // This run's own changes, written into the listing so that it need not be read again: the
    // times that the change gave the folder are taken as the listing's.
    void added(std::string_view host_name);
    void removed(std::string_view host_name);
    void renamed(std::string_view old_name, std::string_view new_name);
    // A change whose outcome is not known name by name: the folder is listed anew when next asked.
    void changed();

private:
    // A folder reached from here stays open only while something holds it (the working folder,
    // a file's folder, a walk on its way): a deep path costs no descriptor for each folder on it.
    struct Child {
        std::string host_name;
        std::weak_ptr<Folder> folder;
    };

    // Whether the kept listing still holds, read from the folder's times now.
    void take_times(const FileStatus& status, const timespec& looked_at);
    // Whether the times kept would show any change made since they were taken.
    [[nodiscard]] bool times_tell_every_change();
    // The listing changed: what was kept of it goes.
    void forget_listing();
    // A name of this run's own making, or one that it removed, written into the listing.
    void add_name(std::string_view host_name);
    void remove_name(std::string_view host_name);
    void after_own_change();
    // A pass over every kept name for one component or name; after enough of them on one listing,
    // the listing is indexed.
    void count_pass();
    void index_name(std::string_view host_name, NameListing::Position position, bool add);

    UniqueFd descriptor_;
    FileIdentity identity_;
    bool listable_;
    std::shared_ptr<FileSystemStamps> stamps_;
    // The look that the open took, which the first listing can start from.
    std::optional<std::pair<FileStatus, timespec>> first_look_;
    bool read_before_ = false;  // the descriptor's position is no longer at the start
    bool listed_ = false;
    bool clock_step_passed_ = false;  // the listing began more than a clock step after the last change
    timespec modified_{};
    timespec changed_{};
    NameListing names_;
    std::vector<Child> children_;
    struct Matched {
        std::string component;
        std::vector<NameListing::Position> positions;
    };
    std::vector<Matched> matched_;  // for the listing as it stands
    // The listing's names by the keys that a component reaches them by (its letters upper-cased,
    // its 8.3 form spelt out), once many lookups have gone through the same listing: a batch of
    // runs in a large folder then costs a few steps a lookup, where a single run pays nothing.
    NameIndex index_;
    bool indexed_ = false;
    std::size_t passes_ = 0;  // over the whole listing as it stands, while it is not indexed
};

// The folders of one run: the root, the working folder, and every folder reached from them.
class KnownFolders {
public:
    KnownFolders() : stamps_(std::make_shared<FileSystemStamps>()) {}

    // The host root, where a path from a separator starts.
    [[nodiscard]] Sys<std::shared_ptr<Folder>> root();
    // The working folder, where a relative path starts: the one kept while it is still the
    // process's working folder.
    [[nodiscard]] Sys<std::shared_ptr<Folder>> working();

    // The working folder is kept for the run under the path from the root that first reached
    // it: a later path through the same folders starts there instead of walking from the root.
    [[nodiscard]] std::shared_ptr<Folder> working_folder_spelt(std::string_view folder_path) const;
    void remember_if_working(std::string_view folder_path, const std::shared_ptr<Folder>& folder);

private:
    std::shared_ptr<FileSystemStamps> stamps_;
    std::shared_ptr<Folder> root_;
    std::shared_ptr<Folder> working_;
    std::string working_spelling_;
    std::shared_ptr<Folder> working_reached_;
};

// Opens a folder for lookups and, where its permissions allow, for listing.
[[nodiscard]] Sys<std::shared_ptr<Folder>> open_folder(int directory, const char* host_name,
                                                       std::shared_ptr<FileSystemStamps> stamps);

}  // namespace korvelin::platform::host
