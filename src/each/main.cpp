// korvelin-each: converts every file it is given as a run of korvelin of its own, in one process
// per folder at a time.
#include <fcntl.h>

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "each/batch.h"
#include "each/dos_name.h"
#include "each/each_calls.h"
#include "each/file_groups.h"
#include "each/folder_files.h"
#include "platform/host/system/host_calls.h"

namespace {

using namespace korvelin::each;
namespace host = korvelin::platform::host;

// Kept apart from 1, which means that a file was not converted.
constexpr int usage_error = 2;

constexpr std::string_view usage =
    "Usage: korvelin-each [OPTION]... FILE...\n"
    "       korvelin-each [OPTION]... -r FOLDER...\n"
    "       korvelin-each [OPTION]... -0 | --from LIST\n"
    "Converts every FILE in place as one run of korvelin each, with the outcome that\n"
    "'cd FOLDER && korvelin NAME' has, NAME being the MS-DOS name that reaches the file.\n"
    "\n"
    "  -r, --recursive  convert every regular file beneath each FOLDER (links not followed)\n"
    "  -0, --null       read a NUL-separated list of files from standard input\n"
    "      --from LIST  read a NUL-separated list of files from the file LIST ('-': standard input)\n"
    "  -j, --jobs N     convert in up to N folders at once (default: the number of CPUs)\n"
    "  -q, --quiet      no progress bar and no summary: only the lines of files not converted\n"
    "  -n, --dry-run    list the files that would be converted, each with its MS-DOS name\n"
    "  -h, --help       show this help and end\n"
    "  -V, --version    show the version and end\n"
    "\n"
    "The runs of one folder follow one another, since they share its TMP. Exit status: 0 when every\n"
    "file converted, 1 when one did not, 2 for a wrong command line, 128+N when signal N stopped it.\n";

// Writes straight to the descriptor with no buffer between, so text said before end_child is not
// lost when the process leaves by _exit.
void say(std::string_view text, int fd) { host::write_fully(fd, text.data(), text.size()); }

// Does not return, so callers carry on after it without a check of their own.
[[noreturn]] void wrong(std::string_view text) {
    say("korvelin-each: " + std::string(text) + "\nTry 'korvelin-each --help'.\n", 2);
    end_child(usage_error);
}

// What the command line asked for. The two sources of a list are kept apart until parse has seen
// every argument, so that giving both can be refused.
struct Options {
    Sources sources;
    bool from_stdin = false;
    std::optional<std::string> from;
    // Zero stands for "not given"; jobs_from refuses a zero from the user, so the two cannot be
    // confused.
    unsigned jobs = 0;
    bool quiet = false;
    bool dry_run = false;
};

// Takes the whole text or nothing: "4x" stops before its end, "-3" and an empty text have no
// digits to start from, and a number too large for unsigned sets the error. Each of these ends the
// program through wrong.
unsigned jobs_from(std::string_view text) {
    unsigned jobs = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
    if (error != std::errc{} || end != text.data() + text.size() || jobs == 0) wrong("-j wants a number of one or more, not '" + std::string(text) + "'");
    return jobs;
}

// Reads the arguments from left to right, then checks the combinations, which do not depend on the
// order they were given in. Help and version end the program as soon as they are met, so a mistake
// later on the line goes unreported.
Options parse(int argc, char** argv) {
    Options options;
    bool operands_only = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A lone "-" or an empty argument is shorter than two characters and so counts as a name,
        // as does everything after "--".
        if (operands_only || arg.size() < 2 || arg[0] != '-') {
            options.sources.operands.emplace_back(arg);
            continue;
        }
        // Takes the argument after the option and moves i onto it, so that the loop does not read
        // it again as a name or an option.
        const auto value = [&](std::string_view option) -> std::string {
            if (i + 1 >= argc) wrong(std::string(option) + " wants a value");
            return argv[++i];
        };
        if (arg == "--") {
            operands_only = true;
        } else if (arg == "-r" || arg == "--recursive") {
            options.sources.recurse = true;
        } else if (arg == "-0" || arg == "--null") {
            options.from_stdin = true;
        } else if (arg == "--from") {
            options.from = value(arg);
        } else if (arg.starts_with("--from=")) {
            options.from = std::string(arg.substr(7));
        } else if (arg == "-j" || arg == "--jobs") {
            options.jobs = jobs_from(value(arg));
        } else if (arg.starts_with("--jobs=")) {
            // Seven is the length of "--jobs=": "--jobs=4" leaves "4".
            options.jobs = jobs_from(arg.substr(7));
        } else if (arg.starts_with("-j")) {
            // The joined form, "-j8", leaves "8". It is tested after the exact "-j", which would
            // otherwise arrive here with an empty number.
            options.jobs = jobs_from(arg.substr(2));
        } else if (arg == "-q" || arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "-n" || arg == "--dry-run") {
            options.dry_run = true;
        } else if (arg == "-h" || arg == "--help") {
            say(usage, 1);
            end_child(0);
        } else if (arg == "-V" || arg == "--version") {
            say("korvelin-each " KORVELIN_VERSION "\n", 1);
            end_child(0);
        } else {
            wrong("unknown option '" + std::string(arg) + "'");
        }
    }
    if (options.from_stdin && options.from) wrong("-0 and --from each give the list: give one");
    if ((options.from_stdin || options.from) && !options.sources.operands.empty()) wrong("a list (-0, --from) and names on the command line: give one");
    // Without a list at least one name is needed; a list that turns out to be empty is not known
    // here and passes.
    if (!options.from_stdin && !options.from && options.sources.operands.empty()) wrong("no file to convert");
    if (options.jobs == 0) options.jobs = usable_cpus();
    return options;
}

