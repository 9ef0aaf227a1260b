#pragma once
// The constant record of the level-of-detail selection pass "lod-designation"
// and the view's solid angle it carries. Pure; any thread (the settings are
// read under their own locks).

#include <array>
#include <cstdint>

#include "tavik_scene_runtime/settings.hpp"
#include "tavik_scene_runtime/world.hpp"

namespace tavik_scene_runtime::world {

// The level-of-detail designator's settings (declared once, with the scene
// runtime's settings), copied into the constant record.
inline constexpr const auto& kLodScreenSizeSelection = lod_designator::kLodFlag;
inline constexpr const auto& kLodScreenSizeFactor = lod_designator::kLodFactor;
inline constexpr const auto& kLodBias = lod_designator::kLodBias;

// 28 bytes in this order.
struct LodConstants {
  std::array<float, 3> camera_position{};
  float solid_angle = 0;
  std::uint32_t screen_size_selection = 0;  // setting bd73a6f8fedaad92 as 1 or 0
  float screen_size_factor = 0;             // setting d1023b6280ec18b0
  std::uint32_t bias = 0;                   // setting 80f63f850460be65
};
static_assert(sizeof(LodConstants) == 28);

// 4 asin(sin h sin v) for half opening angles h and v; 0.5 rad each without angles.
float view_solid_angle(const WorldUpdateParams::LodView& view);
LodConstants lod_constants(const WorldUpdateParams::LodView& view);

}  // namespace tavik_scene_runtime::world
