#include "platform/host/files/known_folders.h"

#include <fcntl.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/host/system/host_errors.h"

namespace korvelin::platform::host {

namespace {

bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

timespec plus(timespec a, const timespec& b) {
    a.tv_sec += b.tv_sec;
    a.tv_nsec += b.tv_nsec;
    if (a.tv_nsec >= 1'000'000'000) {
        a.tv_nsec -= 1'000'000'000;
        ++a.tv_sec;
    }
    return a;
}

// Since release 6.13 these file systems give a change a time of its own whenever the times
// before it were looked at, instead of the coarse clock's step that many changes can share.
bool kind_stamps_every_change(std::int64_t kind) {
    constexpr std::int64_t ext = 0xEF53;
    constexpr std::int64_t tmpfs = 0x01021994;
    constexpr std::int64_t xfs = 0x58465342;
    constexpr std::int64_t btrfs = 0x9123683E;
    return kind == ext || kind == tmpfs || kind == xfs || kind == btrfs;
}

bool kernel_stamps_every_change() {
    static const bool stamps = [] {
        const auto release = kernel_release();
        return release && (release->major > 6 || (release->major == 6 && release->minor >= 13));
    }();
    return stamps;
}

}  // namespace

FileSystemStamps::Stamping& FileSystemStamps::of(const FileIdentity& folder, int fd) {
    const auto known = std::find_if(known_.begin(), known_.end(), [&](const Stamping& s) { return s.device == folder.device; });
    if (known != known_.end()) return *known;
    bool every_change = false;
    if (kernel_stamps_every_change()) {
        const auto kind = file_system_kind(fd);
        every_change = kind && kind_stamps_every_change(*kind);
    }
    return known_.emplace_back(Stamping{folder.device, every_change});
}

bool FileSystemStamps::every_change(const FileIdentity& folder, int fd) { return of(folder, fd).every_change; }

void FileSystemStamps::shares_stamps(const FileIdentity& folder, int fd) { of(folder, fd).every_change = false; }

FormPrefix::FormPrefix(const names::PaddedName& form) {
    std::size_t lead = 0;
    while (lead < 8 && form[lead] != ' ' && form[lead] != '?') ++lead;
    prefix_ = folded_prefix_of(std::string_view(form.data(), lead));
    mask_ = lead == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * lead)) - 1;
}

Folder::Folder(UniqueFd descriptor, const FileStatus& opened, const timespec& looked_at, bool listable,
               std::shared_ptr<FileSystemStamps> stamps)
    : descriptor_(std::move(descriptor)),
      identity_(opened.identity),
      listable_(listable),
      stamps_(std::move(stamps)),
      first_look_({opened, looked_at}) {}

Sys<std::shared_ptr<Folder>> open_folder(int directory, const char* host_name, std::shared_ptr<FileSystemStamps> stamps) {
    bool listable = true;
    auto fd = open_at(directory, host_name, O_RDONLY | O_DIRECTORY);
    if (!fd && access_refused(fd.error())) {
        // Searched but not read: still a way through to the folders and files beneath it.
        listable = false;
        fd = open_at(directory, host_name, O_PATH | O_DIRECTORY);
    }
    if (!fd) return std::unexpected(fd.error());
    const timespec looked_at = time_now();
    auto status = status_of(fd->get());
    if (!status) return std::unexpected(status.error());
    return std::make_shared<Folder>(std::move(*fd), *status, looked_at, listable, std::move(stamps));
}

void Folder::take_times(const FileStatus& status, const timespec& looked_at) {
    modified_ = status.modified;
    changed_ = status.changed;
    const timespec last_change = before(status.modified, status.changed) ? status.changed : status.modified;
    clock_step_passed_ = before(plus(last_change, timestamp_granularity()), looked_at);
}

bool Folder::times_tell_every_change() {
    // The file system is asked only when a listing is about to be used again.
    return clock_step_passed_ || stamps_->every_change(identity_, fd());
}

