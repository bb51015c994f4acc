// Another program's acts at exact moments of the host face's calls: a watcher of the calls that
// runs an act just before or just after a chosen one, and answers the calls that a file system
// lacks with the error that such a file system gives.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host/system/call_watch.h"

namespace korvelin::testing {

using platform::host::HostCall;

// A call: its kind, the name that it acts on (or that a rename or link gives), and how many such
// calls come before it, counted from when the moment is set. The name of a call on a descriptor
// is the name under which that file was last seen: "TMP" is the run's TMP wherever it was moved
// since, "." the folder itself. A name that ends in '*' is a prefix; an empty one is any. A
// moment after a call counts only the calls that succeeded.
struct Moment {
    HostCall call;
    std::string name;
    int nth = 1;
};

// The hidden names that the run moves files to.
inline const std::string hidden = ".korvelin-*";

class Interference final : public platform::host::CallWatcher {
public:
    // Watches the calls from now on, with names in `folder`, until it goes.
    explicit Interference(std::filesystem::path folder) : folder_(std::move(folder)) { platform::host::watch_calls(this); }
    ~Interference() override { platform::host::watch_calls(nullptr); }

    // The act is told the call, whose names are those it was made with. An act may set further
    // moments, counted from then on.
    using ActOn = std::function<void(const platform::host::CallSite&)>;
    void before(Moment moment, ActOn act) { acts_.push_back({std::move(moment), true, std::move(act)}); }
    void after(Moment moment, ActOn act) { acts_.push_back({std::move(moment), false, std::move(act)}); }
    void before(Moment moment, const std::function<void()>& act) {
        before(std::move(moment), [act](const platform::host::CallSite&) { act(); });
    }
    void after(Moment moment, const std::function<void()>& act) {
        after(std::move(moment), [act](const platform::host::CallSite&) { act(); });
    }
    // Every call of that kind (on that name, when one is given) fails with `error`, unmade.
    void refuse(HostCall call, int error, std::string name = {}) { refusals_.push_back({{call, std::move(name)}, error}); }

    // Whether every act came to its moment.
    [[nodiscard]] bool all_done() const {
        for (const Act& act : acts_) {
            if (!act.done) return false;
        }
        return true;
    }
    // How many calls of that kind on that name were made or answered since the watch began.
    [[nodiscard]] int count(HostCall call, std::string_view name = {}) const {
        int n = 0;
        for (const Seen& seen : log_) n += seen.call == call && (name.empty() || seen.names_match(name)) ? 1 : 0;
        return n;
    }

    int before(const platform::host::CallSite& site) override {
        log_.push_back(seen_of(site));
        run_acts(site, true);
        for (const Refusal& refusal : refusals_) {
            if (refusal.moment.call == site.call && matches(refusal.moment.name, site)) return refusal.error;
        }
        return 0;
    }
    void after(const platform::host::CallSite& site, int error) override {
        if (error == 0) run_acts(site, false);
    }

private:
    struct Act {
        Moment moment;
        bool before;
        ActOn act;
        int seen = 0;
        bool done = false;
    };
    struct Refusal {
        Moment moment;
        int error;
    };
    struct Identity {
        dev_t device;
        ino_t inode;
    };
    // A call as the log keeps it: the names that it acts on.
    struct Seen {
        HostCall call;
        std::string name;
        std::string to_name;
        [[nodiscard]] bool names_match(std::string_view wanted) const {
            return name_matches(wanted, name) || name_matches(wanted, to_name);
        }
    };

    static bool name_matches(std::string_view wanted, std::string_view name) {
        if (wanted.ends_with('*')) return name.starts_with(wanted.substr(0, wanted.size() - 1));
        return name == wanted;
    }
    static Seen seen_of(const platform::host::CallSite& site) {
        return {site.call, site.name != nullptr ? site.name : "", site.to_name != nullptr ? site.to_name : ""};
    }

    // The file under that name in the folder now, or where it was last seen.
    std::optional<Identity> identity_of(const std::string& name) {
        struct stat s {};
        if (::lstat((folder_ / name).c_str(), &s) == 0) known_[name] = {s.st_dev, s.st_ino};
        const auto found = known_.find(name);
        if (found == known_.end()) return std::nullopt;
        return found->second;
    }

    bool matches(const std::string& wanted, const platform::host::CallSite& site) {
        if (wanted.empty()) return true;
        if (site.name != nullptr || site.to_name != nullptr) return seen_of(site).names_match(wanted);
        const auto file = identity_of(wanted);
        struct stat s {};
        return file && ::fstat(site.fd, &s) == 0 && s.st_dev == file->device && s.st_ino == file->inode;
    }

    void run_acts(const platform::host::CallSite& site, bool before) {
        // By position: an act may add moments.
        const std::size_t count = acts_.size();
        for (std::size_t i = 0; i < count; ++i) {
            Act& act = acts_[i];
            if (act.done || act.before != before || act.moment.call != site.call || !matches(act.moment.name, site)) {
                continue;
            }
            if (++act.seen == act.moment.nth) {
                act.done = true;
                const ActOn run = act.act;
                run(site);
            }
        }
    }

    std::filesystem::path folder_;
    std::vector<Act> acts_;
    std::vector<Refusal> refusals_;
    std::vector<Seen> log_;
    std::map<std::string, Identity> known_;
};

// Another program's acts on a file by its path.
namespace other_program {

inline void append(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// A save as editors make it: the new text under another name, renamed over the file.
inline void save_by_rename(const std::filesystem::path& path, std::string_view bytes) {
    const std::filesystem::path saved = path.string() + ".saved";
    std::ofstream(saved, std::ios::binary) << bytes;
    std::filesystem::rename(saved, path);
}

// Puts the bytes into the file in place, then gives it back its modification time: only the
// change time shows the write.
inline void rewrite_in_place(const std::filesystem::path& path, std::string_view bytes) {
    struct stat before {};
    ::stat(path.c_str(), &before);
    {
        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
        file << bytes;
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace other_program

}  // namespace korvelin::testing
