/*
 * Records one compute dispatch that blends the current colour with last frame's result. The
 * resolved target and the low and high bounds of its range are persistent images, each paired with
 * what last frame wrote, if there is any. Dropping a history changes what this frame reads but not
 * what it writes, so the frame after a reset can have history again.
 */
#include "tavik_render_pass_taa/taa.hpp"

#include "tavik_foundation/panic.hpp"
#include "tavik_render_graph/inspection.hpp"
#include "tavik_render_graph/pass_builders.hpp"

namespace tavik_render_pass_taa {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

TaaConstants taa_constants(std::uint32_t width, std::uint32_t height, float jitter_x, float jitter_y) {
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  // Both extents must be non-zero, or the inverses are infinite.
  return {jitter_x, jitter_y, w, h, 1.0f / w, 1.0f / h};
}

TaaSystem::TaaSystem(rg::RenderGraphPersistentStore& store) {
  // These handles are taken once and used by every `render` call, which is how a frame finds what
  // the last one wrote. A newly built system has new handles and so starts without history.
  const auto handles = store.allocate_persistent_handles(3);
  history_ = handles.at(0);
  range_low_ = handles.at(1);
  range_high_ = handles.at(2);
}

rg::RenderGraphTexture TaaSystem::render(const tavik_shader_database::ShaderPipelineSource& shaders,
                                         rg::RenderGraph& graph, const TaaInputs& inputs, float jitter_x,
                                         float jitter_y, bool reset, bool keep_range) const {
  const api::TextureCreateDesc& depth = inputs.depth.desc;
  TAVIK_ASSERT(depth.texture_type == api::TextureType::Type2d,
               "assertion failed: the depth must be a TextureType::Type2d texture");
  const rg::TextureDesc desc = rg::TextureDesc::create(rg::TextureDimension::d2(depth.width, depth.height),
                                                       api::TextureFormat::R16g16b16a16Sfloat,
                                                       api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED);
  auto [target, history] = graph.persistent_texture_with_history(history_, "TAA target", desc);
  auto [low, low_history] = graph.persistent_texture_with_history(range_low_, "TAA range low", desc);
  auto [high, high_history] = graph.persistent_texture_with_history(range_high_, "TAA range high", desc);
  if (reset) history.reset();
  if (reset || !keep_range) {
    low_history.reset();
    high_history.reset();
  }
  // Bindings are numbered in call order: depth 0, history 2, target 4, constants 9. A missing
  // history still takes its slot as an empty binding, so the later numbers stay the same on a
  // first frame.
  rg::PassBuilder(graph, "TAA")
      .push_constants({1})
      .read(inputs.depth)
      .read(inputs.color)
      .read_optional(history ? &*history : nullptr)
      .read(inputs.reprojection)
      .write(target)
      .read_optional(low_history ? &*low_history : nullptr)
      .read_optional(high_history ? &*high_history : nullptr)
      .write(low)
      .write(high)
      .constants(taa_constants(depth.width, depth.height, jitter_x, jitter_y))
      .dispatch(shaders.get_pipeline("taa"), rg::groups_of_8(depth.width), rg::groups_of_8(depth.height), 1);
  // A structured binding is not moved implicitly on return; without `std::move` it would be
  // copied.
  return std::move(target);
}

}  // namespace tavik_render_pass_taa
