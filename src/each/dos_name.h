// The name that MS-DOS reaches a host file by, as a directory search lists it.
#pragma once

#include <string>
#include <string_view>

namespace korvelin::each {

// The host name's 8.3 form, as a search of its folder spells it ("meeting-notes.txt" is
// MEETING-.TXT); a name that has none is given as it stands, and the run's name rules say why
// it cannot be reached. Whether two names of the folder share the form is the run's to find.
[[nodiscard]] std::string name_reached_by(std::string_view host_name);

}  // namespace korvelin::each
