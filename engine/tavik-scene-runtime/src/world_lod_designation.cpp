// Level-of-detail selection of the classic path: the "lod-designation" pass
// over the nodes that carry a mesh, with its constant record.
#include <tavik_feature_toggles/development_feature_toggle.hpp>
#include <tavik_render_backend_api/descriptor_set.hpp>

#include <cmath>
#include <cstring>
#include <vector>

#include "tavik_scene_runtime/world.hpp"
#include "tavik_scene_runtime/world_lod_designation.hpp"

namespace tavik_scene_runtime::world {

float view_solid_angle(const WorldUpdateParams::LodView& view) {
  const float h = view.has_angles != 0 ? view.horizontal_angle * 0.5f : 0.5f;
  const float v = view.has_angles != 0 ? view.vertical_angle * 0.5f : 0.5f;
  // 4 asin(sin h sin v), in the form the selection shader uses.
  return 4.0f * std::acos(-std::sin(h) * std::sin(v)) - 6.2831855f;
}

LodConstants lod_constants(const WorldUpdateParams::LodView& view) {
  LodConstants constants;
  constants.camera_position = view.camera_position;
  constants.solid_angle = view_solid_angle(view);
  constants.screen_size_selection = kLodScreenSizeSelection.get() ? 1u : 0u;
  constants.screen_size_factor = kLodScreenSizeFactor.get();
  constants.bias = kLodBias.get();
  return constants;
}

LodOutputs World::designate_lods(api::CommandBuffer& command_buffer, api::ComputeCommandEncoder& compute,
                                 const tavik_shader_database::ShaderPipelineSource& shaders,
                                 const WorldUpdateParams::LodView& view) {
  const std::vector<std::uint32_t> zeros(std::max<std::uint32_t>(hierarchy_->slot_count(), 1), 0u);
  const auto bytes = std::as_bytes(std::span(zeros));
  LodOutputs outputs{upload("Node Selected LOD Buffer", bytes), upload("Node MeshPart Offsets", bytes),
                     upload("Node MeshPart Counts", bytes)};
  const auto count = static_cast<std::uint32_t>(nodes_with_mesh_count_);
  if (count == 0) return outputs;
  TAVIK_ASSERT(mesh_lod_info_offsets_buffer_ != nullptr && mesh_database_->lod_infos_buffer() != nullptr,
               "nodes with a mesh have level-of-detail tables");
  const LodConstants constants = lod_constants(view);
  auto constant_buffer = upload("lod-designation constants", std::as_bytes(std::span(&constants, 1)));
  auto pipeline = shaders.get_pipeline("lod-designation");
  auto set = api::DescriptorSet::create(api::DescriptorSetBuilder(pipeline)
                                            .bind_buffer(0, std::move(constant_buffer))
                                            .bind_buffer(1, nodes_with_mesh_buffer_)
                                            .bind_buffer(2, mesh_lod_info_offsets_buffer_)
                                            .bind_buffer(3, mesh_database_->lod_infos_buffer())
                                            .bind_rw_buffer(4, outputs.selected_lod)
                                            .bind_rw_buffer(5, outputs.mesh_part_offsets)
                                            .bind_rw_buffer(6, outputs.mesh_part_counts),
                                        command_buffer);
  compute.dispatch(pipeline, set, (count + 63) / 64, 1, 1, std::span(&count, 1));
  return outputs;
}

}  // namespace tavik_scene_runtime::world