Sys<const NameListing*> Folder::names() {
    if (!listable_) return std::unexpected(refused_access_error());
    // The clock is read before the folder is looked at: a change after this moment gets a stamp
    // of at least this moment less one step. The first listing starts from the look that the
    // open took: an older look can only make the listing seem older than it is.
    timespec looked_at{};
    Sys<FileStatus> status = std::unexpected(0);
    if (first_look_) {
        status = first_look_->first;
        looked_at = first_look_->second;
        first_look_.reset();
    } else {
        looked_at = time_now();
        status = status_of(fd());
    }
    if (!status) return std::unexpected(status.error());
    if (listed_ && same_time(modified_, status->modified) && same_time(changed_, status->changed) &&
        times_tell_every_change()) {
        return &names_;
    }
    // The look just taken comes before the listing, so that a change made while it is read shows
    // in the folder's times.
    listed_ = false;
    forget_listing();
    names_.clear();
    auto read = read_directory(fd(), read_before_ ? ReadFrom::the_start : ReadFrom::where_it_stands, [this](const DirectoryRecords& batch) {
        batch.for_each_name([this](const DirectoryName& name) { names_.keep_listed(name); });
    });
    read_before_ = true;
    if (!read) {
        names_.clear();
        return std::unexpected(read.error());
    }
    listed_ = true;
    take_times(*status, looked_at);
    return &names_;
}

std::span<const std::uint32_t> Folder::matching(std::string_view component) {
    // A few components at most: the run's input, TMP and the folders on their paths.
    constexpr std::size_t kept = 8;
    for (const Matched& known : matched_) {
        if (known.component == component) return known.positions;
    }
    const auto form = names::padded_name(component);
    std::vector<NameListing::Position> positions;
    const auto take = [&](const NameListing::Name& name) {
        if (names::names_match(component, form, name.host_name())) positions.push_back(name.position());
    };
    count_pass();
    if (indexed_) {
        // Every name that the component matches by its letters has the component's letters
        // upper-cased as its key, every one that it matches by its 8.3 form the form spelt out:
        // the index hands over those, and each is checked as a pass would check it.
        const std::uint32_t letters = key_hash(names::upper_case(component));
        const auto candidate = [&](NameListing::Position at) {
            const NameListing::Name name = names_.at(at);
            if (name.folded_prefix() != 0) take(name);
        };
        index_.for_each(letters, candidate);
        if (form) {
            const std::uint32_t spelt = key_hash(names::text_of(*form));
            if (spelt != letters) index_.for_each(spelt, candidate);
        }
        // In the listing's order, which is the order of the positions.
        std::sort(positions.begin(), positions.end());
        positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    } else {
        const std::uint64_t folded = folded_prefix_of(component);
        // A component without an 8.3 form is matched by its letters alone: its form test is the same.
        const FormPrefix form_prefix = form ? FormPrefix(*form) : FormPrefix::exactly(folded);
        names_.for_each_name([&](std::uint64_t prefix) { return prefix == folded || form_prefix.may_start(prefix); }, take);
    }
    if (matched_.size() == kept) matched_.erase(matched_.begin());
    return matched_.emplace_back(Matched{std::string(component), std::move(positions)}).positions;
}

void Folder::count_pass() {
    // About as many passes as a few runs make: one run alone never indexes its folders.
    constexpr std::size_t passes_before_index = 32;
    if (indexed_ || ++passes_ < passes_before_index) return;
    indexed_ = true;
    names_.for_each_name([](std::uint64_t) { return true; },
                         [this](const NameListing::Name& name) { index_name(name.host_name(), name.position(), true); });
}

void Folder::index_name(std::string_view host_name, NameListing::Position position, bool add) {
    const std::uint32_t letters = key_hash(names::upper_case(host_name));
    const auto form = names::short_form(host_name);
    const std::uint32_t spelt = form ? key_hash(names::text_of(*form)) : letters;
    for (const std::uint32_t hash : {letters, spelt}) {
        if (add) {
            index_.add(hash, position);
        } else {
            index_.remove(hash, position);
        }
        if (spelt == letters) break;
    }
}

void Folder::forget_listing() {
    children_.clear();
    matched_.clear();
    index_.clear();
    indexed_ = false;
    passes_ = 0;
}

