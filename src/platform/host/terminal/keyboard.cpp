#include "platform/host/terminal/keyboard.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/host/terminal/gathered_output.h"
#include "platform/host/terminal/terminal_calls.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
#include <sanitizer/common_interface_defs.h>
#define KORVELIN_SANITIZER_DEATH_CALLBACK 1
#endif

namespace korvelin::platform::host {

namespace {

constexpr std::uint8_t ctrl_c = 0x03;
constexpr std::uint8_t ctrl_p = 0x10;
constexpr std::uint8_t ctrl_s = 0x13;
constexpr std::uint8_t escape = 0x1B;

// What the keyboard's thread is woken for.
constexpr char wake_stop = 'T';
constexpr char wake_continue = 'C';
constexpr char wake_quit = 'Q';

constexpr std::array<int, 3> break_signals{SIGINT, SIGTERM, SIGHUP};
constexpr std::array<int, 3> job_signals{SIGTSTP, SIGCONT, SIGWINCH};
// The signals whose default ends the process without a word: faults, an abort, and the ones
// that another program may send (Ctrl+\ is a key in raw mode, but SIGQUIT can still come).
constexpr std::array<int, 11> fault_signals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS,
                                            SIGQUIT, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2};
// The keyboard's thread leaves every signal to the converter's thread, and never stops at a
// terminal call that a background process may not make.
constexpr std::array<int, 7> kept_from_the_thread{SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGTTIN, SIGTTOU};

constexpr int foreground_look = 100;  // milliseconds

// Until the display registers its own, the bytes that leave an ANSI terminal usable.
constexpr std::array<std::uint8_t, 64> default_restore{0x1b, '[', '0', 'm', 0x1b, '[', '?', '2', '5', 'h'};
constexpr std::size_t default_restore_length = 10;

// The PC's type-ahead holds 15 keys; this one holds 64 bytes, and drops what finds no room.
class TypeAhead {
public:
    void push(std::span<const std::uint8_t> key) {
        const std::scoped_lock lock(mutex_);
        if (count_ + key.size() > bytes_.size()) return;
        for (const std::uint8_t byte : key) bytes_[(first_ + count_++) % bytes_.size()] = byte;
    }
    std::optional<std::uint8_t> pop() {
        const std::scoped_lock lock(mutex_);
        if (count_ == 0) return std::nullopt;
        const std::uint8_t byte = bytes_[first_];
        first_ = (first_ + 1) % bytes_.size();
        --count_;
        return byte;
    }
    void clear() {
        const std::scoped_lock lock(mutex_);
        first_ = count_ = 0;
    }

private:
    std::mutex mutex_;
    std::array<std::uint8_t, 64> bytes_{};
    std::size_t first_ = 0;
    std::size_t count_ = 0;
};

// Everything that the signal handlers reach is here, plain or atomic.
std::atomic<KeyboardHook> hook{nullptr};
std::atomic<TerminalAccess> access{TerminalAccess::ours};
int terminal = -1;
termios found_modes{};
termios run_modes{};                      // as the terminal reported them once the run had set them
std::atomic<bool> raw{false};             // the terminal is in the run's raw mode now
std::atomic<bool> reading{false};         // the keyboard's thread reads keys from the terminal now
std::atomic<bool> wait_cut_short{false};  // SIGTERM or SIGHUP: a wait for a key ends at once
WakePipe thread_wake;                     // to the keyboard's thread: a stop, a continue, the end
WakePipe key_wake;                        // to a wait for a key: a key, the keyboard gone, a signal that ends the wait
TypeAhead type_ahead;

std::array<std::uint8_t, 64> restore_bytes = default_restore;
std::atomic<std::size_t> restore_length{default_restore_length};

std::array<struct sigaction, break_signals.size()> previous_break{};
std::array<struct sigaction, job_signals.size()> previous_job{};
std::array<struct sigaction, fault_signals.size()> previous_fault{};
// Whether each break signal's handler is in place. A handler stays when the hook goes: with no
// hook it hands its signal on to the handling found when it was set, and puts that handling back
// for good (see on_break_signal). So the run's end need not put back what nothing will use.
std::array<std::atomic<bool>, break_signals.size()> break_caught{};
bool keyboard_set = false;  // a hook is set, and the terminal is watched where it may be
bool terminal_watched = false;
std::thread* keyboard_thread = nullptr;

std::span<const std::uint8_t> restore_sequence() noexcept { return {restore_bytes.data(), restore_length.load()}; }

// Whether the terminal's modes are still the ones the run set: a program that changed them
// meanwhile (one that shares the terminal) keeps its own. Safe in a signal handler.
bool modes_still_ours() noexcept {
    const auto now = terminal_modes(terminal);
    return now && same_modes(*now, run_modes);
}

// The terminal as it was found, and usable, while its modes are still the run's: safe in a
// signal handler, and done at most once for each time the terminal was taken. Whether the modes
// were given back.
bool give_terminal_back_now() noexcept {
    if (!raw.exchange(false)) return false;
    if (!modes_still_ours()) return false;
    (void)set_terminal_modes(terminal, found_modes);
    write_terminal(terminal, restore_sequence());
    return true;
}

// Takes the terminal when the process may: it is in the foreground. The modes found then are
// the ones given back.
void take_terminal() {
    if (terminal < 0) return;
    if (!in_terminal_foreground(terminal)) {
        // The group that has the terminal now also has its modes; ours are not in force.
        raw = false;
        reading = false;
        return;
    }
    if (!raw.load()) {
        auto modes = terminal_modes(terminal);
        if (!modes) return;
        found_modes = *modes;
    }
    if (!set_terminal_modes(terminal, raw_modes(found_modes))) return;
    // The kernel may keep some settings as they were: what it reports is what the run set.
    auto set = terminal_modes(terminal);
    run_modes = set ? *set : raw_modes(found_modes);
    raw = true;
    reading = true;
}

// A signal that the process ignored when the handler was installed, which came before it was
// ignored again.
template <std::size_t count>
bool was_ignored(const std::array<int, count>& signals, const std::array<struct sigaction, count>& previous,
                 int signal_number) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        if (signals[i] == signal_number) return ignores(previous[i]);
    }
    return false;
}

