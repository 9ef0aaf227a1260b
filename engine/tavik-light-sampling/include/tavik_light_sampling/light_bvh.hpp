#pragma once
// The sizing and pass list of the light BVH, the alternative to the CDF
// hierarchy for choosing an emissive triangle: a linear BVH over b lights
// built every frame from Morton codes of their bounds, with a hash table of
// 4 x b slots. Everything here is computed on the CPU from b alone; the GPU
// never reports counts back.
//
// The sizing functions are pure and may run on any thread; `LightBvh::build`
// records into the frame's render graph on the render thread. The GPU records
// (lights, bounds, nodes, hash slots) are laid out in shaders/light_bvh.glsl.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik_light_sampling/cdf.hpp"
#include "tavik_light_sampling/cluster_lights.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/resources.hpp"
#include "tavik_scene_runtime_api/mesh_bindings.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_light_sampling {

// "LiBVH Scene Extent" at creation: the order-preserving unsigned forms of
// +infinity (minimum corner) and -infinity (maximum corner), so that atomic
// minimum and maximum on the words grow the box from empty.
inline constexpr std::array<std::uint32_t, 6> kLightBvhEmptyExtent = {0xFF800000u, 0xFF800000u, 0xFF800000u,
                                                                      0x007FFFFFu, 0x007FFFFFu, 0x007FFFFFu};

// The float a word of the scene extent stands for.
float light_bvh_extent_value(std::uint32_t word);

enum class LightBvhSource : std::uint8_t {
  Clusters,   // the emissive cluster work list, resolved on the GPU
  LightList,  // a light list with its mesh-light bindings
  Nothing,    // not built: the empty result
};

struct LightBvhPlan {
  std::uint64_t num_lights = 0;  // b
  std::uint32_t groups = 0;      // d = ceil(b / 64)
  LightBvhSource source = LightBvhSource::Nothing;
  std::uint64_t light_bounds_bytes = 0;
  std::uint64_t light_indices_bytes = 0;
  std::uint64_t node_bytes = 0;
  std::uint64_t hash_table_bytes = 0;
  std::uint64_t light_bytes = 0;      // 32 for the dummy when not built
  std::uint64_t stable_id_bytes = 0;  // 8 for the dummy when not built
  std::uint64_t morton_code_bytes = 0;
  std::uint64_t cluster_metadata_bytes = 0;
  std::uint32_t hash_capacity = 0;
  friend bool operator==(const LightBvhPlan&, const LightBvhPlan&) = default;
};

// Built when b > 0 and a cluster world with its work list, or a light list
// with its mesh-light bindings, is given; the cluster world wins.
LightBvhPlan plan_light_bvh(std::uint64_t num_lights, bool cluster_world, bool emissive_work_list,
                            bool light_list_with_bindings);

// In order; the Morton codes are sorted with their light indices as payload
// between "LiBVH - Generate Morton Codes" and "LiBVH - Build Node Hierarchy".
std::vector<CdfPass> light_bvh_passes(const LightBvhPlan& plan, std::uint32_t num_work_items);

// What the caller hands to `LightBvh::build`; references are borrowed for the
// call. The light list holds `num_lights` 32-byte emissive triangles in world
// space (cdf_hierarchy.glsl), as `gather_emissive_triangle_lights` writes
// them; a listed light's stable id is its index in the list. With a cluster
// world the lights are instead the work list's emissive clusters, resolved
// into b triangle lights whose stable ids name (instance, cluster, triangle)
// (cluster_world.glsl).
struct LightBvhInputs {
  const tavik_scene_runtime_api::mesh_bindings::RenderGraphMeshBindings* mesh_bindings = nullptr;
  const tavik_scene_runtime_api::mesh_bindings::SceneBindings* scene_bindings = nullptr;
  std::optional<tavik_render_graph::RenderGraphBuffer> light_list{};
  std::uint64_t num_lights = 0;  // b
  const tavik_scene_runtime_api::mesh_bindings::RenderGraphMeshBindings* mesh_light_bindings = nullptr;
  const ClusterWorldBindings* cluster_world = nullptr;
  std::optional<tavik_render_graph::RenderGraphBuffer> emissive_work_list{};
  std::uint32_t num_work_items = 0;
  // The cluster source's world transforms and material layout.
  const tavik_scene_runtime_api::mesh_bindings::SceneBufferBindings* scene_buffers = nullptr;
  EmissiveMaterialLayout material{};
  std::uint32_t slice_shift = 0;  // the cluster world's main pool's
};

// A frame's light BVH; its buffers are valid for that frame's graph only.
struct LightBvh {
  tavik_render_graph::RenderGraphBuffer nodes;
  tavik_render_graph::RenderGraphBuffer hash_table;
  tavik_render_graph::RenderGraphBuffer lights;      // the lights, or a 32-byte dummy
  tavik_render_graph::RenderGraphBuffer stable_ids;  // one 64-bit id per light, or an 8-byte dummy
  std::uint32_t hash_capacity = 0;                   // 4 b when built, 0 otherwise

  // Records the hash table's clear and, with lights and a light list or a
  // cluster work list, the leaf (or cluster resolve), Morton, sort, build and
  // refit passes. `mesh_bindings` and `scene_bindings` must be given, and
  // `scene_buffers` with a cluster world. A cluster world without its work
  // list stops the program when there are lights.
  static LightBvh build(tavik_render_graph::RenderGraph& graph,
                        const tavik_shader_database::ShaderPipelineSource& pipelines, LightBvhInputs inputs);

  // Four reads and the hash capacity as one inline word, in the order
  // sampling shaders declare them (light_bvh.glsl).
  template <class Builder>
  Builder bind_to_pass(Builder builder) const {
    return std::move(builder).read(lights).read(stable_ids).read(nodes).read(hash_table).constants(hash_capacity);
  }
};

}  // namespace tavik_light_sampling
