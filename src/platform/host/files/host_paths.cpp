/*
 * Turns an MS-DOS path into a host folder, held open, and a judgement of its last component.
 * locate cuts the path at its zero byte, takes off the drive and has walk_folders reach the
 * folder; classify_last_component then settles what the remaining component names there. The walk
 * and the classification both resolve names through look_up, which leaves out files that the run
 * deleted but that are still on the host. An earlier component has to match exactly one host name,
 * whereas for the last one no match or several is a result for the caller and not an error.
 */
#include "platform/host/files/host_paths.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/host/system/host_calls.h"

namespace korvelin::platform::host {

namespace {

// Keeps a failure to reach a folder distinct from a failure on the last component itself, which
// classify_last_component reports through Fault::host.
std::expected<std::shared_ptr<Folder>, Fault> on_the_way(Sys<std::shared_ptr<Folder>> folder) {
    if (folder) return std::move(*folder);
    return std::unexpected(Fault::host_on_the_way(folder.error()));
}

// Folds only A to Z, whatever the locale; bytes outside that range, such as those of UTF-8
// sequences, pass unchanged.
std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return result;
}

// Without the right to list a directory only the spellings that can be tried directly are found.
std::expected<Lookup, int> look_up_unlisted(const Folder& folder, const DeletionMemory& deleted, std::string_view component) {
    // "Readme" is tried as "Readme" and "readme", while "readme" is tried once, so that one file
    // is not counted twice. A host file spelt "README" is not found from either.
    std::vector<std::string> spellings{std::string(component)};
    if (lower(component) != component) spellings.push_back(lower(component));
    Lookup found;
    for (const std::string& spelling : spellings) {
        if (!names::names_match(component, spelling) || deleted_but_there(folder, deleted, spelling.c_str())) continue;
        auto status = status_at(folder.fd(), spelling.c_str(), Follow::no_links);
        if (!status) {
            // A spelling that is not there only rules itself out; another error ends the lookup,
            // since it leaves open whether the name exists.
            if (name_missing(status.error())) continue;
            return std::unexpected(status.error());
        }
        if (found.matches == Matches::none) {
            found.matches = Matches::one;
            found.host_name = spelling;
        } else {
            found.matches = Matches::several;
            found.other_host_name = spelling;
        }
    }
    return found;
}

}  // namespace

bool deleted_but_there(const Folder& folder, const DeletionMemory& deleted, const char* host_name) {
    // The memory is asked first, so a name that it does not hold costs no system call.
    const Withheld* file = deleted.withheld(folder.identity(), host_name);
    if (file == nullptr) return false;
    auto now = status_at(folder.fd(), host_name, Follow::no_links);
    // When the status cannot be read the answer is false, and the name is treated like one that
    // was never deleted.
    return now && unchanged_since(file->version, *now);
}

std::expected<Lookup, int> look_up(Folder& folder, const DeletionMemory& deleted, std::string_view component) {
    // This call has to come before matching(), which answers from the listing that names() has
    // just read or found still current.
    auto names = folder.names();
    if (!names) {
        if (access_refused(names.error())) return look_up_unlisted(folder, deleted, component);
        return std::unexpected(names.error());
    }
    Lookup found;
    for (const NameListing::Position at : folder.matching(component)) {
        std::string host_name = (*names)->at(at).host_name();
        // Skipped before counting: a deleted "A.TXT" beside a live "a.txt" leaves one match, not
        // several.
        if (deleted_but_there(folder, deleted, host_name.c_str())) continue;
        if (found.matches != Matches::none) {
            found.matches = Matches::several;
            found.other_host_name = std::move(host_name);
            // Two matches already make the name ambiguous, so the rest need no check.
            return found;
        }
        found.matches = Matches::one;
        found.host_name = std::move(host_name);
    }
    return found;
}

