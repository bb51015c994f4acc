// The simulated platform as a face of the conformance suite: a fresh SimulatedDos in C:\SCRATCH.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/face.h"
#include "platform/simulated/simulated_dos.h"

namespace korvelin::testing {

// Adapts a SimulatedDos that it owns to the calls the conformance suite makes on a platform. The
// constructor makes C:\SCRATCH and enters it, so each face begins in an empty directory. Helpers
// that take a relative host name pass it through stored_path before they touch the simulation, so
// they reach the same entry that a program finds under its DOS name.
class SimulatedFace {
public:
    static constexpr const char* name = "simulated";

    SimulatedFace() {
        dos_.make_directory(directory);
        dos_.set_current_directory(directory);
    }

    platform::Dos& dos() { return dos_; }
    platform::SimulatedDos& simulation() { return dos_; }
    std::string printer_bytes() const { return dos_.printer_bytes(); }
    void make_printer_unusable() { dos_.set_printer_not_ready(); }
    std::string current_dos_directory() { return directory; }

    // Only read_only sets an attribute; every other mode stores the file with none.
    void put_file(std::string_view relative, std::string_view bytes, Mode mode = Mode::normal) {
        dos_.add_file(stored_path(relative), bytes, mode == Mode::read_only ? platform::attribute::read_only : 0);
    }
    void make_directory(std::string_view relative) { dos_.make_directory(stored_path(relative)); }
    std::optional<std::string> file_bytes(std::string_view relative) { return dos_.file_bytes(stored_path(relative)); }
    bool exists(std::string_view relative) { return dos_.exists(stored_path(relative)); }

    bool can_show(Outsider) { return true; }
    void make_outsider(std::string_view relative, Outsider what) {
        using Simulated = platform::SimulatedDos::Outsider;
        // The last branch takes whatever is not matched before it, so a new Outsider value needs
        // its own branch here.
        const Simulated as = what == Outsider::other_owner   ? Simulated::other_owner
                             : what == Outsider::second_link ? Simulated::second_link
                                                             : Simulated::locked_by_another_run;
        dos_.set_outsider(stored_path(relative), as);
    }
    void end_run() {}
    void replace_behind(std::string_view relative, std::string_view bytes) { dos_.replace_behind(stored_path(relative), bytes); }
    void append_behind(std::string_view relative, std::string_view bytes) { dos_.append_behind(stored_path(relative), bytes); }

    // The name under which the simulation keeps a file that a user created on the host: each
    // component shortened as the name rules shorten a typed name, so a ninth base character
    // starts the extension ("longfilename" is kept as LONGFILE.NAM, as the host matches it).
    static std::string stored_path(std::string_view relative) {
        std::string path;
        std::string part;
        std::size_t base = 0;
        std::size_t extension = 0;
        bool in_extension = false;
        for (char c : relative) {
            if (c == '/' || c == '\\') {
                // Either slash ends a component and is stored as a backslash; the counters start
                // again because each component has its own eight and three.
                path += part + '\\';
                part.clear();
                base = extension = 0;
                in_extension = false;
                continue;
            }
            // Only a dot that follows at least one base character opens the extension.
            if (c == '.' && !in_extension && base > 0) {
                in_extension = true;
                part += c;
                continue;
            }
            if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 'a' + 'A');
            }
            // Must come before the test below, so that the ninth character itself goes into the
            // extension: "Documents" becomes DOCUMENT.S.
            if (!in_extension && base == 8) {
                in_extension = true;
                part += '.';
            }
            if (in_extension) {
                // The fourth and later extension characters are dropped, so "text" is kept as TEX.
                if (extension++ < 3) {
                    part += c;
                }
            } else {
                ++base;
                part += c;
            }
        }
        // The last component has no separator after it to move it into the path, so it is added
        // here.
        return path + part;
    }

private:
    static constexpr const char* directory = "C:\\SCRATCH";
    platform::SimulatedDos dos_;
};

}  // namespace korvelin::testing
