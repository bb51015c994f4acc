// What the statement hook costs the substitution per byte, with no key event pending.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "converter/substitution_internal.h"
#include "services/frame/statement_hook.h"

namespace {

// A line of ordinary text, the length of the reader's longest pieces and more.
std::vector<std::uint8_t> sample_line(std::size_t length) {
    static constexpr char text[] = "The quick brown fox jumps over the lazy dog; Sphinx of black quartz, judge my vow! ";
    std::vector<std::uint8_t> line(length);
    for (std::size_t i = 0; i < length; ++i) line[i] = static_cast<std::uint8_t>(text[i % (sizeof text - 1)]);
    return line;
}

// The converter's substitution, hooks included.
void substitution_with_hooks(benchmark::State& state) {
    auto line = sample_line(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        korvelin::converter::substitute_letters(line);
        benchmark::DoNotOptimize(line.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The same pass over the line with no hook at all: the floor that the hooks add to.
void substitution_without_hooks(benchmark::State& state) {
    auto line = sample_line(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        korvelin::converter::internal::substitute_stretch(line, 0, line.size());
        benchmark::DoNotOptimize(line.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The hook alone, as often as the converter's statements run per byte (21), kept from being
// merged into one test by a compiler barrier between the calls.
void hooks_alone(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        for (std::size_t i = 0; i < bytes * 21; ++i) {
            korvelin::frame::statement_hook();
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(substitution_with_hooks)->Arg(80)->Arg(4096);
BENCHMARK(substitution_without_hooks)->Arg(80)->Arg(4096);
BENCHMARK(hooks_alone)->Arg(4096);

BENCHMARK_MAIN();
