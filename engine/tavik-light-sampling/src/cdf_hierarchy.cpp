/*
 * Records the render-graph passes that build the light CDF hierarchy, and reads parts of the
 * result back for debugging. CdfHierarchy::build chooses between emissive clusters and mesh
 * lights, records the passes that prepare that source, and hands over to record_hierarchy, which
 * creates the buffers, walks the planned pass list and gathers the handles. A caller that already
 * holds triangle lights enters through build_over_triangle_lights. Buffers are created per graph,
 * or keep their handles by name when a KeptLightBuffers is given. The two readback classes poll
 * over later calls and hold one request in flight each.
 */
#include "tavik_light_sampling/cdf_hierarchy.hpp"

#include <array>
#include <atomic>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_light_sampling/cdf_shared.hpp"
#include "tavik_light_sampling/light_bvh.hpp"
#include "tavik_profiler/scope.hpp"

namespace tavik_light_sampling {

namespace rg = tavik_render_graph;
namespace api = tavik_render_backend_api;

// Looks up the persistent handle stored under the name and allocates one from the graph's store on
// first use, so later calls with the same name get the same handle. The name is the only key: two
// different buffers requested under one name would share a handle, even if their sizes differ.
rg::RenderGraphBuffer KeptLightBuffers::buffer(rg::RenderGraph& graph, std::string_view name,
                                               std::uint64_t size_in_bytes, const api::BufferCreateDesc& desc) {
  auto found = handles_.find(name);
  if (found == handles_.end()) {
    found = handles_.emplace(std::string(name), graph.store().allocate_persistent_handles(1).front()).first;
  }
  return graph.persistent_buffer(found->second, rg::DebugName::borrowed(name), size_in_bytes, desc.location, desc.usage)
      .first;
}

// A null kept selects a buffer created for this graph alone; otherwise the handle comes from kept
// and is used again by the next build.
rg::RenderGraphBuffer light_buffer(rg::RenderGraph& graph, KeptLightBuffers* kept, std::string_view name,
                                   std::uint64_t size_in_bytes, const api::BufferCreateDesc& desc) {
  if (kept != nullptr) return kept->buffer(graph, name, size_in_bytes, desc);
  return graph.create_buffer(rg::DebugName::borrowed(name), size_in_bytes, desc);
}

namespace {

constexpr std::string_view kHierarchyLogTarget = "tavik_light_sampling::cdf";

constexpr api::BufferCreateDesc kGpuStorage{.location = api::MemoryLocation::GpuOnly,
                                            .usage = api::BufferUsage::Storage};

// Handles shared by the passes of one build. setup and triangle_offsets serve only the recording;
// the others are moved into the CdfHierarchy that is returned.
struct HierarchyBuffers {
  rg::RenderGraphBuffer setup, indirect_args, atomics, triangle_offsets, tree, light_indices, cdf, constants,
      max_weight;
};

// Sizes follow from c CDFs of n entries each: 1024 entries and 4 CDFs take 32768 bytes of light
// indices and 16384 bytes of CDF. The 12 bytes of indirect arguments per CDF must agree with the
// 12 * c offsets that cdf_hierarchy_passes puts into its passes.
HierarchyBuffers create_buffers(rg::RenderGraph& graph, const CdfHierarchySizes& sizes, KeptLightBuffers* kept) {
  const std::uint64_t c = sizes.cdf_count;
  const std::uint64_t n = sizes.max_triangles_per_cdf;
  // The maximum weight is created from this zero in each build and bypasses kept, so no maximum
  // from an earlier build carries over into the one that cdf_generation writes.
  const std::uint32_t zero = 0;
  const auto make = [&](std::string_view name, std::uint64_t size, const api::BufferCreateDesc& desc = kGpuStorage) {
    return light_buffer(graph, kept, name, size, desc);
  };
  return HierarchyBuffers{
      .setup = make("CDF Generation Constants Buffer", c * 144),
      .indirect_args = make("Per CDF indirect args", c * 12,
                            {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::IndirectArgs}),
      .atomics = make("Per CDF atomics", c * 4 * sizes.atomic_words),
      .triangle_offsets = make("Per CDF triangle offsets", c * 4),
      .tree = make("Per CDF Tree Buffer", c * 4 * sizes.tree_words),
      .light_indices = make("Per CDF light indices", n * c * 8),
      .cdf = make("Per CDF Output", n * c * 4),
      .constants = make("CDF Hierarchy Constants Buffer", 12),
      .max_weight = graph.create_buffer_from_data("Hierarchy weight CDF max weight", api::MemoryLocation::GpuOnly,
                                                  api::BufferUsage::Storage, std::span(&zero, 1)),
  };
}

// What the tree generation of one build reads besides the common buffers.
struct TreeInputs {
  // The reads between the random seed and the light indices; `lights` is the result's.
  std::function<rg::PassBuilder(rg::PassBuilder, const rg::RenderGraphBuffer& lights)> bind_sources;
  // Read between the output and the triangle offsets (the mesh-light form only).
  const rg::RenderGraphBuffer* running_counts = nullptr;
  // The pipeline to fetch for the pass listed as tree_generation; it differs by light source while
  // the name in the plan stays the same.
  std::string_view pipeline;
  // Appended after the three words the plan already gives the tree pass: CDF index, atomic words
  // and tree words.
  std::vector<std::uint32_t> extra_push_constants;
};

// Records the set-up, the per-CDF and the hierarchy passes of `plan` (the
// source's own passes are recorded by the caller) and assembles the result.
CdfHierarchy record_hierarchy(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& pipelines,
                              const CdfBuildPlan& plan, const rg::RenderGraphBuffer* count_buffer,
                              const TreeInputs& tree, std::uint32_t random_seed, rg::RenderGraphBuffer lights,
                              KeptLightBuffers* kept) {
  const CdfHierarchySizes& sizes = plan.sizes;
  // The top CDF has room for max_triangles_per_cdf leaves, so the reach is that number squared:
  // 1024 per CDF covers 1048576 triangles. Recording goes on past the limit, and the warning is
  // logged once per process because the flag is not reset.
  if (sizes.leaf_cdf_count > sizes.max_triangles_per_cdf) {
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true, std::memory_order_relaxed)) {
      TAVIK_WARN(kHierarchyLogTarget,
                 "{} emissive triangles need {} CDFs of {}, but the top CDF holds {}: only the first {} triangles can "
                 "be sampled",
                 sizes.num_triangles, sizes.leaf_cdf_count, sizes.max_triangles_per_cdf, sizes.max_triangles_per_cdf,
                 sizes.max_triangles_per_cdf * sizes.max_triangles_per_cdf);
    }
  }
  HierarchyBuffers b = create_buffers(graph, sizes, kept);
  // Created only when the CDF passes run. The normalize and build branches below dereference
  // weights, which holds because the plan lists those passes under the same condition.
  std::optional<rg::RenderGraphBuffer> weights, debug_weights;
  if (plan.runs_cdf_passes) {
    weights = light_buffer(graph, kept, "Intermediate CDF weight buffer", sizes.leaf_cdf_count * 4, kGpuStorage);
    debug_weights = light_buffer(graph, kept, "Debug: Per CDF weight buffer", sizes.leaf_cdf_count * 4, kGpuStorage);
  }

