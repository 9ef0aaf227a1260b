#pragma once
// The benchmark scale of the default scene (default_scene.hpp).
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "camera_clearance.hpp"
#include "procedural.hpp"
#include "scene_parts.hpp"
#include "tavik_scene_cook/default_scene.hpp"

namespace tavik_scene_cook {

// The main sequence's camera: its keys as framed, that path with its glide
// kept clear of the crowns (the path the cook writes), and the crowns, which
// leave a ride along the framed glide.
struct MainSequenceCourse {
  parts::CameraSequence framed;
  parts::CameraSequence cleared;
  clearance::SceneCrowns crowns;
};
MainSequenceCourse benchmark_main_sequence();

// Makes the scene's objects on `options.threads` threads and fills `report`'s counts.
std::expected<CookedScene, CookError> cook_benchmark_scene(parts::ObjectSink& sink, const CookOptions& options,
                                                           CookReport& report);

// The images of a texture family ("grass", "rock", "bark-oak", ...) at `size`
// texels square, as the benchmark scale makes its textures "bench-<family>-color",
// "-normal" and "-mask" from them; none for a name it does not use.
std::optional<procedural::PatternImages> family_images(std::string_view family, std::uint32_t size);

// The texels of the look "orsane-nov-28-color-grade" as a cube of `size`³,
// red fastest: a grade of display values from 0 to 1.
std::vector<std::array<float, 4>> graded_cube(std::uint32_t size);

}  // namespace tavik_scene_cook
