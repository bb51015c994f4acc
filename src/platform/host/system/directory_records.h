// The records that the kernel writes when a directory is read, walked in place: each name, its
// length, and its first eight bytes as one word, with no call per name.
#pragma once

#include <dirent.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace korvelin::platform::host {

// A name in a directory, and its first eight bytes as one word, the first in the lowest byte,
// zeros after a shorter name; the kind of entry where the file system tells it (DT_REG, DT_DIR
// and so on), else DT_UNKNOWN.
struct DirectoryName {
    std::string_view name;
    std::uint64_t first_bytes = 0;
    unsigned char type = DT_UNKNOWN;
};

// One batch of records in a buffer that has at least eight readable bytes after the last record,
// since a short name's first word runs past its record.
class DirectoryRecords {
public:
    static constexpr std::size_t readable_after = sizeof(std::uint64_t);

    DirectoryRecords(const char* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
    // The bytes of the records.
    [[nodiscard]] std::size_t size() const { return size_; }

    // Each name but "." and "..", in the order of the records.
    template <class Each>
    void for_each_name(Each&& each) const {
        for (std::size_t at = 0; at < size_;) {
            const char* const record = bytes_ + at;
            std::uint16_t record_size = 0;
            std::memcpy(&record_size, record + offsetof(dirent64, d_reclen), sizeof record_size);
            at += record_size;
            const char* const name = record + name_offset;
            const std::size_t size = name_size(record, record_size);
            const std::uint64_t first = first_word(name, size);
            // "." and "..": a dot, then a dot or the end, then the end.
            if ((first & 0xFF) == '.' && (size == 1 || (size == 2 && name[1] == '.'))) continue;
            each(DirectoryName{{name, size}, first, static_cast<unsigned char>(record[offsetof(dirent64, d_type)])});
        }
    }

private:
    static constexpr std::size_t name_offset = offsetof(dirent64, d_name);

    // The kernel rounds a record up to a multiple of eight bytes after the name's zero byte, so
    // that zero lies among the record's last eight bytes and is the first zero among them that is
    // not a byte of the fields before the name (only the shortest record, of twenty-four bytes,
    // begins its last eight with three of those).
    static std::size_t name_size(const char* record, std::size_t record_size) {
        if constexpr (std::endian::native != std::endian::little) {
            return ::strnlen(record + name_offset, record_size - name_offset);
        } else {
            constexpr std::uint64_t ones = 0x0101010101010101ull;
            const std::size_t last_eight = record_size - sizeof(std::uint64_t);
            std::uint64_t word = 0;
            std::memcpy(&word, record + last_eight, sizeof word);
            if (last_eight < name_offset) word |= (std::uint64_t{1} << (8 * (name_offset - last_eight))) - 1;
            // The lowest byte that is zero sets the lowest bit here; bits above it may be set wrongly.
            const std::uint64_t zeros = (word - ones) & ~word & (ones * 0x80);
            if (zeros == 0) return ::strnlen(record + name_offset, record_size - name_offset);
            return last_eight + static_cast<std::size_t>(std::countr_zero(zeros)) / 8 - name_offset;
        }
    }

    static std::uint64_t first_word(const char* name, std::size_t size) {
        std::uint64_t word = 0;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&word, name, sizeof word);
            if (size < sizeof word) word &= (std::uint64_t{1} << (8 * size)) - 1;
        } else {
            for (std::size_t at = 0; at < size && at < sizeof word; ++at) {
                word |= std::uint64_t{static_cast<std::uint8_t>(name[at])} << (8 * at);
            }
        }
        return word;
    }

    const char* bytes_;
    std::size_t size_;
};

}  // namespace korvelin::platform::host
