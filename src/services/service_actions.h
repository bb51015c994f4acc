// The services' start-of-run, raise, end-of-run and hardware-failure actions, registered with the frame.
#pragma once

namespace korvelin::services {

// Fills the frame's action lists in their fixed order; start-up is handed it and calls it once.
void register_service_actions();

}  // namespace korvelin::services
