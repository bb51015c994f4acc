#include "platform/current.h"

namespace korvelin::platform {

namespace {
Dos* current_face = nullptr;
}

void use_platform(Dos& face) { current_face = &face; }

Dos& dos() { return *current_face; }

}  // namespace korvelin::platform
