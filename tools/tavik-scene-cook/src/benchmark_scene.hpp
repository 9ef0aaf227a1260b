#pragma once
// The benchmark scale of the default scene (default_scene.hpp).
#include <expected>

#include "scene_parts.hpp"
#include "tavik_scene_cook/default_scene.hpp"

namespace tavik_scene_cook {

// Makes the scene's objects on `options.threads` threads and fills `report`'s counts.
std::expected<CookedScene, CookError> cook_benchmark_scene(parts::ObjectSink& sink, const CookOptions& options,
                                                           CookReport& report);

}  // namespace tavik_scene_cook
