// The substitution's pass without the statement hook, which the program never calls: the benchmark
// includes this header on purpose, to measure what the hook costs against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "converter/substitution.h"

namespace korvelin::converter::internal {

// What the rules make of the positions from `from` up to `to` of a line while no key event is
// pending: the same bytes as substitute_letters, with no hook between the positions. Positions
// of the line before `from` may be worked on again, which leaves them as they are.
void substitute_stretch(std::span<std::uint8_t> line, std::size_t from, std::size_t to);

// The passes over a stretch that the processor may offer, fastest first; the program takes the
// fastest one that it has. Each gives the same bytes.
enum class Pass : std::uint8_t { permutes,
                                 shuffles,
                                 table };
[[nodiscard]] bool pass_available(Pass pass) noexcept;
// substitute_stretch by that pass, which must be available.
void substitute_stretch_by(Pass pass, std::span<std::uint8_t> line, std::size_t from, std::size_t to);

}  // namespace korvelin::converter::internal
