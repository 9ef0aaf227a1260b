#pragma once
// Bottom-level acceleration structures of the classical ray-tracing path: one
// structure per level of detail of every mesh composed for ray tracing, built
// in batches, refitted on request and after each pose of an animated
// instance's skeleton, static ones compacted a few frames after their build
// and swapped in a few frames after the compacting copy, with each LOD's GPU address
// published in "Blas Handles" for the top-level instances. Replaced and
// released structures stay alive three frames, until no frame in flight traces
// them. On a device with opacity micromaps, LOD 0 of a mesh with baked
// micromaps also gets a build that reads them, used while they are switched on.
// Render thread only; a `BlasKey` may be released on any thread.

#include <tavik_acceleration_structures/acceleration_structure_builder.hpp>
#include <tavik_collections/keep_alive_queue.hpp>
#include <tavik_collections/tracking_map.hpp>
#include <tavik_feature_toggles/development_feature_toggle.hpp>
#include <tavik_feature_toggles/enum_form.hpp>
#include <tavik_gpu_shared/freelist_buffer.hpp>
#include <tavik_model_streamer/mesh.hpp>
#include <tavik_render_backend_api/acceleration_structure.hpp>
#include <tavik_render_backend_api/geometry.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavik_scene_runtime/hierarchy.hpp"

namespace tavik_scene_runtime::blas_composer {

namespace api = tavik_render_backend_api;
using StreamedMesh = tavik_model_streamer::mesh::StreamedMesh;
using tavik_gpu_shared::freelist_buffer::FreelistRange;

enum class BlasCompactionSettings : std::uint8_t { Disabled = 0, OnlyStaticGeometry = 1, AllGeometry = 2 };

}  // namespace tavik_scene_runtime::blas_composer

template <>
struct tavik_feature_toggles::ToggleValue<tavik_scene_runtime::blas_composer::BlasCompactionSettings>
    : tavik_feature_toggles::EnumForm<tavik_scene_runtime::blas_composer::BlasCompactionSettings> {
  using Settings = tavik_scene_runtime::blas_composer::BlasCompactionSettings;
  static constexpr std::string_view kTypeName = "tavik_scene_runtime::blas_composer::BlasCompactionSettings";
  static constexpr std::array<tavik_feature_toggles::EnumVariant<Settings>, 3> kVariants{{
      {Settings::Disabled, "Disabled"},
      {Settings::OnlyStaticGeometry, "OnlyStaticGeometry"},
      {Settings::AllGeometry, "AllGeometry"},
  }};
};

