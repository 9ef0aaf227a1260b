/*
 * Describes and creates the three meshlet targets and records the indirect mesh-shader pass that
 * draws a drawable list into them. create_cleared_targets makes the textures and records their
 * clears; draw_clusters then loads their contents instead of clearing, so it has to come after the
 * clears and can be repeated to add more clusters to the same image. The draw's group counts are
 * read from the argument buffer when the pass executes, not known while recording.
 */
#include "tavik_virtualized_geometry/cluster_draw.hpp"

#include <cstring>

#include "constant_bytes.hpp"
#include "tavik_virtualized_geometry/toggles.hpp"

namespace tavik_virtualized_geometry {
namespace {

namespace api = tavik_render_backend_api;
using detail::put;

// SAMPLED is added to the attachment usage so that later passes can read the target as a texture.
rg::TextureDesc target_desc(RenderExtent extent, api::TextureFormat format, api::TextureUsage attachment,
                            api::ClearValue clear) {
  rg::TextureDesc desc = rg::TextureDesc::create(rg::TextureDimension::d2(extent.width, extent.height), format,
                                                 api::TextureUsage::SAMPLED | attachment);
  desc.clear_value = clear;
  return desc;
}

}  // namespace

// An unsigned integer format returns the four 16-bit words of a texel exactly as written, with no
// normalization or blending.
rg::TextureDesc meshlet_vbuffer_desc(RenderExtent extent) {
  return target_desc(extent, api::TextureFormat::R16g16b16a16Uint, api::TextureUsage::RENDER_TARGET,
                     api::ColorClearValue{});
}

rg::TextureDesc meshlet_normal_desc(RenderExtent extent) {
  return target_desc(extent, api::TextureFormat::R16g16b16a16Sfloat, api::TextureUsage::RENDER_TARGET,
                     api::ColorClearValue{});
}

// Depth clears to 0, not 1, which is the far value when nearer surfaces have the greater depth. A
// depth texture passed in place of this one has to follow the same convention.
rg::TextureDesc meshlet_depth_desc(RenderExtent extent) {
  return target_desc(extent, api::TextureFormat::D32Float, api::TextureUsage::DEPTH, api::DepthClearValue{0.0F, 0});
}

// Both name arrays are indexed in the order visibility buffer, normal, depth; swapping entries
// would label the wrong texture or pass.
MeshletTargets create_cleared_targets(rg::RenderGraph& graph, RenderExtent extent, const MeshletTargetNames& names) {
  MeshletTargets targets{graph.create_texture(names.targets[0], meshlet_vbuffer_desc(extent)),
                         graph.create_texture(names.targets[1], meshlet_normal_desc(extent)),
                         graph.create_texture(names.targets[2], meshlet_depth_desc(extent))};
  rg::PassBuilder(graph, names.clears[0]).clear_texture(targets.vbuffer);
  rg::PassBuilder(graph, names.clears[1]).clear_texture(targets.normal);
  rg::PassBuilder(graph, names.clears[2]).clear_texture(targets.depth);
  return targets;
}

// The matrix fills the first 64 bytes and seven 4-byte words follow, ending at 92. The extent is
// stored as floats here, while the second cull phase stores its depth extent as integers, so the
// two cannot share a reader.
std::array<std::byte, kDrawConstantsBytes> draw_constants(const std::array<float, 16>& view_projection,
                                                          RenderExtent extent, bool flag_a, bool flag_b,
                                                          std::uint32_t slice_shift, bool cut_outs,
                                                          std::uint32_t material_model) {
  std::array<std::byte, kDrawConstantsBytes> bytes{};
  put(bytes, 0, view_projection);
  put(bytes, 64, static_cast<float>(extent.width));
  put(bytes, 68, static_cast<float>(extent.height));
  put(bytes, 72, std::uint32_t{flag_a});
  put(bytes, 76, std::uint32_t{flag_b});
  put(bytes, 80, slice_shift);
  put(bytes, 84, std::uint32_t{cut_outs});
  put(bytes, 88, material_model);
  return bytes;
}

// The drawables and args must come from the same cull, since the arguments say how much of the
// list to draw.
void draw_clusters(const ClusterDrawInputs& inputs, const tavik_shader_database::ShaderPipelineSource& shaders,
                   rg::RenderGraph& graph, std::string pass_name, const MeshletTargets& targets,
                   const rg::RenderGraphBuffer& drawables, const rg::RenderGraphBuffer& args) {
  std::shared_ptr<api::Pipeline> pipeline = shaders.get_pipeline("meshlet-raster-cluster-draw");
  // Borrows from the inputs for the length of this call. Null stands for no cut-outs and decides
  // the constants, the two material buffers and the virtual-texture step together.
  const CutOutMaterials* cut_outs = inputs.cut_outs ? &*inputs.cut_outs : nullptr;
  const auto constants =
      draw_constants(inputs.view_projection, inputs.extent, kClusterDrawFlagA.get(), kClusterDrawFlagB.get(),
                     inputs.slice_shift, cut_outs != nullptr, cut_outs != nullptr ? cut_outs->model : 0);
  // Without cut-outs the material slots hold the mesh buffer, which no stage then reads.
  rg::PassBuilder pass =
      inputs.clusters
          ->bind_to_pass(rg::PassBuilder(graph, std::move(pass_name)).constant_bytes(constants).read_buffer(drawables))
          .read_buffer(*inputs.mesh_buffer)
          .read_buffer(*inputs.node_transforms)
          .read_buffer(cut_outs != nullptr ? *cut_outs->materials : *inputs.mesh_buffer)
          .read_buffer(cut_outs != nullptr ? *cut_outs->node_mesh_parts : *inputs.mesh_buffer);
  // An empty step takes the place of the virtual textures when there are no cut-outs, yet the same
  // number of binding words is asked for, so the binding layout does not depend on the case.
  pass = rg::bind_words_exactly(std::move(pass), cut_outs != nullptr ? cut_outs->virtual_textures : rg::BindingStep{},
                                kVirtualTextureBindingWords, "virtual textures");
  // The arguments reach the pass through this entry and are read from the start of the buffer,
  // which is where the cull's argument buffer begins.
  rg::IndirectDrawEntry draw;
  draw.pipeline = std::move(pipeline);
  draw.argument_buffer = args.handle.current();
  draw.argument_offset = 0;
  // Load and Store on all three targets keep what earlier passes drew. A depth texture in the
  // inputs replaces the one in targets, which this pass then leaves untouched. Stencil is neither
  // loaded nor kept.
  std::move(pass)
      .into_render_pass()
      .render_target(targets.vbuffer, api::LoadOp::Load, api::StoreOp::Store)
      .render_target(targets.normal, api::LoadOp::Load, api::StoreOp::Store)
      .depth_stencil(inputs.depth != nullptr ? *inputs.depth : targets.depth, api::LoadOp::Load, api::StoreOp::Store, 0,
                     api::LoadOp::Discard, api::StoreOp::Discard)
      .dispatch_mesh_indirect({std::move(draw)});
}

}  // namespace tavik_virtualized_geometry
