#pragma once
// Binding sets that the path tracers take from other systems, each with the
// kind that selects the kernels and the slot count the kernels expect.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "tavik_material_api/material_model.hpp"
#include "tavik_render_graph/binding_step.hpp"
#include "tavik_render_graph/pass_builders.hpp"

namespace tavik_path_tracer {

// The world's geometry: classic meshes (8 slots) or meshlet clusters (7).
struct WorldGeometryBindings {
  static constexpr std::uint64_t kClassic = 0;
  static constexpr std::uint64_t kCluster = 1;
  static constexpr std::array<std::size_t, 2> kSlots = {8, 7};  // by kind
  std::uint64_t tag = kClassic;
  tavik_render_graph::BindingStep bind_to_pass;
};

// The light sampler's bindings: tag 0 the cumulative-distribution hierarchy
// (6 slots), any other tag the light BVH (5 slots); the other group is bound
// as empty slots.
struct LightSamplingBindings {
  static constexpr std::size_t kCdfSlots = 6;
  static constexpr std::size_t kBvhSlots = 5;
  std::uint64_t tag = 0;
  tavik_render_graph::BindingStep bind_to_pass;
  bool light_bvh() const { return tag != 0; }
};

// The world's virtual textures, which the kernels that shade hits sample
// base-colour maps from and write feedback for, bound last: the sizes block,
// three buffers and the cache textures. Absent: kVirtualTextureEmptySlots
// empty slots (one per word of the sizes block), and no map is virtual.
inline constexpr std::size_t kVirtualTextureEmptySlots = 34;
inline tavik_render_graph::PassBuilder bind_virtual_textures(tavik_render_graph::PassBuilder pass,
                                                             const tavik_render_graph::BindingStep& virtual_textures) {
  if (!virtual_textures) return std::move(pass).bind_empty_n(kVirtualTextureEmptySlots);
  return virtual_textures(std::move(pass));
}

// The model of the scene's material records as the kernels take it in a
// push-constant word: the engine's model value, or kNoMaterialModel, with
// which no record is read and every surface is black.
inline constexpr std::uint32_t kNoMaterialModel = 0xFFFFFFFFu;
inline std::uint32_t material_model_word(std::optional<tavik_material_api::MaterialModel> model) {
  return model ? static_cast<std::uint32_t>(*model) : kNoMaterialModel;
}

}  // namespace tavik_path_tracer
