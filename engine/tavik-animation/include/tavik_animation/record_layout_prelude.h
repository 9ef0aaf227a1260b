// The common subset of GLSL and C++ the record layouts are written in: `uint`
// is a 32-bit unsigned integer on both sides and a layout constant is a
// compile-time value on both.
#ifndef TAVIK_ANIMATION_RECORD_LAYOUT_PRELUDE_H
#define TAVIK_ANIMATION_RECORD_LAYOUT_PRELUDE_H

#ifdef __cplusplus
#include <cstdint>
namespace tavik_animation::layout {
using uint = std::uint32_t;
}  // namespace tavik_animation::layout
#define TAVIK_ANIMATION_LAYOUT_BEGIN namespace tavik_animation::layout {
#define TAVIK_ANIMATION_LAYOUT_END }
#define TAVIK_ANIMATION_CONST inline constexpr uint
#else
#define TAVIK_ANIMATION_LAYOUT_BEGIN
#define TAVIK_ANIMATION_LAYOUT_END
#define TAVIK_ANIMATION_CONST const uint
#endif

#endif
