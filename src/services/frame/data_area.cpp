#include "services/frame/data_area.h"

#include <array>
#include <cstring>

#include "platform/large_buffers.h"
#include "services/frame/heap.h"
#include "services/frame/run_error.h"

namespace korvelin::frame {

namespace {

using detail::put_word;
using detail::word_at;

KORVELIN_LARGE_BUFFER alignas(16) std::array<std::uint8_t, full_data_area_bytes> area{};

DataAreaLayout layout{};
std::uint16_t heap_low = 0;
std::uint16_t heap_high = 0;
std::uint16_t string_top = 0;
std::uint16_t records_low = 0;

// A record block is its payload between two size marks: the payload's size, always even, with
// bit 0 set while the block is free. Blocks lie from the heap's end downwards without gaps.
constexpr std::uint16_t free_bit = 1;
constexpr std::uint32_t mark_bytes = 2;

constexpr std::uint32_t even(std::uint32_t n) { return (n + 1) & ~std::uint32_t{1}; }

[[noreturn]] void corrupt() { raise_run_error(Failure::string_space_corrupt); }

// The block whose high mark ends at `high`: its low end, its payload size and whether it is free.
struct Block {
    std::uint32_t low;
    std::uint32_t high;
    std::uint32_t payload;
    bool free;
};

Block block_ending_at(std::uint32_t high) {
    const std::uint16_t mark = word_at(high - mark_bytes);
    const std::uint32_t payload = mark & ~free_bit;
    if (high < records_low + payload + 2 * mark_bytes) corrupt();
    const std::uint32_t low = high - payload - 2 * mark_bytes;
    if (word_at(low) != mark) corrupt();
    return {low, high, payload, (mark & free_bit) != 0};
}

enum class BlockState : std::uint8_t { in_use,
                                       free };

void write_block(std::uint32_t low, std::uint32_t payload, BlockState state) {
    const auto mark = static_cast<std::uint16_t>(payload | (state == BlockState::free ? free_bit : 0));
    put_word(low, mark);
    put_word(low + mark_bytes + payload, mark);
}

// A free block of at least `payload` bytes among the records, taken from the top, or 0.
std::uint32_t reuse_free_block(std::uint32_t payload) {
    for (std::uint32_t high = heap_high; high > records_low;) {
        const Block block = block_ending_at(high);
        if (block.free && block.payload >= payload) {
            const std::uint32_t rest = block.payload - payload;
            if (rest >= 2 * mark_bytes) {
                // The record takes the top of the block; the rest below stays free, or goes
                // back to the free middle of the heap when it is the lowest block.
                if (block.low == records_low) {
                    records_low = static_cast<std::uint16_t>(block.low + rest);
                } else {
                    write_block(block.low, rest - 2 * mark_bytes, BlockState::free);
                }
                write_block(block.high - payload - 2 * mark_bytes, payload, BlockState::in_use);
                return block.high - payload - mark_bytes;
            }
            write_block(block.low, block.payload, BlockState::in_use);
            return block.low + mark_bytes;
        }
        high = block.low;
    }
    return 0;
}

}  // namespace

std::uint8_t* data_at(std::uint16_t offset) { return area.data() + offset; }

void lay_out_data_area(const DataAreaLayout& wanted) noexcept {
    // The area starts zeroed with the process; only a later run in the same process finds the
    // bytes of the one before. Not touching it the first time spares a run sixteen fresh pages.
    static bool handed_out = false;
    if (handed_out) area.fill(0);
    handed_out = true;
    detail::forget_every_text();
    layout = wanted;
    heap_low = heap_high = string_top = records_low = 0;
}

void set_up_heap() noexcept {
    heap_low = static_cast<std::uint16_t>(stack_top);
    heap_high = static_cast<std::uint16_t>(layout.heap_in_bounds() ? layout.last_even_address : stack_top);
    string_top = heap_low;
    records_low = heap_high;
}

const DataAreaLayout& data_area_layout() noexcept { return layout; }
std::uint16_t heap_start() noexcept { return heap_low; }
std::uint16_t heap_end() noexcept { return heap_high; }
std::uint16_t string_space_top() noexcept { return string_top; }
std::uint16_t records_bottom() noexcept { return records_low; }

namespace detail {
void set_records_bottom(std::uint16_t offset) noexcept { records_low = offset; }
void set_string_space_top(std::uint16_t offset) noexcept { string_top = offset; }
}  // namespace detail

std::uint16_t allocate_record(std::uint16_t size) {
    const std::uint16_t offset = allocate_record_if_room(size);
    if (offset == 0) raise_run_error(Failure::out_of_memory);
    return offset;
}

std::uint16_t allocate_record_if_room(std::uint16_t size) {
    const std::uint32_t payload = even(size);
    std::uint32_t offset = reuse_free_block(payload);
    if (offset == 0) {
        const std::uint32_t block = payload + 2 * mark_bytes;
        // The string space gives up its holes before the heap counts as full.
        if (free_between() < block) compact_string_space();
        if (free_between() < block) return 0;
        records_low = static_cast<std::uint16_t>(records_low - block);
        write_block(records_low, payload, BlockState::in_use);
        offset = records_low + mark_bytes;
    }
    std::memset(data_at(static_cast<std::uint16_t>(offset)), 0, payload);
    return static_cast<std::uint16_t>(offset);
}

void release_record(std::uint16_t offset) {
    if (offset < records_low + mark_bytes || offset > heap_high - mark_bytes) corrupt();
    const std::uint32_t low = offset - mark_bytes;
    const std::uint16_t mark = word_at(low);
    if ((mark & free_bit) != 0) corrupt();
    if (low + mark + 2 * mark_bytes > heap_high || word_at(low + mark_bytes + mark) != mark) corrupt();
    Block freed{low, low + mark + 2 * mark_bytes, mark, true};
    // Free neighbours join it, so that the records' free space never splinters.
    if (freed.high < heap_high) {
        const std::uint16_t above = word_at(freed.high);
        if ((above & free_bit) != 0) freed.high += (above & ~free_bit) + 2 * mark_bytes;
    }
    if (freed.low > records_low) {
        const Block below = block_ending_at(freed.low);
        if (below.free) freed.low = below.low;
    }
    if (freed.low == records_low) {
        // The lowest block goes back to the free middle of the heap.
        records_low = static_cast<std::uint16_t>(freed.high);
        return;
    }
    write_block(freed.low, freed.high - freed.low - 2 * mark_bytes, BlockState::free);
}

}  // namespace korvelin::frame
