// One run of the converter in this process, on one file of the working folder.
#pragma once

#include <memory>
#include <string_view>

#include "each/outcome.h"
#include "platform/host/files/known_folders.h"

namespace korvelin::each {

// The folders that the runs in one working folder share: what one run learns of the folder
// serves the next while nothing says the folder changed, except by the runs themselves.
class FolderRuns {
public:
    FolderRuns() : folders_(std::make_shared<platform::host::KnownFolders>()) {}

    // Converts the file of the working folder by the name that MS-DOS reaches it by, as
    // `korvelin NAME` does in that folder, with a run state made afresh; a file that is not a
    // regular one is refused without a run.
    [[nodiscard]] Outcome convert(std::string_view host_name);

private:
    std::shared_ptr<platform::host::KnownFolders> folders_;
};

}  // namespace korvelin::each
