#include "each/one_run.h"

#include <fcntl.h>

#include <array>
#include <exception>
#include <string>

#include "converter/conversion_run.h"
#include "each/dos_name.h"
#include "platform/host/gathering_dos.h"
#include "services/frame/start_up.h"
#include "services/service_actions.h"

namespace korvelin::each {

namespace host = platform::host;

Outcome FolderRuns::convert(std::string_view host_name) {
    Outcome outcome;
    const std::string name(host_name);
    const auto status = host::status_at(AT_FDCWD, name.c_str(), host::Follow::no_links);
    // A name that is not there (any more) goes to its run all the same, which says so as korvelin
    // does; only an entry that is there and no regular file is refused without one.
    if (status && status->type != host::FileType::regular) {
        outcome.result = Result::refused;
        outcome.reason = status->type == host::FileType::symbolic_link ? "korvelin-each: a symbolic link, which is not followed"
                         : status->type == host::FileType::directory   ? "korvelin-each: a folder (-r converts the files in it)"
                                                                       : "korvelin-each: not a regular file";
        return outcome;
    }
    if (status) outcome.bytes = status->size;

    std::string program = "korvelin";
    std::string dos_name = name_reached_by(host_name);
    std::array<char*, 3> argv{program.data(), dos_name.data(), nullptr};
    platform::HostSettings settings;
    settings.one_of_many = true;
    auto dos = std::make_unique<platform::GatheringDos>(2, argv.data(), settings, folders_);
    try {
        frame::start_up(*dos, services::register_service_actions, converter::conversion_run);
    } catch (const platform::RunEnded& ended) {
        outcome.result = ended.exit_code == 0 ? Result::converted : Result::failed;
        outcome.reason = ended.parting_line;
        if (outcome.result == Result::failed && outcome.reason.empty()) {
            outcome.reason = "korvelin: the run ended with status " + std::to_string(ended.exit_code);
        }
    }
    // The face goes now: every handle, lock and lease of the run with it.
    dos.reset();
    return outcome;
}

}  // namespace korvelin::each