// SIGINT is a break request, as Ctrl+Break is; SIGTERM and SIGHUP ask the run to end, which a
// pause never takes for a resume.
void on_break_signal(int signal_number) {
    if (was_ignored(break_signals, previous_break, signal_number)) return;
    const KeyboardHook current = hook.load();
    if (current == nullptr) {
        // No hook any more: the signal goes where it went before the hook was set, this time and
        // from now on. It is blocked until this handler returns, and then meets that handling.
        for (std::size_t i = 0; i < break_signals.size(); ++i) {
            if (break_signals[i] != signal_number) continue;
            restore_signal(signal_number, previous_break[i]);
            break_caught[i] = false;
        }
        raise_signal(signal_number);
        return;
    }
    const KeyCombination meaning = signal_number == SIGINT ? KeyCombination::ctrl_break : KeyCombination::end_request;
    (void)current(meaning);
    if (signal_number != SIGINT) {
        wait_cut_short = true;
        wake(key_wake, 'S');
    }
}

void ask_for_a_repaint() noexcept {
    if (const KeyboardHook current = hook.load()) (void)current(KeyCombination::repaint_request);
}

// A resize asks for the repaint at once; a stop and a continue go through the keyboard's thread,
// which gives the terminal back and takes it again.
void on_job_signal(int signal_number) {
    if (was_ignored(job_signals, previous_job, signal_number)) return;
    if (signal_number == SIGWINCH) {
        ask_for_a_repaint();
        return;
    }
    wake(thread_wake, signal_number == SIGTSTP ? wake_stop : wake_continue);
}

void on_fault(int signal_number, siginfo_t* info, void*) {
    // The screen's bytes that standard output would hold by now, had each been written at once.
    write_gathered_output_now();
    give_terminal_back_now();
    for (std::size_t i = 0; i < fault_signals.size(); ++i) {
        if (fault_signals[i] == signal_number) restore_signal(signal_number, previous_fault[i]);
    }
    // A fault of an instruction comes again when the handler returns, now to what handled it
    // before; a signal that a process sent is sent once more.
    if (sent_by_a_process(info)) raise_signal(signal_number);
}

#ifdef KORVELIN_SANITIZER_DEATH_CALLBACK
void on_sanitizer_death() {
    write_gathered_output_now();
    give_terminal_back_now();
}
#endif

void at_exit() { give_terminal_back_now(); }

