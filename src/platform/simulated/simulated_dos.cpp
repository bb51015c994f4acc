/*
 * Plays MS-DOS and the video BIOS for a program under test, with drives, files, keyboard, printer
 * and screen held in memory. A call is logged by note, which may also press scheduled keys; calls
 * that can be made to fail then ask fault_for before looking at the real state. Paths go through
 * parse and locate, handles through open_file, and the checks come before the change, so that a
 * refused call leaves the disk as it was. Open files share their contents with the directory
 * entries, and failures of the hardware pass through the critical-error handler.
 */
#include "platform/simulated/simulated_dos.h"

#include <algorithm>
#include <cstring>

#include "platform/simulated/path_text.h"
#include "platform/simulated/search_record.h"

namespace korvelin::platform {

using simulated::Directory;
using simulated::Drive;
using simulated::Entry;
using simulated::FileData;
using simulated::SearchState;

namespace {

// MS-DOS keeps a directory path of at most 64 characters after the drive, the leading backslash included.
constexpr std::size_t max_directory_length = 64;
constexpr std::uint8_t hidden_system_directory = attribute::hidden | attribute::system | attribute::directory;

// Marks the time in which the critical-error handler runs, also when it leaves by throwing.
class CriticalErrorState {
public:
    // The destructor clears the flag instead of restoring an earlier value, so two of these must
    // not be nested; hardware makes one only while the flag is off.
    explicit CriticalErrorState(bool& flag) : flag_(flag) { flag_ = true; }
    ~CriticalErrorState() { flag_ = false; }
    // A copy would clear the flag when it is destroyed, while the handler might still be running.
    CriticalErrorState(const CriticalErrorState&) = delete;
    CriticalErrorState& operator=(const CriticalErrorState&) = delete;

private:
    bool& flag_;
};

}  // namespace

namespace {

// Renames the entry in its slot, or moves it to the first free slot of another directory.
void move_entry(Directory& from, Directory& target, const std::string& old_name, const std::string& new_name) {
    // Renaming in place keeps the slot, so a search that is under way neither skips the entry nor
    // meets it again for that reason.
    if (&target == &from) {
        from.find(old_name)->name = new_name;
        return;
    }
    // The caller has already found the entry and made sure that the target has room; taking a name
    // that is not there would leave nothing to dereference.
    Entry moved = *from.take(old_name);
    moved.name = new_name;
    target.add(std::move(moved));
}

// Whether an outsider keeps the process from writing the file: the extended error of the refusal.
std::optional<std::uint16_t> refusal_to_write(const Entry& found) {
    // This code serves only as the extended error. The calls that use it return access denied in
    // both cases, and a program learns of the sharing violation by asking for the extended error.
    if (found.locked_elsewhere) return extended::sharing_violation;
    if (found.other_owner || found.second_link) return static_cast<std::uint16_t>(DosError::access_denied);
    return std::nullopt;
}

}  // namespace

// --- The machinery shared by the calls.

LoggedCall& SimulatedDos::note(DosCall call, std::string_view path, std::optional<Handle> handle, std::uint32_t asked) {
    LoggedCall& entry = log_.emplace_back();
    entry.call = call;
    entry.path = path;
    entry.handle = handle;
    entry.asked = asked;
    // The count goes up before the comparison, so nth = 1 means the first call of its kind. The
    // key arrives once the call is logged but before it does its work, so a keyboard hook runs in
    // the middle of the call.
    const std::size_t made = ++calls_made_.at(static_cast<std::size_t>(call));
    for (const ScheduledKey& scheduled : scheduled_keys_) {
        if (scheduled.call == call && scheduled.nth == made) press(scheduled.key, scheduled.character);
    }
    return entry;
}

template <class T>
Result<T> SimulatedDos::fail(LoggedCall& entry, DosError error, std::optional<std::uint16_t> extended) {
    // The log, the extended error and the returned error are set together here, so that they
    // agree. Without a special extended error, the plain error number serves for both.
    entry.error = error;
    last_extended_ = extended.value_or(static_cast<std::uint16_t>(error));
    return std::unexpected(error);
}

template <class T>
T SimulatedDos::answer(LoggedCall& entry, T value) {
    // The log holds one 32-bit number for whatever type the call returns; a bool is logged as 0 or
    // 1.
    entry.answer = static_cast<std::uint32_t>(value);
    return value;
}

const InjectedFault* SimulatedDos::fault_for(DosCall call, std::initializer_list<std::string_view> names,
                                             std::optional<Handle> handle) {
    // The handler's own calls tidy up after the failure; they are not failed again.
    if (in_critical_error_) {
        return nullptr;
    }
    // The search goes on after a fault has been chosen, because the other matching faults must
    // count this call too. When two are due at once, the earlier in the list wins.
    const InjectedFault* fired = nullptr;
    for (auto& active : faults_) {
        const InjectedFault& fault = active.fault;
        // A fault without a handle fits calls on any handle; one with a handle never fits a call
        // that passes none.
        if (fault.call != call || (fault.handle && fault.handle != handle)) {
            continue;
        }
        // One fitting name is enough, so a fault on a rename may give the old or the new path. A
        // call that passes no names, such as find_next, is never hit by a fault that has one.
        if (!fault.name.empty() &&
            std::none_of(names.begin(), names.end(), [&](std::string_view n) { return names::is_path_or_tail(fault.name, n); })) {
            continue;
        }
        ++active.seen;
        // An nth of 0 counts as 1. With nth = 2 the second matching call fails; with repeat set,
        // the third and later ones fail as well.
        const unsigned nth = std::max(fault.nth, 1u);
        if (!fired && (active.seen == nth || (fault.repeat && active.seen > nth))) {
            fired = &fault;
        }
    }
    return fired;
}

template <class T>
Result<T> SimulatedDos::injected(LoggedCall& entry, const InjectedFault& fault) {
    // A hardware fault goes the same way as a real one, handler included, and the fault's plain
    // error is not used then.
    if (fault.hardware) {
        return hardware<T>(entry, *fault.hardware, fault.extended);
    }
    return fail<T>(entry, fault.error, fault.extended);
}

template <class T>
Result<T> SimulatedDos::hardware(LoggedCall& entry, const HardwareFailure& failure, std::optional<std::uint16_t> extended) {
    // All results are recorded before the handler runs, since it may ask for the extended error,
    // make calls of its own or leave by throwing.
    entry.hardware_failure = true;
    entry.error = DosError::general_failure;
    last_extended_ = extended.value_or(extended_error_of(failure));
    // Without a handler, or for a failure inside one, the call just fails. The handler's return
    // has no influence: the program gets a general failure afterwards in either case.
    if (critical_error_handler_ && !in_critical_error_) {
        // The handler gets its own copy: the fault that it came from may be gone when it looks.
        const HardwareFailure handed = failure;
        const CriticalErrorState state{in_critical_error_};
        critical_error_handler_(handed);
    }
    return std::unexpected(DosError::general_failure);
}

std::optional<HardwareFailure> SimulatedDos::drive_failure(const Drive& drive, Access access) const {
    // While the handler runs, disks behave as if they were ready and writable, so its calls cannot
    // start a second critical error.
    if (in_critical_error_) {
        return std::nullopt;
    }
    // A drive that is not ready is reported first, even when its disk is write-protected too.
    if (drive.not_ready) {
        return disk_failure(drive.letter, 2, access);
    }
    if (access == Access::writing && drive.write_protected) {
        return disk_failure(drive.letter, 0, Transfer::writing);
    }
    return std::nullopt;
}

Status SimulatedDos::check_writable(LoggedCall& entry, const Drive& drive) {
    // Callers ask this last, after names, attributes and handles have been checked. A call that
    // would be refused anyway therefore never brings up the critical-error handler.
    if (const auto failure = drive_failure(drive, Access::writing)) {
        return hardware<void>(entry, *failure);
    }
    return {};
}

std::string SimulatedDos::DosPath::text() const {
    // Directories WORK and last TMP on C give "C:\\WORK\\TMP"; the root alone gives "C:\\".
    // Faults, write limits and the list of files read compare paths in this form, so the spelling
    // must stay the same everywhere.
    std::string result{drive};
    result += ":\\";
    for (std::size_t i = 0; i < directories.size(); ++i) {
        result += (i == 0 ? "" : "\\") + directories[i];
    }
    if (!last.empty()) {
        result += (directories.empty() ? "" : "\\") + last;
    }
    return result;
}

Status SimulatedDos::DosPath::enter_directory(std::string_view component) {
    const auto short_name = names::stored_name(component);
    // Wildcards are allowed in the last component only; in a directory name they make the path
    // unknown.
    if (!short_name || names::has_wildcards(*short_name)) {
        return std::unexpected(DosError::path_not_found);
    }
    directories.push_back(*short_name);
    return {};
}

Status SimulatedDos::DosPath::leave_directory() {
    // The root has no parent, so ".." there is an error and does not stay at the root.
    if (directories.empty()) {
        return std::unexpected(DosError::path_not_found);
    }
    directories.pop_back();
    return {};
}

// A last component that is no valid name is kept as typed, upper-cased, for the call to refuse.
void SimulatedDos::DosPath::name_last(std::string_view component) {
    const auto short_name = names::stored_name(component);
    // Later code must look at this flag before it treats the last component as a name, because the
    // text may hold characters that no entry can have.
    last_valid = short_name.has_value();
    last = short_name ? *short_name : names::upper_case_path(component);
}

std::size_t SimulatedDos::DosPath::directory_length() const {
    std::size_t length = 0;
    for (const auto& name : directories) {
        // Each name counts with the backslash before it: WORK and TMP give 5 + 4 = 9.
        length += 1 + name.size();
    }
    return length;
}

// Works on the text alone, apart from the drive and its current directory: whether the directories
// exist is found out by walk. The result names a full path, so nothing after this depends on the
// current directory.
Result<SimulatedDos::DosPath> SimulatedDos::parse(std::string_view path) const {
    if (path.empty()) {
        return std::unexpected(DosError::file_not_found);
    }
    DosPath parsed;
    const std::optional<char> drive_given = names::drive_of(path);
    parsed.drive = drive_given.value_or(current_drive_);
    // The letter and the colon are taken off here, which lets the rest be read as a path on that
    // drive.
    if (drive_given) {
        path.remove_prefix(2);
    }
    const Drive* drive = drive_of(parsed.drive);
    if (!drive) {
        return std::unexpected(DosError::path_not_found);
    }
    // A path from the root starts there; any other starts at the drive's current directory.
    if (!path.empty() && names::is_separator(path.front())) {
        path.remove_prefix(1);
    } else {
        // A copy is taken, so that ".." in the path shortens only the parsed path and leaves the
        // current directory alone.
        parsed.directories = drive->current;
    }
    // A closing separator gives an empty last component: "C:\\WORK\\" has the directory WORK and
    // nothing in last, just like "C:\\WORK\\.". The calls take that as naming a directory. An
    // empty component in the middle is refused by enter_directory.
    const std::vector<std::string_view> components = names::split_path(path);
    for (std::size_t i = 0; i < components.size(); ++i) {
        const std::string_view component = components[i];
        const bool last = i + 1 == components.size();
        // "." stays in the directory; as the last component, it and ".." name the directory itself.
        if (component == ".") {
            continue;
        }
        Status step;
        if (component == "..") {
            step = parsed.leave_directory();
        } else if (last) {
            parsed.name_last(component);
        } else {
            step = parsed.enter_directory(component);
        }
        if (!step) {
            return std::unexpected(step.error());
        }
    }
    // The length is taken after all steps, so directories that ".." has left again do not count.
    if (parsed.directory_length() > max_directory_length) {
        return std::unexpected(DosError::path_not_found);
    }
    return parsed;
}

std::string SimulatedDos::matching_name(std::string_view path) const {
    const auto parsed = parse(path);
    // A path that cannot be parsed still gets a usable spelling, so that a fault can be set on it
    // and strike before the path itself is refused.
    return parsed ? parsed->text() : names::upper_case_path(path);
}

Drive* SimulatedDos::drive_of(char letter) {
    const auto found = drives_.find(letter);
    return found == drives_.end() ? nullptr : &found->second;
}

// The const is cast away only to share the lookup, which changes nothing, and the result is const
// again.
const Drive* SimulatedDos::drive_of(char letter) const { return const_cast<SimulatedDos*>(this)->drive_of(letter); }

Directory* SimulatedDos::walk(Drive& drive, const std::vector<std::string>& directories) {
    Directory* directory = &drive.root;
    for (const auto& name : directories) {
        Entry* entry = directory->find(name);
        // A missing name and a file in the place of a directory both end the walk. An empty list
        // gives the root.
        if (!entry || !entry->directory) {
            return nullptr;
        }
        directory = entry->directory.get();
    }
    return directory;
}

Result<SimulatedDos::Located> SimulatedDos::locate(LoggedCall& entry, std::string_view path, Access access) {
    // The order decides which error is seen: a malformed path fails without touching the disk, an
    // unready drive comes next, and a missing directory is noticed only on a disk that can be
    // read.
    auto parsed = parse(path);
    if (!parsed) {
        return fail<Located>(entry, parsed.error());
    }
    // This cannot be null, since parse has refused drives that do not exist.
    Drive* drive = drive_of(parsed->drive);
    // Finding the directories reads the disk; a write-protected disk only fails the change itself.
    if (drive->not_ready && !in_critical_error_) {
        return hardware<Located>(entry, disk_failure(drive->letter, 2, access));
    }
    Directory* directory = walk(*drive, parsed->directories);
    if (!directory) {
        return fail<Located>(entry, DosError::path_not_found);
    }
    return Located{std::move(*parsed), drive, directory};
}

Entry* SimulatedDos::Located::named_entry() const {
    // A wildcard or an invalid name finds nothing here, so calls that work on one file cannot pick
    // an entry by pattern. Searching goes through search instead.
    return path.last_valid && !names::has_wildcards(path.last) ? directory->find(path.last) : nullptr;
}

std::optional<Handle> SimulatedDos::free_handle() const {
    // The lowest free number is given out, as MS-DOS does. Programs rely on this when they close a
    // standard handle and open a file to take its place.
    for (Handle h = 0; h < handle_table_size; ++h) {
        if (!handles_[h]) {
            return h;
        }
    }
    return std::nullopt;
}

SimulatedDos::OpenFile* SimulatedDos::open_file(Handle handle) const {
    // One null result covers numbers outside the table and handles that are closed, so callers
    // need a single test for an invalid handle. The table keeps the ownership.
    return handle < handle_table_size ? handles_[handle].get() : nullptr;
}

Handle SimulatedDos::install(std::shared_ptr<OpenFile> file) {
    // There must be a free handle. open and create make sure of it before they do anything else,
    // which also keeps create from leaving a new file behind without a handle.
    const Handle handle = *free_handle();
    handles_[handle] = std::move(file);
    return handle;
}

std::shared_ptr<SimulatedDos::OpenFile> SimulatedDos::device_file(std::string_view device, std::uint8_t access) const {
    // No file contents are set, and this is how the other calls tell a device from a disk file.
    // The device name doubles as the path, so faults can be given for it.
    auto file = std::make_shared<OpenFile>();
    file->device = device;
    file->path = device;
    file->access = access;
    return file;
}

std::uint16_t SimulatedDos::device_bits(const OpenFile& file) const {
    const std::uint16_t word = names::device_information_word(names::device_named(file.device).kind);
    // The raw mode belongs to this opening of the device, so it is added to the fixed word of the
    // device here.
    return static_cast<std::uint16_t>(word | (file.raw ? device_info::raw_mode : 0));
}

std::uint32_t SimulatedDos::stored_by_limits(const OpenFile& file, Handle handle, std::uint32_t wanted) {
    auto applies = [&](const WriteLimit& limit) {
        return (!limit.handle || *limit.handle == handle) && (limit.name.empty() || names::is_path_or_tail(limit.name, file.path));
    };
    std::uint32_t stored = wanted;
    // The first pass only looks for the tightest limit. With 10 bytes left under one limit and 50
    // under another, a wish for 30 stores 10.
    for (const auto& active : limits_) {
        if (applies(active.limit)) {
            // The inner minimum keeps the difference at 0 once a limit is used up, where plain
            // unsigned subtraction could wrap to a huge number.
            stored = std::min(stored, active.limit.after_bytes - std::min(active.limit.after_bytes, active.written));
        }
    }
    // Only now is the agreed number charged to every limit that applies. Charging in the first
    // pass would count bytes that a later limit turns away.
    for (auto& active : limits_) {
        if (applies(active.limit)) {
            active.written += stored;
        }
    }
    return stored;
}

std::uint32_t SimulatedDos::store(OpenFile& file, Handle handle, std::span<const std::uint8_t> bytes) {
    // Devices take everything and use no disk space, and write limits do not apply to them. Only
    // the console keeps what it is sent, as text and on the screen.
    if (!file.file) {
        if (file.device == "CON") {
            console_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            for (const std::uint8_t byte : bytes) display_.teletype(byte);
        }
        return static_cast<std::uint32_t>(bytes.size());
    }
    Drive& drive = *drive_of(file.drive);
    std::string& data = file.file->bytes;
    // The disk holds what fits: the file may grow by the free bytes, a gap before the position included.
    const std::uint64_t end_allowed = data.size() + drive.bytes_free;
    // With 100 bytes in the file, 50 free and the position at 120, the file may end at 150, so 30
    // of 64 bytes are stored. Overwriting existing bytes costs nothing, and a position at or past
    // the allowed end stores none.
    std::uint64_t stored = file.position >= end_allowed ? 0 : std::min<std::uint64_t>(bytes.size(), end_allowed - file.position);
    stored = stored_by_limits(file, handle, static_cast<std::uint32_t>(stored));
    if (stored > 0) {
        const std::size_t old_size = data.size();
        const std::size_t end = file.position + stored;
        if (end > old_size) {
            // A gap between the old end and the position is filled with zeros and costs space like
            // written bytes: in the example the file grows by 50, not by 30.
            data.resize(end, '\0');
            drive.bytes_free -= end - old_size;
        }
        std::memcpy(data.data() + file.position, bytes.data(), stored);
        file.position = static_cast<std::uint32_t>(end);
        // close looks at this mark to decide whether the directory entry has to be written.
        file.written = true;
        // The count lets delete_file see that the contents changed after the file was opened for
        // reading.
        ++file.file->changes;
    }
    return static_cast<std::uint32_t>(stored);
}

void SimulatedDos::cut_at_position(OpenFile& file) {
    Drive& drive = *drive_of(file.drive);
    std::string& data = file.file->bytes;
    // The file may be made shorter or longer. With 100 bytes and 50 free, position 30 leaves 30
    // bytes and 120 free; position 200 gets no further than 150 bytes and 0 free.
    const std::size_t size = std::min<std::uint64_t>(file.position, data.size() + drive.bytes_free);
    drive.bytes_free = drive.bytes_free + data.size() - size;
    data.resize(size, '\0');
    file.written = true;
    ++file.file->changes;
}

FindRecord SimulatedDos::read_transfer_area() const {
    if (transfer_area_) {
        return *transfer_area_;
    }
    simulated::RecordBytes bytes{};
    // The record is read back from the start of the command tail area, where the last search
    // without a transfer area left it. If the program has changed those bytes since, the search
    // goes on from whatever they now say.
    std::copy_n(start_state_.command_tail_area.begin(), bytes.size(), bytes.begin());
    return simulated::from_bytes(bytes);
}

// Without a transfer area of its own, a search writes where MS-DOS puts the default one: over the
// command tail at offset 80h of the program segment prefix.
void SimulatedDos::write_transfer_area(const FindRecord& record) {
    if (transfer_area_) {
        *transfer_area_ = record;
        return;
    }
    const simulated::RecordBytes bytes = simulated::to_bytes(record);
    // Only the first 43 bytes are replaced; a command tail longer than that keeps its end. A
    // program that still needs its arguments has to read them before it searches.
    std::copy(bytes.begin(), bytes.end(), start_state_.command_tail_area.begin());
}

Status SimulatedDos::search(LoggedCall& entry, FindRecord& record) {
    // The record is the only memory of the search, for the first step as for later ones. The
    // directory is looked up by its number each time, so no pointer into the tree is kept between
    // calls.
    SearchState state = simulated::read_search_state(record);
    Drive* drive = drive_of(state.drive);
    Directory* directory = drive ? drive->root.find_by_id(state.directory) : nullptr;
    // A record that was never filled has drive 0 and ends here, and so does a search whose
    // directory no longer exists.
    if (!directory) {
        return fail<void>(entry, DosError::no_more_files);
    }
    if (const auto failure = drive_failure(*drive, Access::reading)) {
        return hardware<void>(entry, *failure);
    }
    for (std::size_t slot = state.next_slot; slot < directory->slots.size(); ++slot) {
        const auto& candidate = directory->slots[slot];
        // Attribute 0 finds normal files, read-only and archived ones included; hidden and system
        // files and directories only when asked for; volume labels never.
        if (!candidate || (candidate->attributes & hidden_system_directory & ~state.attributes) != 0 ||
            (candidate->attributes & attribute::volume_label) != 0 || !names::wildcard_match(state.pattern, names::padded_name(candidate->name).value_or(names::PaddedName{}))) {
            continue;
        }
        // The next search starts behind this slot, and the state must be in the record before the
        // record is written to the transfer area.
        state.next_slot = static_cast<std::uint16_t>(slot + 1);
        simulated::write_search_state(state, record);
        record.attribute = candidate->attributes;
        record.stamp = FoundTime(candidate->time, candidate->date);
        // Directories report a size of 0.
        record.size = candidate->file ? static_cast<std::uint32_t>(candidate->file->bytes.size()) : 0;
        record.name.fill('\0');
        // One byte is held back so that the name always ends with a zero; the fill before it
        // clears what a longer name left behind.
        std::memcpy(record.name.data(), candidate->name.data(), std::min(candidate->name.size(), record.name.size() - 1));
        write_transfer_area(record);
        entry.answer = slot;
        return {};
    }
    // The state moves to the end even when nothing was found, so another find_next stops at once
    // instead of going through the slots again. An entry that is added in a later slot would still
    // be found.
    state.next_slot = static_cast<std::uint16_t>(std::min<std::size_t>(directory->slots.size(), 0xFFFF));
    simulated::write_search_state(state, record);
    write_transfer_area(record);
    return fail<void>(entry, DosError::no_more_files);
}

// --- The platform interface.

Version SimulatedDos::version() {
    LoggedCall& entry = note(DosCall::version);
    // MS-DOS 1 has no function 30h: it answers with a major version of 0.
    const Version answered = version_.major < 2 ? Version{0, 0} : version_;
    // The major version goes in the high byte: 3.30 is logged as 3 * 256 + 30 = 798.
    entry.answer = static_cast<std::uint32_t>(answered.major << 8 | answered.minor);
    return answered;
}

std::uint8_t SimulatedDos::current_drive() {
    // Drives count from 0 here, so A is 0. current_directory counts from 1 and keeps 0 for the
    // current drive.
    return answer(note(DosCall::current_drive), static_cast<std::uint8_t>(current_drive_ - 'A'));
}

Result<std::string> SimulatedDos::current_directory(std::uint8_t drive) {
    LoggedCall& entry = note(DosCall::current_directory, {}, {}, drive);
    if (const auto* fault = fault_for(DosCall::current_directory, {})) {
        return injected<std::string>(entry, *fault);
    }
    const char letter = drive == 0 ? current_drive_ : static_cast<char>('A' + drive - 1);
    // Numbers above 26 lie past Z and are refused before the letter is looked up.
    const Drive* found = drive <= 26 ? drive_of(letter) : nullptr;
    if (!found) {
        return fail<std::string>(entry, DosError::invalid_drive);
    }
    // The text has neither drive nor leading backslash: the root gives an empty string, and WORK
    // with TMP in it gives "WORK\\TMP".
    std::string text;
    for (const auto& name : found->current) {
        text += (text.empty() ? "" : "\\") + name;
    }
    return text;
}

Result<Handle> SimulatedDos::open(std::string_view path, std::uint8_t access_and_sharing) {
    LoggedCall& entry = note(DosCall::open, path, {}, access_and_sharing);
    if (const auto* fault = fault_for(DosCall::open, {matching_name(path)})) {
        return injected<Handle>(entry, *fault);
    }
    // A full table is reported before the path is looked at, so even a missing file gives too many
    // open files.
    if (!free_handle()) {
        return fail<Handle>(entry, DosError::too_many_open_files);
    }
    // The low three bits hold the access; the sharing mode above them is logged but has no effect.
    const std::uint8_t access = access_and_sharing & 0x07;
    if (access > access::read_write) {
        return fail<Handle>(entry, DosError::invalid_access);
    }
    auto where = locate(entry, path, Access::reading);
    if (!where) {
        return std::unexpected(where.error());
    }
    const DosPath& parsed = where->path;
    // A path that ends at a directory, the root included, names no file.
    if (parsed.last.empty()) {
        return fail<Handle>(entry, DosError::access_denied);
    }
    // Devices come before files and exist in every directory, so "WORK\\NUL.TXT" opens NUL. The
    // directory itself must exist, since locate has already walked to it.
    if (const auto device = names::device_name(parsed.last)) {
        return answer(entry, install(device_file(*device, access)));
    }
    const Entry* found = where->named_entry();
    if (!found) {
        return fail<Handle>(entry, DosError::file_not_found);
    }
    // MS-DOS 2 looks for files only when it opens; later versions find the directory and refuse it.
    if (found->directory && version_.major < 3) {
        return fail<Handle>(entry, DosError::file_not_found);
    }
    // A read-only file can still be opened for reading. Directories and volume labels are refused
    // for any access.
    if (found->directory || (found->attributes & attribute::volume_label) != 0 ||
        ((found->attributes & attribute::read_only) != 0 && access != access::read)) {
        return fail<Handle>(entry, DosError::access_denied);
    }
    if (access != access::read) {
        if (const auto refused = refusal_to_write(*found)) {
            return fail<Handle>(entry, DosError::access_denied, *refused);
        }
    } else {
        // There is one record for each path, and a new opening replaces the old one. delete_file
        // compares the change count kept here with the count at the time of deletion.
        std::erase_if(read_files_, [&](const ReadFile& r) { return r.path == parsed.text(); });
        read_files_.push_back({parsed.text(), found->file, found->file->changes});
    }
    return answer(entry, install_file(parsed, *found, access));
}

Status SimulatedDos::check_creatable(LoggedCall& entry, const Located& where, const Entry* existing,
                                     std::uint8_t attributes) {
    // Wildcards and invalid names are refused before anything else, so a name that cannot be
    // stored never reaches the directory.
    if (!where.path.last_valid || names::has_wildcards(where.path.last)) {
        return fail<void>(entry, DosError::path_not_found);
    }
    if ((attributes & (attribute::directory | attribute::volume_label)) != 0) {
        return fail<void>(entry, DosError::access_denied);
    }
    if (!existing) {
        // Only a new name needs a slot. An existing file is emptied in its own entry and can be
        // created again even in a full directory.
        if (where.directory->full()) {
            return fail<void>(entry, DosError::access_denied, extended::cannot_make_directory_entry);
        }
        return {};
    }
    if (existing->directory || (existing->attributes & attribute::read_only) != 0) {
        return fail<void>(entry, DosError::access_denied);
    }
    if (const auto refused = refusal_to_write(*existing)) {
        return fail<void>(entry, DosError::access_denied, *refused);
    }
    return {};
}

Entry& SimulatedDos::empty_or_make(const Located& where, Entry* existing, std::uint8_t attributes) {
    // A file that has just been made or emptied counts as changed since the last backup, so the
    // archive attribute is added to those asked for.
    const auto new_attributes = static_cast<std::uint8_t>(attributes | attribute::archive);
    if (!existing) {
        return where.directory->add(Entry{where.path.last, new_attributes, time_, date_, std::make_shared<FileData>(), nullptr});
    }
    where.drive->bytes_free += existing->file->bytes.size();
    // The contents are emptied in place instead of being replaced, so handles that are already
    // open on the file see it empty too. The space had to be given back first, while the size was
    // still known.
    existing->file->bytes.clear();
    existing->attributes = new_attributes;
    return *existing;
}

Handle SimulatedDos::install_file(const DosPath& path, const Entry& found, std::uint8_t access) {
    auto file = std::make_shared<OpenFile>();
    // Handle and directory entry share the contents. A file can thus be renamed or removed while
    // open, and the handle keeps working on the same bytes; its path stays the one under which it
    // was opened.
    file->file = found.file;
    file->path = path.text();
    file->drive = path.drive;
    file->access = access;
    return install(std::move(file));
}

Result<Handle> SimulatedDos::create(std::string_view path, std::uint8_t attributes) {
    LoggedCall& entry = note(DosCall::create, path, {}, attributes);
    if (const auto* fault = fault_for(DosCall::create, {matching_name(path)})) {
        return injected<Handle>(entry, *fault);
    }
    if (!free_handle()) {
        return fail<Handle>(entry, DosError::too_many_open_files);
    }
    // Asking for writing only changes how a drive that is not ready is reported. Write protection
    // is tested later, by check_writable.
    auto where = locate(entry, path, Access::writing);
    if (!where) {
        return std::unexpected(where.error());
    }
    if (where->path.last.empty()) {
        return fail<Handle>(entry, DosError::access_denied);
    }
    if (const auto device = names::device_name(where->path.last)) {
        return answer(entry, install(device_file(*device, access::read_write)));
    }
    Entry* existing = where->named_entry();
    if (const auto creatable = check_creatable(entry, *where, existing, attributes); !creatable) {
        return std::unexpected(creatable.error());
    }
    // This is the last test before the disk changes. It comes after the device names, so creating
    // NUL works on a write-protected disk as well.
    if (const auto writable = check_writable(entry, *where->drive); !writable) {
        return std::unexpected(writable.error());
    }
    const Entry& created = empty_or_make(*where, existing, attributes);
    return answer(entry, install_file(where->path, created, access::read_write));
}

Result<std::uint16_t> SimulatedDos::read(Handle handle, std::span<std::uint8_t> buffer) {
    LoggedCall& entry = note(DosCall::read, {}, handle, static_cast<std::uint32_t>(buffer.size()));
    OpenFile* file = open_file(handle);
    // The fault is looked for before the handle is checked, so a call on a closed handle can be
    // made to fail as well; its path is empty then.
    if (const auto* fault = fault_for(DosCall::read, {file ? file->path : ""}, handle)) {
        return injected<std::uint16_t>(entry, *fault);
    }
    if (!file) {
        return fail<std::uint16_t>(entry, DosError::invalid_handle);
    }
    if (file->access == access::write) {
        return fail<std::uint16_t>(entry, DosError::access_denied);
    }
    // The count returned has 16 bits, so a larger buffer is filled with at most 65535 bytes.
    buffer = buffer.first(std::min<std::size_t>(buffer.size(), 0xFFFF));
    if (!file->file) {
        // The console gives what was typed ahead; the other devices have nothing attached.
        std::uint16_t count = 0;
        if (file->device == "CON") {
            // Reading stops when no keys are left instead of waiting for one, so an empty keyboard
            // gives 0 bytes, which a program sees as the end of the input.
            while (count < buffer.size() && !type_ahead_.empty()) {
                buffer[count++] = type_ahead_.front();
                type_ahead_.pop_front();
            }
        }
        return answer(entry, count);
    }
    if (const auto failure = drive_failure(*drive_of(file->drive), Access::reading)) {
        return hardware<std::uint16_t>(entry, *failure);
    }
    const std::string& data = file->file->bytes;
    // A position at or past the end leaves nothing to read. The test comes first because the
    // unsigned difference would wrap otherwise.
    const std::size_t available = file->position < data.size() ? data.size() - file->position : 0;
    const auto count = static_cast<std::uint16_t>(std::min(available, buffer.size()));
    if (count > 0) {
        std::memcpy(buffer.data(), data.data() + file->position, count);
        file->position += count;
    }
    return answer(entry, count);
}

Result<std::uint16_t> SimulatedDos::write(Handle handle, std::span<const std::uint8_t> bytes) {
    LoggedCall& entry = note(DosCall::write, {}, handle, static_cast<std::uint32_t>(bytes.size()));
    OpenFile* file = open_file(handle);
    if (const auto* fault = fault_for(DosCall::write, {file ? file->path : ""}, handle)) {
        return injected<std::uint16_t>(entry, *fault);
    }
    if (!file) {
        return fail<std::uint16_t>(entry, DosError::invalid_handle);
    }
    if (file->access == access::read) {
        return fail<std::uint16_t>(entry, DosError::access_denied);
    }
    bytes = bytes.first(std::min<std::size_t>(bytes.size(), 0xFFFF));
    if (file->file) {
        if (const auto writable = check_writable(entry, *drive_of(file->drive)); !writable) {
            return std::unexpected(writable.error());
        }
        // Writing no bytes sets the end of a disk file to the position, which cuts it or makes it
        // longer. Devices have no length and go on to store.
        if (bytes.empty()) {
            cut_at_position(*file);
            return answer(entry, std::uint16_t{0});
        }
    }
    // A full disk is no error: the call succeeds with a smaller count, and the program must
    // compare it with what it asked for.
    const auto stored = static_cast<std::uint16_t>(store(*file, handle, bytes));
    // What goes to standard output is kept here even when the handle stands for a file, and only
    // as far as it was stored.
    if (handle == standard_output) {
        standard_output_.append(reinterpret_cast<const char*>(bytes.data()), stored);
    }
    return answer(entry, stored);
}

Result<std::uint32_t> SimulatedDos::move_pointer(Handle handle, Origin origin, std::int32_t distance) {
    LoggedCall& entry = note(DosCall::move_pointer, {}, handle, static_cast<std::uint32_t>(distance));
    OpenFile* file = open_file(handle);
    if (const auto* fault = fault_for(DosCall::move_pointer, {file ? file->path : ""}, handle)) {
        return injected<std::uint32_t>(entry, *fault);
    }
    if (!file) {
        return fail<std::uint32_t>(entry, DosError::invalid_handle);
    }
    // Devices have no position; the call succeeds and gives 0.
    if (!file->file) {
        return answer(entry, std::uint32_t{0});
    }
    // The sum is made in 64 bits, so that large positions and negative distances do not overflow
    // before the cut to 32. From the end of a 10-byte file, -4 gives 6; from the start, -1 gives
    // FFFFFFFFh.
    std::int64_t base = 0;
    switch (origin) {
        case Origin::start: base = 0; break;
        case Origin::current: base = file->position; break;
        case Origin::end: base = static_cast<std::int64_t>(file->file->bytes.size()); break;
    }
    // MS-DOS takes a position before the start without complaint, as a 32-bit number; reading
    // there finds nothing and writing there stores nothing.
    file->position = static_cast<std::uint32_t>(base + distance);
    return answer(entry, file->position);
}

Status SimulatedDos::close(Handle handle) {
    LoggedCall& entry = note(DosCall::close, {}, handle);
    OpenFile* file = open_file(handle);
    if (const auto* fault = fault_for(DosCall::close, {file ? file->path : ""}, handle)) {
        return injected<void>(entry, *fault);
    }
    if (!file) {
        return fail<void>(entry, DosError::invalid_handle);
    }
    // Closing a written file updates its directory entry on the disk.
    if (file->file && file->written) {
        // On failure the handle stays open, as it does after an injected fault, and the program
        // can try again once the disk is ready.
        if (const auto writable = check_writable(entry, *drive_of(file->drive)); !writable) {
            return writable;
        }
    }
    // This gives up the table's share only. The contents live on in the directory entry, if the
    // file still has one.
    handles_[handle].reset();
    return {};
}

Result<std::uint16_t> SimulatedDos::device_information(Handle handle) {
    LoggedCall& entry = note(DosCall::device_information, {}, handle);
    OpenFile* file = open_file(handle);
    if (const auto* fault = fault_for(DosCall::device_information, {file ? file->path : ""}, handle)) {
        return injected<std::uint16_t>(entry, *fault);
    }
    if (!file) {
        return fail<std::uint16_t>(entry, DosError::invalid_handle);
    }
    if (!file->file) {
        return answer(entry, device_bits(*file));
    }
    // The low bits hold the drive, with A as 0. The bit for a file that has not been written is
    // taken away by the first write that stores something, or by a change of length.
    const auto drive_number = static_cast<std::uint16_t>(file->drive - 'A');
    return answer(entry, static_cast<std::uint16_t>(drive_number | (file->written ? 0 : device_info::not_at_end)));
}

Status SimulatedDos::set_device_information(Handle handle, std::uint16_t information) {
    LoggedCall& entry = note(DosCall::set_device_information, {}, handle, information);
    OpenFile* file = open_file(handle);
    if (const auto* fault = fault_for(DosCall::set_device_information, {file ? file->path : ""}, handle)) {
        return injected<void>(entry, *fault);
    }
    if (!file) {
        return fail<void>(entry, DosError::invalid_handle);
    }
    // Only a character device takes device information, and its high byte must be 0.
    if (file->file || (information & 0xFF00) != 0) {
        return fail<void>(entry, DosError::invalid_function);
    }
    // Of all the bits only the raw mode is kept; the others are accepted and dropped, and
    // device_information gives them from the device's fixed word.
    file->raw = (information & device_info::raw_mode) != 0;
    return {};
}

// Asking does not clear the error, and a successful call leaves it alone too, so it always tells
// of the last failure and not of the last call.
std::uint16_t SimulatedDos::extended_error() {
    LoggedCall& entry = note(DosCall::extended_error);
    // MS-DOS 2 has no function 59h; it leaves the registers alone.
    return answer(entry, has_extended_errors(version_) ? last_extended_ : std::uint16_t{0});
}

void SimulatedDos::set_transfer_area(FindRecord* record) {
    note(DosCall::set_transfer_area);
    // Only the pointer is kept. The record belongs to the caller and must live as long as searches
    // use it; null brings back the default area over the command tail.
    transfer_area_ = record;
}

Status SimulatedDos::find_first(std::string_view pattern, std::uint8_t attributes) {
    LoggedCall& entry = note(DosCall::find_first, pattern, {}, attributes);
    if (const auto* fault = fault_for(DosCall::find_first, {matching_name(pattern)})) {
        return injected<void>(entry, *fault);
    }
    auto where = locate(entry, pattern, Access::reading);
    if (!where) {
        return std::unexpected(where.error());
    }
    // The label alone is asked for, and the simulated disks have none.
    if (attributes == attribute::volume_label) {
        return fail<void>(entry, DosError::no_more_files);
    }
    // The next slot starts at 0, so the search begins with the directory's first entry.
    SearchState state;
    state.drive = where->drive->letter;
    state.directory = where->directory->id;
    state.attributes = attributes;
    // A pattern that is no valid name matches nothing.
    state.pattern = names::padded_pattern(where->path.last_valid ? where->path.last : std::string(11, '\x01'));
    // The old record is read first because only its reserved bytes are set here; the fields of the
    // last file found stay until there is a new match.
    FindRecord record = read_transfer_area();
    simulated::write_search_state(state, record);
    // search reads the state back from the record, so the first step and the later ones run
    // through the same code.
    return search(entry, record);
}

Status SimulatedDos::find_next() {
    LoggedCall& entry = note(DosCall::find_next);
    if (const auto* fault = fault_for(DosCall::find_next, {})) {
        return injected<void>(entry, *fault);
    }
    // No pattern is passed, as the record holds it. A program that switches the transfer area
    // between two records goes on with two searches in turn.
    FindRecord record = read_transfer_area();
    return search(entry, record);
}

Status SimulatedDos::delete_file(std::string_view path) {
    LoggedCall& entry = note(DosCall::delete_file, path);
    if (const auto* fault = fault_for(DosCall::delete_file, {matching_name(path)})) {
        return injected<void>(entry, *fault);
    }
    auto where = locate(entry, path, Access::reading);
    if (!where) {
        return std::unexpected(where.error());
    }
    const DosPath& parsed = where->path;
    // The root, a directory named with a closing separator, and a device are refused before any
    // entry is looked up.
    if (parsed.last.empty() || names::device_name(parsed.last)) {
        return fail<void>(entry, DosError::access_denied);
    }
    const Entry* found = where->named_entry();
    // A path with wildcards ends here too, since named_entry gives nothing for it: one call
    // removes one file at most.
    if (!found) {
        return fail<void>(entry, DosError::file_not_found);
    }
    if (found->directory || (found->attributes & (attribute::read_only | attribute::volume_label)) != 0) {
        return fail<void>(entry, DosError::access_denied);
    }
    // What another program saved after this process opened the file for reading is kept.
    const std::string full = parsed.text();
    const auto read = std::find_if(read_files_.begin(), read_files_.end(), [&](const ReadFile& r) { return r.path == full; });
    // The comparison of the contents notices another file under the same name, the count notices
    // the same file changed in place. A file that was never opened for reading has no record and
    // is not held back.
    if (read != read_files_.end() && (read->file != found->file || read->changes != found->file->changes)) {
        return fail<void>(entry, DosError::access_denied);
    }
    // From here on the file is removed: its bytes are given back before the entry is taken out,
    // because the entry must not be used after that.
    if (const auto writable = check_writable(entry, *where->drive); !writable) {
        return writable;
    }
    where->drive->bytes_free += found->file->bytes.size();
    where->directory->take(parsed.last);
    return {};
}

Status SimulatedDos::check_new_name(LoggedCall& entry, const Located& from, const Entry& renamed,
                                    Directory& target, const DosPath& new_path) {
    // The checks need the parsed new path, so this runs after both paths have been parsed and the
    // target directory has been found.
    const std::string& new_name = new_path.last;
    // An existing new name is refused, the old one itself included.
    if (new_name.empty() || !new_path.last_valid || names::has_wildcards(new_name) || names::device_name(new_name) ||
        target.find(new_name) != nullptr || (renamed.directory && &target != from.directory)) {
        // A directory can get a new name only where it is; moving it under another parent is
        // refused, while files may move within the drive.
        return fail<void>(entry, DosError::access_denied);
    }
    // A rename in place reuses its slot, so a full directory matters only for a move.
    if (&target != from.directory && target.full()) {
        return fail<void>(entry, DosError::access_denied, extended::cannot_make_directory_entry);
    }
    return {};
}

Status SimulatedDos::rename(std::string_view old_path, std::string_view new_path) {
    LoggedCall& entry = note(DosCall::rename, old_path);
    entry.new_path = new_path;
    // Both spellings are passed, so a fault on either path fails the call.
    if (const auto* fault = fault_for(DosCall::rename, {matching_name(old_path), matching_name(new_path)})) {
        return injected<void>(entry, *fault);
    }
    // Two drive letters are two devices, whether or not the drives exist.
    if (names::drive_of(old_path).value_or(current_drive_) != names::drive_of(new_path).value_or(current_drive_)) {
        return fail<void>(entry, DosError::not_same_device);
    }
    const auto new_parsed = parse(new_path);
    // Both paths are parsed before the disk is touched, and an error in either becomes path not
    // found, even where parse alone would say file not found, as for an empty path.
    if (!parse(old_path) || !new_parsed) {
        return fail<void>(entry, DosError::path_not_found);
    }
    auto from = locate(entry, old_path, Access::reading);
    if (!from) {
        return std::unexpected(from.error());
    }
    if (from->path.last.empty() || names::device_name(from->path.last)) {
        return fail<void>(entry, DosError::access_denied);
    }
    const Entry* renamed = from->named_entry();
    if (!renamed) {
        return fail<void>(entry, DosError::file_not_found);
    }
    // The new directory is looked up on the old path's drive, which is the same one after the test
    // for two devices.
    Directory* target = walk(*from->drive, new_parsed->directories);
    if (!target) {
        return fail<void>(entry, DosError::path_not_found);
    }
    if (const auto allowed = check_new_name(entry, *from, *renamed, *target, *new_parsed); !allowed) {
        return allowed;
    }
    // Every refusal by name has been made by now, so the critical-error handler sees only a rename
    // that was otherwise allowed.
    if (const auto writable = check_writable(entry, *from->drive); !writable) {
        return writable;
    }
    move_entry(*from->directory, *target, from->path.last, new_parsed->last);
    return {};
}

Status SimulatedDos::resize_memory(std::uint32_t bytes) {
    LoggedCall& entry = note(DosCall::resize_memory, {}, {}, bytes);
    if (const auto* fault = fault_for(DosCall::resize_memory, {})) {
        return injected<void>(entry, *fault);
    }
    // Asking for exactly the memory that is there succeeds; one byte more fails.
    if (bytes > start_state_.memory_after_program) {
        return fail<void>(entry, DosError::not_enough_memory);
    }
    entry.answer = bytes;
    return {};
}

bool SimulatedDos::break_checking() { return answer(note(DosCall::break_checking), break_checking_); }

void SimulatedDos::set_break_checking(bool on) {
    note(DosCall::set_break_checking, {}, {}, on ? 1 : 0);
    break_checking_ = on;
}

void SimulatedDos::console_output(std::uint8_t character) {
    note(DosCall::console_output, {}, {}, character);
    // DL = FFh asks function 06h for a key instead: nothing is written.
    if (character == 0xFF) {
        // The key is taken from the queue but not handed back, because this call returns nothing.
        if (!type_ahead_.empty()) {
            type_ahead_.pop_front();
        }
        return;
    }
    standard_output_ += static_cast<char>(character);
    // The byte goes straight to store, without the access and write-protection checks of write.
    // With the handle closed it still counts as standard output but reaches neither file nor
    // screen.
    if (OpenFile* out = open_file(standard_output)) {
        store(*out, standard_output, std::span{&character, 1});
    }
}

std::optional<std::uint8_t> SimulatedDos::flush_keyboard(KeyboardWait then) {
    LoggedCall& entry = note(DosCall::flush_keyboard, {}, {}, static_cast<std::uint32_t>(then));
    keyboard_flushes_.push_back(then);
    // Keys typed ahead are dropped before the wait, so an answer can only come from the keys meant
    // for later. That is why those are kept in a queue of their own.
    type_ahead_.clear();
    if (then != KeyboardWait::read_key_without_echo) {
        return std::nullopt;
    }
    // The default key answers once the queue for later is empty. With neither of them the result
    // is none, logged as 0.
    std::optional<std::uint8_t> key = default_key_;
    if (!later_keys_.empty()) {
        key = later_keys_.front();
        later_keys_.pop_front();
    }
    entry.answer = key.value_or(0);
    return key;
}

void SimulatedDos::disk_reset() {
    note(DosCall::disk_reset);
    ++disk_resets_;
}

void SimulatedDos::end_program(std::uint8_t exit_code) {
    note(DosCall::end_program, {}, {}, exit_code);
    // The end is recorded before the throw, so it can still be read if something on the way
    // swallows the exception. Control never returns to the caller.
    program_end_ = ProgramEnded{exit_code};
    throw ProgramEnded{exit_code};
}

void SimulatedDos::end_program_without_code() {
    note(DosCall::end_program_without_code);
    program_end_ = ProgramEnded{std::nullopt};
    throw ProgramEnded{std::nullopt};
}

bool SimulatedDos::press(KeyCombination key, char character) {
    // The hook sees the key first. A key that it takes is not queued, and neither is a special
    // combination that it leaves: only ordinary keys become input.
    const bool taken = keyboard_hook_ != nullptr && keyboard_hook_(key);
    if (!taken && key == KeyCombination::ordinary) type_ahead(std::string_view(&character, 1));
    return taken;
}

void SimulatedDos::press_at(DosCall call, std::size_t nth, KeyCombination key, char character) {
    // note compares nth with the count of all calls of that kind so far, calls made before the key
    // was scheduled included. A number that has already been passed never comes up.
    scheduled_keys_.push_back(ScheduledKey{call, nth, key, character});
}

Status SimulatedDos::printer_output(std::span<const std::uint8_t> bytes) {
    LoggedCall& entry = note(DosCall::printer_output, "LPT1", {}, static_cast<std::uint32_t>(bytes.size()));
    if (printer_not_ready_) {
        // The failure is put together by hand because a printer is a character device, not a disk.
        // Its name takes eight places, filled with blanks. Nothing is printed, and the printer
        // does not count as open.
        HardwareFailure failure;
        failure.code = 2;
        failure.reported_as_disk = false;
        failure.block_device = false;
        failure.writing = true;
        failure.device_name = {'L', 'P', 'T', '1', ' ', ' ', ' ', ' '};
        return hardware<void>(entry, failure);
    }
    printer_open_ = true;
    printer_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    entry.answer = static_cast<std::uint32_t>(bytes.size());
    return {};
}

Status SimulatedDos::close_printer() {
    note(DosCall::close_printer, "LPT1");
    // Only a printer that has printed since the last close is counted, so closing twice counts
    // once.
    if (printer_open_) ++printer_closes_;
    printer_open_ = false;
    return {};
}

CriticalErrorHandler SimulatedDos::critical_error_handler() {
    note(DosCall::critical_error_handler);
    return critical_error_handler_;
}

void SimulatedDos::set_critical_error_handler(CriticalErrorHandler handler) {
    note(DosCall::set_critical_error_handler);
    critical_error_handler_ = handler;
}

bool SimulatedDos::same_file(std::string_view path, Handle handle) {
    LoggedCall& entry = note(DosCall::same_file, path, handle);
    const OpenFile* file = open_file(handle);
    const Entry* found = entry_at(path);
    bool same = false;
    if (file && !file->file) {
        const auto parsed = parse(path);
        // Devices are compared by name, so "NUL.TXT" is the same as a handle on NUL. A path that
        // names no device is never equal to one.
        same = parsed && names::device_name(parsed->last) == file->device;
    } else if (file) {
        // Files are the same when they share their contents, not when their paths are spelt alike.
        // A file deleted and created again is another one, even under the old name.
        same = found && found->file == file->file;
    }
    return answer(entry, same);
}

}  // namespace korvelin::platform

