#pragma once
// `CdfHierarchy`: a frame's CDF hierarchy over emissive triangles, recorded
// into the frame's render graph and bound by the passes that sample it. The
// graph buffers are valid for that frame's graph only; after it executed they
// can still be resolved for the debug read-back and dump.
//
// Render thread only. Sizes come from the CPU's upper bounds (`cdf.hpp`);
// the GPU's own counts size each CDF's work through indirect arguments.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik_light_sampling/cdf.hpp"
#include "tavik_light_sampling/cluster_lights.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/persistent_store.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/resources.hpp"
#include "tavik_scene_runtime_api/mesh_bindings.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_light_sampling {

// The handles under which the buffers of a frame's lights (the gathered
// triangle lights, the mesh-light CDF, the hierarchy) are carried to the next
// frame's graph: each is the same object from frame to frame while its size
// and use stay, so a steady scene allocates none of them; a size that changes
// takes a new one. Owned by whoever builds the lights every frame; a handle
// is allocated from the graph's store the first time a buffer's name is met,
// so one owner serves one store. Render thread only.
class KeptLightBuffers {
 public:
  tavik_render_graph::RenderGraphBuffer buffer(tavik_render_graph::RenderGraph& graph, std::string_view name,
                                               std::uint64_t size_in_bytes,
                                               const tavik_render_backend_api::BufferCreateDesc& desc);

 private:
  std::map<std::string, tavik_render_graph::RenderGraphPersistentHandle, std::less<>> handles_;
};

// A light buffer of the frame: kept under `kept` when given, else transient.
// `name` lives as long as the program.
tavik_render_graph::RenderGraphBuffer light_buffer(tavik_render_graph::RenderGraph& graph, KeptLightBuffers* kept,
                                                   std::string_view name, std::uint64_t size_in_bytes,
                                                   const tavik_render_backend_api::BufferCreateDesc& desc);

// The first stage of the hierarchy over whole emissive mesh instances: a
// reduction tree of fan-out 32 over the mesh lights' triangle counts and, in
// `output`, each light's running count (where its triangles end among all).
struct MeshLightCdf {
  tavik_render_graph::RenderGraphBuffer output;
  tavik_render_graph::RenderGraphBuffer tree;
  tavik_render_graph::RenderGraphBuffer atomics;
  MeshLightCdfConstants constants;

  // Records the counter clear and the two passes over n > 0 mesh lights, one
  // `GeometryInstanceIndices` each in `mesh_light_indices` (an empty slot when
  // absent: every light then counts no triangle). The triangle counts come
  // from the mesh parts of `mesh_light_bindings`.
  static MeshLightCdf build(tavik_render_graph::RenderGraph& graph,
                            const tavik_shader_database::ShaderPipelineSource& pipelines,
                            const tavik_scene_runtime_api::mesh_bindings::RenderGraphMeshBindings& mesh_light_bindings,
                            const tavik_scene_runtime_api::mesh_bindings::RenderGraphMeshBindings& mesh_bindings,
                            const tavik_render_graph::RenderGraphBuffer* mesh_light_indices,
                            std::uint32_t num_mesh_lights, std::uint32_t fan_out, KeptLightBuffers* kept = nullptr);
};

// What the frame hands to `CdfHierarchy::build`; everything is borrowed for
// the call, and `mesh_light_indices` for as long as the hierarchy is used.
struct CdfHierarchyInputs {
  const tavik_scene_runtime_api::mesh_bindings::RenderGraphMeshBindings* mesh_bindings = nullptr;
  const tavik_scene_runtime_api::mesh_bindings::SceneBindings* scene_bindings = nullptr;
  // The world transforms that place the mesh lights.
  const tavik_scene_runtime_api::mesh_bindings::SceneBufferBindings* scene_buffers = nullptr;
  const tavik_scene_runtime_api::mesh_bindings::RenderGraphMeshBindings* mesh_light_bindings = nullptr;
  // One `GeometryInstanceIndices` per mesh light.
  const tavik_render_graph::RenderGraphBuffer* mesh_light_indices = nullptr;
  std::uint64_t num_triangles = 0;  // t, an upper bound of the mesh lights' or clusters' triangles
  // Given: the lights are the emissive clusters of the work list, and the
  // mesh-light fields are not read.
  const ClusterWorldBindings* cluster_world = nullptr;
  std::optional<tavik_render_graph::RenderGraphBuffer> emissive_work_list{};
  std::uint32_t num_work_items = 0;
  std::uint32_t num_mesh_lights = 0;
  std::uint32_t random_seed = 0;
  EmissiveMaterialLayout material{};
  // Where the hierarchy's buffers are kept between frames; none: transient.
  KeptLightBuffers* kept = nullptr;
  std::uint32_t slice_shift = 0;  // the cluster world's main pool's
};

// What the debug read-back, panel and dump look at.
struct CdfDebugData {
  tavik_render_graph::RenderGraphBuffer atomics;
  tavik_render_graph::RenderGraphBuffer tree;
  tavik_render_graph::RenderGraphBuffer indirect_args;
  std::optional<tavik_render_graph::RenderGraphBuffer> debug_weights;  // absent when no CDF pass ran
  std::uint64_t leaf_cdf_count = 0;
  std::uint64_t num_triangles = 0;
  std::uint32_t wave_size = kCdfWaveSize;
  std::uint32_t num_mesh_lights = 0;
  std::uint32_t max_num_triangles = 0;
  bool dump_requested = false;
};