namespace tavik_scene_runtime::blas_composer {

extern constinit const tavik_feature_toggles::FeatureToggle<BlasCompactionSettings>
    kBlasCompactionSettings;  // 3e381d229e20fb0e, AllGeometry

// Whether a new structure of a mesh instance, animated or not, asks to be
// compacted after its build; the composer never compacts a structure it
// refits (one with an animated instance).
bool requires_compaction(BlasCompactionSettings settings, bool animated);

// The shared handle of a structure; its last release removes the structure in the next update.
using BlasKey = tavik_collections::TrackedKey;
using tavik_collections::SlotKey;

using BuildInfoSlots = std::array<std::shared_ptr<api::BottomLevelBuildInfo>, 2>;

struct BlasLod {
  std::shared_ptr<api::BottomLevelAccelerationStructure> bottom_level;
  // Per position buffer (0 and 1); the same info twice unless the instance is animated.
  BuildInfoSlots build_infos;
  // The infos of the full-size build: a compacted structure's own infos carry only its compacted size.
  BuildInfoSlots full_build_infos;
  // The same geometry with its micromaps attached; only on LOD 0 of a mesh with baked micromaps.
  std::optional<BuildInfoSlots> omm_build_infos;
  std::optional<BuildInfoSlots> full_omm_build_infos;
  bool compacted = false;
};

// The micromap array of one LOD-0 part with baked opacity micromaps.
struct OmmPart {
  std::shared_ptr<api::OpacityMicromapArray> array;
  std::shared_ptr<api::OpacityMicromapBuildInfo> build_info;
  std::shared_ptr<api::Buffer> index_buffer;  // the micromap of each triangle
};

// An animated mesh instance: the key of its animated copy in the mesh database.
using AnimatedInstance = std::uint32_t;

// The position buffers (0 and 1) that skinning or cloth write for one animated instance.
using AnimatedPositions = std::array<std::shared_ptr<api::Buffer>, 2>;

// A mesh drawn from an animated copy: its instance (the copy's key in the
// mesh database) and the copy's positions.
struct AnimatedMesh {
  AnimatedInstance instance = 0;
  AnimatedPositions positions;
};

// The animation composer's skeleton of an animated instance; null while the
// instance has none (after their first build its structures are then
// refitted only on request).
class SkeletonStates {
 public:
  virtual ~SkeletonStates() = default;
  virtual std::shared_ptr<const hierarchy::SkeletonState> skeleton_state(AnimatedInstance instance) const = 0;
};

struct Blas {
  std::optional<std::uint64_t> last_update_frame;
  std::optional<std::uint64_t> last_build_frame;
  std::vector<BlasLod> lods;
  std::shared_ptr<const StreamedMesh> mesh;
  FreelistRange handles;  // one element per LOD in "Blas Handles"
  bool requires_compaction = false;
  std::string name;
  std::vector<api::GeometryFlags> geometry_flags;
  std::optional<AnimatedInstance> animated_instance;
  std::optional<AnimatedPositions> animated_positions{};
  // One entry per part of LOD 0, empty without micromaps; none on a device without them.
  std::vector<std::optional<OmmPart>> omm_parts;
  // Swaps queued for this structure and not yet applied.
  std::uint32_t pending_swaps = 0;
};

struct BlasRequest {
  std::shared_ptr<const StreamedMesh> mesh;
  // One value per part of the largest LOD, or empty: every part opaque-less default.
  std::vector<api::GeometryFlags> geometry_flags;
  // Set: the structures allow refits, and follow the instance's skeleton poses.
  std::optional<AnimatedInstance> animated_instance{};
  // Ignored with an animated instance: refitted structures are not compacted.
  bool requires_compaction = false;
  // Unset: every build reads the mesh's own positions.
  std::optional<AnimatedPositions> animated_positions{};
};

// Queues name structures by slot key: a structure released while queued drops out of every queue.
struct BlasSwap {
  std::vector<BlasLod> new_lods;
  SlotKey target;
  std::uint64_t queued_frame = 0;
  std::optional<SlotKey> source;       // a replacement whose build frames the target takes over
  std::optional<BlasKey> keep_source;  // keeps the replacement until the swap
};

struct BlasUpdateSettings {
  std::optional<std::uint32_t> compaction_budget;
  const tavik_acceleration_structures::AccelerationStructureBuilder* builder = nullptr;
  bool rebuild_all = false;
  bool rebuild_instead_of_refit = false;
  bool use_opacity_micromaps = false;
  bool rebuild_tlas = false;
};

class BlasComposer {
 public:
  // `freelist_pipeline` patches "Blas Handles" in place; without it the buffer is re-created on change.
  BlasComposer(std::optional<api::BuildFlags> build_flags_override, std::shared_ptr<api::Device> device,
               std::shared_ptr<api::Pipeline> freelist_pipeline);