void deliver(std::span<const std::uint8_t> bytes) {
    bool typed = false;
    while (!bytes.empty()) {
        const std::size_t length = key_length(bytes);
        const auto key = bytes.first(length);
        bytes = bytes.subspan(length);
        const KeyCombination combination = combination_of(key);
        const KeyboardHook current = hook.load();
        const bool taken = current != nullptr && current(combination);
        // The keys that make requests never reach the type-ahead, taken or not.
        if (!taken && combination == KeyCombination::ordinary) {
            type_ahead.push(key);
            typed = true;
        }
    }
    if (typed) wake(key_wake, 'K');
}

// A stop from elsewhere: the terminal goes back to the shell before the process stops, and
// comes back when it continues (the continue signal wakes the thread once more).
void stop_for_the_shell() {
    give_terminal_back_now();
    reading = false;
    wake(key_wake, 'G');
    default_signal(SIGTSTP);
    static constexpr std::array<int, 1> stop{SIGTSTP};
    unblock_signals_in_this_thread(stop);
    raise_signal(SIGTSTP);
    block_signals_in_this_thread(stop);
    struct sigaction ours {};
    catch_signal(SIGTSTP, &on_job_signal, ours);
    // A process group without a shell to continue it is never stopped: the run goes on, with
    // the terminal taken again. After a real stop, SIGCONT comes as well and redraws.
    take_terminal();
}

void continue_after_a_stop() {
    take_terminal();
    if (!reading) {
        wake(key_wake, 'G');
        return;
    }
    ask_for_a_repaint();
}

void keyboard_loop() {
    block_signals_in_this_thread(kept_from_the_thread);
    std::array<std::uint8_t, 256> bytes{};
    std::array<char, 16> reasons{};
    for (;;) {
        // A job that a shell brings from the background to the foreground gets no signal when
        // it was running: out of the foreground, the thread looks again now and then.
        const Readiness ready = wait_readable(thread_wake.read_end, reading ? terminal : -1, reading ? -1 : foreground_look);
        if (!reading && !ready.first && in_terminal_foreground(terminal)) {
            continue_after_a_stop();
            continue;
        }
        if (ready.first) {
            const std::size_t n = take_wake_bytes(thread_wake, reasons);
            for (std::size_t i = 0; i < n; ++i) {
                if (reasons[i] == wake_quit) return;
                if (reasons[i] == wake_stop) stop_for_the_shell();
                if (reasons[i] == wake_continue) continue_after_a_stop();
            }
        }
        if (ready.second && reading) {
            auto got = read_terminal(terminal, bytes);
            if (got && *got > 0) {
                deliver(std::span<const std::uint8_t>(bytes.data(), *got));
            } else {
                // Hung up, or no longer ours to read: there is no keyboard any more.
                reading = false;
                wake(key_wake, 'G');
            }
        }
    }
}

void watch_terminal() {
    if (access.load() == TerminalAccess::left_alone) return;
    auto opened = open_keyboard_terminal();
    if (!opened) return;
    auto to_thread = make_wake_pipe();
    if (!to_thread) return;
    terminal = opened->release();
    thread_wake = *to_thread;
    // Only a watched terminal has keys to wait for; without one a wait ends at once.
    if (auto to_waits = make_wake_pipe()) key_wake = *to_waits;
    for (std::size_t i = 0; i < job_signals.size(); ++i) catch_signal(job_signals[i], &on_job_signal, previous_job[i]);
    for (std::size_t i = 0; i < fault_signals.size(); ++i) catch_fault(fault_signals[i], &on_fault, previous_fault[i]);
    static const bool registered = [] {
        std::atexit(&at_exit);
#ifdef KORVELIN_SANITIZER_DEATH_CALLBACK
        __sanitizer_set_death_callback(&on_sanitizer_death);
#endif
        return true;
    }();
    (void)registered;
    take_terminal();
    keyboard_thread = new std::thread(&keyboard_loop);
    terminal_watched = true;
}

// The keys that nobody read go to the terminal's input, in their order, so that the shell reads
// them next; where the kernel refuses that, they are dropped. So is every key that the terminal,
// in the modes given back, would take for a signal, an end of file or a quote instead of reading
// it: a Ctrl+\ or Ctrl+Z typed to the run never stops or kills the script that started it.
void hand_back_type_ahead() {
    while (const auto byte = type_ahead.pop()) {
        if (acted_on_by_terminal(found_modes, *byte)) continue;
        if (!push_terminal_input(terminal, *byte)) break;
    }
    type_ahead.clear();
}