namespace korvelin::platform {

// The video BIOS answers from the grid; each call is logged with what it was asked: a mode, a
// shape, row * 256 + column, a page, lines * 256 + attribute, character * 256 + attribute (the
// count in answer), a colour.
DisplayState SimulatedDos::display_state() {
    note(DosCall::display_state);
    return display_.state();
}

void SimulatedDos::set_display_mode(std::uint8_t mode) {
    note(DosCall::set_display_mode, {}, {}, mode);
    display_.set_mode(mode);
}

void SimulatedDos::set_cursor_shape(std::uint16_t shape) {
    note(DosCall::set_cursor_shape, {}, {}, shape);
    display_.set_cursor_shape(shape);
}

void SimulatedDos::set_cursor_position(std::uint8_t row, std::uint8_t column) {
    // Row 24 and column 79 are logged as 24 * 256 + 79 = 6223.
    note(DosCall::set_cursor_position, {}, {}, static_cast<std::uint32_t>(row) << 8 | column);
    display_.set_cursor_position(row, column);
}

void SimulatedDos::select_display_page(std::uint8_t page) {
    note(DosCall::select_display_page, {}, {}, page);
    display_.select_page(page);
}

void SimulatedDos::scroll_up(std::uint8_t lines, std::uint8_t attribute, Window window) {
    // The log takes the lines and the attribute but not the window, which shows only in its effect
    // on the grid.
    note(DosCall::scroll_up, {}, {}, static_cast<std::uint32_t>(lines) << 8 | attribute);
    display_.scroll_up(lines, attribute, window);
}

void SimulatedDos::write_character(std::uint8_t character, std::uint8_t attribute, std::uint16_t count) {
    note(DosCall::write_character, {}, {}, static_cast<std::uint32_t>(character) << 8 | attribute).answer = count;
    display_.write_character(character, attribute, count);
}

void SimulatedDos::set_border(std::uint8_t colour) {
    note(DosCall::set_border, {}, {}, colour);
    display_.set_border(colour);
}

void SimulatedDos::load_text_palette(std::uint8_t border) {
    note(DosCall::load_text_palette, {}, {}, border);
    display_.load_text_palette(border);
}

// This and the repaint leave a mark in the log and do nothing to the grid, so their order among
// the other calls is all that can be seen of them.
void SimulatedDos::show_display() { note(DosCall::show_display); }

void SimulatedDos::repaint_display() { note(DosCall::repaint_display); }

}  // namespace korvelin::platform