// Each file that would be given a run, with the MS-DOS name that reaches it, on standard output.
int dry_run(FileGroups& groups) {
    // Stays 1 once anything has been refused, while the listing goes on with the remaining names.
    int status = 0;
    while (auto next = groups.next()) {
        if (next->refusal) {
            say(next->refusal->path + ": " + next->refusal->reason + "\n", 2);
            status = 1;
            continue;
        }
        const Task& task = *next->task;
        std::optional<FolderFiles> listed;
        // A task from a walk carries no names, so its folder is read here, as a worker would read
        // it.
        if (task.whole_folder) {
            auto files = regular_files_in(AT_FDCWD, task.folder.c_str());
            if (!files) {
                say(task.folder + ": korvelin-each: the folder cannot be read: " + error_text(files.error()) + "\n", 2);
                status = 1;
                continue;
            }
            listed = std::move(*files);
        }
        // The lines of one task are gathered and written together, after any complaints about its
        // files.
        std::string out;
        const std::size_t count = listed ? listed->size() : task.names.size();
        for (std::size_t at = 0; at < count; ++at) {
            const std::string name = listed ? std::string((*listed)[at]) : task.names[at];
            const std::string path = joined_path(task.folder, name);
            // Looked at without following links, so a named link is reported as not a regular file
            // even when it leads to one. Names from a folder are looked at again too, since they
            // may have gone since the listing.
            const auto seen = host::status_at(AT_FDCWD, path.c_str(), host::Follow::no_links);
            if (!seen || seen->type != host::FileType::regular) {
                say(path + ": korvelin-each: " + (seen ? "not a regular file" : error_text(seen.error())) + "\n", 2);
                status = 1;
                continue;
            }
            // One line is the MS-DOS name, a tab and the host path: "meeting-notes.txt" in "a"
            // gives "MEETING-.TXT", then "a/meeting-notes.txt".
            out += name_reached_by(name) + '\t' + path + '\n';
        }
        say(out, 1);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    // Owns the opened list until main returns; sources.list is just the number, so this must
    // outlive groups.
    std::optional<UniqueFd> list;
    if (options.from_stdin || (options.from && *options.from == "-")) {
        // Standard input is read by its number and has no owner here.
        options.sources.list = 0;
    } else if (options.from) {
        auto opened = host::open_at(AT_FDCWD, options.from->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (!opened) wrong("the list '" + *options.from + "' cannot be read: " + error_text(opened.error()));
        list = std::move(*opened);
        options.sources.list = list->get();
    }
    FileGroups groups(options.sources);
    if (options.dry_run) return dry_run(groups);
    // The bar is asked for when standard error is a terminal; jobs and quiet matter to this path
    // alone, not to a dry run.
    return run_batch(groups, {options.jobs, options.quiet, host::is_terminal(2)});
}