struct CdfHierarchy {
  tavik_render_graph::RenderGraphBuffer light_indices;
  tavik_render_graph::RenderGraphBuffer hierarchy_constants;
  tavik_render_graph::RenderGraphBuffer cdf;
  tavik_render_graph::RenderGraphBuffer max_weight;
  tavik_render_graph::RenderGraphBuffer lights;
  const tavik_render_graph::RenderGraphBuffer* mesh_light_indices = nullptr;  // borrowed from the caller
  // The mesh-light CDF the lights were placed by, when they came from mesh lights.
  std::optional<MeshLightCdf> mesh_light_cdf;
  CdfDebugData debug;

  // Records the hierarchy over the mesh lights, with N from
  // `max_triangles_per_cdf()`: the mesh-light CDF over min(lights, N) of them,
  // whose running counts place every triangle, then the CDFs over the
  // triangles' world-space area times luminance; a slot names (mesh light,
  // triangle of it). Without populated mesh-light bindings, indices or lights
  // only the set-up pass is recorded and nothing can be drawn.
  //
  // With a cluster world the lights are its emissive clusters instead: the
  // resolve expands the work list's t triangles into triangle lights (`lights`)
  // and the hierarchy is built over them as over any triangle lights; a slot
  // names (0, light). A cluster world without its work list stops the program.
  static CdfHierarchy build(tavik_render_graph::RenderGraph& graph,
                            const tavik_shader_database::ShaderPipelineSource& pipelines,
                            const CdfHierarchyInputs& inputs);

  // Records the hierarchy over `lights`, t triangle lights of 32 bytes
  // (cdf_hierarchy.glsl), with N from `max_triangles_per_cdf()`.
  static CdfHierarchy build_over_triangle_lights(tavik_render_graph::RenderGraph& graph,
                                                 const tavik_shader_database::ShaderPipelineSource& pipelines,
                                                 tavik_render_graph::RenderGraphBuffer lights,
                                                 std::uint64_t num_triangles, std::uint32_t random_seed,
                                                 KeptLightBuffers* kept = nullptr);

  // When the panel asked for a dump in this frame, writes it to `path` once
  // and clears the request. Without a mesh-light CDF the dump is its heading
  // alone. A file that cannot be written is logged; the frame goes on.
  void dump_debug_info(const std::filesystem::path& path);

  // Six reads, in the order sampling shaders declare them: the mesh-light
  // indices (an empty slot without them), light indices, hierarchy constants,
  // CDF, largest leaf total, lights.
  template <class Builder>
  Builder bind_to_pass(Builder builder) const {
    return std::move(builder)
        .read_optional(mesh_light_indices)
        .read(light_indices)
        .read(hierarchy_constants)
        .read(cdf)
        .read(max_weight)
        .read(lights);
  }
};

// The leaf weights the debug panel shows, read back from the GPU a few frames
// late with at most one read-back in flight. Owned by the application across
// frames; render thread only.
class CdfWeightReadback {
 public:
  // Takes the frame's weight buffer out of `data` (absent afterwards). With no
  // read-back pending it requests one of that buffer; with one pending the
  // new buffer is dropped unread and the pending one is collected once ready.
  void update(CdfDebugData& data, tavik_render_graph::RenderGraph& graph);

  // One per leaf CDF of the last completed read-back; empty at first.
  const std::vector<float>& weights() const { return weights_; }
  bool pending() const { return pending_.has_value(); }

 private:
  std::optional<std::uint64_t> pending_;
  std::vector<float> weights_;
};

// A requested dump whose buffers are read back through the frame's graph, so
// the render thread never waits on the GPU: it is written a frame or more
// after the request, once, with one read-back in flight. Owned by the
// application across frames; render thread only.
class CdfDumpReadback {
 public:
  // When `hierarchy` asks for a dump and none is in flight, queues the
  // read-back of its buffers and clears the request; a request made while
  // one is in flight is dropped.
  void request(CdfHierarchy& hierarchy, tavik_render_graph::RenderGraph& graph);
  // After a frame executed, over its store: once the read-back is complete,
  // writes the dump to `path` and answers true; a file that cannot be
  // written is logged and the frame goes on.
  bool collect(tavik_render_graph::RenderGraphPersistentStore& store, const std::filesystem::path& path);
  bool pending() const { return pending_.has_value(); }

 private:
  struct Pending {
    std::vector<std::uint64_t> readbacks;  // one per buffer, in the order `collect` reads them
    std::vector<tavik_render_graph::ReadbackContents> arrived;
    std::uint32_t num_mesh_lights = 0;
    std::uint32_t max_num_triangles = 0;
    std::optional<MeshLightCdfConstants> mesh_light_constants;
    bool mesh_light_indices = false;
  };
  std::optional<Pending> pending_;
};

}  // namespace tavik_light_sampling
