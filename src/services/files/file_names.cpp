#include "services/files/file_names.h"

#include <algorithm>
#include <string>

#include "platform/current.h"
#include "platform/dos_names.h"
#include "services/frame/run_error.h"

namespace korvelin::files {

namespace {

using frame::Failure;
using frame::raise_run_error;
using platform::names::is_separator;
using platform::names::Shortening;

// The root's separator always stands right after the drive letter and the colon.
constexpr std::size_t first_part = 3;

// What the part being built is so far; "." and ".." are parts of their own.
enum class PartKind : std::uint8_t { empty,
                                     dot,
                                     dot_dot,
                                     name };

class PathBuilder {
public:
    explicit PathBuilder(NormalisedPath& path) : path_(path) {}

    // Every byte counts against the limit, even one that a shortening rule takes away again.
    void push(char c) {
        if (size_ >= longest_path) {
            raise_run_error(Failure::bad_file_name, "the MS-DOS path, working folder included, is longer than its 129 bytes");
        }
        path_.bytes[size_++] = c;
    }
    void pop() noexcept { --size_; }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    void cut(std::size_t size) noexcept { size_ = size; }
    [[nodiscard]] char back() const noexcept { return path_.bytes[size_ - 1]; }
    [[nodiscard]] char at(std::size_t i) const noexcept { return path_.bytes[i]; }

    void finish(std::size_t last_part, bool wild) noexcept {
        path_.bytes[size_] = '\0';
        path_.size = static_cast<std::uint8_t>(size_);
        path_.last_part = static_cast<std::uint8_t>(last_part);
        path_.wild = wild;
    }

private:
    NormalisedPath& path_;
    std::size_t size_ = 0;
};

// Where the part before the one that starts at part_start begins; ".." above the root is refused.
std::size_t start_of_part_before(const PathBuilder& path, std::size_t part_start) {
    if (part_start <= first_part) raise_run_error(Failure::bad_file_name, "'..' above the root");
    std::size_t i = part_start - 1;  // the separator that ends the part before
    while (i > first_part && !is_separator(path.at(i - 1))) --i;
    return i;
}

void insert_current_directory(PathBuilder& path, char drive) {
    // 47h counts drives from 1 = A; 0 would ask for the default drive, which no letter names.
    const auto drive_number = static_cast<std::uint8_t>(drive - 'A' + 1);
    if (drive_number == 0) raise_run_error(Failure::device_unavailable);
    const auto directory = platform::dos().current_directory(drive_number);
    if (!directory) raise_run_error(Failure::device_unavailable);
    path.push('\\');
    for (const char c : *directory) path.push(c);
    if (path.back() != '\\') path.push('\\');
}

}  // namespace

void NormalisedPath::put_last_part(std::string_view name) noexcept {
    const std::size_t room = bytes.size() - 1 - last_part;
    const std::size_t n = std::min(name.size(), room);
    std::copy_n(name.data(), n, bytes.data() + last_part);
    size = static_cast<std::uint8_t>(last_part + n);
    bytes[size] = '\0';
}

namespace {

// The part of the path being built, from its first byte to the next separator.
class Part {
public:
    explicit Part(PathBuilder& path) : path_(path) { begin(); }

    [[nodiscard]] std::size_t start() const noexcept { return start_; }
    [[nodiscard]] bool wild() const noexcept { return wild_; }
    [[nodiscard]] bool only_dots() const noexcept { return kind_ == PartKind::dot || kind_ == PartKind::dot_dot; }

    // Every character is appended first and counts against the length limit; the rules below
    // may then take it away again.
    void take(char c) {
        path_.push(c);
        if (c == '.') {
            take_dot();
            dotted_ = true;
        } else if (is_separator(c)) {
            take_separator();
        } else {
            // The base's characters as the user reads them: a UTF-8 character counts once.
            if (!dotted_ && (static_cast<unsigned char>(c) & 0xC0) != 0x80) ++base_characters_;
            take_character(c);
        }
    }

    // A last part "." or ".." is resolved as at a separator, so the path ends with one.
    void finish() {
        if (only_dots()) take_separator();
    }

private:
    void begin() noexcept {
        start_ = path_.size();
        kind_ = PartKind::empty;
        wild_ = false;
        shortening_ = Shortening{};
        base_characters_ = 0;
        dotted_ = false;
    }

    void take_dot() {
        switch (kind_) {
            case PartKind::empty: kind_ = PartKind::dot; break;
            case PartKind::dot: kind_ = PartKind::dot_dot; break;
            case PartKind::dot_dot: raise_run_error(Failure::bad_file_name, "three dots in a row");
            case PartKind::name:
                if (!shortening_.take_dot()) {
                    // A ninth byte started the extension, which a dot cannot start again.
                    if (!shortening_.extension_by_ninth()) raise_run_error(Failure::bad_file_name, "more than one dot");
                    raise_run_error(Failure::bad_file_name, base_characters_ > 8 ? "more than 8 characters before the dot"
                                                                                 : "more than 8 bytes before the dot (a character "
                                                                                   "beyond ASCII takes 2 to 4 in UTF-8)");
                }
                break;
        }
    }

    // A part "." goes away with its separator, and ".." takes the part before it along.
    void take_separator() {
        if (kind_ == PartKind::dot) {
            path_.cut(start_);
        } else if (kind_ == PartKind::dot_dot) {
            path_.cut(start_of_part_before(path_, start_));
        }
        begin();
    }

    void take_character(char c) {
        // Validity and wildcards are judged before the length rules may drop the character.
        if (!platform::names::valid_name_character(static_cast<std::uint8_t>(c))) {
            std::string reason = "a character that no name may hold: '";
            reason.push_back(c);
            reason.push_back('\'');
            raise_run_error(Failure::bad_file_name, reason);
        }
        if (platform::names::is_wildcard(c)) wild_ = true;
        if (only_dots()) raise_run_error(Failure::bad_file_name, "a name that starts with a dot");
        kind_ = PartKind::name;
        switch (shortening_.take_character()) {
            case Shortening::Place::base:
            case Shortening::Place::extension: break;
            case Shortening::Place::dropped: path_.pop(); break;
            case Shortening::Place::starts_extension:
                // The ninth character goes after the dot that it implies.
                path_.pop();
                path_.push('.');
                path_.push(c);
                break;
        }
    }

    PathBuilder& path_;
    std::size_t start_ = 0;
    PartKind kind_ = PartKind::empty;
    bool wild_ = false;  // only the last part's wildcards count
    Shortening shortening_;
    std::size_t base_characters_ = 0;  // before the part's first dot, a UTF-8 character counted once
    bool dotted_ = false;
};

}  // namespace

NormalisedPath normalise_file_name(std::string_view name) {
    if (const auto zero = name.find('\0'); zero != std::string_view::npos) name = name.substr(0, zero);

    NormalisedPath result;
    PathBuilder path(result);
    std::size_t i = 0;

    char drive = 0;
    if (const auto given = platform::names::drive_of(name)) {
        drive = *given;
        i = 2;
    } else {
        drive = static_cast<char>('A' + platform::dos().current_drive());
    }
    path.push(drive);
    path.push(':');

    // A name that does not start at the root starts in the drive's current directory.
    if (i == name.size() || !is_separator(name[i])) insert_current_directory(path, drive);

    Part part(path);
    for (; i < name.size(); ++i) part.take(platform::names::upper_case(name[i]));
    part.finish();
    path.finish(part.start(), part.wild());
    return result;
}

}  // namespace korvelin::files
