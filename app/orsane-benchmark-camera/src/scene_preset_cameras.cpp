// The scene system's preset cameras as the sequencing reads them.
#include <limits>

#include "orsane_benchmark_camera/benchmark_sequencing.hpp"
#include "tavik_asset_streamer/asset_store.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_model_streamer/camera.hpp"
#include "tavik_scene_runtime/scene_system.hpp"

namespace orsane_benchmark_camera {

namespace {

using tavik_model_streamer::camera::StreamedCameraAnimation;

// Every failure here ends in "no animation" rather than an error, so the camera that asked for it
// remains usable as a still one.
std::optional<tavik_camera::CameraAnimation> resolve_animation(
    const std::optional<tavik_asset_streamer::AssetHandle<StreamedCameraAnimation>>& handle,
    tavik_asset_streamer::AssetDatabase& assets) {
  // Two levels can be empty: the optional itself and the handle inside it.
  if (!handle || !*handle) return std::nullopt;
  auto& store = tavik_asset_streamer::TypedAssetStore<StreamedCameraAnimation>::get(assets);
  const auto streamed = store.try_get(handle->key());
  if (!streamed) return std::nullopt;
  auto animation = tavik_camera::CameraAnimation::from_streamed(**streamed);
  if (!animation) {
    TAVIK_WARN(kSequencingLogTarget, "Camera animation cannot be played -> {}", animation.error());
    return std::nullopt;
  }
  return std::move(*animation);
}

}  // namespace

std::uint64_t ScenePresetCameras::camera_count() const { return scene_.camera_count(); }

std::optional<PresetCamera> ScenePresetCameras::camera(std::uint64_t index) const {
  // Checked before the narrowing cast, which would otherwise turn 4294967296 into 0 and return the
  // first camera.
  if (index > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  const auto preset = scene_.camera(static_cast<std::uint32_t>(index));
  if (!preset) return std::nullopt;
  PresetCamera camera;
  camera.name = preset->name;
  camera.position = {preset->translation[0], preset->translation[1], preset->translation[2]};
  // Stored x, y, z, w.
  camera.rotation = glm::quat(preset->rotation[3], preset->rotation[0], preset->rotation[1], preset->rotation[2]);
  camera.vertical_fov_radians = preset->field_of_view;
  camera.aspect_ratio = preset->aspect_ratio;
  // A missing or unplayable animation leaves this field empty, and the camera is still returned.
  camera.animation = resolve_animation(preset->animation, assets_);
  return camera;
}

bool ScenePresetCameras::picker_ui(std::uint64_t& selected) const {
  // Clamped instead of cut, because a plain cast would wrap a selection of 4294967296 to 0 and
  // pass the picker the first camera.
  std::uint32_t picked = selected > std::numeric_limits<std::uint32_t>::max()
                             ? std::numeric_limits<std::uint32_t>::max()
                             : static_cast<std::uint32_t>(selected);
  // The picker works on the local copy, so the caller's selection keeps its full 64-bit value
  // unless the picker reports a change.
  if (!scene_.preset_cameras_ui(picked)) return false;
  selected = picked;
  return true;
}

}  // namespace orsane_benchmark_camera
