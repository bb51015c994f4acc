// The keyboard: 0Ch, and the keys that tests press now or at a later call.
#include "platform/simulated/simulated_dos.h"

namespace korvelin::platform {

std::optional<std::uint8_t> SimulatedDos::flush_keyboard(KeyboardWait then) {
    LoggedCall& entry = note(DosCall::flush_keyboard, {}, {}, static_cast<std::uint32_t>(then));
    keyboard_flushes_.push_back(then);
    // Type-ahead is dropped before a key is taken, so the key returned below can only come from
    // later_keys_ or be the default.
    type_ahead_.clear();
    if (then != KeyboardWait::read_key_without_echo) {
        return std::nullopt;
    }
    // The default key stands in when no later key is queued, and using it does not consume it.
    std::optional<std::uint8_t> key = default_key_;
    if (!later_keys_.empty()) {
        key = later_keys_.front();
        later_keys_.pop_front();
    }
    // The log shows 0 both for no key and for a key of 0; only the returned optional tells them
    // apart.
    entry.answer = key.value_or(0);
    return key;
}

bool SimulatedDos::press(KeyCombination key, char character) {
    const bool taken = keyboard_hook_ != nullptr && keyboard_hook_(key);
    // A key that the hook takes stays out of the type-ahead, and so does a combination that is not
    // ordinary.
    if (!taken && key == KeyCombination::ordinary) type_ahead(std::string_view(&character, 1));
    return taken;
}

void SimulatedDos::press_at(DosCall call, std::size_t nth, KeyCombination key, char character) {
    scheduled_keys_.push_back(ScheduledKey{call, nth, key, character});
}

void SimulatedDos::type_ahead(std::string_view keys) {
    for (char key : keys) {
        type_ahead_.push_back(static_cast<std::uint8_t>(key));
    }
}

void SimulatedDos::press_later(std::string_view keys) {
    for (char key : keys) {
        later_keys_.push_back(static_cast<std::uint8_t>(key));
    }
}

}  // namespace korvelin::platform
