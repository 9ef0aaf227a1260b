/*
 * Records the compute dispatches that turn animation clips into poses, skinned vertices and moved
 * scene nodes. Data moves through GPU buffers: sampling fills a sample's channel outputs,
 * inertialisation blends them, the bone passes turn them into matrices, and the skinning and
 * parenting passes read those matrices, so callers must record the passes in that order. Each pass
 * collects raw buffer handles from its requests, lets the packers in record_packing.hpp lay them
 * out, uploads the records and dispatches over the concatenated items. FrameRecords is the state
 * that the sampling, blending, bone and vertex skinning passes share: it hands back earlier
 * buffers and descriptor sets while their inputs repeat.
 */
#include "tavik_animation/animation_system.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "gpu_records.hpp"
#include "tavik_animation/inertialization_record.h"
#include "tavik_animation/record_packing.hpp"
#include "tavik_animation/sample_layout.h"
#include "tavik_foundation/panic.hpp"
#include "tavik_profiler/scope.hpp"
#include "tavik_render_backend_api/descriptor_set.hpp"

namespace tavik_animation {

namespace {

// GPU-only memory cannot be written through a mapping, so initial contents are handed over when
// the buffer is created.
constexpr api::BufferCreateDesc kSampleBuffer{.location = api::MemoryLocation::GpuOnly,
                                              .usage = api::BufferUsage::Storage};
using gpu_records::handle;
using gpu_records::upload;

// Builds the zeros on the CPU and uploads them, because the first reader of a sample relies on
// them. `size` must not be 0, since the back ends refuse empty buffers.
std::shared_ptr<api::Buffer> zeroed(api::Device& device, std::string name, std::uint64_t size) {
  const std::vector<std::byte> zeros(size);
  return device.create_buffer_with_data(name, kSampleBuffer, zeros);
}

// Asks for a set on each call and remembers nothing. The passes that upload fresh records use it,
// as a new record buffer would defeat reuse anyway.
std::shared_ptr<api::DescriptorSet> descriptor_set(api::Device& device, api::DescriptorSetBuilder builder) {
  return api::DescriptorSet::create_named(std::move(builder), device);
}

// Dispatches `kernel` over the node records (12 bytes each), binding 0 the
// records and binding 1 the node transforms.
template <typename Record>
void dispatch_node_records(api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders,
                           api::ComputeCommandEncoder& encoder, std::string_view kernel, std::string_view name,
                           const std::vector<Record>& records, const std::shared_ptr<api::Buffer>& node_transforms) {
  // Uploaded anew on each call, not through FrameRecords, since the node passes are given none.
  const auto buffer = upload(device, name, std::span<const Record>(records), kSampleBuffer);
  const auto pipeline = shaders.get_pipeline(kernel);
  const auto set = descriptor_set(
      device, api::DescriptorSetBuilder(pipeline).bind_buffer(0, buffer).bind_rw_buffer(1, node_transforms));
  // The last group may be only partly filled, so the kernel is told the exact count: 65 records
  // make 2 groups, and the second has a single record to handle. Callers return early on an empty
  // list, so the group count here is at least 1.
  const std::array<std::uint32_t, 1> push{static_cast<std::uint32_t>(records.size())};
  encoder.dispatch(pipeline, set, group_count(records.size()), 1, 1, push);
}

// Typed front of FrameRecords::upload. The element size becomes part of the key, which keeps apart
// the two uses of "per skeleton data buffer": 28-byte bone records and 36-byte skinning records do
// not push each other out.
template <typename T>
std::shared_ptr<api::Buffer> kept(FrameRecords& records, api::Device& device, std::string_view use,
                                  std::span<const T> values,
                                  const api::BufferCreateDesc& desc = gpu_records::kFrameRecords) {
  return records.upload(device, use, sizeof(T), std::as_bytes(values), desc);
}

}  // namespace

// Returns a buffer holding exactly `bytes`, reusing one of the last two made under the same name
// and record size. A buffer is never rewritten, so one that the GPU may still be reading keeps its
// contents. Two entries cover inputs that alternate between frames: after A then B the entry is
// [B, A], a second A swaps it to [A, B] without an upload, and a C then gives [C, A] and drops B.
std::shared_ptr<api::Buffer> FrameRecords::upload(api::Device& device, std::string_view name, std::size_t record_size,
                                                  std::span<const std::byte> bytes, const api::BufferCreateDesc& desc) {
  std::array<Upload, 2>& latest = uploads_[{std::string(name), record_size}];
  const auto same = [&](const Upload& upload) {
    // The null test comes first because a new entry has no buffer to ask for its description. Its
    // byte list is empty too, so without the test an empty input could match it.
    return upload.buffer != nullptr && upload.buffer->desc() == desc && std::ranges::equal(upload.bytes, bytes);
  };
  if (same(latest[0])) return latest[0].buffer;
  if (same(latest[1])) {
    std::swap(latest[0], latest[1]);
    return latest[0].buffer;
  }
  // The more recent contents move to the second place before the first is overwritten; the older
  // ones are released here. The CPU copy of the bytes stays beside the buffer for the next
  // comparison.
  latest[1] = std::move(latest[0]);
  latest[0] = {{bytes.begin(), bytes.end()}, device.create_buffer_with_data(name, desc, bytes)};
  return latest[0].buffer;
}

// Hands out one working buffer per name, replaced only when it is too small or its description
// differs. With 24-byte boxes, 10 groups allocate 240 bytes, 8 groups later reuse them, and 11
// groups need a new 264-byte buffer. Contents are neither cleared nor carried over on growth, so a
// pass must write what it reads, and two uses of one name share the same memory.
std::shared_ptr<api::Buffer> FrameRecords::scratch(api::Device& device, std::string_view name, std::uint64_t size,
                                                   const api::BufferCreateDesc& desc) {
  std::shared_ptr<api::Buffer>& buffer = scratch_[std::string(name)];
  if (buffer == nullptr || buffer->size_in_bytes() < size || !(buffer->desc() == desc)) {
    buffer = device.create_buffer(name, size, desc);
  }
  return buffer;
}

// Keeps the last two sets for each pipeline name and `place`. The place separates dispatches that
// use one pipeline with different buffers in the same frame; without it they would compete for the
// same two entries.
std::shared_ptr<api::DescriptorSet> FrameRecords::descriptor_set(api::Device& device, api::DescriptorSetBuilder builder,
                                                                 std::size_t place) {
  TAVIK_ASSERT(builder.pipeline() != nullptr, "an animation pass's set is built for its pipeline");
  auto& latest = sets_[{std::string(builder.pipeline()->name()), place}];
  // The builder is moved away here, so the pipeline's name has to be read for the key beforehand.
  auto set = api::DescriptorSet::create_named_or_reuse(std::move(builder), device, latest);
  // A reused older set moves to the front, so that the next new set replaces the one unused for
  // longer.
  if (set == latest[1]) {
    std::swap(latest[0], latest[1]);
  } else if (set != latest[0]) {
    // The right side is built from the old front entry before the assignment, so that entry
    // survives in second place and the old second one is dropped.
    latest = {set, latest[0]};
  }
  return set;
}

namespace {
// A sample of `channel_count` channels whose channel outputs hold `entries` per channel.
std::shared_ptr<AnimationSample> zeroed_sample(api::Device& device, std::uint32_t channel_count, std::uint32_t entries,
                                               std::string_view name) {
  // For 50 channels the interpolators take 50 × 4 × 8 = 1600 bytes, and the channel outputs 50 ×
  // 48 = 2400 bytes per entry. The sizes are widened to 64 bits before multiplying so that large
  // counts do not wrap.
  auto sample = std::make_shared<AnimationSample>();
  sample->channel_count = channel_count;
  // Every interpolator starts as (0.0, 0): both words zero.
  sample->interpolators =
      zeroed(device, fmt::format("AnimationSample interpolators: {}", name),
             std::uint64_t{channel_count} * layout::kInterpolatorsPerChannel * layout::kInterpolatorSize);
  // Zeros also clear the written mask, so until a clip writes a component, bones keep their bind
  // pose and nodes the identity.
  sample->channel_output = zeroed(device, fmt::format(" AnimationSample channel output: {}", name),
                                  std::uint64_t{channel_count} * entries * layout::kChannelOutputSize);
  return sample;
}
}  // namespace

// One entry per channel is the layout the bone and node passes index by bone or channel.
std::shared_ptr<AnimationSample> AnimationSample::create(api::Device& device, std::uint32_t channel_count,
                                                         std::string_view name) {
  return zeroed_sample(device, channel_count, 1, name);
}

// `channel_count` still counts channels, not entries, so nothing in the returned sample tells it
// from an ordinary one. The caller must keep the two kinds apart.
std::shared_ptr<AnimationSample> AnimationSample::create_blend_start(api::Device& device, std::uint32_t channel_count,
                                                                     std::string_view name) {
  return zeroed_sample(device, channel_count, layout::kBlendStartEntriesPerChannel, name);
}

// Allocates the outputs of the three bone kernels and the animation sample they start from. The
// matrix buffers are not initialised: update_bones has to run before anything reads them.
std::shared_ptr<SkeletonSample> SkeletonSample::create(api::Device& device,
                                                       const tavik_model_streamer::StreamedSkeleton& skeleton,
                                                       std::string_view name) {
  auto sample = std::make_shared<SkeletonSample>();
  const std::uint64_t bones = skeleton.bone_count;
  // The true count, possibly 0, even though the buffers hold at least one entry. update_bones
  // passes it to the packer, which checks it against the streamed skeleton's count.
  sample->num_bones = skeleton.bone_count;
  // Zero-sized buffers are refused by the back ends; a boneless skeleton keeps one entry.
  const std::uint64_t entries = std::max<std::uint64_t>(bones, 1);
  sample->animated_bones = device.create_buffer(fmt::format("SkeletonSample animated bones: {}", name),
                                                entries * layout::kAnimatedBoneSize, kSampleBuffer);
  sample->chained_bones = device.create_buffer(fmt::format("SkeletonSample chained bones: {}", name),
                                               entries * layout::kChainedBoneSize, kSampleBuffer);
  sample->bone_transforms = device.create_buffer(fmt::format(" SkeletonSample bone transforms: {}", name),
                                                 entries * layout::kBoneTransformSize, kSampleBuffer);
  // The channel count follows the padded entry count, so a boneless skeleton gets a sample with
  // one channel.
  sample->animation = AnimationSample::create(device, static_cast<std::uint32_t>(entries), name);
  return sample;
}

namespace animation_system {

// Records two stages: the playback clocks of matched characters advance, then each request's clip
// is sampled into its channel outputs. Requests without a playback skip the first stage and use
// the time the caller computed.
void sample_animations(api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders,
                       api::ComputeCommandEncoder& encoder, std::span<const SamplingRequest> requests,
                       FrameRecords& kept_records) {
  if (requests.empty()) return;
  // Matched characters first: their clocks move before their clips are
  // sampled. One dispatch per time step, its requests side by side.
  std::vector<const SamplingRequest*> matched_requests;
  for (const SamplingRequest& request : requests) {
    if (request.playback != nullptr) matched_requests.push_back(&request);
  }
  // Sorting makes equal time steps adjacent, so each run fits one dispatch. Stability keeps the
  // requests of a run in caller order, so the record bytes repeat from frame to frame and the kept
  // buffer can be reused. Steps 0.016, 0.008, 0.016 become requests 1, 0, 2: one dispatch of 1 and
  // one of 2.
  std::ranges::stable_sort(matched_requests, {}, &SamplingRequest::time_step);
  std::vector<MotionMatchAdvance> advances;
  for (const SamplingRequest* request : matched_requests) {
    // The time step is left out of the record and goes into the push constants; a varying frame
    // time in here would force an upload each frame.
    advances.push_back({.playback_a = handle(request->playback->a),
                        .playback_b = handle(request->playback->b),
                        .speed = request->speed,
                        .loop = request->loop_animation ? 1u : 0u});
  }
  if (!advances.empty()) {
    const auto records =
        kept(kept_records, device, "Motion match advance dispatches", std::span<const MotionMatchAdvance>(advances));
    const auto advance = shaders.get_pipeline("mm_advance_playback");
    const auto set = kept_records.descriptor_set(device, api::DescriptorSetBuilder(advance).bind_buffer(0, records));
    for (std::size_t first = 0; first < matched_requests.size();) {
      const float step = matched_requests[first]->time_step;
      // Starting one past `first` makes each round consume at least one request, so the loop ends.
      std::size_t end = first + 1;
      while (end < matched_requests.size() && matched_requests[end]->time_step == step) ++end;
      // Push constants are 32-bit words, so the float travels as its bit pattern: 1.0 is sent as
      // 0x3F800000, not as the integer 1.
      std::uint32_t step_bits = 0;
      std::memcpy(&step_bits, &step, 4);
      // The runs share one record buffer, so the kernel also needs the index at which its run
      // begins.
      const std::array<std::uint32_t, 2> push{step_bits, static_cast<std::uint32_t>(first)};
      // One group per character, unlike the 64-wide passes that go through group_count.
      encoder.dispatch(advance, set, static_cast<std::uint32_t>(end - first), 1, 1, push);
      first = end;
    }
  }
  const auto by_time = shaders.get_pipeline("channel_animation");
  // `advances` is non-empty exactly when some request has a playback, so the null pipeline is
  // never picked in the loop below.
  const auto matched = advances.empty() ? nullptr : shaders.get_pipeline("mm_channel_animation");
  for (std::size_t place = 0; place < requests.size(); ++place) {
    const SamplingRequest& request = requests[place];
    TAVIK_ASSERT(request.animation != nullptr, "Animation must be streamed in, in order to be updated.");
    const auto& animation = *request.animation;
    // The targets index the sample's buffers on the GPU, so the largest one is checked here: a
    // sample of 80 channels accepts targets 0 to 79.
    TAVIK_ASSERT(animation.max_target < request.sample->channel_count,
                 "Animation writes to transform index that is out of bounds for this sample!");
    const auto& pipeline = request.playback != nullptr ? matched : by_time;
    // The request's index is the place, so each position keeps its own two sets. Reuse therefore
    // depends on the caller listing its requests in a steady order.
    const auto set = kept_records.descriptor_set(device,
                                                 api::DescriptorSetBuilder(pipeline)
                                                     .bind_buffer(0, animation.channel_buffer)
                                                     .bind_buffer(1, animation.data_buffer)
                                                     .bind_buffer(2, animation.time_point_buffer)
                                                     .bind_buffer(3, animation.constants_buffer)
                                                     .bind_buffer(4, animation.channel_flags_buffer)
                                                     .bind_rw_buffer(5, request.sample->interpolators)
                                                     .bind_rw_buffer(6, request.sample->channel_output),
                                                 place);
    std::uint32_t time_bits = 0;
    std::memcpy(&time_bits, &request.sample_time, 4);
    // The matched kernel reads its time from the playback.
    const std::uint32_t time_word = request.playback != nullptr ? handle(request.playback->a) : time_bits;
    const std::array<std::uint32_t, 2> push{time_word, request.reset ? 1u : 0u};
    // The count is rounded up to groups of 64 and kept at 1 or more: 0 channels give 1 group, 64
    // give 1 and 65 give 2.
    encoder.dispatch(pipeline, set, at_least_one_group(animation.channel_count), 1, 1, push);
  }
}

// Blends all requests in one dispatch over their concatenated channels. It works on the channel
// outputs that sample_animations fills and update_bones reads, so it belongs between those two.
void inertialize_poses(api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders,
                       api::ComputeCommandEncoder& encoder, std::span<const InertializationRequest> requests,
                       FrameRecords& kept_records) {
  TAVIK_PROFILE_SCOPE("tavik_animation::animation_system::inertialize_poses");
  if (requests.empty()) return;
  std::vector<InertializationInput> inputs;
  inputs.reserve(requests.size());
  // A matched blend runs every frame, so its records would change with every
  // frame's time: they carry none, and the dispatch hands the kernel its step.
  std::optional<float> matched_step;
  for (const InertializationRequest& request : requests) {
    // Only the masked bits choose the mode. The record below still receives the whole word, with
    // whatever other bits the caller set.
    const bool matched = (request.mode & layout::kInertializationModeMask) == layout::kInertializationModeMatched;
    if (matched) {
      // One push word carries the step for all matched blends, so the values must be exactly
      // equal.
      TAVIK_ASSERT(!matched_step || *matched_step == request.time_step,
                   "the matched blends of one frame share its time step");
      matched_step = request.time_step;
    }
    InertializationInput input{.channel_output = handle(request.sample->channel_output),
                               .channel_count = request.sample->channel_count,
                               .previous_interpolators = handle(request.start->interpolators),
                               .previous_channel_output = handle(request.start->channel_output),
                               .previous_channel_count = request.start->channel_count,
                               .state = request.mode,
                               .scalar_a = request.half_life,
                               .transition_time = matched ? 0.0f : request.elapsed,
                               .delta_time = matched ? 0.0f : request.time_step,
                               .flag = request.capture ? std::uint8_t{1} : std::uint8_t{0},
                               .payload = request.payload};
    if (const auto& playback = request.playback) {
      // The playback's buffers in its order; one it lacks repeats the start's interpolators.
      std::array<std::uint32_t, 7> matching{};
      // Filling all seven words first gives each one the handle of an existing buffer. The
      // playback supplies at most five, so the last two keep this value.
      matching.fill(input.previous_interpolators);
      const std::array<const std::shared_ptr<api::Buffer>*, 5> buffers{
          &playback->a, &playback->b, &playback->transition_trace, &playback->spring_trace,
          &playback->root_adjustment_trace};
      for (std::size_t i = 0; i < buffers.size(); ++i) {
        // A missing buffer leaves its own word alone and does not shift the later ones, so each
        // buffer keeps its position.
        if (*buffers[i] != nullptr) matching[i] = handle(*buffers[i]);
      }
      input.matching = matching;
    }
    inputs.push_back(input);
  }
  const PackedInertializations packed = pack_inertializations(inputs);
  // Reached when no request has a channel; the dispatch would have zero groups.
  if (packed.total_channels == 0) return;
  const auto prefix_sums = kept(kept_records, device, "inertialize bone prefix sums buffer",
                                std::span<const std::uint32_t>(packed.channel_prefix_sums));
  const auto records = kept(kept_records, device, "inertialize per skeleton data buffer",
                            std::span<const InertializationRecord>(packed.records));
  const auto pipeline = shaders.get_pipeline("pose_inertialize");
  const auto set = kept_records.descriptor_set(
      device, api::DescriptorSetBuilder(pipeline).bind_buffer(0, prefix_sums).bind_buffer(1, records));
  std::uint32_t step_bits = 0;
  // Stays 0 when nothing is matched; the other blends carry their own step in their records.
  if (matched_step) std::memcpy(&step_bits, &*matched_step, 4);
  const std::array<std::uint32_t, 3> push{packed.total_channels, static_cast<std::uint32_t>(packed.records.size()),
                                          step_bits};
  encoder.dispatch(pipeline, set, group_count(packed.total_channels), 1, 1, push);
}

// Turns channel outputs into skinning matrices for all skeletons at once, with three kernels that
// share one set of records. Skeletons of 40, 60 and 28 bones give prefix sums 0, 40, 100 and a
// total of 128, so 2 groups; global bone 70 is bone 30 of the second skeleton.
void update_bones(api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders,
                  api::ComputeCommandEncoder& encoder, std::span<const SkeletonUpdate> updates,
                  FrameRecords& kept_records) {
  if (updates.empty()) return;
  std::vector<SkeletonUpdateInput> inputs;
  inputs.reserve(updates.size());
  for (const SkeletonUpdate& update : updates) {
    const auto& skeleton = *update.skeleton;
    const auto& sample = *update.sample;
    // A record holds only handle numbers, and the descriptor sets bind just the two record
    // buffers, so the owners of the sample and the skeleton must keep these buffers alive while
    // the GPU uses them. The numbers do not depend on time, so an unchanged list of skeletons
    // uploads nothing.
    inputs.push_back({.handles = {.channel_output = handle(sample.animation->channel_output),
                                  .bind_pose_matrices = handle(skeleton.bind_pose_buffer),
                                  .animated_bones = handle(sample.animated_bones),
                                  .parent_indices = handle(skeleton.parents_buffer),
                                  .chained_bones = handle(sample.chained_bones),
                                  .ibms = handle(skeleton.ibm_buffer),
                                  .bone_transforms = handle(sample.bone_transforms)},
                      .bone_count = skeleton.bone_count,
                      .sample_bones = sample.num_bones});
  }
  const PackedSkeletonUpdates packed = pack_skeleton_updates(inputs);
  // Only boneless skeletons were passed, so there is nothing to dispatch.
  if (packed.total_bones == 0) return;
  const auto prefix_sums =
      kept(kept_records, device, "bone prefix sums buffer", std::span<const std::uint32_t>(packed.bone_prefix_sums));
  const auto records =
      kept(kept_records, device, "per skeleton data buffer", std::span<const SkeletonUpdateRecord>(packed.records));
  const std::array<std::uint32_t, 2> push{packed.total_bones, static_cast<std::uint32_t>(packed.records.size())};
  // The order is fixed by the data: the first kernel writes local matrices, the second chains them
  // along the parents into model space, and the third multiplies those by the inverse bind
  // matrices.
  for (const std::string_view kernel : {"apply_bone_animation", "apply_skeleton_hierarchy", "update_bones"}) {
    const auto pipeline = shaders.get_pipeline(kernel);
    const auto set = kept_records.descriptor_set(
        device, api::DescriptorSetBuilder(pipeline).bind_buffer(0, prefix_sums).bind_buffer(1, records));
    encoder.dispatch(pipeline, set, group_count(packed.total_bones), 1, 1, push);
  }
}

// Skins the meshes and refreshes their bounding boxes in two dispatches: the first writes vertices
// and one partial box per group of 64, the second folds each mesh's partial boxes into its entry
// of `node_aabbs`. The bone transforms it reads come from update_bones, which must be recorded
// earlier.
void skin_vertices(api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders,
                   api::ComputeCommandEncoder& encoder, std::span<const SkinningWork> work,
                   const std::shared_ptr<api::Buffer>& node_aabbs, FrameRecords& kept_records) {
  if (work.empty()) return;
  std::vector<SkinningInput> inputs;
  inputs.reserve(work.size());
  for (const SkinningWork& mesh : work) {
    inputs.push_back({.handles = {.bone_transforms = handle(mesh.sample->bone_transforms),
                                  .source_positions = handle(mesh.source_positions),
                                  .source_normals = handle(mesh.source_normals),
                                  .source_tangents = handle(mesh.source_tangents),
                                  .weights = handle(mesh.weights),
                                  .joints = handle(mesh.joints),
                                  .animated_positions = handle(mesh.output_positions),
                                  .animated_normals = handle(mesh.output_normals),
                                  .animated_tangents = handle(mesh.output_tangents)},
                      .vertex_count = mesh.vertex_count,
                      .aabb_index = mesh.aabb_index,
                      .joints_16_bit = mesh.joints_16_bit});
  }
  const PackedSkinning packed = pack_skinning(inputs);
  // No vertex group at all: the grid would be zero wide, and nothing moves.
  const std::optional<GroupCounts> groups = vertex_skinning_groups(packed.total_groups);
  if (!groups) return;
  // Checked only after the early returns, so a caller with nothing to skin may pass null.
  TAVIK_ASSERT(node_aabbs != nullptr, "skinning needs the node bounding-box buffer");
  // Meshes of 130 and 64 vertices take 3 and 1 groups, so the sums are 0, 3, 4. The closing total
  // gives the last mesh an end as well, which lets the reduction find each mesh's range of boxes.
  const auto prefix_sums =
      kept(kept_records, device, "group prefix sums buffer", std::span<const std::uint32_t>(packed.group_prefix_sums));
  // Groups do not span meshes, so a mesh's last group may be short: with 130 vertices the third
  // group has 2. The counts tell the kernel where to stop.
  const auto vertex_counts =
      kept(kept_records, device, "skeleton vertex counts buffer", std::span<const std::uint32_t>(packed.vertex_counts));
  const auto records =
      kept(kept_records, device, "per skeleton data buffer", std::span<const SkinningRecord>(packed.records));
  const auto aabb_indices = kept(kept_records, device, "Skeletal Animation AABB Indices",
                                 std::span<const std::uint32_t>(packed.aabb_indices), kSampleBuffer);
  // Written by the first dispatch and read by the second, so nothing in it has to outlive this
  // call and scratch memory is enough.
  const auto partial =
      kept_records.scratch(device, "skeletal animation partial AABBs",
                           std::uint64_t{packed.total_groups} * layout::kPartialAabbSize, kSampleBuffer);
  const auto record_count = static_cast<std::uint32_t>(packed.records.size());

  const auto skin = shaders.get_pipeline("apply_vertex_bones");
  const auto skin_set = kept_records.descriptor_set(device, api::DescriptorSetBuilder(skin)
                                                                .bind_buffer(0, prefix_sums)
                                                                .bind_buffer(1, records)
                                                                .bind_buffer(2, vertex_counts)
                                                                .bind_rw_buffer(3, partial));
  // The kernel needs the row width to number its groups and the total to skip surplus ones. 70000
  // groups become 2 rows of 65535; the group at x 4464 in row 1 is number 65535 + 4464 = 69999,
  // the last real one, and the rest of that row is idle.
  const std::array<std::uint32_t, 3> skin_push{record_count, vertex_skinning_row_width(packed.total_groups),
                                               packed.total_groups};
  encoder.dispatch(skin, skin_set, groups->x, groups->y, groups->z, skin_push);

  const auto reduce = shaders.get_pipeline("reduce_aabbs");
  const auto reduce_set = kept_records.descriptor_set(device, api::DescriptorSetBuilder(reduce)
                                                                  .bind_buffer(0, prefix_sums)
                                                                  .bind_buffer(1, aabb_indices)
                                                                  .bind_buffer(2, partial)
                                                                  .bind_rw_buffer(3, node_aabbs));
  const std::array<std::uint32_t, 1> reduce_push{record_count};
  // One group per mesh, however many partial boxes it has to fold. It must follow the skinning
  // dispatch, which produces those boxes.
  encoder.dispatch(reduce, reduce_set, record_count, 1, 1, reduce_push);
}

// Skins the clusters of all instances in one dispatch. It opens its own compute encoder on the
// command buffer where the other passes are handed one, and it uploads its records on each call.
void apply_cluster_skinning(api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders,
                            api::CommandBuffer& command_buffer, std::span<const ClusterSkinningWork> work,
                            const ClusterSkinningBuffers& buffers) {
  if (work.empty()) return;
  TAVIK_PROFILE_SCOPE("tavik_animation::animation_system::apply_cluster_skinning");
  std::vector<ClusterSkinningInput> inputs;
  inputs.reserve(work.size());
  for (const ClusterSkinningWork& instance : work) {
    // The page numbers are plain indices here; the packer joins them with the pool's slice shift
    // and stops the program if a first page does not fit in 24 bits.
    inputs.push_back({.bone_transforms = handle(instance.sample->bone_transforms),
                      .skin = handle(instance.skin),
                      .cluster_count = instance.cluster_count,
                      .source_first_page = instance.source_first_page,
                      .skinned_first_page = instance.skinned_first_page});
  }
  const PackedClusterSkinning packed = pack_cluster_skinning(inputs, buffers.slice_shift);
  // No cluster at all: a zero-wide grid cannot be dispatched, and nothing moves.
  if (packed.total_items == 0) return;
  const auto records =
      upload(device, "meshlet cluster skin records", std::span<const ClusterSkinRecord>(packed.records));
  const auto pipeline = shaders.get_pipeline("apply_cluster_vertex_bones");
  // The counts are bound as constants at binding 0, so this dispatch passes no push constants.
  const std::array<std::uint32_t, 2> constants{static_cast<std::uint32_t>(packed.records.size()), packed.total_items};
  const auto set = descriptor_set(device, api::DescriptorSetBuilder(pipeline)
                                              .bind_constants(0, constants)
                                              .bind_buffer(1, records)
                                              .bind_buffer(2, buffers.page_table)
                                              .bind_buffer(3, buffers.page_data_handles)
                                              .bind_buffer(4, buffers.skinned_page_table)
                                              .bind_rw_buffer(5, buffers.skinned_pages));
  const GroupCounts groups = cluster_skinning_groups(packed.total_items);
  // Opened only after the early returns, so a call without clusters leaves the command buffer
  // untouched. Ownership goes back through end_compute.
  auto encoder = command_buffer.begin_compute();
  encoder->dispatch(pipeline, set, groups.x, groups.y, groups.z);
  command_buffer.end_compute(std::move(encoder));
}

// Needs the nodes' channel outputs, so sampling must be recorded first.
void apply_node_animations(api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders,
                           api::ComputeCommandEncoder& encoder, std::span<const NodeWork> nodes,
                           const std::shared_ptr<api::Buffer>& node_transforms) {
  if (nodes.empty()) return;
  TAVIK_PROFILE_SCOPE("tavik_animation::animation_system::apply_node_animations");
  std::vector<NodeBindingInput> inputs;
  inputs.reserve(nodes.size());
  for (const NodeWork& node : nodes) inputs.push_back({{node.node, node.channel}, handle(node.sample->channel_output)});
  dispatch_node_records(device, shaders, encoder, "apply_node_animation", "Node animation GPU constants",
                        pack_node_animations(inputs), node_transforms);
}

// Reads the model-space matrices that update_bones writes, so it must be recorded after that pass
// for the same skeletons.
void apply_skeleton_parenting(api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders,
                              api::ComputeCommandEncoder& encoder, std::span<const NodeWork> nodes,
                              const std::shared_ptr<api::Buffer>& node_transforms) {
  if (nodes.empty()) return;
  TAVIK_PROFILE_SCOPE("tavik_animation::animation_system::apply_skeleton_parenting");
  std::vector<NodeBindingInput> inputs;
  inputs.reserve(nodes.size());
  for (const NodeWork& node : nodes) {
    // The pair is (bone, node), the reverse of apply_node_animations, and `channel` holds the
    // bone. The packer swaps it: bone 7 and node 3 go in as {7, 3} and are stored as node 3, bone
    // 7. Using the other order here would move the wrong node.
    inputs.push_back({{node.channel, node.node}, handle(node.skeleton->chained_bones)});
  }
  dispatch_node_records(device, shaders, encoder, "apply_skeleton_parenting", "Skeleton parenting GPU constants",
                        pack_skeleton_parenting(inputs), node_transforms);
}

}  // namespace animation_system

}  // namespace tavik_animation
