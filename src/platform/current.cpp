#include "platform/current.h"

#include <cstdio>
#include <cstdlib>

namespace korvelin::platform {

namespace {
Dos* current_face = nullptr;
}

void use_platform(Dos& face) { current_face = &face; }

Dos& dos() {
    // A service that runs before start-up (or a test that forgot to name a face) would otherwise
    // call through a null pointer far from the mistake.
    if (current_face == nullptr) [[unlikely]] {
        std::fputs("korvelin: the platform is used before a face is set\n", stderr);
        std::abort();
    }
    return *current_face;
}

}  // namespace korvelin::platform
