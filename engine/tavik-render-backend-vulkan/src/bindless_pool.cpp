/*
 * Builds the bindless descriptor tables and hands out the slots in them. Set layouts and the
 * pipeline layout are made first, from one list of descriptor kinds, and pass into
 * `DescriptorPool::create`, which allocates one set per kind. Each bind call then takes a handle,
 * uses its index as the array element and writes the descriptor there; `free_handle` queues the
 * slot for reuse under a higher version. Top-level structures draw from their own low range of
 * slots, all other resources from the range above it. An optional version table, indexed by slot,
 * records the latest version and can be copied out for upload.
 */
#include "bindless_pool.hpp"

#include <tavik_foundation/panic.hpp>
#include <tavik_render_backend_api_types/toggles.hpp>

#include <algorithm>
#include <cstring>

#include "extension_structs.hpp"
#include "vk_result.hpp"

namespace tavik_render_backend_vulkan {
namespace {

// Position in each list is the descriptor set number, which `DescriptorPool::create` asserts. The
// lists differ only in what set 3 holds: nothing, classic or partitioned top levels.
constexpr std::array kKindsPlain{DescriptorKind::Buffer, DescriptorKind::Texture, DescriptorKind::RwTexture};
constexpr std::array kKindsTlas{DescriptorKind::Buffer, DescriptorKind::Texture, DescriptorKind::RwTexture,
                                DescriptorKind::Tlas};
constexpr std::array kKindsPartitioned{DescriptorKind::Buffer, DescriptorKind::Texture, DescriptorKind::RwTexture,
                                       DescriptorKind::PTlas};
// The longest kind list has four entries, and the pool allocates one set for each.
constexpr std::uint32_t kMaxSets = 4;
// Versions run from 0 to 63 and then wrap to 0.
constexpr std::uint32_t kVersionCount = 64;

std::uint32_t max_tlas_descriptors_setting() { return tavik_render_backend_api_types::kMaxTlasDescriptors.get(); }

// Anisotropic filtering is switched on only above 1, so 1.0 means off. Comparison uses GREATER,
// which passes when the reference depth is greater than the stored one. The high `maxLod` equals
// VK_LOD_CLAMP_NONE, so no mip level is cut off.
VkSampler create_sampler(const DeviceFunctions& device, VkFilter filter, VkSamplerMipmapMode mip,
                         VkSamplerAddressMode address, float max_anisotropy, bool compare) {
  const VkSamplerCreateInfo info{
      .sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO,
      .pNext = nullptr,
      .flags = 0,
      .magFilter = filter,
      .minFilter = filter,
      .mipmapMode = mip,
      .addressModeU = address,
      .addressModeV = address,
      .addressModeW = address,
      .mipLodBias = 0.0f,
      .anisotropyEnable = max_anisotropy > 1.0f ? VK_TRUE : VK_FALSE,
      .maxAnisotropy = max_anisotropy,
      .compareEnable = compare ? VK_TRUE : VK_FALSE,
      .compareOp = compare ? VK_COMPARE_OP_GREATER : VK_COMPARE_OP_NEVER,
      .minLod = 0.0f,
      .maxLod = 1000.0f,
      .borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK,
      .unnormalizedCoordinates = VK_FALSE,
  };
  VkSampler sampler = VK_NULL_HANDLE;
  if (const VkResult result = device.vkCreateSampler(device.device, &info, nullptr, &sampler); result != VK_SUCCESS) {
    vulkan_call_failed("vkCreateSampler", result);
  }
  return sampler;
}

// Keeps the slot index and raises the version, while tag and access come from the new resource:
// slot 20 at version 5 returns as slot 20 at version 6, and version 63 is followed by 0.
RenderResourceHandle next_version(RenderResourceHandle old, RenderResourceTag tag, AccessType access) {
  return RenderResourceHandle::make(static_cast<std::uint8_t>((old.version() + 1) % kVersionCount), tag, old.index(),
                                    access);
}

}  // namespace

// Partitioned top levels take the place of classic ones, so both kinds share set 3. The other
// kinds rely on their enum values matching their set numbers.
std::uint32_t set_index(DescriptorKind kind) {
  return kind == DescriptorKind::PTlas ? 3 : static_cast<std::uint32_t>(kind);
}

VkDescriptorType descriptor_type(DescriptorKind kind) {
  switch (kind) {
    case DescriptorKind::Buffer: return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case DescriptorKind::Texture: return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case DescriptorKind::RwTexture: return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    case DescriptorKind::Tlas: return VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR;
    case DescriptorKind::PTlas: return kPartitionedAccelerationStructureDescriptor;
  }
  TAVIK_PANIC("unknown descriptor kind {}", static_cast<int>(kind));
}

// Sizes both the layout binding and the pool budget, so the two agree. The setting is read and
// checked only for the top-level kinds; the others take the full table size.
std::uint32_t descriptor_count(DescriptorKind kind) {
  if (kind != DescriptorKind::Tlas && kind != DescriptorKind::PTlas) return kBindlessTableSize;
  const std::uint32_t count = max_tlas_descriptors_setting();
  TAVIK_ASSERT(count == 16, "The number of TLAS descriptors cannot be changed on Vulkan");
  return count;
}

// Index 0 gives no top-level set, 1 the classic one and 2 the partitioned one; a larger index ends
// the program.
std::span<const DescriptorKind> bindless_kinds(std::size_t list_index) {
  switch (list_index) {
    case 0: return kKindsPlain;
    case 1: return kKindsTlas;
    case 2: return kKindsPartitioned;
    default: tavik_foundation::panic_index_out_of_bounds(list_index, 3);
  }
}

std::uint32_t bindless_push_constant_size(const tavik_render_backend_api::shader_logging::GpuLogInfo& info) {
  // Resource validation alone also pushes words 7-9 (the version heap is word 9).
  const bool logging = info.needs_log_buffer();
  // In 32-bit words, 40 bytes are words 0 to 9 and 28 bytes are words 0 to 6.
  return logging ? 40 : 28;
}

ImmutableSamplers::ImmutableSamplers(std::shared_ptr<const DeviceFunctions> device) : device_(std::move(device)) {
  const DeviceFunctions& d = *device_;
  constexpr auto kRepeat = VK_SAMPLER_ADDRESS_MODE_REPEAT;
  constexpr auto kClamp = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  constexpr auto kBorder = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
  constexpr auto kNearestMip = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  constexpr auto kLinearMip = VK_SAMPLER_MIPMAP_MODE_LINEAR;
  // The order is part of the shader interface: position here is the array element in sampler
  // binding 0 of the texture set. Adding an entry also means changing the count of 7 in
  // `create_bindless_set_layouts` and the sampler budget given to the pool.
  samplers_ = {
      create_sampler(d, VK_FILTER_NEAREST, kNearestMip, kRepeat, 1.0f, false),
      create_sampler(d, VK_FILTER_NEAREST, kNearestMip, kClamp, 1.0f, false),
      create_sampler(d, VK_FILTER_LINEAR, kLinearMip, kRepeat, 1.0f, false),
      create_sampler(d, VK_FILTER_LINEAR, kLinearMip, kClamp, 1.0f, false),
      create_sampler(d, VK_FILTER_LINEAR, kLinearMip, kBorder, 1.0f, false),
      create_sampler(d, VK_FILTER_LINEAR, kLinearMip, kRepeat, 2.0f, false),
      create_sampler(d, VK_FILTER_LINEAR, kLinearMip, kRepeat, 4.0f, false),
  };
  comparison_sampler_ = create_sampler(d, VK_FILTER_LINEAR, kNearestMip, kClamp, 1.0f, true);
}

// Vulkan requires immutable samplers to outlive the use of the set layouts that name them, so this
// object must not go before the pool that owns those layouts.
ImmutableSamplers::~ImmutableSamplers() {
  for (const VkSampler sampler : samplers_) device_->vkDestroySampler(device_->device, sampler, nullptr);
  device_->vkDestroySampler(device_->device, comparison_sampler_, nullptr);
}

std::vector<VkDescriptorSetLayout> create_bindless_set_layouts(const DeviceFunctions& device,
                                                               std::span<const DescriptorKind> kinds,
                                                               const ImmutableSamplers& samplers) {
  // Update-after-bind lets a slot be written while the set is already bound in a command buffer.
  // Partially-bound lets unused slots stay unwritten, as long as no shader reaches them.
  constexpr VkDescriptorBindingFlags kBindlessFlags =
      VK_DESCRIPTOR_BINDING_UPDATE_AFTER_BIND_BIT | VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT;
  // A local copy, because the layout binding needs an address that stays valid until the create
  // call below.
  const VkSampler comparison = samplers.comparison_sampler();
  std::vector<VkDescriptorSetLayout> layouts;
  for (const DescriptorKind kind : kinds) {
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    std::vector<VkDescriptorBindingFlags> flags;
    if (kind == DescriptorKind::Texture) {
      // The texture set also carries the samplers: seven at binding 0, the comparison sampler at
      // binding 1, and the image table at binding 2.
      bindings = {
          {2, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, descriptor_count(kind), VK_SHADER_STAGE_ALL, nullptr},
          {0, VK_DESCRIPTOR_TYPE_SAMPLER, 7, VK_SHADER_STAGE_ALL, samplers.samplers().data()},
          {1, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_ALL, &comparison},
      };
      // Matched to `bindings` by position, so the image table listed first gets the bindless
      // flags. The sampler bindings are immutable and never written, so they need none.
      flags = {kBindlessFlags, 0, 0};
    } else {
      bindings = {{0, descriptor_type(kind), descriptor_count(kind), VK_SHADER_STAGE_ALL, nullptr}};
      flags = {kBindlessFlags};
    }
    const VkDescriptorSetLayoutBindingFlagsCreateInfo binding_flags{
        .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO,
        .pNext = nullptr,
        .bindingCount = static_cast<std::uint32_t>(flags.size()),
        .pBindingFlags = flags.data(),
    };
    // The update-after-bind pool flag is required once a binding carries the matching flag, and
    // such layouts can be allocated only from a pool created with that flag too.
    const VkDescriptorSetLayoutCreateInfo info{
        .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO,
        .pNext = &binding_flags,
        .flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_UPDATE_AFTER_BIND_POOL_BIT,
        .bindingCount = static_cast<std::uint32_t>(bindings.size()),
        .pBindings = bindings.data(),
    };
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    if (const VkResult result = device.vkCreateDescriptorSetLayout(device.device, &info, nullptr, &layout);
        result != VK_SUCCESS) {
      vulkan_call_failed("vkCreateDescriptorSetLayout", result);
    }
    layouts.push_back(layout);
  }
  return layouts;
}

VkPipelineLayout create_bindless_pipeline_layout(const DeviceFunctions& device,
                                                 std::span<const VkDescriptorSetLayout> set_layouts,
                                                 std::uint32_t push_constant_size) {
  // One range covers all stages from offset 0, so push-constant commands using this layout must
  // name VK_SHADER_STAGE_ALL. The size must be a nonzero multiple of 4, as both 28 and 40 are.
  const VkPushConstantRange range{VK_SHADER_STAGE_ALL, 0, push_constant_size};
  const VkPipelineLayoutCreateInfo info{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO,
      .pNext = nullptr,
      .flags = 0,
      .setLayoutCount = static_cast<std::uint32_t>(set_layouts.size()),
      .pSetLayouts = set_layouts.data(),
      .pushConstantRangeCount = 1,
      .pPushConstantRanges = &range,
  };
  VkPipelineLayout layout = VK_NULL_HANDLE;
  if (device.vkCreatePipelineLayout(device.device, &info, nullptr, &layout) != VK_SUCCESS) {
    tavik_panic("Failed creating pipeline layout.");
  }
  return layout;
}

std::shared_ptr<DescriptorPool> DescriptorPool::create(std::shared_ptr<const DeviceFunctions> device,
                                                       std::span<const DescriptorKind> kinds,
                                                       std::uint32_t sampler_count,
                                                       std::vector<VkDescriptorSetLayout> set_layouts,
                                                       VkPipelineLayout pipeline_layout, bool keep_versions) {
  // `set_of` and the shaders address sets by number, so a kind out of place would send writes to
  // the wrong set.
  for (std::size_t i = 0; i < kinds.size(); ++i) TAVIK_ASSERT_EQ(std::size_t{set_index(kinds[i])}, i);
  TAVIK_ASSERT_EQ(set_layouts.size(), kinds.size());
  std::shared_ptr<DescriptorPool> pool(new DescriptorPool());
  pool->device_ = std::move(device);
  // From here the pool owns the set layouts and the pipeline layout and destroys them in its
  // destructor; the caller must not.
  pool->set_layouts_ = std::move(set_layouts);
  pool->pipeline_layout_ = pipeline_layout;
  pool->sampler_count_ = sampler_count;
  const DeviceFunctions& d = *pool->device_;

  std::vector<VkDescriptorPoolSize> sizes;
  for (const DescriptorKind kind : kinds) sizes.push_back({descriptor_type(kind), descriptor_count(kind)});
  // The texture layout declares 7 + 1 = 8 samplers, which this budget has to cover.
  sizes.push_back({VK_DESCRIPTOR_TYPE_SAMPLER, sampler_count});
  const VkDescriptorPoolCreateInfo pool_info{
      .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO,
      .pNext = nullptr,
      .flags = VK_DESCRIPTOR_POOL_CREATE_UPDATE_AFTER_BIND_BIT,
      .maxSets = kMaxSets,
      .poolSizeCount = static_cast<std::uint32_t>(sizes.size()),
      .pPoolSizes = sizes.data(),
  };
  if (const VkResult result = d.vkCreateDescriptorPool(d.device, &pool_info, nullptr, &pool->pool_);
      result != VK_SUCCESS) {
    vulkan_call_failed("vkCreateDescriptorPool", result);
  }
  const VkDescriptorSetAllocateInfo allocate_info{
      .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO,
      .pNext = nullptr,
      .descriptorPool = pool->pool_,
      .descriptorSetCount = static_cast<std::uint32_t>(pool->set_layouts_.size()),
      .pSetLayouts = pool->set_layouts_.data(),
  };
  // The sets come back in the order of the layouts, which is the order of the kinds.
  pool->descriptor_sets_.resize(pool->set_layouts_.size());
  if (const VkResult result = d.vkAllocateDescriptorSets(d.device, &allocate_info, pool->descriptor_sets_.data());
      result != VK_SUCCESS) {
    vulkan_call_failed("vkAllocateDescriptorSets", result);
  }
  pool->max_tlas_descriptors_ = max_tlas_descriptors_setting();
  if (keep_versions) {
    pool->version_table_ = std::make_unique<VersionTable>();
    // The dedicated top-level slots start at version 0, the version of a slot's first handle.
    // Later slots are added by `record_version`.
    pool->version_table_->versions.assign(pool->max_tlas_descriptors_, 0);
  }
  // Settles for the pool's whole life which of the two top-level bind calls is accepted; the other
  // ends the program.
  pool->tlas_kind_ =
      std::ranges::find(kinds, DescriptorKind::PTlas) != kinds.end() ? DescriptorKind::PTlas : DescriptorKind::Tlas;
  // Both slot ranges share one version table, so their indices must not overlap. With 16 top-level
  // slots, those use 0 to 15 and the first buffer or texture gets index 16.
  pool->next_slot_ = pool->max_tlas_descriptors_;
  return pool;
}

// The GPU must be done with the sets by now. Destroying the descriptor pool also frees the sets
// allocated from it, so they are not freed one by one.
DescriptorPool::~DescriptorPool() {
  device_->vkDestroyPipelineLayout(device_->device, pipeline_layout_, nullptr);
  for (const VkDescriptorSetLayout layout : set_layouts_) {
    device_->vkDestroyDescriptorSetLayout(device_->device, layout, nullptr);
  }
  device_->vkDestroyDescriptorPool(device_->device, pool_, nullptr);
}

// Takes the table's mutex, sometimes while `allocate_handle` holds `free_slots_mutex_`. Code that
// holds the table's mutex must therefore not go on to take the slot mutex.
void DescriptorPool::record_version(RenderResourceHandle handle) {
  if (!version_table_) return;
  std::lock_guard lock(version_table_->mutex);
  std::vector<std::uint32_t>& versions = version_table_->versions;
  // The table grows to the highest index seen, and slots skipped on the way read as version 0: a
  // first handle at index 16 makes a table of 16 grow to 17.
  if (handle.index() >= versions.size()) versions.resize(handle.index() + 1, 0);
  versions[handle.index()] = handle.version();
}

// Serves buffers and textures from one index range. Freed slots come first, oldest first, which
// spreads reuse and makes a slot's version climb slowly; a fresh index is taken only when none is
// waiting.
RenderResourceHandle DescriptorPool::allocate_handle(RenderResourceTag tag, AccessType access) {
  std::lock_guard lock(free_slots_mutex_);
  RenderResourceHandle handle;
  if (!free_slots_.empty()) {
    handle = next_version(free_slots_.front(), tag, access);
    free_slots_.pop_front();
  } else {
    const std::uint32_t index = next_slot_.fetch_add(1);
    // The last usable index is `kBindlessTableSize - 1`; a larger one would lie outside the
    // descriptor arrays.
    if (index >= kBindlessTableSize) {
      TAVIK_PANIC(
          "bindless descriptor table exhausted ({} slots): the fresh-slot high-water passed the table size — "
          "descriptor churn is outrunning recycling (leaked handles or retention beyond the table capacity)",
          kBindlessTableSize);
    }
    handle = RenderResourceHandle::make(0, tag, index, access);
  }
  record_version(handle);
  return handle;
}

RenderResourceHandle DescriptorPool::allocate_tlas_handle() {
  // Without a dedicated range, top levels share the general slots; `free_handle` makes the same
  // test, so a slot returns to the list it came from.
  if (max_tlas_descriptors_ == 0) return allocate_handle(RenderResourceTag::Tlas, AccessType::ReadOnly);
  RenderResourceHandle handle;
  {
    std::lock_guard lock(free_tlas_slots_mutex_);
    if (!free_tlas_slots_.empty()) {
      handle = next_version(free_tlas_slots_.front(), RenderResourceTag::Tlas, AccessType::ReadOnly);
      free_tlas_slots_.pop_front();
    } else {
      // Counts apart from `next_slot_`, within the low range reserved in `create`.
      const std::uint32_t index = next_tlas_slot_.fetch_add(1);
      if (index >= max_tlas_descriptors_) {
        TAVIK_PANIC("TLAS bindless table overflow: {}. We allocated only {} dedicated TLAS descriptors.", index,
                    max_tlas_descriptors_);
      }
      handle = RenderResourceHandle::make(0, RenderResourceTag::Tlas, index, AccessType::ReadOnly);
    }
  }
  // Runs after the slot lock is released. The handle has not been returned yet, so nobody can free
  // it before its version is recorded.
  record_version(handle);
  return handle;
}

// Only queues the slot: the descriptor stays as written and the version rises at the next
// allocation. Pending GPU work must no longer use the slot, as the next bind may overwrite it.
// Free each handle once; a second entry in the queue would give one slot to two resources.
void DescriptorPool::free_handle(RenderResourceHandle handle) {
  TAVIK_ASSERT(handle.is_valid());
  // The tag sits in bits 23 and 24 of the raw handle. With a dedicated range, tag 0 goes to the
  // top-level list, 3 ends the program, and 1 and 2 go to the general list.
  const std::uint32_t tag_bits = (handle.raw() >> 23) & 3;
  if (max_tlas_descriptors_ != 0 && (tag_bits == 0 || tag_bits == 3)) {
    if (tag_bits == 3) TAVIK_PANIC("RenderResourceHandle corrupt: invalid tag ({})", tag_bits);
    std::lock_guard lock(free_tlas_slots_mutex_);
    free_tlas_slots_.push_back(handle);
    return;
  }
  std::lock_guard lock(free_slots_mutex_);
  free_slots_.push_back(handle);
}

// Takes effect at once on the host and takes no lock. Vulkan allows concurrent writes to
// update-after-bind bindings if they touch different elements, which holds because each live
// handle has its own index.
void DescriptorPool::write(const VkWriteDescriptorSet& write) const {
  device_->vkUpdateDescriptorSets(device_->device, 1, &write, 0, nullptr);
}

RenderResourceHandle DescriptorPool::bind_buffer(VkBuffer buffer, std::uint64_t offset, std::uint64_t range) {
  const RenderResourceHandle handle = allocate_handle(RenderResourceTag::Buffer, AccessType::ReadWrite);
  const VkDescriptorBufferInfo info{buffer, offset, range};
  write({.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET,
         .pNext = nullptr,
         .dstSet = set_of(DescriptorKind::Buffer),
         .dstBinding = 0,
         .dstArrayElement = handle.index(),
         .descriptorCount = 1,
         .descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
         .pImageInfo = nullptr,
         .pBufferInfo = &info,
         .pTexelBufferView = nullptr});
  return handle;
}

// One handle serves both image tables: the same index is written in the sampled set and in the
// storage set, according to `usage`. An image with neither usage still takes a slot, but nothing
// is written to it.
RenderResourceHandle DescriptorPool::bind_texture(VkImageView view, std::optional<VkImageView> depth_view,
                                                  std::optional<VkImageView>, VkImageUsageFlags usage,
                                                  VkImageLayout layout) {
  const bool storage = (usage & VK_IMAGE_USAGE_STORAGE_BIT) != 0;
  const RenderResourceHandle handle =
      allocate_handle(RenderResourceTag::Texture, storage ? AccessType::ReadWrite : AccessType::ReadOnly);
  // A depth view replaces the main view and also overrides `layout`, so the image must be in the
  // depth read-only layout when shaders sample it. Otherwise the caller's `layout` must be the one
  // in force at access time.
  const VkDescriptorImageInfo info =
      depth_view ? VkDescriptorImageInfo{VK_NULL_HANDLE, *depth_view, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL}
                 : VkDescriptorImageInfo{VK_NULL_HANDLE, view, layout};
  const auto image_write = [&](DescriptorKind kind, std::uint32_t binding, VkDescriptorType type) {
    write({.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET,
           .pNext = nullptr,
           .dstSet = set_of(kind),
           .dstBinding = binding,
           .dstArrayElement = handle.index(),
           .descriptorCount = 1,
           .descriptorType = type,
           .pImageInfo = &info,
           .pBufferInfo = nullptr,
           .pTexelBufferView = nullptr});
  };
  if ((usage & VK_IMAGE_USAGE_SAMPLED_BIT) != 0) {
    image_write(DescriptorKind::Texture, 2, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE);
  }
  if (storage) image_write(DescriptorKind::RwTexture, 0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE);
  return handle;
}

RenderResourceHandle DescriptorPool::bind_top_level(VkAccelerationStructureKHR acceleration_structure) {
  // Checked before a slot is taken, since set 3 then has the partitioned descriptor type and
  // cannot accept this write.
  if (tlas_kind_ != DescriptorKind::Tlas) {
    tavik_panic(
        "this device binds partitioned top levels only (`vulkan-partitioned-acceleration-structures` is on); a "
        "classic top level has no descriptor set to go in");
  }
  const RenderResourceHandle handle = allocate_tlas_handle();
  // An acceleration structure has no field of its own in the write; it travels in the `pNext`
  // chain, and its count must equal `descriptorCount`.
  const VkWriteDescriptorSetAccelerationStructureKHR structures{
      .sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR,
      .pNext = nullptr,
      .accelerationStructureCount = 1,
      .pAccelerationStructures = &acceleration_structure,
  };
  write({.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET,
         .pNext = &structures,
         .dstSet = set_of(DescriptorKind::Tlas),
         .dstBinding = 0,
         .dstArrayElement = handle.index(),
         .descriptorCount = 1,
         .descriptorType = VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR,
         .pImageInfo = nullptr,
         .pBufferInfo = nullptr,
         .pTexelBufferView = nullptr});
  return handle;
}

// Differs from the classic path in naming the structure by device address instead of a Vulkan
// handle. The slots come from the same range and are freed the same way.
RenderResourceHandle DescriptorPool::bind_partitioned_top_level(VkDeviceAddress address) {
  if (tlas_kind_ != DescriptorKind::PTlas) {
    tavik_panic(
        "partitioned top levels need the `vulkan-partitioned-acceleration-structures` toggle, which switches the "
        "TLAS descriptor set to their descriptor type");
  }
  const RenderResourceHandle handle = allocate_tlas_handle();
  const ext::WriteDescriptorSetPartitionedAccelerationStructureNV structures{
      .accelerationStructureCount = 1,
      .pAccelerationStructures = &address,
  };
  write({.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET,
         .pNext = &structures,
         .dstSet = set_of(DescriptorKind::PTlas),
         .dstBinding = 0,
         .dstArrayElement = handle.index(),
         .descriptorCount = 1,
         .descriptorType = kPartitionedAccelerationStructureDescriptor,
         .pImageInfo = nullptr,
         .pBufferInfo = nullptr,
         .pTexelBufferView = nullptr});
  return handle;
}

// Copies one 32-bit version per slot, with the slot index as the word index. Does nothing if no
// table is kept or the mapping is null.
void DescriptorPool::upload_handle_versions(std::span<std::byte> mapping) const {
  if (!version_table_ || mapping.data() == nullptr) return;
  std::lock_guard lock(version_table_->mutex);
  const std::vector<std::uint32_t>& versions = version_table_->versions;
  // The table grows with the highest slot used, so the mapping must be sized for that: 20 slots
  // need 80 bytes.
  TAVIK_ASSERT(versions.size() * sizeof(std::uint32_t) <= mapping.size(),
               "the version heap of {} bytes cannot hold {} slot versions", mapping.size(), versions.size());
  std::memcpy(mapping.data(), versions.data(), versions.size() * sizeof(std::uint32_t));
}

// Returns a copy made under the lock, so later binds do not change it; empty when the pool keeps
// no versions.
std::vector<std::uint32_t> DescriptorPool::handle_versions() const {
  if (!version_table_) return {};
  std::lock_guard lock(version_table_->mutex);
  return version_table_->versions;
}

}  // namespace tavik_render_backend_vulkan
