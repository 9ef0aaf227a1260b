// Level-of-detail selection of the classic path: the "lod-designation" pass
// over the nodes that carry a mesh, with its constant record.
#include <tavik_feature_toggles/development_feature_toggle.hpp>
#include <tavik_render_backend_api/descriptor_set.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tavik_scene_runtime/world.hpp"
#include "tavik_scene_runtime/world_lod_designation.hpp"

namespace tavik_scene_runtime::world {

// Takes full angles and halves them here; without angles both halves are 0.5 rad, which gives
// about 0.93 steradians. acos(-x) equals pi/2 + asin(x), so four times it less two pi leaves the 4
// asin form.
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
  // Toggles are read on each call, so a changed value reaches the next record built.
  constants.screen_size_selection = kLodScreenSizeSelection.get() ? 1u : 0u;
  constants.screen_size_factor = kLodScreenSizeFactor.get();
  constants.bias = kLodBias.get();
  return constants;
}

// Slot and level are zeroed without an override, so leftover values in the struct never reach the
// shader. For 130 nodes and no override the words are {130, 0, 0, 0}.
std::array<std::uint32_t, 4> lod_push_words(std::uint32_t nodes_with_mesh, const WorldUpdateParams::LodOverride& lod) {
  const bool present = lod.present != 0;
  return {nodes_with_mesh, lod.present, present ? lod.node_slot : 0u, present ? lod.lod : 0u};
}

// Picks one node's level on the CPU in three steps whose order matters: by size, then coarsened by
// the bias, then replaced by an override for this slot. Each step stays within the last level, and
// an empty table gives 0.
std::uint32_t designated_lod(std::span<const float> activation, const std::array<float, 6>& box,
                             const std::array<float, 16>& world, const LodConstants& constants, std::uint32_t node_slot,
                             const WorldUpdateParams::LodOverride& lod) {
  const auto count = static_cast<std::uint32_t>(activation.size());
  if (count == 0) return 0;
  std::uint32_t chosen = 0;
  // An inverted box fails here, and so does one with a NaN, since comparisons with NaN are false.
  // Such a node starts from level 0, but bias and override still apply to it.
  const bool valid = box[0] <= box[3] && box[1] <= box[4] && box[2] <= box[5];
  if (constants.screen_size_selection != 0 && count > 1 && valid) {
    // The box's bounding sphere, carried into the world by the node's transform (column-major).
    float radius_squared = 0;
    float scale_squared = 0;
    std::array<float, 3> centre{};
    for (int axis = 0; axis < 3; ++axis) {
      const float extent = (box[3 + axis] - box[axis]) * 0.5f;
      radius_squared += extent * extent;
      centre[axis] = (box[axis] + box[3 + axis]) * 0.5f;
    }
    // The longest axis column stands for the whole scale, kept squared to spare a root: a node
    // scaled by 1, 2 and 3 counts as scaled by 3, so 9 here.
    for (int column = 0; column < 3; ++column) {
      float length_squared = 0;
      for (int row = 0; row < 3; ++row) length_squared += world[column * 4 + row] * world[column * 4 + row];
      scale_squared = std::max(scale_squared, length_squared);
    }
    float distance_squared = 0;
    for (int row = 0; row < 3; ++row) {
      const float placed =
          world[row] * centre[0] + world[4 + row] * centre[1] + world[8 + row] * centre[2] + world[12 + row];
      const float offset = placed - constants.camera_position[row];
      distance_squared += offset * offset;
    }
    // The floor keeps the division below finite when the camera sits at the sphere's centre.
    distance_squared = std::max(distance_squared, 1e-6f);
    // The share of the view's solid angle the node's bounding sphere covers.
    const float size = constants.screen_size_factor * (3.14159265f * radius_squared * scale_squared) /
                       (distance_squared * constants.solid_angle);
    // The loop runs on past a match, so the last level whose threshold exceeds the size wins. With
    // {1, 0.5, 0.1}, a size of 0.3 gives level 1 and 0.05 gives level 2; entry 0 is never read.
    for (std::uint32_t i = 1; i < count; ++i) {
      if (size < activation[i]) chosen = i;
    }
  }
  // chosen is at most count - 1, so the subtraction cannot wrap, and limiting the bias first keeps
  // the sum in range. With 4 levels, level 2 and a bias of 5, only 1 is added.
  chosen += std::min(constants.bias, count - 1 - chosen);
  if (lod.present != 0 && lod.node_slot == node_slot) chosen = std::min(lod.lod, count - 1);
  return chosen;
}

