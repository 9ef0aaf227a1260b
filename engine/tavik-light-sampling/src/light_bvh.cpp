/*
 * Builds a bounding volume hierarchy over lights on the GPU. plan_light_bvh turns the light count
 * and the available inputs into buffer sizes, a group count and a leaf source, and LightBvh::build
 * creates the buffers and records the passes from that plan. Lights go through leaf bounds, Morton
 * codes, a sort, the node build and a refit, each step reading what an earlier one wrote.
 * light_bvh_passes describes the same passes as plain data, so a change to the recorded sequence
 * has to be made in both places.
 */
#include "tavik_light_sampling/light_bvh.hpp"

#include <bit>
#include <span>

#include "tavik_foundation/panic.hpp"
#include "tavik_gpu_sort/gpu_sort.hpp"
#include "tavik_profiler/scope.hpp"

namespace tavik_light_sampling {

namespace {
// Every pass of the build runs one thread group per 64 lights.
constexpr std::uint64_t kLightsPerGroup = 64;
}  // namespace

// The stored form makes unsigned integer order match float order, which integer minimum and
// maximum rely on. 1.0 is stored as 0xBF800000 and clearing the top bit gives 0x3F800000; -1.0 is
// stored as 0x407FFFFF and inverting it gives 0xBF800000.
float light_bvh_extent_value(std::uint32_t word) {
  // Non-negative floats were stored with the sign bit set, negative ones inverted.
  return std::bit_cast<float>((word & 0x80000000u) != 0 ? word & 0x7FFFFFFFu : ~word);
}

LightBvhPlan plan_light_bvh(std::uint64_t num_lights, bool cluster_world, bool emissive_work_list,
                            bool light_list_with_bindings) {
  LightBvhPlan plan;
  const std::uint64_t b = num_lights;
  plan.num_lights = b;
  // Rounds up, so 64 lights take one group, 65 take two and none take zero.
  plan.groups = static_cast<std::uint32_t>((b + kLightsPerGroup - 1) / kLightsPerGroup);
  plan.light_bounds_bytes = b * 60;
  plan.light_indices_bytes = b * 4;
  // One node more than there are lights, so the buffer has 120 bytes even for zero lights.
  plan.node_bytes = (b + 1) * 120;
  plan.hash_table_bytes = b * 64;
  // A cluster world alone is not enough to build: either a work list or a light list with its
  // bindings must be there as well.
  const bool built = b > 0 && (light_list_with_bindings || emissive_work_list);
  if (!built) {
    // Without a build, the light and id buffers still get room for one element, so there is
    // something to bind. The source keeps its default.
    plan.light_bytes = kTriangleLightBytes;
    plan.stable_id_bytes = 8;
    return plan;
  }
  // Reached when a cluster world comes with a light list but no work list; the clusters take
  // precedence as source, and they cannot be resolved without the work list.
  if (cluster_world && !emissive_work_list) tavik_panic("cluster light build requires an emissive work list");
  TAVIK_ASSERT(cluster_world || light_list_with_bindings, "a light BVH without a cluster world needs a light list");
  plan.source = cluster_world ? LightBvhSource::Clusters : LightBvhSource::LightList;
  plan.light_bytes = b * kTriangleLightBytes;
  plan.stable_id_bytes = b * 8;
  plan.morton_code_bytes = b * 8;
  if (cluster_world) plan.cluster_metadata_bytes = b * 12;
  // Four slots per light. Together with the 64 bytes per light above that makes 16 bytes a slot:
  // 100 lights give 400 slots in 6400 bytes.
  plan.hash_capacity = static_cast<std::uint32_t>(4 * b);
  return plan;
}

// The sort that build runs between the Morton codes and the node hierarchy is not part of this
// list. num_work_items matters only for the cluster source; the other passes are sized by the
// plan's groups.
std::vector<CdfPass> light_bvh_passes(const LightBvhPlan& plan, std::uint32_t num_work_items) {
  std::vector<CdfPass> passes;
  passes.push_back(CdfPass::fill("LiBVH Hash Table Zero"));
  if (plan.source == LightBvhSource::Nothing) return passes;
  const std::uint32_t d = plan.groups;
  if (plan.source == LightBvhSource::Clusters) {
    passes.push_back(
        CdfPass::direct("LiBVH - Resolve Emissive Cluster Lights", "resolve_emissive_cluster_lights", num_work_items));
  } else {
    passes.push_back(CdfPass::direct("LiBVH - Generate Leaf Bounds", "generate_leaf_bounds", d));
  }
  passes.push_back(CdfPass::direct("LiBVH - Generate Morton Codes", "generate_morton_codes", d));
  passes.push_back(CdfPass::direct("LiBVH - Build Node Hierarchy", "build_lbvh", d));
  passes.push_back(CdfPass::direct("LiBVH - Refit Node Hierarchy", "refit_lbvh", d));
  return passes;
}

LightBvh LightBvh::build(tavik_render_graph::RenderGraph& graph,
                         const tavik_shader_database::ShaderPipelineSource& pipelines, LightBvhInputs inputs) {
  namespace rg = tavik_render_graph;
  namespace api = tavik_render_backend_api;
  TAVIK_PROFILE_SCOPE("LightBvh::build");
  TAVIK_ASSERT(inputs.mesh_bindings != nullptr && inputs.scene_bindings != nullptr,
               "the light BVH binds the frame's mesh and scene bindings");
  // A light list counts only together with its mesh light bindings, because the leaf bounds pass
  // binds both.
  const LightBvhPlan plan =
      plan_light_bvh(inputs.num_lights, inputs.cluster_world != nullptr, inputs.emissive_work_list.has_value(),
                     inputs.light_list.has_value() && inputs.mesh_light_bindings != nullptr);
  constexpr api::BufferCreateDesc kStorage{.location = api::MemoryLocation::GpuOnly,
                                           .usage = api::BufferUsage::Storage};
  rg::RenderGraphBuffer extent =
      graph.create_buffer_from_data("LiBVH Scene Extent", api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                    std::span<const std::uint32_t>(kLightBvhEmptyExtent));
  rg::RenderGraphBuffer bounds = graph.create_buffer("LiBVH Light Bounds", plan.light_bounds_bytes, kStorage);
  rg::RenderGraphBuffer indices = graph.create_buffer("LiBVH Light Indices", plan.light_indices_bytes, kStorage);
  rg::RenderGraphBuffer nodes = graph.create_buffer("LiBVH Node Hierarchy", plan.node_bytes, kStorage);
  rg::RenderGraphBuffer hash_table = graph.create_buffer("LiBVH Hash Table", plan.hash_table_bytes, kStorage);
  // Recorded before the early return below, so an empty hierarchy also hands out a zeroed table.
  rg::PassBuilder(graph, rg::DebugName::borrowed("LiBVH Hash Table Zero")).clear_buffer(hash_table, 0);

  if (plan.source == LightBvhSource::Nothing) {
    // The capacity of 0 marks the table as unused, whatever the size of its buffer.
    return LightBvh{
        .nodes = std::move(nodes),
        .hash_table = std::move(hash_table),
        .lights = graph.create_buffer("LiBVH Lights (empty)", plan.light_bytes, kStorage),
        .stable_ids = graph.create_buffer("LiBVH Stable IDs (empty)", plan.stable_id_bytes, kStorage),
        .hash_capacity = 0,
    };
  }

  const std::uint32_t b = static_cast<std::uint32_t>(plan.num_lights);
  const std::uint32_t d = plan.groups;
  rg::RenderGraphBuffer lights = graph.create_buffer("LiBVH Lights", plan.light_bytes, kStorage);
  rg::RenderGraphBuffer stable_ids = graph.create_buffer("LiBVH Light Stable IDs", plan.stable_id_bytes, kStorage);
  // The leaf input of the build: the cluster metadata or the light list.
  std::optional<rg::RenderGraphBuffer> metadata;
  if (plan.source == LightBvhSource::Clusters) {
    metadata = graph.create_buffer("LiBVH Cluster Metadata", plan.cluster_metadata_bytes, kStorage);
    // This one pass does the work of the leaf bounds pass in the other branch: it fills lights,
    // ids, indices, bounds and extent, plus the metadata.
    record_cluster_light_resolve(graph, pipelines, rg::DebugName::borrowed("LiBVH - Resolve Emissive Cluster Lights"),
                                 cluster_light_source(inputs),
                                 {.lights = &lights,
                                  .stable_ids = &stable_ids,
                                  .metadata = &*metadata,
                                  .indices = &indices,
                                  .bounds = &bounds,
                                  .extent = &extent},
                                 b);
  } else {
    inputs.scene_bindings
        ->bind_to_pass(inputs.mesh_bindings->bind_to_pass(inputs.mesh_light_bindings->bind_to_pass(
            rg::PassBuilder(graph, rg::DebugName::borrowed("LiBVH - Generate Leaf Bounds")).constants(b))))
        .read(*inputs.light_list)
        .write(lights)
        .write(stable_ids)
        .write(indices)
        .write(bounds)
        .write(extent)
        .dispatch(pipelines.get_pipeline("generate_leaf_bounds"), d, 1, 1);
  }
  // The metadata is set exactly when the source is the clusters. Otherwise the plan has chosen the
  // light list, which it does only after checking that there is one.
  const rg::RenderGraphBuffer& leaf_input = metadata ? *metadata : *inputs.light_list;

  // The codes depend on the finished extent of the whole scene as well as on the bounds, so this
  // pass has to follow the leaf pass.
  rg::RenderGraphBuffer morton = graph.create_buffer("LiBVH Morton Codes", plan.morton_code_bytes, kStorage);
  rg::PassBuilder(graph, rg::DebugName::borrowed("LiBVH - Generate Morton Codes"))
      .constants(b)
      .read(bounds)
      .read(extent)
      .write(morton)
      .dispatch(pipelines.get_pipeline("generate_morton_codes"), d, 1, 1);
  // The light indices travel as payload, so each sorted code still leads to its light. Both
  // buffers are moved into the sort; from here on only sorted.keys and sorted.payload may be used.
  tavik_gpu_sort::GpuSortResult sorted = tavik_gpu_sort::GpuSort::sort_keys_with_payload(
      graph, pipelines, {.buffer = std::move(morton), .width = tavik_gpu_sort::GpuSortWidth::U64},
      tavik_gpu_sort::GpuSortPayload{.buffer = std::move(indices), .width = tavik_gpu_sort::GpuSortWidth::U32});
  if (!sorted.payload) tavik_panic("we always have a payload buffer.");

  // The kernel gets the same capacity that is returned to the caller, so building and later
  // lookups agree on the table size.
  const std::array<std::uint32_t, 2> build_constants = {b, plan.hash_capacity};
  rg::PassBuilder(graph, rg::DebugName::borrowed("LiBVH - Build Node Hierarchy"))
      .constants(build_constants)
      .read(leaf_input)
      .read(bounds)
      .read(sorted.keys)
      .read(*sorted.payload)
      .write(nodes)
      .write(hash_table)
      // Tells the kernel how the leaf input names stable ids.
      .push_constants({metadata ? 1u : 0u})
      .dispatch(pipelines.get_pipeline("build_lbvh"), d, 1, 1);
  // Works on the nodes in place and therefore needs the finished hierarchy from the pass before.
  rg::PassBuilder(graph, rg::DebugName::borrowed("LiBVH - Refit Node Hierarchy"))
      .constants(b)
      .write(nodes)
      .dispatch(pipelines.get_pipeline("refit_lbvh"), d, 1, 1);
  // Bounds, extent, metadata and sorted keys are needed only during the build and are not handed
  // out.
  return LightBvh{.nodes = std::move(nodes),
                  .hash_table = std::move(hash_table),
                  .lights = std::move(lights),
                  .stable_ids = std::move(stable_ids),
                  .hash_capacity = plan.hash_capacity};
}

}  // namespace tavik_light_sampling