  // Creates the structures of every LOD and queues them for a build in the next update.
  BlasKey compose_blas(const tavik_acceleration_structures::AccelerationStructureBuilder& builder,
                       const BlasRequest& request);
  const Blas* get(const BlasKey& key) const;
  void refit(const BlasKey& key);
  void rebuild(const BlasKey& key);
  void queue_for_swap(BlasSwap swap);
  // New per-part flags for a structure that is not compacted: its builds are
  // redone in place in the next update.
  void update_geometry_flags(const tavik_acceleration_structures::AccelerationStructureBuilder& builder,
                             const BlasKey& key, std::vector<api::GeometryFlags> geometry_flags);
  // A compacted structure cannot be rebuilt in place: a new one with the flags
  // is composed and queued to take its place under `key` once built.
  void replace_with_geometry_flags(const tavik_acceleration_structures::AccelerationStructureBuilder& builder,
                                   const BlasKey& key, std::vector<api::GeometryFlags> geometry_flags,
                                   std::uint64_t frame_index);

  // `skeletons` answers the skeleton of each animated instance: its structures
  // are refitted until their first build, then after each pose update.
  void update(const BlasUpdateSettings& settings, api::CommandBuffer& command_buffer, const SkeletonStates& skeletons,
              std::uint64_t frame_index);

  // Null before the first update with a structure.
  const std::shared_ptr<api::Buffer>& blas_handles_buffer() const { return handles_.buffer(); }
  const tavik_gpu_shared::freelist_buffer::FreelistBuffer<std::uint64_t>& blas_handles() const { return handles_; }
  std::size_t compaction_queue_length() const { return compaction_queue_.size(); }
  std::size_t pending_compaction_count() const { return pending_compactions_.size(); }
  std::size_t swap_queue_length() const { return swap_queue_.size(); }

 private:
  struct PendingCompaction {
    std::vector<SlotKey> keys;
    std::vector<std::size_t> lod_counts;
    std::shared_ptr<api::AccelerationStructurePropertiesReadback> readback;
    std::shared_ptr<api::Buffer> sizes;
  };
  struct BlasBuildInfos {
    BuildInfoSlots plain;
    std::optional<BuildInfoSlots> omm;
  };
  // `omm_parts` only for LOD 0.
  BlasBuildInfos create_build_infos(const tavik_acceleration_structures::AccelerationStructureBuilder& builder,
                                    const BlasRequest& request, std::uint32_t lod,
                                    std::span<const std::optional<OmmPart>> omm_parts) const;
  std::vector<std::optional<OmmPart>> create_omm_parts(
      const tavik_acceleration_structures::AccelerationStructureBuilder& builder, const StreamedMesh& mesh,
      const std::string& name) const;
  BlasLod create_lod(const tavik_acceleration_structures::AccelerationStructureBuilder& builder,
                     const std::string& name, BuildInfoSlots infos, std::optional<BuildInfoSlots> omm_infos) const;
  Blas* slot(SlotKey key);
  void compact(const BlasUpdateSettings& settings, api::CommandBuffer& command_buffer, std::uint64_t frame_index);
  void queue_animated_refits(const SkeletonStates& skeletons);
  void apply_swaps(std::uint64_t frame_index);
  void batch_process_blases(const BlasUpdateSettings& settings, api::CommandBuffer& command_buffer,
                            std::uint64_t frame_index, bool rebuild);

  tavik_collections::TrackingSlotMap<std::optional<Blas>> blases_;
  tavik_collections::TrackingSecondaryMap<SlotKey, AnimatedInstance> animated_blases_;
  std::vector<SlotKey> refit_queue_;
  std::vector<SlotKey> rebuild_queue_;
  std::vector<BlasSwap> swap_queue_;
  std::vector<SlotKey> compaction_queue_;
  std::vector<PendingCompaction> pending_compactions_;
  tavik_gpu_shared::freelist_buffer::FreelistBuffer<std::uint64_t> handles_;
  tavik_collections::KeepAliveQueue<Blas> retired_blases_{3};
  tavik_collections::KeepAliveQueue<BlasLod> retired_lods_{3};
  std::optional<api::BuildFlags> build_flags_override_;
  std::shared_ptr<api::Device> device_;
  std::optional<bool> use_opacity_micromaps_;
};

}  // namespace tavik_scene_runtime::blas_composer
