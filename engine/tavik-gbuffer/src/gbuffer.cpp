/*
 * Creates the G-buffer's textures in a render graph, offers a variant that clears them, and fills
 * the constant block a G-buffer pass reads. Creation first checks the device's support for the
 * texture coordinate format, and the clearing path goes through that same creation, so both stop
 * on a device that lacks it. The shading normal is the one persistent target: the graph pairs this
 * frame's texture with the previous frame's, which may be absent.
 */
#include "tavik_gbuffer/gbuffer.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <tavik_feature_toggles/registry.hpp>
#include <tavik_foundation/panic.hpp>

#include <cstring>

namespace tavik_gbuffer {

namespace {

using backend::TextureFormat;

const TextureFormat kTexCoordsFormat = TextureFormat::must_query_support(backend::MustQuerySupportFormat::R32g32Sfloat);

// Sampling and rendering are required on both paths, storage only when a kernel writes the
// targets, so a device without storage support still passes with storage false. A missing feature
// panics instead of returning an error.
void require_tex_coords_format(const backend::Device& device, bool storage) {
  using backend::TextureFormatSupport;
  const TextureFormatSupport support = device.must_query_format_support(backend::MustQuerySupportFormat::R32g32Sfloat);
  if (!backend::contains_all(support, TextureFormatSupport::SAMPLING | TextureFormatSupport::RENDER_TARGET)) {
    tavik_panic("R32g32Sfloat does not support FormatFeatureFlags(SAMPLING | RENDER_TARGET)");
  }
  if (storage && !backend::contains_all(support, TextureFormatSupport::STORAGE)) {
    tavik_panic("R32g32Sfloat does not support FormatFeatureFlags(SAMPLING | RENDER_TARGET | STORAGE)");
  }
}

bool scene_flag() {
  return tavik_feature_toggles::global_feature_toggle_registry().with_toggle(
      kGBufferFlagToggleId, [](const tavik_feature_toggles::DynFeatureToggle* toggle) {
        if (toggle == nullptr) return false;
        const auto value = toggle->current_json();
        // The type test has to come first, because get<bool> throws on other JSON types; a number
        // such as 1 therefore reads as off.
        return value.is_boolean() && value.get<bool>();
      });
}

}  // namespace

GBuffers create_textures(rg::RenderGraphPersistentHandle persistent_handle, const backend::Device& device,
                         rg::RenderGraph& graph, std::uint32_t width, std::uint32_t height, bool storage) {
  // Checked before the graph is touched, so a failure leaves no texture behind.
  require_tex_coords_format(device, storage);
  const rg::TextureDimension extent = rg::TextureDimension::d2(width, height);
  // The kernel writes what the draws render to.
  const auto target = [storage, &extent](TextureFormat format) {
    rg::TextureDesc desc = rg::TextureDesc::simple(extent, format);
    // Added to the usage simple() chose, which keeps the target's other uses.
    if (storage) desc.usage = desc.usage | backend::TextureUsage::STORAGE;
    return desc;
  };
  rg::RenderGraphTexture tex_coords = graph.create_texture("Vbuffer tex coords", target(kTexCoordsFormat));
  auto [shading_normal, previous] =
      graph.persistent_texture_with_history(persistent_handle, kShadingNormalName, target(TextureFormat::R16g16Sfloat));
  rg::RenderGraphTexture geometric_normal =
      graph.create_texture("Geometric Normal Buffer", target(TextureFormat::R16g16Sfloat));
  rg::RenderGraphTexture velocity =
      graph.create_texture("View space velocity buffer and mip level", target(TextureFormat::R16g16b16a16Sfloat));
  rg::RenderGraphTexture stencil = graph.create_texture("Gbuffer Stencil", target(TextureFormat::R8Uint));
  return GBuffers{std::move(tex_coords), std::move(shading_normal), std::move(geometric_normal),
                  std::move(velocity),   std::move(stencil),        std::move(previous)};
}

GBuffers clear_empty(rg::RenderGraphPersistentHandle persistent_handle, const backend::Device& device,
                     rg::RenderGraph& graph, const rg::RenderGraphTexture& visibility_buffer) {
  GBuffers set =
      create_textures(persistent_handle, device, graph, visibility_buffer.desc.width, visibility_buffer.desc.height);
  // The previous shading normal is left out, since clearing it would wipe the history.
  for (const rg::RenderGraphTexture* texture : {&set.vbuffer_tex_coords, &set.shading_normal, &set.geometric_normal,
                                                &set.velocity_and_mip_level, &set.gbuffer_stencil}) {
    rg::PassBuilder(graph, "Clear empty meshlet G-buffer").clear_texture(*texture);
  }
  return set;
}

GBufferConstants gbuffer_constants(const GBufferFrameInputs& inputs, std::uint32_t width, std::uint32_t height) {
  GBufferConstants constants{};
  constants.camera = inputs.camera_constants;
  // Read anew on each call, so a changed toggle takes effect with the next constant block.
  constants.flag = scene_flag() ? 1 : 0;
  constants.frame_seed = inputs.frame_seed;
  constants.width = width;
  constants.height = height;
  return constants;
}

}  // namespace tavik_gbuffer
