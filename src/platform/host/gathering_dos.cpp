#include "platform/host/gathering_dos.h"

#include <algorithm>

#include "platform/host/terminal/gathered_output.h"
#include "platform/text_codes.h"

namespace korvelin::platform {

Result<std::uint16_t> GatheringDos::write(Handle handle, std::span<const std::uint8_t> bytes) {
    if (bytes.size() == 1 && handle == standard_output && host_.standard_output_is_plain()) {
        gather(bytes[0]);
        return 1;
    }
    return settled().write(handle, bytes);
}

void GatheringDos::write_standard_output_bytes(std::span<const std::uint8_t> bytes) {
    // Whether standard output is plain changes with handle 1 alone, which no byte's write changes.
    if (!host_.standard_output_is_plain()) {
        Dos::write_standard_output_bytes(bytes);
        return;
    }
    // The null device's answer to each byte's write is known without asking, and nothing else
    // comes of it.
    if (host_.standard_output_is_null()) return;
    // Line by line, each line handed over at its line feed as its last byte's write would.
    while (!bytes.empty()) {
        const auto feed = std::find(bytes.begin(), bytes.end(), text::line_feed);
        const std::size_t line = feed == bytes.end() ? bytes.size() : static_cast<std::size_t>(feed - bytes.begin()) + 1;
        for (std::span<const std::uint8_t> rest = bytes.first(line); !rest.empty();) {
            rest = rest.subspan(host::gather_output_bytes(rest));
            if (!rest.empty()) hand_over();
        }
        if (feed != bytes.end()) hand_over();
        bytes = bytes.subspan(line);
    }
}

void GatheringDos::gather(std::uint8_t byte) {
    if (!host::gather_output_byte(byte)) {
        hand_over();
        (void)host::gather_output_byte(byte);
    }
    // A screen operation that ends its line ends with this byte: its text goes out now, so that a
    // pause, a stop or a kill before the next call finds every whole line written.
    if (byte == text::line_feed) hand_over();
}

HostDos& GatheringDos::settled() const {
    if (host::output_gathered()) hand_over();
    return host_;
}

void GatheringDos::hand_over() const {
    std::span<const std::uint8_t> pending = host::take_gathered_output();
    // Through the host's own write, so that a read-ahead of a file that standard output also
    // writes is let go, and a failure leaves the extended error that the last byte's would.
    while (!pending.empty()) {
        const auto put = host_.write(standard_output, pending);
        if (!put || *put == 0) return;
        pending = pending.subspan(*put);
    }
}

}  // namespace korvelin::platform