namespace {

// Checking one size is enough, as the three buffers are created together with equal lengths. A
// skipped pass refuses buffers that a dispatch has written, because their old levels would
// otherwise live on; it gets zeroed ones instead.
bool reusable(const LodOutputs* previous, std::uint64_t bytes, bool skipped) {
  if (previous == nullptr || !previous->selected_lod || previous->selected_lod->size_in_bytes() < bytes) return false;
  return !(skipped && previous->designated);
}

}  // namespace

LodOutputs designate_lods(const LodDesignationArgs& args) {
  auto& device = *args.device;
  const bool skipped = !args.lod_info_offsets || !args.node_aabbs || !args.lod_infos || args.nodes_with_mesh_count == 0;
  // At least one word, so a world without nodes still gets buffers to bind.
  const std::uint32_t words_per_output = std::max<std::uint32_t>(args.node_count, 1);
  LodOutputs outputs;
  if (reusable(args.previous, std::uint64_t{words_per_output} * 4, skipped)) {
    outputs = *args.previous;
  } else {
    // Slots the pass does not write read as level 0 with no mesh parts.
    const std::vector<std::uint32_t> zeros(words_per_output, 0u);
    const auto bytes = std::as_bytes(std::span(zeros));
    constexpr api::BufferCreateDesc kStorage{.location = api::MemoryLocation::GpuOnly,
                                             .usage = api::BufferUsage::Storage};
    outputs = {.selected_lod = device.create_buffer_with_data("Node Selected LOD Buffer", kStorage, bytes),
               .mesh_part_offsets = device.create_buffer_with_data("Node MeshPart Offsets", kStorage, bytes),
               .mesh_part_counts = device.create_buffer_with_data("Node MeshPart Counts", kStorage, bytes)};
  }
  if (skipped) return outputs;
  // Checked ahead of the narrowing cast below, which would silently drop the high bits.
  TAVIK_ASSERT(args.nodes_with_mesh_count <= std::numeric_limits<std::uint32_t>::max(), "node slots are 32-bit");
  const auto count = static_cast<std::uint32_t>(args.nodes_with_mesh_count);
  auto pipeline = args.shaders->get_pipeline("lod-designation");
  auto set = api::DescriptorSet::create(api::DescriptorSetBuilder(pipeline)
                                            .bind_constants(0, lod_constants(args.view))
                                            .bind_buffer(1, args.nodes_with_mesh)
                                            .bind_buffer(2, args.lod_info_offsets)
                                            .bind_buffer(3, args.node_aabbs)
                                            .bind_buffer(4, args.world_transforms)
                                            .bind_buffer(5, args.inverse_transposes)
                                            .bind_buffer(6, args.lod_infos)
                                            .bind_rw_buffer(7, outputs.selected_lod)
                                            .bind_rw_buffer(8, outputs.mesh_part_offsets)
                                            .bind_rw_buffer(9, outputs.mesh_part_counts),
                                        *args.command_buffer);
  const auto words = lod_push_words(count, args.lod_override);
  // Rounds up to groups of 64 nodes: 64 take one group, 65 take two.
  args.compute->dispatch(pipeline, set, (count + 63) / 64, 1, 1, std::span(words));
  // Tells a later skipped call that these buffers no longer hold zeros; see reusable.
  outputs.designated = true;
  return outputs;
}

LodOutputs World::designate_lods(api::CommandBuffer& command_buffer, api::ComputeCommandEncoder& compute,
                                 const tavik_shader_database::ShaderPipelineSource& shaders,
                                 const WorldUpdateParams& params) {
  // Without the tables the pass would count as skipped, and the part counts of nodes with a mesh
  // would stay zero.
  TAVIK_ASSERT(nodes_with_mesh_count_ == 0 ||
                   (mesh_lod_info_offsets_buffer_ != nullptr && mesh_database_->lod_infos_buffer() != nullptr),
               "nodes with a mesh have level-of-detail tables");
  return world::designate_lods(
      {.device = device_.get(),
       .shaders = &shaders,
       .command_buffer = &command_buffer,
       .compute = &compute,
       .nodes_with_mesh = nodes_with_mesh_buffer_,
       .lod_info_offsets = mesh_lod_info_offsets_buffer_,
       .node_aabbs = current_node_aabbs_,
       .world_transforms = transform_buffers_ ? transform_buffers_->world : nullptr,
       .inverse_transposes = transform_buffers_ ? transform_buffers_->inverse_transpose : nullptr,
       .lod_infos = mesh_database_->lod_infos_buffer(),
       .nodes_with_mesh_count = nodes_with_mesh_count_,
       .node_count = hierarchy_->slot_count(),
       .view = params.lod_view,
       .lod_override = params.lod_override,
       .previous = lod_outputs_ ? &*lod_outputs_ : nullptr});
}

}  // namespace tavik_scene_runtime::world
