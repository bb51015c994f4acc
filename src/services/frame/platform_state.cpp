/*
 * The one object behind the header's extern; its flags start false.
 */
#include "services/frame/platform_state.h"

namespace korvelin::frame::detail {

PlatformState platform_state;

}  // namespace korvelin::frame::detail
