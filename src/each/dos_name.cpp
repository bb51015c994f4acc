/*
 * Looks for the 8.3 form and falls back to the host name unchanged when none exists.
 */
#include "each/dos_name.h"

#include "platform/dos_names.h"

namespace korvelin::each {

std::string name_reached_by(std::string_view host_name) {
    namespace names = platform::names;
    if (const auto form = names::short_form(host_name)) return names::text_of(*form);
    return std::string(host_name);
}

}  // namespace korvelin::each
