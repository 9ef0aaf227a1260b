#pragma once
// The bindless descriptor pool: one update-after-bind descriptor set per
// resource kind (storage buffers, sampled images, storage images, top-level
// acceleration structures), the global pipeline layout every pipeline uses,
// and the handing out of 32-bit render handles with version counting and
// first-in-first-out slot reuse. The device creates it once (after its
// immutable samplers) and shares it with every resource that takes a handle;
// resources give their handle back when dropped.
//
// Thread safety: any thread may take, write and return handles. The main
// table, the top-level table and the version table each have their own lock
// (order: a table lock, then the version-table lock); descriptor writes happen
// outside the locks.

#include <tavik_render_backend_api/handle.hpp>
#include <tavik_render_backend_api/shader_logging.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "vulkan_functions.hpp"

namespace tavik_render_backend_vulkan {

using tavik_render_backend_api::AccessType;
using tavik_render_backend_api::RenderResourceHandle;
using tavik_render_backend_api::RenderResourceTag;

// The kind's number; the set index is the number, except that both top-level
// kinds use set 3.
enum class DescriptorKind : std::uint8_t { Buffer = 0, Texture = 1, RwTexture = 2, Tlas = 3, PTlas = 4 };

inline constexpr std::uint32_t kBindlessTableSize = 100'000;
inline constexpr std::uint32_t kImmutableSamplerCount = 8;
// The descriptor type of partitioned top levels (VK_NV_partitioned_acceleration_structure).
inline constexpr auto kPartitionedAccelerationStructureDescriptor = static_cast<VkDescriptorType>(1000570000);

std::uint32_t set_index(DescriptorKind kind);
VkDescriptorType descriptor_type(DescriptorKind kind);
// 100,000 for the main kinds; the top-level kinds read MAX_TLAS_DESCRIPTORS,
// which must be 16 ("The number of TLAS descriptors cannot be changed on Vulkan").
std::uint32_t descriptor_count(DescriptorKind kind);

// The kind lists, by the device's choice: 0 without ray tracing, 1 with ray
// tracing or ray queries, 2 with partitioned top levels.
std::span<const DescriptorKind> bindless_kinds(std::size_t list_index);

// 40 bytes when shaders may log, check bounds or validate handles (three more
// words), else 28.
std::uint32_t bindless_push_constant_size(const tavik_render_backend_api::shader_logging::GpuLogInfo& info);

// The seven samplers of set 1 binding 0 and the comparison sampler of
// binding 1. Owned by the device, which destroys them before the pool goes.
class ImmutableSamplers {
 public:
  explicit ImmutableSamplers(std::shared_ptr<const DeviceFunctions> device);
  ~ImmutableSamplers();
  ImmutableSamplers(const ImmutableSamplers&) = delete;
  ImmutableSamplers& operator=(const ImmutableSamplers&) = delete;

  const std::array<VkSampler, 7>& samplers() const { return samplers_; }
  VkSampler comparison_sampler() const { return comparison_sampler_; }

 private:
  std::shared_ptr<const DeviceFunctions> device_;
  std::array<VkSampler, 7> samplers_{};
  VkSampler comparison_sampler_ = VK_NULL_HANDLE;
};

// One layout per kind, in list order; stops on a Vulkan failure.
std::vector<VkDescriptorSetLayout> create_bindless_set_layouts(const DeviceFunctions& device,
                                                               std::span<const DescriptorKind> kinds,
                                                               const ImmutableSamplers& samplers);
// All set layouts and one push-constant range for every stage; a failure
// stops with "Failed creating pipeline layout.".
VkPipelineLayout create_bindless_pipeline_layout(const DeviceFunctions& device,
                                                 std::span<const VkDescriptorSetLayout> set_layouts,
                                                 std::uint32_t push_constant_size);

class DescriptorPool {
 public:
  // Takes ownership of the set layouts and the pipeline layout. Position i of
  // `kinds` must be a kind whose set index is i.
  static std::shared_ptr<DescriptorPool> create(std::shared_ptr<const DeviceFunctions> device,
                                                std::span<const DescriptorKind> kinds, std::uint32_t sampler_count,
                                                std::vector<VkDescriptorSetLayout> set_layouts,
                                                VkPipelineLayout pipeline_layout, bool keep_versions);
  ~DescriptorPool();
  DescriptorPool(const DescriptorPool&) = delete;
  DescriptorPool& operator=(const DescriptorPool&) = delete;

  RenderResourceHandle bind_buffer(VkBuffer buffer, std::uint64_t offset, std::uint64_t range);
  // One handle for both the sampled and the storage descriptor (same index in
  // sets 1 and 2); read-write exactly when `usage` has the storage bit.
  // `stencil_view` is accepted and not used.
  RenderResourceHandle bind_texture(VkImageView view, std::optional<VkImageView> depth_view,
                                    std::optional<VkImageView> stencil_view, VkImageUsageFlags usage,
                                    VkImageLayout layout);
  RenderResourceHandle bind_top_level(VkAccelerationStructureKHR acceleration_structure);
  RenderResourceHandle bind_partitioned_top_level(VkDeviceAddress address);
  // The slot goes to the back of its free queue; its descriptor stays until
  // the slot's next owner rewrites it.
  void free_handle(RenderResourceHandle handle);

  // Slot taking without a descriptor write (the bind operations use these).
  RenderResourceHandle allocate_handle(RenderResourceTag tag, AccessType access);
  RenderResourceHandle allocate_tlas_handle();

  // Copies the version table (4 bytes per slot) to the start of `mapping`, the
  // host mapping of the device's version heap; nothing without a version
  // table or without a mapping (an empty span). A mapping too small for the table ends the program.
  void upload_handle_versions(std::span<std::byte> mapping) const;
  // A copy of the version table; empty without one.
  std::vector<std::uint32_t> handle_versions() const;

  std::span<const VkDescriptorSet> descriptor_sets() const { return descriptor_sets_; }
  std::span<const VkDescriptorSetLayout> set_layouts() const { return set_layouts_; }
  VkPipelineLayout pipeline_layout() const { return pipeline_layout_; }
  std::uint32_t max_tlas_descriptors() const { return max_tlas_descriptors_; }
  DescriptorKind tlas_kind() const { return tlas_kind_; }

 private:
  struct VersionTable {
    mutable std::mutex mutex;
    std::vector<std::uint32_t> versions;
  };

  DescriptorPool() = default;
  void record_version(RenderResourceHandle handle);
  VkDescriptorSet set_of(DescriptorKind kind) const { return descriptor_sets_.at(set_index(kind)); }
  void write(const VkWriteDescriptorSet& write) const;

  std::unique_ptr<VersionTable> version_table_;
  std::vector<VkDescriptorSet> descriptor_sets_;
  std::vector<VkDescriptorSetLayout> set_layouts_;
  std::shared_ptr<const DeviceFunctions> device_;
  VkDescriptorPool pool_ = VK_NULL_HANDLE;
  std::mutex free_slots_mutex_;
  std::deque<RenderResourceHandle> free_slots_;
  std::mutex free_tlas_slots_mutex_;
  std::deque<RenderResourceHandle> free_tlas_slots_;
  VkPipelineLayout pipeline_layout_ = VK_NULL_HANDLE;
  std::atomic<std::uint32_t> next_slot_{0};
  std::atomic<std::uint32_t> next_tlas_slot_{0};
  std::uint32_t max_tlas_descriptors_ = 0;
  std::uint32_t sampler_count_ = 0;
  DescriptorKind tlas_kind_ = DescriptorKind::Tlas;
};

}  // namespace tavik_render_backend_vulkan