  const std::uint32_t cdf_count = static_cast<std::uint32_t>(sizes.cdf_count);
  // The work item count only sets the group count of the cluster resolve pass, which this loop
  // skips, so 0 does no harm.
  for (const CdfPass& pass : cdf_hierarchy_passes(plan, 0)) {
    const std::string_view pipeline = pass.pipeline;
    // The source's passes (the mesh-light CDF's, the cluster resolve) are recorded by the caller.
    if (pipeline.empty() || pipeline == "mesh_light_tree_generation" || pipeline == "mesh_cdf_generation" ||
        pipeline == "resolve_emissive_cluster_lights") {
      continue;
    }
    rg::PassBuilder builder(graph, rg::DebugName(pass.name));
    // Copied because the tree pass appends its source's words, while the pass itself is const.
    std::vector<std::uint32_t> push_constants = pass.push_constants;
    // Stays null except in the tree branch, which picks the source's own pipeline; the lookup by
    // pass name after the branches fills in the rest.
    std::shared_ptr<tavik_render_backend_api::Pipeline> compiled;
    if (pipeline == "write_indirect_args") {
      builder = std::move(builder)
                    .constants(cdf_count)
                    .write(b.indirect_args)
                    .write(b.atomics)
                    .write(b.setup)
                    .write(b.constants)
                    .read_optional(count_buffer)
                    .write(b.triangle_offsets);
    } else if (pipeline == "tree_generation") {
      // The source binds its reads between the random seed and the light indices, and
      // running_counts goes between the CDF output and the triangle offsets. Keep these positions
      // when adding a binding, since TreeInputs is defined in terms of them.
      builder = tree.bind_sources(std::move(builder).constants(random_seed), lights)
                    .write(b.light_indices)
                    .read(b.setup)
                    .read(b.constants)
                    .write(b.tree)
                    .write(b.atomics)
                    .write(b.cdf);
      if (tree.running_counts != nullptr) builder = std::move(builder).read(*tree.running_counts);
      builder = std::move(builder).read(b.triangle_offsets);
      push_constants.insert(push_constants.end(), tree.extra_push_constants.begin(), tree.extra_push_constants.end());
      compiled = pipelines.get_pipeline(tree.pipeline);
    } else if (pipeline == "cdf_generation") {
      builder = std::move(builder).read(b.setup).read(b.constants).read(b.tree).write(b.cdf).write(b.max_weight);
    } else if (pipeline == "hierarchy_weight_cdf_generation_normalize") {
      builder =
          std::move(builder).read(b.constants).read(b.max_weight).read(b.cdf).write(*weights).write(*debug_weights);
    } else if (pipeline == "hierarchy_weight_cdf_generation_build_cdf") {
      builder = std::move(builder).read(b.constants).read(*weights).write(b.cdf);
    } else {
      // A pass added to cdf_hierarchy_passes needs a branch here, or to be skipped above;
      // otherwise recording stops with this panic rather than dispatching without bindings.
      tavik_panic(std::string("no recording for the CDF pipeline ") + std::string(pipeline));
    }
    if (!compiled) compiled = pipelines.get_pipeline(pipeline);
    if (!push_constants.empty()) builder = std::move(builder).push_constants(push_constants);
    // Per-CDF passes take their group counts from the arguments that write_indirect_args produced
    // earlier in the same list; the remaining passes carry fixed counts from the plan.
    if (pass.indirect_offset) {
      std::move(builder).dispatch_indirect(compiled, b.indirect_args, *pass.indirect_offset);
    } else {
      std::move(builder).dispatch(compiled, pass.groups[0], pass.groups[1], pass.groups[2]);
    }
  }

