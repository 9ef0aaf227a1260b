#pragma once
// GPU animation: the sample objects that hold sampled channels and bone
// matrices, and the passes that fill them and move geometry with them. The
// system keeps no state between frames: its caller (the animation composer)
// hands it lists of work each frame, and each operation records a few compute
// dispatches into the caller's encoder, with the per-frame records in small
// buffers that the descriptor sets keep alive. Render thread only. An empty
// list records nothing; broken invariants (an animation not streamed in, one
// writing past its sample, a skeleton larger than its sample) stop the program.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "tavik_model_streamer/animation_database.hpp"
#include "tavik_render_backend_api/compute_encoder.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_animation {

namespace api = tavik_render_backend_api;

// The sampled channels of one animation: one channel output per transform
// the animation may write, with the interpolators the sampling resumes from.
struct AnimationSample {
  static std::shared_ptr<AnimationSample> create(api::Device& device, std::uint32_t channel_count,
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
                       api::ComputeCommandEncoder& encoder, std::span<const SamplingRequest> requests);
void update_bones(api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders,
                  api::ComputeCommandEncoder& encoder, std::span<const SkeletonUpdate> updates);
// Skins every mesh and reduces each mesh's box into `node_aabbs`. Meshes with
// no vertices at all record nothing.
void skin_vertices(api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders,
                   api::ComputeCommandEncoder& encoder, std::span<const SkinningWork> work,
                   const std::shared_ptr<api::Buffer>& node_aabbs);
void apply_node_animations(api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders,
                           api::ComputeCommandEncoder& encoder, std::span<const NodeWork> nodes,
                           const std::shared_ptr<api::Buffer>& node_transforms);
void apply_skeleton_parenting(api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders,
                              api::ComputeCommandEncoder& encoder, std::span<const NodeWork> nodes,
                              const std::shared_ptr<api::Buffer>& node_transforms);

}  // namespace animation_system

}  // namespace tavik_animation
