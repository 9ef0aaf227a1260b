#include "tavik_gpu_shared/resolutions.hpp"

#include "tavik_foundation/panic.hpp"

namespace tavik_gpu_shared::resolutions {

Resolution texture_resolution(const tavik_render_backend_api::TextureCreateDesc& desc) {
  using tavik_render_backend_api::TextureType;
  TAVIK_ASSERT(desc.texture_type == TextureType::Type2d);
  return {desc.width, desc.height};
}

}  // namespace tavik_gpu_shared::resolutions