namespace {

// Walks the folders of the path from the root or the working folder, each component naming the
// one host folder that it matches; leaves the last component, unresolved, in the place.
std::expected<Place, Fault> walk_each_folder(KnownFolders& folders, const DeletionMemory& deleted, std::string_view dos_path) {
    const bool from_root = !dos_path.empty() && names::is_separator(dos_path.front());
    auto start = on_the_way(from_root ? folders.root() : folders.working());
    if (!start) return std::unexpected(start.error());
    // Only one separator is taken off; a second one straight after it yields an empty component,
    // which is refused below.
    if (from_root) dos_path.remove_prefix(1);

    Place place;
    place.folder = std::move(*start);
    for (;;) {
        // For "\A\B.TXT" the first round enters A and the second leaves "B.TXT" in the place. "A\"
        // ends with an empty component, which later stands for the folder A itself.
        const auto end = std::find_if(dos_path.begin(), dos_path.end(), names::is_separator);
        const std::string_view component(dos_path.begin(), end);
        // Tested before the checks below, so that the last component may be empty or hold
        // wildcards, which an earlier one may not.
        if (end == dos_path.end()) {
            place.component = std::string(component);
            return place;
        }
        dos_path = std::string_view(end + 1, dos_path.end());

        if (component.empty() || names::has_wildcards(component)) return std::unexpected(Fault::rule(DosError::path_not_found));
        if (component == ".") continue;
        // ".." goes to the host as it stands, without look_up; enter() opens the parent anew each
        // time.
        std::string host_name = "..";
        if (component != "..") {
            auto found = look_up(*place.folder, deleted, component);
            if (!found) return std::unexpected(Fault::host_on_the_way(found.error()));
            if (found->matches == Matches::several) {
                return std::unexpected(Fault::rule_because(DosError::path_not_found, "two host names on the path are one MS-DOS name"));
            }
            if (found->matches != Matches::one) return std::unexpected(Fault::rule(DosError::path_not_found));
            host_name = std::move(found->host_name);
        }
        // The match may be a file and not a folder; this shows only here, when opening it as a
        // directory fails.
        auto next = on_the_way(place.folder->enter(host_name));
        if (!next) return std::unexpected(next.error());
        place.folder = std::move(*next);
    }
}

// The same walk, except that a path through exactly the folders that first reached the working
// folder starts there.
std::expected<Place, Fault> walk_folders(KnownFolders& folders, const DeletionMemory& deleted, std::string_view dos_path) {
    const bool from_root = !dos_path.empty() && names::is_separator(dos_path.front());
    // The folders of a path from the root, up to its last component.
    const auto last_separator = std::find_if(dos_path.rbegin(), dos_path.rend(), names::is_separator);
    // base() points just past the last separator: "\A\B.TXT" splits into "\A\" and "B.TXT". A path
    // from the root has at least its leading separator, so this part is then never empty.
    const std::string_view folder_path(dos_path.begin(), last_separator.base());
    if (from_root) {
        // The spelling is compared as text, so the same folder written in another case takes the
        // full walk.
        if (auto kept = folders.working_folder_spelt(folder_path)) {
            Place place;
            place.folder = std::move(kept);
            place.component = std::string(last_separator.base(), dos_path.end());
            return place;
        }
    }
    auto walked = walk_each_folder(folders, deleted, dos_path);
    // Only a walk that succeeded can be remembered, and it is kept only if it ended in the current
    // working folder and none was kept before.
    if (walked && from_root) folders.remember_if_working(folder_path, walked->folder);
    return walked;
}

// What the last component names in its folder: the folder itself, a device, one entry, none, or
// more than one.
std::expected<void, Fault> classify_last_component(Place& place, const DeletionMemory& deleted, LastAs last) {
    const std::string_view component = place.component;
    if (component.empty() || component == ".") {
        place.kind = LastPart::directory_itself;
    } else if (component == "..") {
        // The parent replaces the folder in the place, so directory_itself refers to the parent
        // here.
        auto parent = on_the_way(place.folder->enter(".."));
        if (!parent) return std::unexpected(parent.error());
        place.folder = std::move(*parent);
        place.kind = LastPart::directory_itself;
    } else if (last == LastAs::pattern || names::has_wildcards(component)) {
        // A pattern is matched by the search itself, and no single entry bears a wildcard name.
        place.kind = LastPart::missing;
    } else if (const DeviceName device = names::device_named(component); device.kind != DeviceKind::none) {
        place.kind = LastPart::device;
        place.device = device;
    } else {
        auto found = look_up(*place.folder, deleted, component);
        if (!found) return std::unexpected(Fault::host(found.error()));
        place.kind = found->matches == Matches::none  ? LastPart::missing
                     : found->matches == Matches::one ? LastPart::entry
                                                      : LastPart::ambiguous;
        // With no match both names are empty; with one, only the first is set.
        place.host_name = std::move(found->host_name);
        place.other_host_name = std::move(found->other_host_name);
    }
    return {};
}

}  // namespace

std::expected<Place, Fault> locate(KnownFolders& folders, const DeletionMemory& deleted, std::string_view dos_path,
                                   LastAs last) {
    // MS-DOS paths end at their zero byte.
    dos_path = dos_path.substr(0, dos_path.find('\0'));
    if (const auto drive = drive_of(dos_path)) {
        if (*drive != 'C') return std::unexpected(Fault::rule(DosError::path_not_found));
        // Without a separator after the drive the path is relative: "C:A.TXT" becomes "A.TXT" and
        // starts at the working folder, "C:\A.TXT" at the root.
        dos_path.remove_prefix(2);
    }
    auto place = walk_folders(folders, deleted, dos_path);
    if (!place) return place;
    if (auto classified = classify_last_component(*place, deleted, last); !classified) return std::unexpected(classified.error());
    return place;
}

}  // namespace korvelin::platform::host