void stop_watching_terminal() {
    if (!terminal_watched) return;
    wake(thread_wake, wake_quit);
    keyboard_thread->join();
    delete keyboard_thread;
    keyboard_thread = nullptr;
    reading = false;
    // Modes are given back only by the foreground: in the background they are the shell's now.
    if (raw.exchange(false) && in_terminal_foreground(terminal) && modes_still_ours()) {
        block_signals_in_this_thread(std::array<int, 1>{SIGTTOU});
        (void)set_terminal_modes(terminal, found_modes);
        hand_back_type_ahead();
        unblock_signals_in_this_thread(std::array<int, 1>{SIGTTOU});
    }
    for (std::size_t i = 0; i < job_signals.size(); ++i) restore_signal(job_signals[i], previous_job[i]);
    for (std::size_t i = 0; i < fault_signals.size(); ++i) restore_signal(fault_signals[i], previous_fault[i]);
    close_wake_pipe(thread_wake);
    (void)close_descriptor(terminal);
    terminal = -1;
    terminal_watched = false;
}

}  // namespace

KeyCombination combination_of(std::span<const std::uint8_t> key) {
    if (key.size() != 1) return KeyCombination::ordinary;
    switch (key[0]) {
        case ctrl_c: return KeyCombination::ctrl_break;
        case ctrl_s: return KeyCombination::ctrl_num_lock;
        case ctrl_p: return KeyCombination::ctrl_print_screen;
        default: return KeyCombination::ordinary;
    }
}

std::size_t key_length(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return 0;
    const std::uint8_t first = bytes[0];
    if (first == escape && bytes.size() >= 2 && (bytes[1] == '[' || bytes[1] == 'O')) {
        // Parameters and intermediates up to the final byte, 40h to 7Eh.
        for (std::size_t i = 2; i < bytes.size(); ++i) {
            if (bytes[i] >= 0x40 && bytes[i] <= 0x7E) return i + 1;
            if (bytes[i] < 0x20 || bytes[i] > 0x3F) return i;
        }
        return bytes.size();
    }
    if (first == escape && bytes.size() >= 2 && bytes[1] >= 0x20 && bytes[1] < 0x7F) return 2;  // Alt and a key
    std::size_t length = 1;
    if (first >= 0xC2 && first <= 0xDF) length = 2;
    if (first >= 0xE0 && first <= 0xEF) length = 3;
    if (first >= 0xF0 && first <= 0xF4) length = 4;
    length = std::min(length, bytes.size());
    for (std::size_t i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80) return i;
    }
    return length;
}

void set_keyboard(KeyboardHook new_hook) {
    hook.store(new_hook);
    if (new_hook != nullptr && !keyboard_set) {
        wait_cut_short = false;
        type_ahead.clear();
        for (std::size_t i = 0; i < break_signals.size(); ++i) {
            if (!break_caught[i].exchange(true)) catch_signal(break_signals[i], &on_break_signal, previous_break[i]);
        }
        keyboard_set = true;
        watch_terminal();
    } else if (new_hook == nullptr && keyboard_set) {
        stop_watching_terminal();
        keyboard_set = false;
        close_wake_pipe(key_wake);
        type_ahead.clear();
    }
}

KeyboardHook current_keyboard_hook() { return hook.load(); }

void set_terminal_access(TerminalAccess terminal_access) { access = terminal_access; }

void give_terminal_back_at_exit() noexcept { give_terminal_back_now(); }

void empty_type_ahead() { type_ahead.clear(); }

std::optional<std::uint8_t> wait_for_key() {
    std::array<char, 16> reasons{};
    for (;;) {
        if (const auto key = type_ahead.pop()) return key;
        if (!reading || wait_cut_short || key_wake.read_end < 0) return std::nullopt;
        (void)wait_readable(key_wake.read_end, -1);
        (void)take_wake_bytes(key_wake, reasons);
    }
}

bool keyboard_present() { return reading; }

void set_terminal_restore_bytes(std::span<const std::uint8_t> bytes) {
    // A handler may be reading the old bytes: the length goes to 0 (the fallback) while they change.
    restore_length = 0;
    const std::size_t length = std::min(bytes.size(), restore_bytes.size());
    std::copy_n(bytes.begin(), length, restore_bytes.begin());
    restore_length = length;
}

}  // namespace korvelin::platform::host
