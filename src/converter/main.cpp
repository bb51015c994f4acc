// korvelin: converts the text file named on the command line in place.
#include "converter/conversion_run.h"
#include "platform/host/gathering_dos.h"
#include "services/frame/start_up.h"
#include "services/service_actions.h"

int main(int argc, char** argv) {
    static korvelin::platform::GatheringDos dos(argc, argv);
    korvelin::frame::start_up(dos, korvelin::services::register_service_actions, korvelin::converter::conversion_run);
}
