#pragma once
// GPU animation: the sample objects that hold sampled channels and bone
// matrices, and the passes that fill them and move geometry with them. The
// system keeps no state between frames: its caller (the animation composer)
// hands it lists of work each frame, and each operation records a few compute
// dispatches into the caller's encoder, with the per-frame records in small
// buffers that the descriptor sets keep alive. The caller's `FrameRecords`
// keeps those buffers from frame to frame, so a steady animation creates none.
// Render thread only. An empty
// list records nothing; broken invariants (an animation not streamed in, one
// writing past its sample, a skeleton larger than its sample) stop the program.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_animation/motion_matcher.hpp"
#include "tavik_animation/record_packing.hpp"
#include "tavik_model_streamer/animation_database.hpp"
#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/compute_encoder.hpp"
#include "tavik_render_backend_api/descriptor_set.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_animation {

namespace api = tavik_render_backend_api;

// The sampled channels of one animation: one channel output per transform
// the animation may write, with the interpolators the sampling resumes from.
struct AnimationSample {
  static std::shared_ptr<AnimationSample> create(api::Device& device, std::uint32_t channel_count,
                                                 std::string_view name);
  // The previous sample of a pose blend (InertializationRequest::start): its
  // channel outputs hold two entries per channel (inertialization_record.h),
  // the first written by sampling the clip a switch leaves, the second by the
  // blend; all start zeroed, so a blend before any start pose blends nothing.
  static std::shared_ptr<AnimationSample> create_blend_start(api::Device& device, std::uint32_t channel_count,
                                                             std::string_view name);
  std::shared_ptr<api::Buffer> interpolators{};
  std::shared_ptr<api::Buffer> channel_output{};
  std::uint32_t channel_count = 0;
};

// A skeleton's pose: local, model-space and skinning matrices of its bones,
// and the sampled channels (one per bone) they come from.
struct SkeletonSample {
  static std::shared_ptr<SkeletonSample> create(api::Device& device,
                                                const tavik_model_streamer::StreamedSkeleton& skeleton,
                                                std::string_view name);
  std::shared_ptr<api::Buffer> animated_bones{};
  std::shared_ptr<api::Buffer> chained_bones{};
  std::shared_ptr<api::Buffer> bone_transforms{};
  std::shared_ptr<AnimationSample> animation{};
  std::uint32_t num_bones = 0;
};

// The record buffers and descriptor sets of the animation passes, kept from
// frame to frame. A use of an upload is a buffer name and its record size
// (the bone update and skinning name their records alike); a use of a set is
// its pipeline and its place among the frame's sets of that pipeline. An
// upload or set whose bytes equal one of the last two of its use is taken
// again (skinning alternates its output by frame parity, and with it the
// records and sets): nothing written to a kept buffer ever changes, so a frame
// still in flight reads what it was recorded with. Scratch the GPU writes only
// grows. Two of each use at most, a handful of uses per timeline: bounded.
class FrameRecords {
 public:
  std::shared_ptr<api::Buffer> upload(api::Device& device, std::string_view name, std::size_t record_size,
                                      std::span<const std::byte> bytes, const api::BufferCreateDesc& desc);
  std::shared_ptr<api::Buffer> scratch(api::Device& device, std::string_view name, std::uint64_t size,
                                       const api::BufferCreateDesc& desc);
  std::shared_ptr<api::DescriptorSet> descriptor_set(api::Device& device, api::DescriptorSetBuilder builder,
                                                     std::size_t place = 0);

 private:
  struct Upload {
    std::vector<std::byte> bytes;
    std::shared_ptr<api::Buffer> buffer;
  };
  // The latest first.
  std::map<std::pair<std::string, std::size_t>, std::array<Upload, 2>> uploads_;
  std::map<std::string, std::shared_ptr<api::Buffer>, std::less<>> scratch_;
  std::map<std::pair<std::string, std::size_t>, std::array<std::shared_ptr<api::DescriptorSet>, 2>> sets_;
};

struct SamplingRequest {
  // Null while the animation streams in.
  std::shared_ptr<const tavik_model_streamer::StreamedAnimation> animation{};
  std::shared_ptr<AnimationSample> sample{};
  // Seconds; the clock's speed and looping are already applied to it.
  float sample_time = 0;
  float time_step = 0;
  float speed = 0;
  bool reset = false;
  bool loop_animation = false;
  // A motion-matched character's playback: its clock, which the matcher's
  // decisions move, advances on the GPU by time step × speed (looping with
  // the loop flag), and the animation is sampled where it then stands; the
  // sample time is not used.
  std::shared_ptr<MotionMatchPlayback> playback{};
};

// A skeleton pose blended out of the pose shown before its clip switched
// ("pose_inertialize"): after this frame's sampling and before its bone
// update, the offset between the two poses is added to the sampled channels
// and halves every `half_life` seconds (mode word and layout in
// inertialization_record.h).
struct InertializationRequest {
  // The skeleton sample's channels: this frame's sampled pose, blended in place.
  std::shared_ptr<AnimationSample> sample{};
  // The blend's state; as many channels as `sample` (`create_blend_start`).
  std::shared_ptr<AnimationSample> start{};
  // A motion-matched character's playback, carried to the kernel.
  std::shared_ptr<MotionMatchPlayback> playback{};
  std::uint32_t mode = 0;
  float half_life = 0;
  // Seconds since the switch, and this frame's time step. A matched blend
  // (mode kInertializationModeMatched) starts on the GPU, so its record holds
  // neither: its step reaches the kernel with the dispatch, which the matched
  // blends of one call share.
  float elapsed = 0;
  float time_step = 0;
  bool capture = false;
  std::optional<InertializationPayload> payload{};
};