  // The handles are moved out only now, after the last pass that binds them has been recorded.
  // debug_weights stays empty when no CDF passes ran, so a reader has to check it.
  return CdfHierarchy{
      .light_indices = std::move(b.light_indices),
      .hierarchy_constants = std::move(b.constants),
      .cdf = std::move(b.cdf),
      .max_weight = std::move(b.max_weight),
      .lights = std::move(lights),
      .mesh_light_indices = nullptr,
      .mesh_light_cdf = std::nullopt,
      .debug =
          CdfDebugData{
              .atomics = std::move(b.atomics),
              .tree = std::move(b.tree),
              .indirect_args = std::move(b.indirect_args),
              .debug_weights = std::move(debug_weights),
              .leaf_cdf_count = sizes.leaf_cdf_count,
              .num_triangles = sizes.num_triangles,
              .wave_size = kCdfWaveSize,
              .num_mesh_lights = plan.num_mesh_lights,
              .max_num_triangles = static_cast<std::uint32_t>(sizes.cdf_count * sizes.max_triangles_per_cdf),
              .dump_requested = false,
          },
  };
}

// The hierarchy over t triangle lights in `lights`, counted by "Cluster CDF mesh count".
CdfHierarchy record_over_triangle_lights(rg::RenderGraph& graph,
                                         const tavik_shader_database::ShaderPipelineSource& pipelines,
                                         const CdfBuildPlan& plan, rg::RenderGraphBuffer lights,
                                         std::uint64_t num_triangles, std::uint32_t random_seed,
                                         KeptLightBuffers* kept) {
  const std::uint32_t count = static_cast<std::uint32_t>(num_triangles);
  // Holds the triangle count as a single word and is bound to write_indirect_args as its optional
  // count. The mesh-light path passes its running counts in the same place.
  const rg::RenderGraphBuffer count_buffer = graph.create_buffer_from_data(
      "Cluster CDF mesh count", api::MemoryLocation::GpuOnly, api::BufferUsage::Storage, std::span(&count, 1));
  const TreeInputs tree{.bind_sources = [](rg::PassBuilder builder,
                                           const rg::RenderGraphBuffer& read) { return std::move(builder).read(read); },
                        .running_counts = nullptr,
                        .pipeline = "tree_generation_triangle_lights",
                        .extra_push_constants = {}};
  return record_hierarchy(graph, pipelines, plan, &count_buffer, tree, random_seed, std::move(lights), kept);
}

