// The platform face that this run's services call.
#pragma once

#include "platform/dos.h"

namespace korvelin::platform {

// Start-up names the face once; every service reaches MS-DOS through dos() only.
void use_platform(Dos& face);
[[nodiscard]] Dos& dos();

}  // namespace korvelin::platform
