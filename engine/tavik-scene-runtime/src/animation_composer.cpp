#include "tavik_scene_runtime/animation_composer.hpp"

#include <tavik_foundation/panic.hpp>
#include <tavik_profiler/scope.hpp>

#include <fmt/format.h>

#include <chrono>
#include <limits>

#include "tavik_scene_runtime/character_motion_matching.hpp"
#include "tavik_scene_runtime/world.hpp"

namespace tavik_scene_runtime::animation_composer {

namespace {

std::pair<std::uint32_t, std::uint32_t> ordered(MeshKey key) { return {key.index, key.version}; }

std::string debug_name(const std::optional<std::string>& name) {
  return name ? fmt::format("Some(\"{}\")", *name) : std::string("None");
}

}  // namespace

SlotKey AnimationComposer::create_skeleton_samples(api::Device& device, const std::optional<std::string>& name,
                                                   SkeletonRef skeleton, AnimationRef animation,
                                                   const AnimationTimelineDesc& desc) {
  TAVIK_ASSERT(skeleton != nullptr, "Skeleton must be done streaming before creating samples for it.");
  AnimationTimeline timeline;
  timeline.skeleton_sample =
      tavik_animation::SkeletonSample::create(device, *skeleton, fmt::format("Skeleton sample: {}", debug_name(name)));
  if (desc.fixed_frame_rate) {
    const double frames = static_cast<double>(desc.time) * static_cast<double>(*desc.fixed_frame_rate);
    timeline.clock.fixed_frame =
        tavik_animation::FixedFrame{tavik_animation::saturating_frame(frames), *desc.fixed_frame_rate};
  }
  timeline.clock.time = desc.time;
  timeline.clock.speed = desc.speed;
  timeline.clock.hold_frame = desc.hold;
  timeline.skeleton = std::move(skeleton);
  timeline.animation = std::move(animation);
  return timelines_.insert(std::move(timeline));
}

void AnimationComposer::add_skinned_mesh(SlotKey key, MeshKey mesh, std::uint32_t database_key,
                                         std::uint32_t animated_key) {
  AnimationTimeline* timeline = timelines_.get_mut(key);
  if (timeline == nullptr) tavik_panic("no entry found for key");
  auto [entry, added] = timeline->skin_instances.try_emplace(ordered(mesh));
  if (added) {
    entry->second.database_key = database_key;
    entry->second.animated_key = animated_key;
    timeline_of_mesh_.insert_or_assign(ordered(mesh), key);
  }
  ++entry->second.references;
}

void AnimationComposer::remove_skinned_mesh(SlotKey key, MeshKey mesh) {
  AnimationTimeline* timeline = timelines_.get_mut(key);
  if (timeline == nullptr) tavik_panic("no entry found for key");
  const auto entry = timeline->skin_instances.find(ordered(mesh));
  if (entry == timeline->skin_instances.end()) return;
  if (--entry->second.references > 0) return;
  timeline->skin_instances.erase(entry);
  timeline_of_mesh_.erase(ordered(mesh));
}

std::shared_ptr<TimelineSkeletonState> AnimationComposer::timeline_state(SlotKey key) const {
  const AnimationTimeline* timeline = timelines_.get(key);
  return timeline ? timeline->state : nullptr;
}

const SkinInstance* AnimationComposer::skin_instance(MeshKey mesh) const {
  const auto owner = timeline_of_mesh_.find(ordered(mesh));
  if (owner == timeline_of_mesh_.end()) return nullptr;
  const AnimationTimeline* timeline = timelines_.get(owner->second);
  if (timeline == nullptr) return nullptr;
  const auto entry = timeline->skin_instances.find(ordered(mesh));
  return entry == timeline->skin_instances.end() ? nullptr : &entry->second;
}

std::optional<std::uint32_t> AnimationComposer::skinned_copy(MeshKey mesh) const {
  const SkinInstance* instance = skin_instance(mesh);
  return instance ? std::optional<std::uint32_t>(instance->animated_key) : std::nullopt;
}

std::shared_ptr<const hierarchy::SkeletonState> AnimationComposer::skeleton_state(
    blas_composer::AnimatedInstance instance) const {
  for (const AnimationTimeline& timeline : timelines_.values()) {
    for (const auto& [mesh, skin] : timeline.skin_instances) {
      if (skin.animated_key == instance) return timeline.state;
    }
  }
  return nullptr;
}

std::vector<world::SkinnedMeshRecord> AnimationComposer::skinned_meshes() const {
  std::vector<world::SkinnedMeshRecord> records;
  for (const AnimationTimeline& timeline : timelines_.values()) {
    // Until the skeleton's first pose its matrices hold nothing.
    if (!timeline.state->sampled_at) continue;
    for (const auto& [mesh, skin] : timeline.skin_instances)
      records.push_back({skin.animated_key, timeline.skeleton_sample});
  }
  return records;
}

bool AnimationComposer::fill(SkinInstance& instance, const MeshDatabase& meshes) {
  const world::StreamedMesh* mesh = meshes.streamed_mesh(instance.database_key);
  const world::AnimatedMeshBuffers* animated = meshes.mesh_buffers(instance.animated_key);
  if (mesh == nullptr || animated == nullptr) return false;
  const auto& source = mesh->buffers;
  TAVIK_ASSERT(source.positions != nullptr, "classical skin requires source position buffer");
  TAVIK_ASSERT(source.normals != nullptr, "classical skin requires source normals buffer");
  TAVIK_ASSERT(source.tangents != nullptr, "classical skin requires source tangents buffer");
  TAVIK_ASSERT(source.weights != nullptr, "A weights buffer is required for skeletal animations");
  TAVIK_ASSERT(source.joints != nullptr, "A joints buffer is required for skeletal animations");
  tavik_animation::SkinningWork& work = instance.work;
  work.source_positions = source.positions;
  work.source_normals = source.normals;
  work.source_tangents = source.tangents;
  work.weights = source.weights;
  work.joints = source.joints;
  work.output_normals = animated->normals;
  work.output_tangents = animated->tangents;
  work.vertex_count = static_cast<std::uint32_t>(source.positions->size_in_bytes() / 12);
  work.aabb_index = static_cast<std::uint32_t>(animated->aabbs.offset);
  work.joints_16_bit = source.joints_are_16_bit;
  instance.outputs = animated->positions;
  instance.filled = true;
  return true;
}

bool AnimationComposer::update(api::Device& device, api::ComputeCommandEncoder& compute, api::DmaCommandEncoder& dma,
                               const tavik_shader_database::ShaderPipelineSource& shaders,
                               std::optional<std::uint64_t> animation_start_frame, const world::ClockContext& clock,
                               MeshDatabase& meshes) {
  TAVIK_PROFILE_SCOPE("tavik_scene_runtime::animation_composer::AnimationComposer::update");
  std::vector<tavik_animation::SamplingRequest> sampling;
  std::vector<tavik_animation::SkeletonUpdate> bones;
  sampling.reserve(timelines_.len());
  bones.reserve(timelines_.len());
  skinning_.clear();

  const std::uint64_t frame = clock.update_counter;
  // The world stops every timeline while it does not play its animations.
  const std::uint64_t global_pause = animation_start_frame ? std::numeric_limits<std::uint64_t>::max() : frame;
  const float dt = clock.time != nullptr ? std::chrono::duration<float>(clock.time->delta_time()).count() : 0.0f;
  const float scale = time_scale_();
  const bool skip_repeats = kMotionMatchedRanges.get();
  const bool classical_skinning = !world::kClusterPath.get();
  const std::uint32_t slot = tavik_animation::skinning_output_slot(frame);

  for (AnimationTimeline& timeline : timelines_.values_mut()) {
    const std::uint64_t pause = timeline.paused_from.value_or(global_pause);
    const bool running = frame < pause;
    const bool loaded = timeline.animation != nullptr;
    const bool matched = timeline.motion_matching != nullptr;
    if (running && !matched) {
      std::optional<float> duration;
      if (loaded) duration = timeline.animation->duration;
      tavik_animation::advance_clock(timeline.clock, dt, scale, duration);
    }
    // A matched fixed-frame timeline moves its playback a frame at a time.
    const bool whole_frames = matched && timeline.clock.fixed_frame && timeline.clock.fixed_frame->frame_rate > 0.0f;
    const float step = whole_frames ? 1.0f / timeline.clock.fixed_frame->frame_rate : dt;
    float sample_time = timeline.clock.time;
    const bool skipping = !matched && timeline.transition_request == 2 && skip_repeats;
    if (skipping && loaded)
      sample_time = tavik_animation::span_sample_time(sample_time, timeline.animation->static_ranges);
    const bool needs = tavik_animation::needs_sample(skipping, timeline.last_sample_time, sample_time);
    const std::optional<std::uint64_t> previous_sample = timeline.state->sampled_at;
    const bool never_sampled = !previous_sample.has_value();
    const bool sampled_now = loaded && ((needs && running) || never_sampled);
    if (sampled_now) {
      sampling.push_back({timeline.animation, timeline.skeleton_sample->animation, sample_time, step,
                          timeline.clock.speed * scale, timeline.reset, timeline.clock.loop_animation,
                          timeline.motion_matching});
      timeline.reset = false;
      bones.push_back({timeline.skeleton, timeline.skeleton_sample});
      timeline.state->sampled_at = frame;
      timeline.last_sample_time = sample_time;
    }
    // A filled instance whose copy left the database (its nodes released the mesh) goes with it.
    std::erase_if(timeline.skin_instances, [&](const auto& entry) {
      if (!entry.second.filled || meshes.mesh_buffers(entry.second.animated_key) != nullptr) return false;
      timeline_of_mesh_.erase(entry.first);
      return true;
    });
    if (!classical_skinning) continue;
    const tavik_animation::SkinFrame skin_frame{frame, pause, needs, previous_sample};
    for (auto& [mesh, instance] : timeline.skin_instances) {
      if (!instance.filled && !fill(instance, meshes)) continue;
      // Until the skeleton's first pose its matrices hold nothing: the mesh keeps its bind pose.
      if (!timeline.state->sampled_at) continue;
      const auto action = tavik_animation::skin_action(skin_frame, instance.initialised);
      tavik_animation::SkinningWork work = instance.work;
      work.sample = timeline.skeleton_sample;
      switch (action) {
        case tavik_animation::SkinAction::None: break;
        case tavik_animation::SkinAction::Skin:
          work.output_positions = instance.outputs[slot];
          skinning_.push_back(std::move(work));
          break;
        case tavik_animation::SkinAction::SkinAndCopyToOther:
          // Both slots get the first pose; skinning both needs no ordering against a copy.
          work.output_positions = instance.outputs[slot];
          skinning_.push_back(work);
          work.output_positions = instance.outputs[slot ^ 1u];
          skinning_.push_back(std::move(work));
          instance.initialised = true;
          break;
        case tavik_animation::SkinAction::HoldCopy:
          dma.copy_buffer_to_buffer(instance.outputs[slot ^ 1u], instance.outputs[slot]);
          break;
      }
    }
  }

  tavik_animation::animation_system::sample_animations(device, shaders, compute, sampling, records_);
  tavik_animation::animation_system::update_bones(device, shaders, compute, bones, records_);
  if (classical_skinning && !skinning_.empty()) {
    const auto& boxes = meshes.mesh_aabb_buffer();
    if (boxes == nullptr) tavik_panic("skinning needs the mesh bounding-box buffer");
    tavik_animation::animation_system::skin_vertices(device, shaders, compute, skinning_, boxes, records_);
  }
  return !sampling.empty() || !bones.empty() || !skinning_.empty();
}

}  // namespace tavik_scene_runtime::animation_composer