// The emissive clusters of the work list resolved into triangle lights, then
// the hierarchy over them.
CdfHierarchy build_over_clusters(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& pipelines,
                                 const CdfHierarchyInputs& inputs) {
  // The work list is checked before any buffer is created, because the resolve draws its clusters
  // from the inputs.
  if (!inputs.emissive_work_list) tavik_panic("cluster CDF requires an emissive work list");
  const std::uint64_t t = inputs.num_triangles;
  // Planned from the same t that sizes the resolve buffers below. With t at 0 the resolve is still
  // recorded, but the plan runs no CDF passes.
  const CdfBuildPlan plan = plan_cdf_build(max_triangles_per_cdf(), t, CdfSource::Clusters, 0);
  rg::RenderGraphBuffer lights =
      light_buffer(graph, inputs.kept, "Cluster CDF Lights", t * kTriangleLightBytes, kGpuStorage);
  const rg::RenderGraphBuffer stable_ids =
      light_buffer(graph, inputs.kept, "Cluster CDF resolve stable id", t * 8, kGpuStorage);
  const rg::RenderGraphBuffer metadata =
      light_buffer(graph, inputs.kept, "Cluster CDF resolve metadata", t * 12, kGpuStorage);
  const rg::RenderGraphBuffer indices =
      light_buffer(graph, inputs.kept, "Cluster CDF resolve indices", t * 4, kGpuStorage);
  const rg::RenderGraphBuffer bounds =
      light_buffer(graph, inputs.kept, "Cluster CDF resolve bounds", t * 60, kGpuStorage);
  // The resolve grows the extent with atomic minimum and maximum, so it starts as an empty box.
  const rg::RenderGraphBuffer extent =
      graph.create_buffer_from_data("Cluster CDF resolve aabb", api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                    std::span<const std::uint32_t>(kLightBvhEmptyExtent));
  // Has to be recorded ahead of the hierarchy, whose tree passes read the lights buffer that this
  // resolve is given to fill.
  record_cluster_light_resolve(graph, pipelines, rg::DebugName::borrowed("Cluster CDF - Resolve Emissive Lights"),
                               cluster_light_source(inputs),
                               {.lights = &lights,
                                .stable_ids = &stable_ids,
                                .metadata = &metadata,
                                .indices = &indices,
                                .bounds = &bounds,
                                .extent = &extent},
                               t);
  return record_over_triangle_lights(graph, pipelines, plan, std::move(lights), t, inputs.random_seed, inputs.kept);
}

}  // namespace