struct SkeletonUpdate {
  std::shared_ptr<const tavik_model_streamer::StreamedSkeleton> skeleton{};
  std::shared_ptr<SkeletonSample> sample{};
};

struct SkinningWork {
  std::shared_ptr<SkeletonSample> sample{};
  std::shared_ptr<api::Buffer> source_positions{};
  std::shared_ptr<api::Buffer> source_normals{};
  std::shared_ptr<api::Buffer> source_tangents{};
  std::shared_ptr<api::Buffer> weights{};
  std::shared_ptr<api::Buffer> joints{};
  // This frame's skinned positions, and the skinned normals and tangents.
  std::shared_ptr<api::Buffer> output_positions{};
  std::shared_ptr<api::Buffer> output_normals{};
  std::shared_ptr<api::Buffer> output_tangents{};
  std::uint32_t vertex_count = 0;
  // The mesh's slot in the node box buffer.
  std::uint32_t aabb_index = 0;
  bool joints_16_bit = false;
};

// One skinned meshlet instance to pose this frame: every cluster of its mesh
// (all levels of detail) is read at rest from the main cluster pool and
// written, posed by the skeleton, into the instance's copy of the mesh's
// pages in the skinned pool of this frame's parity. Positions are moved by
// the blend of the four weighted bone matrices, normals by its linear part
// (renormalised); the triangles and texture coordinates of the copy are left
// as the copy made them.
struct ClusterSkinningWork {
  // Its bone transforms pose the clusters.
  std::shared_ptr<SkeletonSample> sample{};
  // The mesh's cluster skin buffer (`pack_cluster_skin_buffer`, layout in
  // cluster_skinning_record.h): where each cluster lies in the mesh's pages
  // and each cluster vertex's joints and weights. Made once per mesh.
  std::shared_ptr<api::Buffer> skin{};
  // The mesh's clusters, the entries of `skin`: one work group each.
  std::uint32_t cluster_count = 0;
  // The mesh's first virtual page in the main pool (the cluster world's
  // `mesh_pages_resident(mesh).second`); at most 24 bits.
  std::uint32_t source_first_page = 0;
  // The instance's first virtual page in the skinned pool written this
  // frame (`ClusterWorld::skinned_first_page(instance, frame)`).
  std::uint32_t skinned_first_page = 0;
};

// The four cluster buffers of cluster skinning: the main pool's page table
// and slice handles (read), the skinned pool's page table (read) and its
// single page slice (written). A cluster whose main-pool page is not mapped
// (evicted) or whose copy page is not mapped is left as it is.
struct ClusterSkinningBuffers {
  std::shared_ptr<api::Buffer> page_table{};          // main pool: `page_table_buffer()`
  std::shared_ptr<api::Buffer> page_data_handles{};   // main pool: `page_data_handles()`
  std::shared_ptr<api::Buffer> skinned_page_table{};  // skinned pool p: `page_table_buffer()`
  std::shared_ptr<api::Buffer> skinned_pages{};       // skinned pool p: `page_data_buffer()`
  // The main pool's `slice_shift()`.
  std::uint32_t slice_shift = 0;
};

// A node moved by a sample: the node's transform slot and the channel (node
// animation) or bone (parenting) it takes.
struct NodeWork {
  std::shared_ptr<AnimationSample> sample{};   // node animation
  std::shared_ptr<SkeletonSample> skeleton{};  // parenting
  std::uint32_t node = 0;
  std::uint32_t channel = 0;
};

namespace animation_system {

void sample_animations(api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders,
                       api::ComputeCommandEncoder& encoder, std::span<const SamplingRequest> requests,
                       FrameRecords& records);
// One dispatch over the channels of all requests, between the frame's
// sampling and its bone update. A start pose whose channel count differs from
// its sample's stops the program.
void inertialize_poses(api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders,
                       api::ComputeCommandEncoder& encoder, std::span<const InertializationRequest> requests,
                       FrameRecords& records);
void update_bones(api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders,
                  api::ComputeCommandEncoder& encoder, std::span<const SkeletonUpdate> updates, FrameRecords& records);
// Skins every mesh and reduces each mesh's box into `node_aabbs`. Meshes with
// no vertices at all record nothing.
void skin_vertices(api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders,
                   api::ComputeCommandEncoder& encoder, std::span<const SkinningWork> work,
                   const std::shared_ptr<api::Buffer>& node_aabbs, FrameRecords& records);
// Poses the clusters of the skinned meshlet instances in one dispatch of
// "apply_cluster_vertex_bones" (one work group per cluster, 32768 groups a
// row), in its own compute pass on `command_buffer`. Records nothing when
// the instances have no clusters at all. Recorded after this frame's bone
// update and the flush that made the skinned copies, before the passes that
// read the skinned pool.
void apply_cluster_skinning(api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders,
                            api::CommandBuffer& command_buffer, std::span<const ClusterSkinningWork> work,
                            const ClusterSkinningBuffers& buffers);
void apply_node_animations(api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders,
                           api::ComputeCommandEncoder& encoder, std::span<const NodeWork> nodes,
                           const std::shared_ptr<api::Buffer>& node_transforms);
void apply_skeleton_parenting(api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders,
                              api::ComputeCommandEncoder& encoder, std::span<const NodeWork> nodes,
                              const std::shared_ptr<api::Buffer>& node_transforms);

}  // namespace animation_system

}  // namespace tavik_animation
