#pragma once
// What loaders that create GPU resources take from their streaming context:
// the device's resource interface, the wait on the frame's byte budget before
// each creation, and whether block-compressed texture formats may be used.
// Shared read-only by every copy of a context; loaders call it from the IO
// threads (device creation and the budget are thread-safe).
#include <cstdint>
#include <functional>
#include <memory>

#include "tavik_render_backend_api/device.hpp"

namespace tavik_asset_streamer {

struct GpuLoading {
  std::shared_ptr<tavik_render_backend_api::DeviceResources> device;
  // Waits until the frame's budget admits `bytes`; empty means no budget.
  std::function<void(std::uint64_t bytes)> acquire_budget;
  bool compressed_textures = true;

  void acquire(std::uint64_t bytes) const {
    if (acquire_budget) acquire_budget(bytes);
  }
};

}  // namespace tavik_asset_streamer