// For triangle lights the caller already has in a buffer: no source pass is recorded here, so
// filling lights is up to the caller. Ownership of the handle passes through to the returned
// hierarchy.
CdfHierarchy CdfHierarchy::build_over_triangle_lights(rg::RenderGraph& graph,
                                                      const tavik_shader_database::ShaderPipelineSource& pipelines,
                                                      rg::RenderGraphBuffer lights, std::uint64_t num_triangles,
                                                      std::uint32_t random_seed, KeptLightBuffers* kept) {
  TAVIK_PROFILE_SCOPE("CdfHierarchy::build");
  return record_over_triangle_lights(
      graph, pipelines, plan_cdf_build(max_triangles_per_cdf(), num_triangles, CdfSource::TriangleLights, 0),
      std::move(lights), num_triangles, random_seed, kept);
}

CdfHierarchy CdfHierarchy::build(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& pipelines,
                                 const CdfHierarchyInputs& inputs) {
  TAVIK_PROFILE_SCOPE("CdfHierarchy::build");
  // A cluster world takes precedence, and any mesh-light inputs are then ignored.
  if (inputs.cluster_world != nullptr) {
    TAVIK_ASSERT(inputs.mesh_bindings != nullptr && inputs.scene_bindings != nullptr && inputs.scene_buffers != nullptr,
                 "the CDF hierarchy binds the frame's mesh, scene and transform bindings");
    return build_over_clusters(graph, pipelines, inputs);
  }
  TAVIK_ASSERT(inputs.mesh_bindings != nullptr && inputs.scene_bindings != nullptr && inputs.scene_buffers != nullptr,
               "the CDF hierarchy binds the frame's mesh, scene and transform bindings");
  // Mesh lights count as present only if the bindings, their mesh, its mesh parts and the index
  // buffer all exist. Otherwise the source is Nothing, and the caller still gets a hierarchy with
  // buffers to bind.
  const bool populated = inputs.mesh_light_bindings != nullptr && inputs.mesh_light_bindings->mesh &&
                         inputs.mesh_light_bindings->mesh->mesh_parts && inputs.mesh_light_indices != nullptr;
  const CdfBuildPlan plan =
      plan_cdf_build(max_triangles_per_cdf(), inputs.num_triangles,
                     populated ? CdfSource::MeshLights : CdfSource::Nothing, inputs.num_mesh_lights);
  std::optional<MeshLightCdf> mesh_light_cdf;
  // The plan holds mesh-light sizes only for a populated source with at least one light, so
  // dereferencing mesh_light_bindings here is valid. The count passed on is the plan's clamped
  // one, not the raw input.
  if (plan.mesh_light_cdf) {
    mesh_light_cdf = MeshLightCdf::build(graph, pipelines, *inputs.mesh_light_bindings, *inputs.mesh_bindings,
                                         inputs.mesh_light_indices, plan.num_mesh_lights, kCdfWaveSize, inputs.kept);
  }
  // Points into the local optional, so mesh_light_cdf must stay in place until record_hierarchy
  // has returned; that is why it is moved into the result only afterwards.
  const rg::RenderGraphBuffer* running_counts = mesh_light_cdf ? &mesh_light_cdf->output : nullptr;
  const TreeInputs tree{
      .bind_sources =
          [&](rg::PassBuilder builder, const rg::RenderGraphBuffer&) {
            // The nested calls run from the inside out: mesh-light bindings first, then mesh,
            // scene and scene buffers, and last the light indices. The lambda dereferences
            // mesh_light_bindings without a check and relies on a Nothing plan recording no tree
            // pass.
            builder = inputs.scene_buffers->bind_to_pass(inputs.scene_bindings->bind_to_pass(
                inputs.mesh_bindings->bind_to_pass(inputs.mesh_light_bindings->bind_to_pass(std::move(builder)))));
            return std::move(builder).read_optional(inputs.mesh_light_indices);
          },
      .running_counts = running_counts,
      .pipeline = "tree_generation",
      .extra_push_constants = {plan.num_mesh_lights, inputs.material.record_words, inputs.material.radiance_word}};
  // Sampling binds a lights slot whatever the source; mesh lights keep their triangles in the mesh buffers.
  const std::array<std::uint32_t, 7> placeholder{};
  rg::RenderGraphBuffer lights =
      graph.create_buffer_from_data("CDF triangle light (classical placeholder)", api::MemoryLocation::GpuOnly,
                                    api::BufferUsage::Storage, std::span<const std::uint32_t>(placeholder));
  CdfHierarchy hierarchy = record_hierarchy(graph, pipelines, plan, running_counts, tree, inputs.random_seed,
                                            std::move(lights), inputs.kept);
  // Only the pointer is stored, so the caller's index buffer handle has to outlive the uses of the
  // hierarchy, including CdfDumpReadback::request, which dereferences it.
  hierarchy.mesh_light_indices = inputs.mesh_light_indices;
  hierarchy.mesh_light_cdf = std::move(mesh_light_cdf);
  return hierarchy;
}

