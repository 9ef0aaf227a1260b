#pragma once
// Small CPU helpers for vertex data that the cloth's pass set-up uses when it
// prepares its staging normals and tangents: `sanitize_tangents` makes every
// tangent a unit vector, `pack_unit_vector_octahedral` packs a unit vector and
// a flag byte into one 32-bit word. Pure functions over caller-owned data,
// callable from any thread.

#include <array>
#include <cstdint>
#include <span>

namespace tavik_mesh::geometry_utils {

// x, y, z; arrays of them are tightly packed (12 bytes per element).
using Vec3 = std::array<float, 3>;

// Normalises every tangent in place. A zero, infinite or NaN tangent is
// replaced by a unit vector perpendicular to its normal (a branch-free basis,
// so four elements can be handled per step). Arrays of different lengths stop
// the program with both lengths.
void sanitize_tangents(std::span<const Vec3> normals, std::span<Vec3> tangents);

// Bits 16-31: the octahedral y coordinate as an unsigned 16-bit value; bits
// 1-15: the top 15 bits of the 16-bit x coordinate; the flag byte is OR-ed
// into the low byte, so bit 0 carries a one-bit flag.
std::uint32_t pack_unit_vector_octahedral(const Vec3& vector, std::uint8_t flag);

}  // namespace tavik_mesh::geometry_utils
