#include "platform/host/gathering_dos.h"

#include "platform/host/terminal/gathered_output.h"
#include "platform/text_codes.h"

namespace korvelin::platform {

Result<std::uint16_t> GatheringDos::write(Handle handle, std::span<const std::uint8_t> bytes) {
    if (bytes.size() == 1 && handle == standard_output && host_.standard_output_is_plain()) {
        if (!host::gather_output_byte(bytes[0])) {
            hand_over();
            (void)host::gather_output_byte(bytes[0]);
        }
        // A screen operation that ends its line ends with this byte: its text goes out now, so
        // that a pause, a stop or a kill before the next call finds every whole line written.
        if (bytes[0] == text::line_feed) hand_over();
        return 1;
    }
    return settled().write(handle, bytes);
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