// Builds the CDF that chooses between mesh lights in three steps: clear the atomics, generate the
// tree, then turn the tree into the CDF. The order matters because the last pass reads the tree,
// and both compute passes write the output. num_mesh_lights must be above 0 and sizes the output
// at 4 bytes per light.
MeshLightCdf MeshLightCdf::build(
    rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& pipelines,
    const tavik_scene_runtime_api::mesh_bindings::RenderGraphMeshBindings& mesh_light_bindings,
    const tavik_scene_runtime_api::mesh_bindings::RenderGraphMeshBindings& mesh_bindings,
    const rg::RenderGraphBuffer* mesh_light_indices, std::uint32_t num_mesh_lights, std::uint32_t fan_out,
    KeptLightBuffers* kept) {
  TAVIK_ASSERT(num_mesh_lights > 0, "the mesh-light CDF covers at least one mesh light");
  const MeshLightCdfSizes sizes = plan_mesh_light_cdf(num_mesh_lights, fan_out);
  const std::uint32_t groups = sizes.constants.num_thread_groups;
  // Called once per compute pass, so each pass reads its own buffer with the same constants.
  const auto constants_buffer = [&] {
    return graph.create_buffer_from_data("constants", api::MemoryLocation::CpuToGpu, api::BufferUsage::Storage,
                                         std::span(&sizes.constants, 1));
  };
  MeshLightCdf cdf{
      .output = light_buffer(graph, kept, "Mesh light CDF Output", 4ull * num_mesh_lights, kGpuStorage),
      .tree = light_buffer(graph, kept, "Mesh light CDF Tree", 4ull * sizes.tree_words, kGpuStorage),
      .atomics = light_buffer(graph, kept, "Mesh light CDF atomics", 4ull * sizes.atomic_count, kGpuStorage),
      .constants = sizes.constants,
  };
  // Cleared on every build, ahead of the tree pass that writes the atomics; with kept buffers the
  // same handle was already used by the build before.
  rg::PassBuilder(graph, rg::DebugName::borrowed("Mesh Light atomic_buffer Zero Pass")).clear_buffer(cdf.atomics, 0);
  const rg::RenderGraphBuffer tree_constants = constants_buffer();
  mesh_bindings
      .bind_to_pass(mesh_light_bindings.bind_to_pass(
          rg::PassBuilder(graph, rg::DebugName::borrowed("Mesh Light Tree Generation"))))
      .read_optional(mesh_light_indices)
      .read(tree_constants)
      .write(cdf.tree)
      .write(cdf.atomics)
      .write(cdf.output)
      .dispatch(pipelines.get_pipeline("mesh_light_tree_generation"), groups, 1, 1);
  const rg::RenderGraphBuffer cdf_constants = constants_buffer();
  rg::PassBuilder(graph, rg::DebugName::borrowed("Mesh Light CDF Generation"))
      .read(cdf_constants)
      .read(cdf.tree)
      .write(cdf.output)
      .dispatch(pipelines.get_pipeline("mesh_cdf_generation"), groups, 1, 1);
  return cdf;
}

