#pragma once
// What loaders that make GPU resources reach through their streaming context:
// the device's resource interface, the per-frame byte budget taken before each
// resource is made, and the creator's flags. The streaming system fills one
// record per context; a context made without one cannot load GPU assets.
//
// Thread safety: the record is immutable once shared; the device and the
// budget are safe from any IO thread.
#include <cstdint>
#include <functional>
#include <memory>

#include "tavik_render_backend_api/device.hpp"

namespace tavik_asset_streamer {

struct LoaderServices {
  std::shared_ptr<tavik_render_backend_api::DeviceResources> resources;
  // Takes `bytes` from the frame's budget; may block until the next frame.
  std::function<void(std::uint64_t bytes)> acquire_budget;
  // Keep CPU copies of mesh vertex and index arrays.
  bool keep_cpu_mesh_data = false;
  // Meshes are drawn through the cluster path.
  bool meshlet_rendering = false;
  bool compressed_textures = false;
};

}  // namespace tavik_asset_streamer
