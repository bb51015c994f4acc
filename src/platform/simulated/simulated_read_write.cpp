// Reading, writing, moving the pointer and closing: the calls on a handle.
#include "platform/simulated/simulated_dos.h"

#include <algorithm>
#include <cstring>

namespace korvelin::platform {

using simulated::Drive;
using simulated::OpenFile;

// Returns how many bytes were taken, which can be fewer than given; a full disk is no error here.
// The caller must already have checked the handle, its access and the drive.
std::uint32_t SimulatedDos::store(OpenFile& file, Handle handle, std::span<const std::uint8_t> bytes) {
    if (!file.file) {
        // Console output is kept as text and also drawn on the display. Other devices accept every
        // byte and keep none.
        if (file.device == "CON") {
            console_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            for (const std::uint8_t byte : bytes) display_.teletype(byte);
        }
        return static_cast<std::uint32_t>(bytes.size());
    }
    Drive& drive = *drive_of(file.drive);
    std::string& data = file.file->bytes;
    // The disk holds what fits: the file may grow by the free bytes, a gap before the position included.
    const std::uint64_t end_allowed = data.size() + drive.bytes_free;
    // With 100 bytes in the file and 50 free, the end may reach 150, so 80 bytes written at 120
    // store only 30. The comparison comes first because the unsigned subtraction would wrap for a
    // position beyond the limit.
    std::uint64_t stored = file.position >= end_allowed ? 0 : std::min<std::uint64_t>(bytes.size(), end_allowed - file.position);
    // The limits set for faults work on the count that the disk has room for, not on the count
    // asked.
    stored = faults_.stored_by_limits(file.path, handle, static_cast<std::uint32_t>(stored));
    // When nothing fits, the position, the size and the written mark stay as they were, and no gap
    // is filled.
    if (stored > 0) {
        const std::size_t old_size = data.size();
        const std::size_t end = file.position + stored;
        if (end > old_size) {
            data.resize(end, '\0');
            // Only growth costs space, the zero-filled gap included; overwriting existing bytes is
            // free.
            drive.bytes_free -= end - old_size;
        }
        std::memcpy(data.data() + file.position, bytes.data(), stored);
        file.position = static_cast<std::uint32_t>(end);
        file.written = true;
        ++file.file->changes;
    }
    return static_cast<std::uint32_t>(stored);
}

void SimulatedDos::cut_at_position(OpenFile& file) {
    Drive& drive = *drive_of(file.drive);
    std::string& data = file.file->bytes;
    // The file is cut or grown to the position, as far as the disk allows. With 100 bytes and 50
    // free, position 40 leaves 40 bytes and 110 free, while position 200 gives 150 bytes and 0
    // free.
    const std::size_t size = std::min<std::uint64_t>(file.position, data.size() + drive.bytes_free);
    // This needs the old size, so it must come before the resize. Adding before subtracting keeps
    // the unsigned sum from dropping below zero.
    drive.bytes_free = drive.bytes_free + data.size() - size;
    data.resize(size, '\0');
    file.written = true;
    ++file.file->changes;
}

Result<std::uint16_t> SimulatedDos::read(Handle handle, std::span<std::uint8_t> buffer) {
    LoggedCall& entry = note(DosCall::read, {}, handle, static_cast<std::uint32_t>(buffer.size()));
    OpenFile* file = open_file(handle);
    // Faults are looked up before the handle is checked, so one can also strike a closed handle,
    // which has an empty path.
    if (const auto* fault = fault_for(DosCall::read, {file ? file->path : ""}, handle)) {
        return injected(entry, *fault);
    }
    if (!file) {
        return fail(entry, DosError::invalid_handle);
    }
    if (file->access == access::write) {
        return fail(entry, DosError::access_denied);
    }
    // One call moves at most 65535 bytes, which keeps the count within 16 bits; the log keeps the
    // size asked for.
    buffer = buffer.first(std::min<std::size_t>(buffer.size(), 0xFFFF));
    if (!file->file) {
        // The console gives what was typed ahead; the other devices have nothing attached.
        std::uint16_t count = 0;
        if (file->device == "CON") {
            // The console does not wait: with too few keys typed ahead the count is short, and
            // with none it is 0.
            while (count < buffer.size() && !type_ahead_.empty()) {
                buffer[count++] = type_ahead_.front();
                type_ahead_.pop_front();
            }
        }
        return answer(entry, count);
    }
    if (const auto failure = drive_failure(*drive_of(file->drive), Access::reading)) {
        return hardware(entry, *failure);
    }
    const std::string& data = file->file->bytes;
    // A position at or past the end leaves nothing to read, so the call succeeds with a count of
    // 0, the sign of the end of the file.
    const std::size_t available = file->position < data.size() ? data.size() - file->position : 0;
    const auto count = static_cast<std::uint16_t>(std::min(available, buffer.size()));
    if (count > 0) {
        std::memcpy(buffer.data(), data.data() + file->position, count);
        file->position += count;
    }
    return answer(entry, count);
}

Result<std::uint16_t> SimulatedDos::write(Handle handle, std::span<const std::uint8_t> bytes) {
    LoggedCall& entry = note(DosCall::write, {}, handle, static_cast<std::uint32_t>(bytes.size()));
    OpenFile* file = open_file(handle);
    if (const auto* fault = fault_for(DosCall::write, {file ? file->path : ""}, handle)) {
        return injected(entry, *fault);
    }
    if (!file) {
        return fail(entry, DosError::invalid_handle);
    }
    if (file->access == access::read) {
        return fail(entry, DosError::access_denied);
    }
    bytes = bytes.first(std::min<std::size_t>(bytes.size(), 0xFFFF));
    if (file->file) {
        if (const auto writable = check_writable(entry, *drive_of(file->drive)); !writable) {
            return std::unexpected(writable.error());
        }
        // Writing no bytes sets the file's size to the position instead of doing nothing. A device
        // skips this and simply stores nothing.
        if (bytes.empty()) {
            cut_at_position(*file);
            return answer(entry, std::uint16_t{0});
        }
    }
    const auto stored = static_cast<std::uint16_t>(store(*file, handle, bytes));
    // The copy follows the handle number, whatever is open on it, and holds only the bytes that
    // were really stored.
    if (handle == standard_output) {
        standard_output_.append(reinterpret_cast<const char*>(bytes.data()), stored);
    }
    return answer(entry, stored);
}

Result<std::uint32_t> SimulatedDos::move_pointer(Handle handle, Origin origin, std::int32_t distance) {
    LoggedCall& entry = note(DosCall::move_pointer, {}, handle, static_cast<std::uint32_t>(distance));
    OpenFile* file = open_file(handle);
    if (const auto* fault = fault_for(DosCall::move_pointer, {file ? file->path : ""}, handle)) {
        return injected(entry, *fault);
    }
    if (!file) {
        return fail(entry, DosError::invalid_handle);
    }
    if (!file->file) {
        return answer(entry, std::uint32_t{0});
    }
    // The sum is made in 64 bits and then cut to 32. From the end of a 100-byte file, -10 gives
    // 90; from the start, -1 gives 4294967295. Moving past the end does not change the size until
    // something is written.
    std::int64_t base = 0;
    switch (origin) {
        case Origin::start: base = 0; break;
        case Origin::current: base = file->position; break;
        case Origin::end: base = static_cast<std::int64_t>(file->file->bytes.size()); break;
    }
    // MS-DOS takes a position before the start without complaint, as a 32-bit number; reading
    // there finds nothing and writing there stores nothing.
    file->position = static_cast<std::uint32_t>(base + distance);
    return answer(entry, file->position);
}

Status SimulatedDos::close(Handle handle) {
    LoggedCall& entry = note(DosCall::close, {}, handle);
    OpenFile* file = open_file(handle);
    if (const auto* fault = fault_for(DosCall::close, {file ? file->path : ""}, handle)) {
        return injected(entry, *fault);
    }
    if (!file) {
        return fail(entry, DosError::invalid_handle);
    }
    // Closing a written file updates its directory entry on the disk.
    if (file->file && file->written) {
        // A refusal returns before the handle is released, so the file stays open and the caller
        // can close it again. Files that were not written skip the check.
        if (const auto writable = check_writable(entry, *drive_of(file->drive)); !writable) {
            return writable;
        }
    }
    handles_[handle].reset();
    return {};
}

}  // namespace korvelin::platform