// Writes only the header values, since no buffer contents are passed to the formatter. It uses up
// the same dump_requested flag as CdfDumpReadback::request, so whichever runs first takes the
// request. The flag is cleared before writing, and a failed write is logged but not retried.
void CdfHierarchy::dump_debug_info(const std::filesystem::path& path) {
  if (!debug.dump_requested) return;
  debug.dump_requested = false;
  const std::string text = cdf_shared::format_cdf_dump({.num_mesh_lights = debug.num_mesh_lights,
                                                        .wave_size = debug.wave_size,
                                                        .max_num_triangles = debug.max_num_triangles},
                                                       nullptr);
  if (const auto written = cdf_shared::write_cdf_debug_file(path, text); !written) {
    TAVIK_ERROR(kHierarchyLogTarget, "{} ({})", cdf_shared::message(written.error()), path.string());
  }
}

// Keeps at most one weight readback in flight. A call with none pending starts one if there is a
// buffer; later calls poll it, and weights_ keeps its previous value until the new contents
// arrive. The call that receives them does not start another, so weights lag behind the frame and
// some frames are passed over.
void CdfWeightReadback::update(CdfDebugData& data, rg::RenderGraph& graph) {
  TAVIK_PROFILE_SCOPE("Mesh Light CDF Update");
  // The handle is taken out of data on every call, even while an earlier readback is pending, in
  // which case this frame's weights are simply dropped.
  std::optional<rg::RenderGraphBuffer> taken = std::exchange(data.debug_weights, std::nullopt);
  if (!pending_) {
    if (taken) pending_ = graph.enqueue_readback(std::span(&*taken, 1), {});
    return;
  }
  std::optional<rg::ReadbackContents> contents = graph.take_readback(*pending_);
  if (!contents) return;
  pending_.reset();
  TAVIK_ASSERT(contents->buffers.size() == 1, "the weight read-back holds one buffer");
  weights_ = cdf_shared::view_readback<float>(contents->buffers[0]->mapped_contents());
}

// Starts a dump by queueing one readback per buffer; collect finishes it later. The flag is
// cleared before the pending check, so a request made during a running dump is dropped rather than
// queued.
void CdfDumpReadback::request(CdfHierarchy& hierarchy, rg::RenderGraph& graph) {
  if (!hierarchy.debug.dump_requested) return;
  hierarchy.debug.dump_requested = false;
  if (pending_) return;
  Pending pending{.readbacks = {},
                  .arrived = {},
                  .num_mesh_lights = hierarchy.debug.num_mesh_lights,
                  .max_num_triangles = hierarchy.debug.max_num_triangles,
                  .mesh_light_constants = std::nullopt,
                  .mesh_light_indices = false};
  const auto read = [&](const rg::RenderGraphBuffer& buffer) {
    pending.readbacks.push_back(graph.enqueue_readback(std::span(&buffer, 1), {}));
  };
  // collect walks the readbacks in exactly this order, so any change here needs the same change
  // there. With light indices there are 10 readbacks, without them 9. Without a mesh-light CDF
  // nothing is queued and the dump holds only its header.
  if (hierarchy.mesh_light_cdf) {
    pending.mesh_light_constants = hierarchy.mesh_light_cdf->constants;
    pending.mesh_light_indices = hierarchy.mesh_light_indices != nullptr;
    if (hierarchy.mesh_light_indices != nullptr) read(*hierarchy.mesh_light_indices);
    read(hierarchy.mesh_light_cdf->atomics);
    read(hierarchy.mesh_light_cdf->tree);
    read(hierarchy.mesh_light_cdf->output);
    read(hierarchy.hierarchy_constants);
    read(hierarchy.debug.atomics);
    read(hierarchy.debug.indirect_args);
    read(hierarchy.debug.tree);
    read(hierarchy.cdf);
    read(hierarchy.light_indices);
  }
  pending_ = std::move(pending);
}

