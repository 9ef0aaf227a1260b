/*
 * Reads the size of a 2D texture and divides one resolution by another per axis. A texture of
 * another type fails the assertion, while a zero divisor is reported as an error string.
 */
#include "tavik_gpu_shared/resolutions.hpp"

#include <fmt/format.h>

#include "tavik_foundation/panic.hpp"

namespace tavik_gpu_shared::resolutions {

Resolution texture_resolution(const tavik_render_backend_api::TextureCreateDesc& desc) {
  using tavik_render_backend_api::TextureType;
  TAVIK_ASSERT(desc.texture_type == TextureType::Type2d);
  return {desc.width, desc.height};
}

std::expected<Ratio, std::string> resolution_ratio(Resolution left, Resolution right) {
  if (right[0] == 0 || right[1] == 0) {
    return std::unexpected(
        fmt::format("Divide by zero when getting ratio between resolutions, right resolution: width:{} height:{}",
                    right[0], right[1]));
  }
  // 1920x1080 over 960x540 gives {2, 2}; a zero side on the left gives 0.
  return Ratio{static_cast<float>(left[0]) / static_cast<float>(right[0]),
               static_cast<float>(left[1]) / static_cast<float>(right[1])};
}

}  // namespace tavik_gpu_shared::resolutions
