// Fuzzed MS-DOS paths through the host face in a real folder tree: the name lookup reaches only
// what one of its three ways matches, never an ambiguous name, and changes only what the call names.
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ranges>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_names.h"
#include "platform/host/host_dos.h"

namespace fs = std::filesystem;
using namespace korvelin::platform;

namespace {

// The working directory the fuzzer started in, where it writes the input that failed.
const fs::path& starting_directory() {
    static const fs::path path = fs::current_path();
    return path;
}

[[noreturn]] void stop(const char* file, int line, const char* condition) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::error_code ignored;
    fs::current_path(starting_directory(), ignored);
    std::abort();
}

#define FUZZ_CHECK(condition)                                   \
    do {                                                        \
        if (!(condition)) stop(__FILE__, __LINE__, #condition); \
    } while (false)

// The tree every input starts from. Each file holds its own path, so that what an open reads
// tells which host file it reached.
constexpr std::string_view tree_files[] = {
    "Notes.txt",
    "readme",
    "ro.txt",
    "longfile.text",
    "longfile.texas",
    "longname.txt",
    "trail.",
    "y .txt",
    "y.txt",
    "a.b.c",
    ".profile",
    "Documents/x.txt",
    "Documents/Report.DOC",
    "pair/x.txt",
    "pair/X.TXT",
    "pair/keep",
    "Sub/Deeper/file.one",
    "Sub/file.two",
    "Sub/FILE.TWO ",
    "Sub/MixedCase.Md",
};
constexpr std::string_view tree_folders[] = {"Documents", "pair", "Sub", "Sub/Deeper", "Empty", "longdirectory"};

// Components the fuzzer picks by number: the tree's names, their other spellings and 8.3 forms,
// names that exist nowhere, wildcards, and the two dot components.
// clang-format off
constexpr std::string_view vocabulary[] = {
    "NOTES.TXT",    "notes.txt",    "Notes.txt",     "README",
    "RO.TXT",       "LONGFILE.TEX", "longfile.text", "LONGFILE.TEXAS",
    "LONGNAME.TXT", "TRAIL",        "TRAIL.",        "Y.TXT",
    "y .txt",       "Y .TXT",       "A.B.C",         ".PROFILE",
    "DOCUMENT.S",   "Documents",    "documents",     "X.TXT",
    "x.txt",        "REPORT.DOC",   "PAIR",          "KEEP",
    "SUB",          "sub",          "DEEPER",        "FILE.ONE",
    "FILE.TWO",     "file.two",     "MIXEDCAS.EMD",  "MIXEDCASE.MD",
    "EMPTY",        "LONGDIRE.CTO", "LONGDIRECTORY", "NEW.TXT",
    "new",          "NEWNAME.TX",   "*.*",           "*.TXT",
    "?.TXT",        "LONGFILE.*",   "????????.???",  ".",
    "..",
};
// clang-format on
constexpr std::size_t vocabulary_size = std::size(vocabulary);

// The fuzzer's bytes, taken one by one; zeros once they run out.
class Input {
public:
    explicit Input(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    [[nodiscard]] bool empty() const { return at_ >= bytes_.size(); }
    std::uint8_t take() { return empty() ? 0 : bytes_[at_++]; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

// A path the fuzzer spelt: the text handed to the face, and its components as the model walks them.
struct Spelt {
    std::string text;
    std::vector<std::string> components;
    bool has_dot_components = false;
};

// Everything under the scratch folder: each path with its bytes ("/" for a folder) and mode.
struct Node {
    std::string bytes;
    fs::perms mode{};
    bool operator==(const Node&) const = default;
};
using Snapshot = std::map<std::string, Node>;

// A file's bytes; none when it cannot be read.
std::string bytes_of(const fs::path& file) {
    std::string bytes;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    char buffer[512];
    for (ssize_t count; (count = ::read(fd, buffer, sizeof buffer)) > 0;) {
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return bytes;
}

// What is under a folder, kept up to date from what inotify tells: a watch on every folder, each
// of which the kernel tells of every change to its entries (a name made, removed or moved, a file
// written, a mode or link count changed) before the call that made it returns, with the entry's
// name. Only the entries named are read again, each folder among them with all it holds; a
// folder that moves takes its watch along, so the watches are given again, by path, whenever a
// folder came or went. A file with a second name can change under a name that no event names, so
// while the tree holds one, and whenever the kernel's queue overflowed, everything is read again.
// One inotify instance serves the whole process: closing one waits for the kernel to retire its
// watches, several milliseconds each time.
class TrackedTree {
public:
    explicit TrackedTree(fs::path root) : root_(std::move(root)) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) std::abort();
    }
    TrackedTree(const TrackedTree&) = delete;
    TrackedTree& operator=(const TrackedTree&) = delete;
    ~TrackedTree() { ::close(fd_); }

    // Everything read again from the disk and watched afresh.
    void read_everything() {
        (void)drain();
        now_ = read_from_disk();
        watch_every_folder();
    }

    // Each path under the folder as the disk holds it now, read without the help of any event.
    [[nodiscard]] Snapshot read_from_disk() const {
        Snapshot result;
        read_folder("", result);
        return result;
    }

    // Brings the tree up to date; whether anything was told to have changed since the last time.
    bool refresh() {
        std::vector<std::string> named;
        bool everything = false;
        bool folders_moved = false;
        alignas(inotify_event) char events[4096];
        bool quiet = true;
        for (ssize_t length; (length = ::read(fd_, events, sizeof events)) > 0;) {
            quiet = false;
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if ((event->mask & IN_Q_OVERFLOW) != 0) {
                    everything = true;
                    continue;
                }
                const auto folder = folders_.find(event->wd);
                if ((event->mask & IN_IGNORED) != 0) {
                    if (folder != folders_.end()) folders_.erase(folder);
                    continue;
                }
                if (folder == folders_.end()) {
                    everything = true;
                    continue;
                }
                if ((event->mask & IN_ISDIR) != 0 || (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
                    folders_moved = true;
                }
                const std::string name = event->len > 0 ? std::string{event->name} : std::string{};
                if (name.empty())
                    named.push_back(folder->second);
                else
                    named.push_back(folder->second.empty() ? name : folder->second + "/" + name);
            }
        }
        if (quiet) return false;
        if (everything || !linked_.empty()) {
            read_everything();
            return true;
        }
        // A call tells of one entry several times (made, written, closed): it is read once.
        std::sort(named.begin(), named.end());
        named.erase(std::unique(named.begin(), named.end()), named.end());
        for (const std::string& path : named) read_again(path);
        if (folders_moved) watch_every_folder();
        return true;
    }

    [[nodiscard]] const Snapshot& now() const { return now_; }

private:
    static constexpr std::uint32_t changes_mask = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_DELETE_SELF |
                                                  IN_MOVE_SELF | IN_MOVED_FROM | IN_MOVED_TO;

    // Whether any event was waiting; those waiting are dropped.
    bool drain() const {
        bool any = false;
        alignas(inotify_event) char events[4096];
        while (::read(fd_, events, sizeof events) > 0) any = true;
        return any;
    }

    // A watch for the folder and for each folder under it. A folder that kept its watch gets the
    // same one back.
    void watch_every_folder() {
        folders_.clear();
        watch("");
        for (const auto& [path, node] : now_) {
            if (node.bytes == "/") watch(path);
        }
    }
    void watch(const std::string& path) {
        const int wd = ::inotify_add_watch(fd_, (root_ / path).c_str(), changes_mask);
        if (wd < 0) std::abort();
        folders_[wd] = path;
    }

    // The entry at `path`, and all under it, read again; forgotten when it is gone.
    void read_again(const std::string& path) {
        if (path.empty()) return;  // the folder itself, which is no entry of its own
        const std::string below = path + "/";
        for (auto it = now_.lower_bound(path); it != now_.end() && (it->first == path || it->first.starts_with(below));) {
            linked_.erase(it->first);
            it = now_.erase(it);
        }
        read_entry(path, now_);
    }

    void read_entry(const std::string& path, Snapshot& into) const {
        struct stat status {};
        if (::lstat((root_ / path).c_str(), &status) != 0) return;
        Node node{"/", static_cast<fs::perms>(status.st_mode & 07777)};
        if (S_ISREG(status.st_mode)) {
            node.bytes = bytes_of(root_ / path);
            if (status.st_nlink > 1 && &into == &now_) linked_.insert(path);
        } else if (!S_ISDIR(status.st_mode)) {
            node.bytes = "?";
        }
        into.insert_or_assign(path, std::move(node));
        if (S_ISDIR(status.st_mode)) read_folder(path, into);
    }

    void read_folder(const std::string& path, Snapshot& into) const {
        std::vector<std::string> names;
        if (DIR* folder = ::opendir((root_ / path).c_str())) {
            while (const dirent* entry = ::readdir(folder)) {
                const std::string_view name = entry->d_name;
                if (name != "." && name != "..") names.emplace_back(name);
            }
            ::closedir(folder);
        }
        for (const std::string& name : names) read_entry(path.empty() ? name : path + "/" + name, into);
    }

    fs::path root_;
    int fd_ = -1;
    std::map<int, std::string> folders_;  // each watch's folder, relative to the root
    Snapshot now_;
    mutable std::set<std::string> linked_;  // the files with more than one name
};

// The folder that holds the scratch folder: the temporary folder when TMPDIR names one; else
// /dev/shm when it is a memory file system that this user may write, where the host's lookups
// take the same paths as on a disk's (both tell each change by a time of its own, both grant
// leases) and its calls answer several times sooner, a file made durable at once among them;
// else the temporary folder.
const fs::path& scratch_parent() {
    static const fs::path parent = [] {
        struct statfs memory {};
        const char* chosen = std::getenv("TMPDIR");
        if ((chosen == nullptr || *chosen == '\0') && ::statfs("/dev/shm", &memory) == 0 &&
            memory.f_type == TMPFS_MAGIC && ::access("/dev/shm", W_OK | X_OK) == 0) {
            return fs::path("/dev/shm");
        }
        return fs::temp_directory_path();
    }();
    return parent;
}

class Scratch {
public:
    // The fuzzer may end the process without running exit handlers, so each process names its
    // folder with its id and takes away the folders of processes that are gone.
    Scratch() : root_(make_root()), tree_(root_ / "tree"), tracked_(root_) {
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(instance().root_, ignored);
        });
    }
    static Scratch& instance() {
        static Scratch scratch;
        return scratch;
    }
    [[nodiscard]] const fs::path& root() const { return root_; }
    [[nodiscard]] const fs::path& tree() const { return tree_; }

    // The tree as it starts, the working directory in it, and a file beside it that nothing may
    // touch. Made once; each input puts back what it changed (see put_back) before the next.
    void prepare() {
        if (pristine_.empty()) build();
        put_back();
        fs::current_path(tree_);
    }

    // What the input changed, put back, so that the next starts from the same tree, and the
    // input ends holding the memory that it found (the fuzzer takes more as a leak, and runs
    // the input again to look for one). Now and then the tree as the events kept it is held
    // against the disk.
    void put_back() {
        if (!changed_) return;
        if (++restores_ % 32 == 0) FUZZ_CHECK(tracked_.read_from_disk() == tracked_.now());
        restore();
        changed_ = false;
    }

    // The tree as each input starts it.
    [[nodiscard]] const Snapshot& pristine() const { return pristine_; }

    // What is under the scratch folder now, read again where something changed since the last look.
    [[nodiscard]] const Snapshot& look() {
        if (tracked_.refresh()) changed_ = true;
        return tracked_.now();
    }

    // The MS-DOS spelling of the tree's folder from the root: C:\ is the host's root.
    [[nodiscard]] std::string dos_tree() const {
        std::string text = "C:" + tree_.string();
        std::replace(text.begin(), text.end(), '/', '\\');
        return text;
    }

private:
    static constexpr std::string_view prefix = "kvlfz-";

    static fs::path make_root() {
        starting_directory();
        remove_abandoned();
        std::string pattern =
            (scratch_parent() / (std::string{prefix} + std::to_string(::getpid()) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return pattern;
    }

    void build() {
        fs::create_directory(tree_);
        for (const std::string_view folder : tree_folders) fs::create_directory(tree_ / folder);
        for (const std::string_view file : tree_files) std::ofstream(tree_ / file, std::ios::binary) << file;
        fs::permissions(tree_ / "ro.txt", fs::perms::owner_read);
        std::ofstream(root_ / "outside.txt", std::ios::binary) << "outside";
        tracked_.read_everything();
        pristine_ = tracked_.now();
    }

    // What differs from the tree as it started goes, the deepest first, and what is then missing
    // is made again, each folder before what it holds.
    void restore() {
        std::error_code ignored;
        const Snapshot& now = tracked_.now();
        std::vector<std::string> differing;
        for (auto it = now.rbegin(); it != now.rend(); ++it) {
            const auto kept = pristine_.find(it->first);
            if (kept == pristine_.end() || kept->second != it->second) differing.push_back(it->first);
        }
        for (const std::string& path : differing) {
            const fs::path full = root_ / path;
            if (now.at(path).bytes == "/" || ::unlink(full.c_str()) != 0) fs::remove_all(full, ignored);
        }
        tracked_.refresh();
        for (const auto& [path, node] : pristine_) {
            if (tracked_.now().contains(path)) continue;
            const fs::path full = root_ / path;
            const auto mode = static_cast<mode_t>(node.mode);
            if (node.bytes == "/") {
                FUZZ_CHECK(::mkdir(full.c_str(), mode) == 0 && ::chmod(full.c_str(), mode) == 0);
                continue;
            }
            const int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            FUZZ_CHECK(fd >= 0);
            FUZZ_CHECK(::write(fd, node.bytes.data(), node.bytes.size()) == static_cast<ssize_t>(node.bytes.size()));
            FUZZ_CHECK(::fchmod(fd, mode) == 0 && ::close(fd) == 0);
        }
        tracked_.refresh();
        FUZZ_CHECK(tracked_.now() == pristine_);
    }

    static void remove_abandoned() {
        std::error_code error;
        for (auto it = fs::directory_iterator(scratch_parent(), error);
             !error && it != fs::directory_iterator(); it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (!name.starts_with(prefix)) continue;
            const long owner = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
            if (owner > 0 && ::kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH) {
                std::error_code ignored;
                fs::remove_all(it->path(), ignored);
            }
        }
    }

    fs::path root_;
    fs::path tree_;
    TrackedTree tracked_;
    Snapshot pristine_;
    bool changed_ = false;
    unsigned restores_ = 0;
};

// The paths that differ between two snapshots, in either.
std::vector<std::string> changes(const Snapshot& before, const Snapshot& after) {
    std::vector<std::string> result;
    for (const auto& [path, node] : before) {
        const auto found = after.find(path);
        if (found == after.end() || found->second != node) result.push_back(path);
    }
    for (const auto& [path, node] : after) {
        if (!before.contains(path)) result.push_back(path);
    }
    return result;
}

// What the lookup rule says a path names in the tree as it stands: the host path of the one
// entry that each component matches, relative to the scratch folder; none when a component
// matches nothing or more than one entry. Only for paths without dot components.
struct Resolution {
    enum class Kind : std::uint8_t { entry,
                                     missing,
                                     ambiguous,
                                     no_folder } kind = Kind::missing;
    std::string path;    // for an entry
    fs::path directory;  // the folder that holds the last component, when the folders resolved
};

// The lookup rule is applied to the tree as the session knows it (which every call checks against
// the disk), so that the model reads no folder.
Resolution resolve(const Snapshot& tree, const std::vector<std::string>& components) {
    Resolution result;
    std::string at = "tree";
    for (std::size_t i = 0; i < components.size(); ++i) {
        const bool last = i + 1 == components.size();
        const std::string prefix = at + "/";
        std::vector<std::string> matches;
        for (auto it = tree.lower_bound(prefix); it != tree.end() && it->first.starts_with(prefix); ++it) {
            const std::string_view name = std::string_view{it->first}.substr(prefix.size());
            if (name.find('/') == std::string_view::npos && names::names_match(components[i], name)) {
                matches.push_back(it->first);
            }
        }
        if (!last && (matches.size() != 1 || tree.at(matches.front()).bytes != "/")) {
            result.kind = Resolution::Kind::no_folder;
            return result;
        }
        if (last) {
            result.directory = Scratch::instance().root() / at;
            if (matches.empty()) return result;
            if (matches.size() > 1) {
                result.kind = Resolution::Kind::ambiguous;
                return result;
            }
            result.kind = Resolution::Kind::entry;
            result.path = matches.front();
            return result;
        }
        at = matches.front();
    }
    return result;
}

// A component of fuzzed bytes: no separator, drive colon or zero, and never one made only of
// dots and blanks, so that no component can climb out of the tree.
std::string raw_component(Input& input, std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<char>(input.take());
        if (c != '\\' && c != '/' && c != ':' && c != '\0') text += c;
    }
    if (text.find_first_not_of(". ") == std::string::npos) text += 'Q';
    return text;
}

// A path of one to four components, relative to the tree, from C:, or from the root through the
// tree's own folder. A ".." never climbs above the tree.
Spelt spell(Input& input) {
    const std::uint8_t flags = input.take();
    const char separator = (flags & 1) != 0 ? '/' : '\\';
    Spelt spelt;
    if ((flags & 6) == 2) spelt.text = "C:";
    if ((flags & 6) == 4) spelt.text = Scratch::instance().dos_tree() + separator;
    const std::size_t count = 1 + (flags >> 3) % 4;
    std::size_t depth = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t pick = input.take();
        std::string component =
            pick < 0xE0 ? std::string{vocabulary[pick % vocabulary_size]} : raw_component(input, pick - 0xE0 + 1);
        const bool last = i + 1 == count;
        if (component == "..") {
            if (depth == 0)
                component = ".";
            else
                --depth;
        } else if (component != "." && !last) {
            ++depth;
        }
        spelt.has_dot_components = spelt.has_dot_components || component == "." || component == "..";
        if (i > 0) spelt.text += separator;
        spelt.text += component;
        spelt.components.push_back(std::move(component));
    }
    return spelt;
}

bool names_device(const Spelt& path) {
    return names::device_named(path.components.back()).kind != names::DeviceKind::none;
}

std::string read_all(Dos& dos, Handle handle) {
    std::string bytes;
    std::uint8_t buffer[256];
    for (;;) {
        const auto count = dos.read(handle, buffer);
        FUZZ_CHECK(count.has_value());
        if (*count == 0) return bytes;
        bytes.append(reinterpret_cast<const char*>(buffer), *count);
    }
}

class Session {
public:
    explicit Session(HostDos& dos) : dos_(dos), before_(Scratch::instance().pristine()) {}

    void open(Input& input) {
        const Spelt path = spell(input);
        if (names_device(path)) return;
        const std::uint8_t access = input.take() % 4;
        const Resolution model = path.has_dot_components ? Resolution{} : resolve(before_, path.components);
        const auto handle = dos_.open(path.text, access);
        if (handle) {
            // The open reached a file: the one that the lookup rule finds, and it took nothing ambiguous.
            if (!path.has_dot_components) {
                FUZZ_CHECK(model.kind == Resolution::Kind::entry);
                FUZZ_CHECK(before_.at(model.path).bytes != "/");
                if (access != access::read) FUZZ_CHECK(writable(model.path));
            }
            if (access != access::write) {
                const std::string bytes = read_all(dos_, *handle);
                if (!path.has_dot_components)
                    FUZZ_CHECK(bytes == before_.at(model.path).bytes);
                else
                    FUZZ_CHECK(holds_file_with(bytes, path.components.back()));
            }
            FUZZ_CHECK(dos_.close(*handle).has_value());
        } else if (model.kind == Resolution::Kind::entry && access == access::read &&
                   before_.at(model.path).bytes != "/") {
            // A file that one entry matches, unambiguously, opens for reading.
            FUZZ_CHECK(false);
        }
        expect_no_change();
    }

    void create(Input& input) {
        const Spelt path = spell(input);
        if (names_device(path)) return;
        const Resolution model = path.has_dot_components ? Resolution{} : resolve(before_, path.components);
        const auto handle = dos_.create(path.text, 0);
        const Snapshot& after = look();
        const auto changed = changes(before_, after);
        if (!handle) {
            FUZZ_CHECK(changed.empty());
            return;
        }
        // One file, emptied or made, whose name matches the component; never an ambiguous one.
        FUZZ_CHECK(changed.size() == 1);
        const std::string& made = changed.front();
        FUZZ_CHECK(after.contains(made) && after.at(made).bytes.empty());
        FUZZ_CHECK(names::names_match(path.components.back(), fs::path(made).filename().string()));
        if (!path.has_dot_components) {
            FUZZ_CHECK(model.kind != Resolution::Kind::ambiguous && model.kind != Resolution::Kind::no_folder);
            if (model.kind == Resolution::Kind::entry)
                FUZZ_CHECK(made == model.path && writable(made));
            else
                FUZZ_CHECK(fs::path(made).parent_path() ==
                           model.directory.lexically_relative(Scratch::instance().root()));
        }
        // A new content, so that later opens can tell this file from the others.
        const std::string marker = "made " + std::to_string(++made_);
        const auto written =
            dos_.write(*handle, std::span(reinterpret_cast<const std::uint8_t*>(marker.data()), marker.size()));
        FUZZ_CHECK(written.has_value() && *written == marker.size());
        FUZZ_CHECK(dos_.close(*handle).has_value());
        before_ = look();
        FUZZ_CHECK(before_.at(made).bytes == marker);
    }

    void remove(Input& input) {
        const Spelt path = spell(input);
        if (names_device(path)) return;
        const Resolution model = path.has_dot_components ? Resolution{} : resolve(before_, path.components);
        const auto deleted = dos_.delete_file(path.text);
        const Snapshot& after = look();
        auto changed = changes(before_, after);
        // A deleted file stays on the host until a rename takes its name or the run ends.
        FUZZ_CHECK(changed.empty());
        if (!deleted) return;
        const auto again = dos_.open(path.text, 0);
        FUZZ_CHECK(!again && again.error() == DosError::file_not_found);
        dos_.carry_out_deletions();
        // The same tree as `after`, brought up to date.
        (void)look();
        changed = changes(before_, after);
        // Exactly the one file that the path names is gone.
        FUZZ_CHECK(changed.size() == 1 && !after.contains(changed.front()));
        FUZZ_CHECK(before_.at(changed.front()).bytes != "/" && writable(changed.front()));
        FUZZ_CHECK(names::names_match(path.components.back(), fs::path(changed.front()).filename().string()));
        if (!path.has_dot_components)
            FUZZ_CHECK(model.kind == Resolution::Kind::entry && changed.front() == model.path);
        before_ = after;
    }

    void rename(Input& input) {
        const Spelt from = spell(input);
        const Spelt to = spell(input);
        if (names_device(from) || names_device(to)) return;
        const Resolution model = from.has_dot_components ? Resolution{} : resolve(before_, from.components);
        const Resolution target = to.has_dot_components ? Resolution{} : resolve(before_, to.components);
        const auto renamed = dos_.rename(from.text, to.text);
        const Snapshot& after = look();
        const auto changed = changes(before_, after);
        if (!renamed) {
            FUZZ_CHECK(changed.empty());
            return;
        }
        // One entry left its name and one name appeared with the same bytes (a folder with all it
        // holds); nothing else changed and nothing was replaced.
        std::vector<std::string> went;
        std::vector<std::string> came;
        for (const std::string& path : changed) {
            FUZZ_CHECK(!(before_.contains(path) && after.contains(path)));
            (after.contains(path) ? came : went).push_back(path);
        }
        FUZZ_CHECK(!went.empty() && went.size() == came.size());
        std::sort(went.begin(), went.end());
        std::sort(came.begin(), came.end());
        const std::string& old_name = went.front();
        const std::string& new_name = came.front();
        for (std::size_t i = 0; i < went.size(); ++i) {
            FUZZ_CHECK(went[i].substr(old_name.size()) == came[i].substr(new_name.size()));
            FUZZ_CHECK(i == 0 || (went[i].starts_with(old_name + "/") && came[i].starts_with(new_name + "/")));
            FUZZ_CHECK(before_.at(went[i]).bytes == after.at(came[i]).bytes);
        }
        FUZZ_CHECK(names::names_match(from.components.back(), fs::path(old_name).filename().string()));
        FUZZ_CHECK(names::names_match(to.components.back(), fs::path(new_name).filename().string()));
        if (!from.has_dot_components) FUZZ_CHECK(model.kind == Resolution::Kind::entry && old_name == model.path);
        if (!to.has_dot_components) FUZZ_CHECK(target.kind == Resolution::Kind::missing);
        before_ = after;
    }

    // Every name that a search reports is a file of that folder whose 8.3 form fits the pattern,
    // and opening it reaches that file unless the name is ambiguous there.
    void search(Input& input) {
        const Spelt pattern = spell(input);
        const std::uint8_t attributes = input.take() & (attribute::hidden | attribute::system | attribute::directory);
        FindRecord record;
        dos_.set_transfer_area(&record);
        std::vector<std::pair<std::string, std::uint8_t>> found;
        for (auto status = dos_.find_first(pattern.text, attributes); status && found.size() < 64;
             status = dos_.find_next()) {
            found.emplace_back(record.name.data(), record.attribute);
        }
        dos_.set_transfer_area(nullptr);
        expect_no_change();
        if (pattern.has_dot_components) return;
        std::vector<std::string> folder(pattern.components.begin(), pattern.components.end() - 1);
        const std::string prefix = pattern.text.substr(0, pattern.text.size() - pattern.components.back().size());
        for (const auto& [name, found_attributes] : found) {
            const auto padded = names::padded_name(name);
            FUZZ_CHECK(padded.has_value());
            FUZZ_CHECK(names::wildcard_match(names::padded_pattern(pattern.components.back()), *padded));
            folder.push_back(name);
            const Resolution model = resolve(before_, folder);
            folder.pop_back();
            FUZZ_CHECK(model.kind == Resolution::Kind::entry || model.kind == Resolution::Kind::ambiguous);
            if (names::device_named(name).kind != names::DeviceKind::none ||
                (found_attributes & attribute::directory) != 0) {
                continue;
            }
            const auto handle = dos_.open(prefix + name, access::read);
            if (model.kind == Resolution::Kind::ambiguous) {
                FUZZ_CHECK(!handle.has_value());
                continue;
            }
            FUZZ_CHECK(before_.at(model.path).bytes != "/");
            // A file that the owner cannot read is listed but not opened.
            if (!handle) continue;
            FUZZ_CHECK(read_all(dos_, *handle) == before_.at(model.path).bytes);
            FUZZ_CHECK(dos_.close(*handle).has_value());
        }
    }

private:
    [[nodiscard]] bool writable(const std::string& path) const {
        return (before_.at(path).mode & fs::perms::owner_write) != fs::perms::none;
    }

    // The tree as it is now, read again where something changed since the last look.
    [[nodiscard]] static const Snapshot& look() { return Scratch::instance().look(); }

    void expect_no_change() { FUZZ_CHECK(before_ == look()); }

    // Some file of the tree holds these bytes, under a name that matches the component.
    bool holds_file_with(const std::string& bytes, const std::string& component) const {
        return std::any_of(before_.begin(), before_.end(), [&](const auto& node) {
            return node.second.bytes == bytes &&
                   names::names_match(component, fs::path(node.first).filename().string());
        });
    }

    HostDos& dos_;
    Snapshot before_;
    unsigned made_ = 0;
};

char** arguments() {
    static char program[] = "korvelin";
    static char* list[] = {program, nullptr};
    return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Scratch& scratch = Scratch::instance();
    scratch.prepare();
    {
        // A fresh face for each input, as each run has one: what it remembers of deleted files and
        // of the folders it listed belongs to this tree.
        HostDos host(1, arguments());
        host.use_display_terminal(-1);
        Session session(host);
        Input input({data, size});
        for (int operation = 0; operation < 24 && !input.empty(); ++operation) {
            switch (input.take() % 5) {
                case 0:
                    session.open(input);
                    break;
                case 1:
                    session.create(input);
                    break;
                case 2:
                    session.remove(input);
                    break;
                case 3:
                    session.rename(input);
                    break;
                case 4:
                    session.search(input);
                    break;
            }
        }
    }
    // Nothing beside the tree changed, and the working directory is still the tree.
    const auto outside = [](const Snapshot& all) {
        return all | std::views::filter([](const auto& node) { return !node.first.starts_with("tree"); });
    };
    FUZZ_CHECK(std::ranges::equal(outside(scratch.look()), outside(scratch.pristine())));
    FUZZ_CHECK(fs::current_path() == scratch.tree());
    scratch.put_back();
    return 0;
}