// Returns true once a pending dump has been handled, even if writing the file failed, which is
// only logged. It returns false when nothing is pending or a readback has not arrived yet.
bool CdfDumpReadback::collect(rg::RenderGraphPersistentStore& store, const std::filesystem::path& path) {
  if (!pending_) return false;
  std::vector<rg::ReadbackContents>& contents = pending_->arrived;
  // Resumes where the last call stopped, since arrived contents stay in pending_. If 4 of 10 have
  // arrived, the next call asks for index 4 first. An empty list passes straight through.
  while (contents.size() < pending_->readbacks.size()) {
    std::optional<rg::ReadbackContents> taken = store.take_readback(pending_->readbacks[contents.size()]);
    if (!taken) return false;  // asked for again next frame
    contents.push_back(std::move(*taken));
  }
  // Moved out and reset before formatting, so a new request can be accepted whatever happens to
  // the file.
  Pending pending = std::move(*pending_);
  pending_.reset();
  const cdf_shared::CdfDumpHeader header{.num_mesh_lights = pending.num_mesh_lights,
                                         .wave_size = kCdfWaveSize,
                                         .max_num_triangles = pending.max_num_triangles};
  std::optional<cdf_shared::CdfDumpBuffers> buffers;
  if (pending.mesh_light_constants) {
    std::size_t next = 0;
    // Each call hands out the next readback, so the assignments below must follow the queueing
    // order in request; a swapped pair would put one buffer's bytes under another's name without
    // failing the assert.
    const auto bytes = [&] {
      TAVIK_ASSERT(next < pending.arrived.size() && pending.arrived[next].buffers.size() == 1,
                   "one buffer per dump read-back");
      return pending.arrived[next++].buffers[0]->mapped_contents();
    };
    buffers.emplace();
    // Skipping this step when no indices were queued keeps the cursor in line with the readbacks
    // that follow.
    if (pending.mesh_light_indices)
      buffers->mesh_light_indices = cdf_shared::view_readback<GeometryInstanceIndices>(bytes());
    buffers->mesh_light_constants = *pending.mesh_light_constants;
    buffers->mesh_light_atomics = cdf_shared::view_readback<std::uint32_t>(bytes());
    buffers->mesh_light_tree = cdf_shared::view_readback<std::uint32_t>(bytes());
    buffers->mesh_light_output = cdf_shared::view_readback<std::uint32_t>(bytes());
    buffers->hierarchy_constants = cdf_shared::view_readback<CdfHierarchyConstants>(bytes());
    buffers->atomics = cdf_shared::view_readback<std::uint32_t>(bytes());
    buffers->indirect_args = cdf_shared::view_readback<IndirectDispatchArgs>(bytes());
    // The hierarchy's tree and CDF are viewed as floats, unlike the mesh-light tree and output
    // above, which are viewed as 32-bit unsigned integers.
    buffers->tree = cdf_shared::view_readback<float>(bytes());
    buffers->cdf = cdf_shared::view_readback<float>(bytes());
    buffers->light_indices = cdf_shared::view_readback<std::uint32_t>(bytes());
  }
  const std::string text = cdf_shared::format_cdf_dump(header, buffers ? &*buffers : nullptr);
  if (const auto written = cdf_shared::write_cdf_debug_file(path, text); !written) {
    TAVIK_ERROR(kHierarchyLogTarget, "{} ({})", cdf_shared::message(written.error()), path.string());
  }
  return true;
}

}  // namespace tavik_light_sampling