Sys<std::shared_ptr<Folder>> Folder::enter(const std::string& host_name) {
    // The folder above is reached anew every time: it is another one once this folder has moved.
    if (host_name == "..") return open_folder(fd(), "..", stamps_);
    const auto kept = std::find_if(children_.begin(), children_.end(), [&](const Child& c) { return c.host_name == host_name; });
    if (kept != children_.end()) {
        if (auto folder = kept->folder.lock()) return folder;
        children_.erase(kept);
    }
    auto opened = open_folder(fd(), host_name.c_str(), stamps_);
    if (!opened) return opened;
    // Kept only beside a listing: the listing's next reading drops it with the names it was found among.
    if (listed_) children_.push_back({host_name, *opened});
    return opened;
}

void Folder::after_own_change() {
    if (!listed_) return;
    const timespec looked_at = time_now();
    auto status = status_of(fd());
    if (!status) {
        changed();
        return;
    }
    // A change of this run that left the folder's times as they were: whatever the file system was
    // taken for, it shares stamps between changes.
    if (same_time(modified_, status->modified) && same_time(changed_, status->changed)) {
        stamps_->shares_stamps(identity_, fd());
    }
    take_times(*status, looked_at);
}

void Folder::add_name(std::string_view host_name) {
    const NameListing::Position at = names_.keep(host_name);
    if (indexed_) index_name(host_name, at, true);
    for (Matched& known : matched_) {
        if (names::names_match(known.component, host_name)) known.positions.push_back(at);
    }
}

void Folder::remove_name(std::string_view host_name) {
    std::erase_if(children_, [&](const Child& c) { return c.host_name == host_name; });
    const auto forget = [&](const NameListing::Name& name) {
        if (name.size() != host_name.size() || name.host_name() != host_name) return;
        const NameListing::Position at = name.position();
        if (indexed_) index_name(host_name, at, false);
        names_.forget(at);
        for (Matched& known : matched_) std::erase(known.positions, at);
    };
    count_pass();
    if (indexed_) {
        // The name's own spelling upper-cased is its key; the positions are gathered first, since
        // forgetting one takes it out of the index.
        std::vector<NameListing::Position> found;
        index_.for_each(key_hash(names::upper_case(host_name)), [&](NameListing::Position at) { found.push_back(at); });
        for (const NameListing::Position at : found) {
            const NameListing::Name name = names_.at(at);
            if (name.folded_prefix() != 0) forget(name);
        }
        return;
    }
    const std::uint64_t folded = folded_prefix_of(host_name);
    names_.for_each_name([folded](std::uint64_t prefix) { return prefix == folded; }, forget);
}

void Folder::added(std::string_view host_name) {
    if (!listed_) return;
    add_name(host_name);
    after_own_change();
}

void Folder::removed(std::string_view host_name) {
    if (!listed_) return;
    remove_name(host_name);
    after_own_change();
}

void Folder::renamed(std::string_view old_name, std::string_view new_name) {
    if (!listed_) return;
    remove_name(old_name);
    add_name(new_name);
    after_own_change();
}

void Folder::changed() {
    listed_ = false;
    forget_listing();
}

Sys<std::shared_ptr<Folder>> KnownFolders::root() {
    if (!root_) {
        auto opened = open_folder(AT_FDCWD, "/", stamps_);
        if (!opened) return opened;
        root_ = std::move(*opened);
    }
    return root_;
}

std::shared_ptr<Folder> KnownFolders::working_folder_spelt(std::string_view folder_path) const {
    if (!working_reached_ || folder_path != working_spelling_) return nullptr;
    return working_reached_;
}

void KnownFolders::remember_if_working(std::string_view folder_path, const std::shared_ptr<Folder>& folder) {
    if (working_reached_) return;
    auto status = status_at(AT_FDCWD, ".", Follow::links);
    if (!status || status->identity != folder->identity()) return;
    working_spelling_ = std::string(folder_path);
    working_reached_ = folder;
}

Sys<std::shared_ptr<Folder>> KnownFolders::working() {
    auto status = status_at(AT_FDCWD, ".", Follow::links);
    if (!status) return std::unexpected(status.error());
    if (!working_ || working_->identity() != status->identity) {
        auto opened = open_folder(AT_FDCWD, ".", stamps_);
        if (!opened) return opened;
        working_ = std::move(*opened);
    }
    return working_;
}

}  // namespace korvelin::platform::host
