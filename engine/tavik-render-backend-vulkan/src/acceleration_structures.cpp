/*
 * Translates API-level ray tracing geometry into Vulkan acceleration structure structs, asks the
 * driver for build sizes, and owns the created handles. A build info fixes its flags and geometry,
 * then stores the sizes the driver reports for them, with the scratch sizes rounded up to the
 * context's alignment. GeometryArrays flattens bottom-level build infos into parallel geometry and
 * range arrays. Opacity micromaps are built as structures of their own and reach a triangle
 * geometry through its pNext chain. Many of these structs hold raw pointers or device addresses,
 * so the arrays and buffers behind them must outlive the Vulkan call that reads them.
 */
#include "acceleration_structures.hpp"

#include <tavik_foundation/panic.hpp>
#include <tavik_render_backend_api/device.hpp>
#include <tavik_render_backend_api/dma_encoder.hpp>

#include <fmt/format.h>

#include <array>
#include <utility>

#include "acceleration_structure_recording.hpp"
#include "bindless_pool.hpp"
#include "buffer.hpp"
#include "query_pool.hpp"
#include "vk_result.hpp"

namespace tavik_render_backend_vulkan {

namespace {

using api::BuildFlags;

// Gives a byte offset's position in whole strides: offset 36 with stride 12 is vertex 3. A zero
// divisor panics instead of being undefined behaviour.
std::uint64_t divide(std::uint64_t value, std::uint64_t divisor) {
  if (divisor == 0) tavik_panic("attempt to divide by zero");
  return value / divisor;
}

// The count array needs one entry for each geometry in `info`, or may be null, as the micromap
// build info passes it. Everything `info` points to must still be alive when this is called; the
// result itself holds no pointers into it.
VkAccelerationStructureBuildSizesInfoKHR build_sizes_of(const AccelerationStructureContext& context,
                                                        api::BuildLocation location,
                                                        const VkAccelerationStructureBuildGeometryInfoKHR& info,
                                                        const std::uint32_t* max_primitive_counts) {
  VkAccelerationStructureBuildSizesInfoKHR sizes{};
  sizes.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR;
  context.device->vkGetAccelerationStructureBuildSizesKHR(context.device->device, vk_build_type(location), &info,
                                                          max_primitive_counts, &sizes);
  return sizes;
}

// Only the two scratch sizes are rounded; the structure size stays exactly what the driver
// reported. With alignment 256, a reported build scratch of 1000 is stored as 1024.
api::AccelerationStructureSizeInfo stored_sizes(const VkAccelerationStructureBuildSizesInfoKHR& sizes,
                                                std::uint64_t alignment) {
  return {.acceleration_structure_size_in_bytes = sizes.accelerationStructureSize,
          .scratch_size_in_bytes = align_scratch(sizes.buildScratchSize, alignment),
          .refit_scratch_size_in_bytes = align_scratch(sizes.updateScratchSize, alignment)};
}

std::string sizes_text(const api::AccelerationStructureSizeInfo& sizes) {
  return fmt::format(
      "AccelerationStructureSizeInfo {{ acceleration_structure_size_in_bytes: {}, scratch_size_in_bytes: {}, "
      "refit_scratch_size_in_bytes: {} }}",
      sizes.acceleration_structure_size_in_bytes, sizes.scratch_size_in_bytes, sizes.refit_scratch_size_in_bytes);
}

// A missing buffer becomes address 0, Vulkan's null device address, so optional inputs such as
// index and transform buffers need no branch at the caller. Use `vk_buffer` where the buffer must
// exist.
std::uint64_t address_of(const std::shared_ptr<api::Buffer>& buffer) {
  return buffer == nullptr ? 0 : vk_buffer(buffer).gpu_va();
}

}  // namespace

// Translates flag by flag, so the API's bit values need not match Vulkan's. FAST_TRACE together
// with ALLOW_REFIT gives the fast-trace bit ORed with the update bit. A flag without a table entry
// is silently dropped, so a new API flag needs a row here and a larger array size.
VkBuildAccelerationStructureFlagsKHR vk_build_flags(BuildFlags flags) {
  constexpr std::array<std::pair<BuildFlags, VkBuildAccelerationStructureFlagsKHR>, 6> kMapping{{
      {BuildFlags::FAST_BUILD, VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR},
      {BuildFlags::FAST_TRACE, VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR},
      {BuildFlags::ALLOW_REFIT, VK_BUILD_ACCELERATION_STRUCTURE_ALLOW_UPDATE_BIT_KHR},
      {BuildFlags::ALLOW_COMPACTION, VK_BUILD_ACCELERATION_STRUCTURE_ALLOW_COMPACTION_BIT_KHR},
      {BuildFlags::LOW_MEMORY, VK_BUILD_ACCELERATION_STRUCTURE_LOW_MEMORY_BIT_KHR},
      {BuildFlags::ALLOW_CLUSTER_OPACITY_MICROMAPS, 4096},
  }};
  VkBuildAccelerationStructureFlagsKHR result = 0;
  for (const auto& [flag, vk_flag] : kMapping) {
    if (tavik_render_backend_api_types::contains_all(flags, flag)) result |= vk_flag;
  }
  return result;
}

// The mask keeps the low two bits and the XOR flips only the first: 0 becomes 1 (opaque), 1
// becomes 0, 2 becomes 3 and 3 becomes 2. Higher bits are discarded.
VkGeometryFlagsKHR vk_geometry_flags(api::GeometryFlags flags) {
  // Vulkan's bit 0 says opaque where ours says non-opaque.
  return (std::to_underlying(flags) & 3u) ^ 1u;
}

// No default case is given, and a value outside the three enumerators reaches std::unreachable,
// which is undefined behaviour. Adding a vertex format therefore requires adding a case.
VkFormat vk_vertex_format(api::VertexFormat format) {
  switch (format) {
    case api::VertexFormat::R32g32b32Sfloat: return VK_FORMAT_R32G32B32_SFLOAT;
    case api::VertexFormat::R16g16b16a16Sfloat: return VK_FORMAT_R16G16B16A16_SFLOAT;
    case api::VertexFormat::R16g16b16a16Snorm: return VK_FORMAT_R16G16B16A16_SNORM;
  }
  std::unreachable();
}

// An absent format means non-indexed geometry and maps to Vulkan's explicit "none" type instead of
// an error.
VkIndexType vk_index_type(std::optional<api::IndexFormat> format) {
  if (!format) return VK_INDEX_TYPE_NONE_KHR;
  switch (*format) {
    case api::IndexFormat::Uint32: return VK_INDEX_TYPE_UINT32;
    case api::IndexFormat::Uint16: return VK_INDEX_TYPE_UINT16;
    case api::IndexFormat::Uint8: return VK_INDEX_TYPE_UINT8_EXT;
  }
  std::unreachable();
}

VkAccelerationStructureBuildTypeKHR vk_build_type(api::BuildLocation location) {
  return location == api::BuildLocation::Device ? VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR
                                                : VK_ACCELERATION_STRUCTURE_BUILD_TYPE_HOST_KHR;
}

// Rounds up by remainder, so the alignment need not be a power of two. For size 1000 and alignment
// 256 the remainder is 232, so 24 is added to reach 1024; a multiple, including 0, is returned
// unchanged. Alignment 0 panics before the modulo.
std::uint64_t align_scratch(std::uint64_t size, std::uint64_t alignment) {
  if (alignment == 0) tavik_panic("attempt to calculate the remainder with a divisor of zero");
  const std::uint64_t remainder = size % alignment;
  return remainder == 0 ? size : size + (alignment - remainder);
}

// The returned reference does not own anything: it is valid only while some shared pointer keeps
// the buffer alive. Unlike `address_of`, a null pointer is an assertion failure here.
Buffer& vk_buffer(const std::shared_ptr<api::Buffer>& buffer) {
  TAVIK_ASSERT(buffer != nullptr);
  return api::downcast<Buffer>(*buffer);
}

// ---- Opacity micromaps ----

OpacityMicromapArray::OpacityMicromapArray(std::shared_ptr<const DeviceFunctions> device,
                                           std::shared_ptr<api::Buffer> buffer)
    : device_(std::move(device)), buffer_(std::move(buffer)) {
  // The structure covers the whole backing buffer from its first byte, so the buffer must be
  // created with the size the structure needs. This creation path identifies the memory by device
  // address, not by buffer handle and offset.
  const Buffer& backing = vk_buffer(buffer_);
  const ext::AccelerationStructureCreateInfo2KHR info{
      .sType = ext::kStructureTypeAccelerationStructureCreateInfo2,
      .pNext = nullptr,
      .createFlags = 0,
      .address = backing.gpu_va(),
      .size = backing.size_in_bytes(),
      .addressFlags = 0,
      .type = ext::kAccelerationStructureTypeOpacityMicromap,
  };
  if (const VkResult result = device_->vkCreateAccelerationStructure2KHR(device_->device, &info, nullptr, &handle_);
      result != VK_SUCCESS) {
    vulkan_call_failed("vkCreateAccelerationStructure2KHR", result);
  }
}

// The handle is destroyed in the body, and the members are released only afterwards, so this
// object's references to the device functions and backing buffer outlast the handle. As with any
// Vulkan object, the GPU must have finished using it by then.
OpacityMicromapArray::~OpacityMicromapArray() {
  if (handle_ != VK_NULL_HANDLE) device_->vkDestroyAccelerationStructureKHR(device_->device, handle_, nullptr);
}

std::string OpacityMicromapArray::debug_text() const {
  return fmt::format("OpacityMicromapArray {{ handle: {:#x}, buffer: {} }}", reinterpret_cast<std::uintptr_t>(handle_),
                     buffer_->debug_text());
}

Buffer& OpacityMicromapArray::buffer() const { return vk_buffer(buffer_); }

// The result borrows the histogram entries through a raw pointer, so the span's storage must stay
// in place until the driver has read the struct. The two addresses are stored as given, with 0
// standing for no buffer.
ext::AccelerationStructureGeometryOpacityMicromapDataKHR omm_geometry_data(
    std::span<const api::OpacityMicromapHistogramEntry> histogram_entries, std::uint64_t input_address,
    std::uint64_t per_omm_descs_address) {
  // Guards the cast below, but compares sizes only. Field order and types must be kept in step by
  // hand if either struct changes.
  static_assert(sizeof(api::OpacityMicromapHistogramEntry) == sizeof(ext::MicromapUsage));
  ext::AccelerationStructureGeometryOpacityMicromapDataKHR data;
  data.usageCountsCount = static_cast<std::uint32_t>(histogram_entries.size());
  // The entries are laid out as Vulkan's usage records and handed over as they are.
  data.pUsageCounts = reinterpret_cast<const ext::MicromapUsage*>(histogram_entries.data());
  data.data.deviceAddress = input_address;
  data.triangleArray.deviceAddress = per_omm_descs_address;
  data.triangleArrayStride = 8;
  return data;
}

namespace {
// Stores the address of `data`, not a copy, so the argument must outlive the returned geometry and
// must not move. Passing a temporary would compile and leave a dangling pNext. The assertion keeps
// `data` the last link of the chain.
VkAccelerationStructureGeometryKHR omm_geometry(const ext::AccelerationStructureGeometryOpacityMicromapDataKHR& data) {
  TAVIK_ASSERT(data.pNext == nullptr);
  VkAccelerationStructureGeometryKHR geometry{};
  geometry.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
  geometry.pNext = &data;
  geometry.geometryType = ext::kGeometryTypeOpacityMicromap;
  geometry.flags = 0;
  return geometry;
}
}  // namespace

OpacityMicromapBuildInfo::OpacityMicromapBuildInfo(const AccelerationStructureContext& context, BuildFlags flags,
                                                   const api::OpacityMicromapInputDesc& desc)
    : histogram_entries_(desc.histogram_entries),
      input_buffer_(desc.input_buffer),
      per_omm_descs_buffer_(desc.per_omm_descs_buffer),
      flags_(vk_build_flags(flags)) {
  // `data` points at the member's histogram entries and `geometry` points at `data`. Both locals
  // are kept until the size query at the end of the constructor, after which only the sizes are
  // retained.
  const auto data = omm_geometry_data(histogram_entries_, address_of(input_buffer_), address_of(per_omm_descs_buffer_));
  const VkAccelerationStructureGeometryKHR geometry = omm_geometry(data);
  VkAccelerationStructureBuildGeometryInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR;
  info.type = ext::kAccelerationStructureTypeOpacityMicromap;
  info.flags = flags_;
  info.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
  info.geometryCount = 1;
  info.pGeometries = &geometry;
  // No primitive counts are passed: the histogram entries in the chained data are the only counts
  // the driver gets for a micromap build.
  build_sizes_ =
      stored_sizes(build_sizes_of(context, api::BuildLocation::Device, info, nullptr), context.scratch_alignment);
}

std::string OpacityMicromapBuildInfo::debug_text() const {
  return fmt::format(
      "OpacityMicromapArrayBuildInfo {{ flags: {}, build_sizes: {}, histogram_entries: {} entries, input_buffer: {}, "
      "per_omm_descs_buffer: {} }}",
      flags_, sizes_text(build_sizes_), histogram_entries_.size(), input_buffer_->debug_text(),
      per_omm_descs_buffer_->debug_text());
}

// Gives the struct to chain into a triangle geometry's pNext, or nothing for AABBs and for
// triangles without a link. The result carries only a raw address and handle, so the geometry's
// link must keep the index buffer and micromap array alive while it is in use. A linked geometry
// meant for a host build panics.
std::optional<ext::AccelerationStructureTrianglesOpacityMicromapKHR> omm_link_desc(const Geometry& geometry) {
  if (std::holds_alternative<api::AabbGeometryCreateDesc>(geometry.desc())) return std::nullopt;
  const std::optional<OpacityMicromapLink>& link = geometry.opacity_micromap();
  if (!link) return std::nullopt;
  if (geometry.build_location() == api::BuildLocation::Host) {
    tavik_panic("Host builds are deprecated and probably not supported for OMM");
  }
  // Both tables are indexed by the numeric value of the link's index format, so their order has to
  // follow the enum: 0 is 32-bit with stride 4, 1 is 16-bit with stride 2, 2 is 8-bit with stride
  // 1. A value past the end makes `at` throw instead of reading out of bounds.
  constexpr std::array<VkIndexType, 3> kTypes{VK_INDEX_TYPE_UINT32, VK_INDEX_TYPE_UINT16, VK_INDEX_TYPE_UINT8_EXT};
  constexpr std::array<std::uint64_t, 3> kStrides{4, 2, 1};
  const auto format = static_cast<std::size_t>(link->index_format);
  ext::AccelerationStructureTrianglesOpacityMicromapKHR desc;
  desc.indexType = kTypes.at(format);
  desc.indexBuffer.deviceAddress = vk_buffer(link->index_buffer).gpu_va();
  desc.indexStride = kStrides.at(format);
  desc.baseTriangle = link->base_index;
  desc.micromap = api::downcast<OpacityMicromapArray>(*link->omm_array).handle();
  return desc;
}

// Prepares the whole batch in parallel vectors, where index i is the same build in each, and then
// records it as a single command. All scratch ranges are taken before `before_command` runs, so
// nothing has been recorded here if the allocator gives up partway.
void record_opacity_micromap_builds(const DeviceFunctions& vk, VkCommandBuffer command_buffer,
                                    std::span<const OpacityMicromapBuild> builds, const ScratchSpace& scratch,
                                    const std::function<void()>& before_command) {
  std::vector<ext::AccelerationStructureGeometryOpacityMicromapDataKHR> data;
  data.reserve(builds.size());
  for (const OpacityMicromapBuild& build : builds) {
    data.push_back(omm_geometry_data(build.histogram_entries, build.input_address, build.per_omm_descs_address));
  }
  // Filled only after `data` stops growing: each geometry points into it.
  std::vector<VkAccelerationStructureGeometryKHR> geometries;
  geometries.reserve(builds.size());
  for (const auto& entry : data) geometries.push_back(omm_geometry(entry));
  api::BatchScratchAllocator allocator(scratch.size, scratch.alignment);
  std::vector<VkAccelerationStructureBuildGeometryInfoKHR> infos;
  infos.reserve(builds.size());
  for (std::size_t i = 0; i < builds.size(); ++i) {
    // The builds share one scratch buffer, and each takes its own range from the allocator in
    // batch order. The range's offset is relative to the start of that buffer, hence the addition
    // of `scratch.address` below.
    const api::ScratchRange range = allocator.take(builds[i].scratch_size, kOmmScratchOverflow);
    VkAccelerationStructureBuildGeometryInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR;
    info.type = ext::kAccelerationStructureTypeOpacityMicromap;
    info.flags = builds[i].flags;
    info.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    info.dstAccelerationStructure = builds[i].destination;
    info.geometryCount = 1;
    // Safe to take because `geometries` was completely filled above; a later push_back could move
    // the elements and invalidate the pointer.
    info.pGeometries = &geometries[i];
    info.scratchData.deviceAddress = scratch.address + range.offset;
    infos.push_back(info);
  }
  // Runs once per call, ahead of the build command, and also for an empty batch. Moving it below
  // the early return would change that for callers relying on the callback.
  before_command();
  // Vulkan requires at least one build info per build command, so an empty batch records none.
  if (infos.empty()) return;
  // One null range pointer per build: the array must match `infos` in length even though micromap
  // builds supply no range info.
  const std::vector<const VkAccelerationStructureBuildRangeInfoKHR*> ranges(infos.size(), nullptr);
  vk.vkCmdBuildAccelerationStructuresKHR(command_buffer, static_cast<std::uint32_t>(infos.size()), infos.data(),
                                         ranges.data());
}

// ---- Geometry ----

std::optional<OpacityMicromapLink> opacity_micromap_link(const api::OpacityMicromapAttachment* attachment) {
  // A null attachment means the geometry has no micromap, which is distinct from a link with empty
  // contents. Otherwise the link holds on to the index buffer and the array, since later
  // descriptions contain only their raw address and handle.
  if (attachment == nullptr) return std::nullopt;
  return OpacityMicromapLink{.index_buffer = attachment->omm_index_buffer,
                             .omm_array = api::downcast_shared<OpacityMicromapArray>(attachment->omm_array),
                             .base_index = attachment->omm_base_index,
                             .index_format = attachment->omm_index_format};
}

// Each constructor sets `buffers_` and `desc_` to the same kind, triangles or AABBs.
// `geometry_desc` and `range_info` depend on that: they test `desc_` and then call std::get on
// `buffers_`, which would throw on a mismatch.
Geometry::Geometry(Triangles buffers, const api::TriangleGeometryCreateDesc& desc,
                   std::optional<OpacityMicromapLink> link)
    : buffers_(std::move(buffers)), desc_(desc), link_(std::move(link)) {}

// Leaves `link_` empty, as micromaps apply to triangles only; `geometry_desc` panics if an AABB
// geometry ever has one.
Geometry::Geometry(Aabbs buffers, const api::AabbGeometryCreateDesc& desc)
    : buffers_(std::move(buffers)), desc_(desc) {}

std::string Geometry::debug_text() const {
  return std::visit([&](const auto& desc) { return "Vk Geometry: " + desc.debug_text(); }, desc_);
}

api::BuildLocation Geometry::build_location() const {
  return std::visit([](const auto& desc) { return desc.build_location; }, desc_);
}

// Builds the static half of the description, addresses and formats; offsets and primitive counts
// come from `range_info`, and the two must be used together. `link_chain` is null or points to a
// micromap link that must outlive the returned struct, because it is stored as a raw pNext.
VkAccelerationStructureGeometryKHR Geometry::geometry_desc(void* link_chain) const {
  VkAccelerationStructureGeometryKHR geometry{};
  geometry.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
  if (const auto* aabbs = std::get_if<api::AabbGeometryCreateDesc>(&desc_)) {
    if (link_chain != nullptr || link_) tavik_panic("Found a `GeometryType::Aabbs` with OMM dependencies.");
    geometry.geometryType = VK_GEOMETRY_TYPE_AABBS_KHR;
    geometry.geometry.aabbs.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_AABBS_DATA_KHR;
    // The start of the buffer, without the AABB offset. `range_info` passes that as
    // primitiveOffset, and adding it here too would apply it twice.
    geometry.geometry.aabbs.data.deviceAddress = address_of(std::get<Aabbs>(buffers_).aabb_buffer);
    geometry.geometry.aabbs.stride = aabbs->aabb_stride_in_bytes;
    geometry.flags = vk_geometry_flags(aabbs->geometry_flags);
    return geometry;
  }
  const auto& desc = std::get<api::TriangleGeometryCreateDesc>(desc_);
  const auto& buffers = std::get<Triangles>(buffers_);
  geometry.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_KHR;
  VkAccelerationStructureGeometryTrianglesDataKHR& triangles = geometry.geometry.triangles;
  triangles.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR;
  triangles.pNext = link_chain;
  triangles.vertexFormat = vk_vertex_format(desc.vertex_format);
  triangles.vertexData.deviceAddress = address_of(buffers.vertex_buffer);
  triangles.vertexStride = desc.vertex_stride_in_bytes;
  // An indexed geometry reaches its vertices through firstVertex, so indices
  // may go up to the offset's vertex plus the count; a non-indexed one has the
  // offset in primitiveOffset and addresses its vertices from 0.
  const std::uint64_t first_vertex = divide(desc.vertex_offset_in_bytes, desc.vertex_stride_in_bytes);
  // With offset 36, stride 12 and 100 vertices, the first vertex is 3. Indexed geometry reaches
  // 103, so maxVertex is 102; non-indexed geometry reaches 100, so it is 99.
  const std::uint64_t reach = (buffers.index_buffer != nullptr ? first_vertex : 0) + desc.vertex_count;
  // maxVertex is the highest index, not a count, hence the minus one. The zero check stops an
  // empty geometry from wrapping around to the largest unsigned value.
  triangles.maxVertex = static_cast<std::uint32_t>(reach == 0 ? 0 : reach - 1);
  // The presence of the buffer decides, not the format: a format given without an index buffer is
  // ignored. `range_info` uses the same buffer test, so both halves agree on whether the geometry
  // is indexed.
  triangles.indexType = buffers.index_buffer != nullptr ? vk_index_type(desc.index_format) : VK_INDEX_TYPE_NONE_KHR;
  triangles.indexData.deviceAddress = address_of(buffers.index_buffer);
  triangles.transformData.deviceAddress = address_of(buffers.transform_buffer);
  geometry.flags = vk_geometry_flags(desc.geometry_flags);
  return geometry;
}

VkAccelerationStructureBuildRangeInfoKHR Geometry::range_info() const {
  if (const auto* aabbs = std::get_if<api::AabbGeometryCreateDesc>(&desc_)) {
    // One primitive per box. The byte offset into the AABB buffer goes in primitiveOffset, and the
    // vertex and transform fields have no role for boxes.
    return {.primitiveCount = static_cast<std::uint32_t>(aabbs->aabb_count),
            .primitiveOffset = static_cast<std::uint32_t>(aabbs->aabb_offset_in_bytes),
            .firstVertex = 0,
            .transformOffset = 0};
  }
  const auto& desc = std::get<api::TriangleGeometryCreateDesc>(desc_);
  const bool indexed = std::get<Triangles>(buffers_).index_buffer != nullptr;
  // With vertex offset 36 and stride 12, indexed geometry gets firstVertex 3 and its index offset
  // as primitiveOffset, while non-indexed geometry gets firstVertex 0 and primitiveOffset 36.
  // Either way three indices or vertices make a triangle, so 300 give 100 and a remainder is
  // dropped. The division runs in both cases, so a zero stride panics even when its result is
  // unused.
  const std::uint64_t first_vertex = divide(desc.vertex_offset_in_bytes, desc.vertex_stride_in_bytes);
  // Vulkan adds primitiveOffset and firstVertex × stride for non-indexed
  // geometry, so the vertex offset goes into exactly one of them.
  return {
      .primitiveCount = static_cast<std::uint32_t>((indexed ? desc.index_count : desc.vertex_count) / 3),
      .primitiveOffset = static_cast<std::uint32_t>(indexed ? desc.index_offset_in_bytes : desc.vertex_offset_in_bytes),
      .firstVertex = static_cast<std::uint32_t>(indexed ? first_vertex : 0),
      .transformOffset = static_cast<std::uint32_t>(desc.transform_offset_in_bytes)};
}

// Adds one geometry and one range per entry, keeping the two arrays index-aligned, and returns
// where this build's entries begin. On empty arrays, appending builds of 3 and then 2 geometries
// returns 0 and then 3. Callers should keep the index and form pointers into `geometries` only
// after the last append, since growth may move the elements.
std::size_t GeometryArrays::append(const BottomLevelBuildInfo& info) {
  const std::size_t first = geometries.size();
  for (const auto& geometry : info.vk_geometries()) {
    void* chain = nullptr;
    if (auto link = omm_link_desc(*geometry)) {
      links.push_back(*link);
      // This pointer ends up in the geometry's pNext and must survive later appends, so `links`
      // has to be a container whose elements stay put as it grows at the end.
      chain = &links.back();
    }
    geometries.push_back(geometry->geometry_desc(chain));
    ranges.push_back(geometry->range_info());
  }
  return first;
}

// ---- Build informations ----

std::shared_ptr<BottomLevelBuildInfo> BottomLevelBuildInfo::create(const AccelerationStructureContext& context,
                                                                   BuildFlags flags,
                                                                   std::vector<std::shared_ptr<Geometry>> geometries,
                                                                   api::BuildLocation location) {
  const VkBuildAccelerationStructureFlagsKHR vk_flags = vk_build_flags(flags);
  // `append` works on a build info, so a provisional one with empty sizes carries the geometries
  // until the real sizes are known. The final object below takes them over by move.
  BottomLevelBuildInfo unsized(std::move(geometries), {}, vk_flags, location);
  GeometryArrays arrays;
  arrays.append(unsized);
  std::vector<std::uint32_t> max_primitive_counts;
  // The size query uses the same primitive counts that `range_info` reports, so the reported sizes
  // cover a build recorded with these ranges.
  for (const auto& range : arrays.ranges) max_primitive_counts.push_back(range.primitiveCount);
  TAVIK_ASSERT_EQ(max_primitive_counts.size(), arrays.geometries.size());
  VkAccelerationStructureBuildGeometryInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR;
  info.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
  info.flags = vk_flags;
  info.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
  info.geometryCount = static_cast<std::uint32_t>(arrays.geometries.size());
  // Points into the local arrays, so nothing may be appended between here and the size query.
  info.pGeometries = arrays.geometries.data();
  const auto sizes = build_sizes_of(context, location, info, max_primitive_counts.data());
  return std::make_shared<BottomLevelBuildInfo>(std::move(unsized.geometries_),
                                                stored_sizes(sizes, context.scratch_alignment), vk_flags, location);
}

std::string BottomLevelBuildInfo::debug_text() const {
  return fmt::format("BottomLevelBuildInfo {{ geometries: {}, build_sizes: {}, flags: {}, build_location: {} }}",
                     geometries_.size(), sizes_text(build_sizes_), flags_, api::name_of(location_));
}

std::vector<std::shared_ptr<api::Geometry>> BottomLevelBuildInfo::geometries() const {
  return {geometries_.begin(), geometries_.end()};
}

// Returns a new object with only the structure size replaced. The scratch sizes, flags and
// location carry over, and the geometries are shared with the original, which stays unchanged.
std::shared_ptr<api::BottomLevelBuildInfo> BottomLevelBuildInfo::with_value(std::uint64_t size_in_bytes) const {
  api::AccelerationStructureSizeInfo sizes = build_sizes_;
  sizes.acceleration_structure_size_in_bytes = size_in_bytes;
  return std::make_shared<BottomLevelBuildInfo>(geometries_, sizes, flags_, location_);
}

bool BottomLevelBuildInfo::has_opacity_micromaps() const {
  return std::ranges::any_of(geometries_,
                             [](const auto& geometry) { return geometry->opacity_micromap().has_value(); });
}

std::shared_ptr<TopLevelBuildInfo> TopLevelBuildInfo::create(const AccelerationStructureContext& context,
                                                             BuildFlags flags,
                                                             std::shared_ptr<api::Buffer> instance_buffer,
                                                             std::uint32_t instance_count,
                                                             api::BuildLocation location) {
  std::shared_ptr<TopLevelBuildInfo> result(new TopLevelBuildInfo());
  result->flags_ = vk_build_flags(flags);
  result->location_ = location;
  // Fills the member in place, so the description used for the size query is the one the object
  // keeps.
  VkAccelerationStructureGeometryKHR& geometry = result->geometry_desc_;
  geometry.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
  geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
  geometry.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
  geometry.geometry.instances.arrayOfPointers = VK_FALSE;
  // The address has to be read before `instance_buffer` is moved into the result below; after the
  // move the pointer is null and `address_of` would return 0.
  geometry.geometry.instances.data.deviceAddress = address_of(instance_buffer);
  geometry.flags = VK_GEOMETRY_OPAQUE_BIT_KHR;
  result->instance_buffer_ = std::move(instance_buffer);
  result->range_info_ = {
      .primitiveCount = instance_count, .primitiveOffset = 0, .firstVertex = 0, .transformOffset = 0};
  VkAccelerationStructureBuildGeometryInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR;
  info.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
  info.flags = result->flags_;
  info.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
  info.geometryCount = 1;
  info.pGeometries = &geometry;
  // There is exactly one geometry, so the address of the single count serves as the one-element
  // array the query expects.
  result->build_sizes_ =
      stored_sizes(build_sizes_of(context, location, info, &instance_count), context.scratch_alignment);
  return result;
}

std::string TopLevelBuildInfo::debug_text() const {
  return fmt::format("TopLevelBuildInfo {{ instance_count: {}, build_sizes: {}, flags: {}, build_location: {} }}",
                     range_info_.primitiveCount, sizes_text(build_sizes_), flags_, api::name_of(location_));
}

// A plain member-wise copy is enough, because the stored geometry description refers to the
// instances by device address and holds no pointer into the original object. The copy shares the
// instance buffer.
std::shared_ptr<api::TopLevelBuildInfo> TopLevelBuildInfo::with_value(std::uint64_t size_in_bytes) const {
  std::shared_ptr<TopLevelBuildInfo> copy(new TopLevelBuildInfo(*this));
  copy->build_sizes_.acceleration_structure_size_in_bytes = size_in_bytes;
  return copy;
}

// ---- Structures ----

AccelerationStructureData::AccelerationStructureData(std::shared_ptr<const DeviceFunctions> device,
                                                     std::shared_ptr<api::Buffer> buffer,
                                                     VkAccelerationStructureTypeKHR type)
    : device_(std::move(device)), buffer_(std::move(buffer)) {
  // The structure takes up the whole buffer from offset 0, so the buffer's size determines the
  // structure's size.
  const Buffer& backing = vk_buffer(buffer_);
  const VkAccelerationStructureCreateInfoKHR info{
      .sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR,
      .pNext = nullptr,
      .createFlags = 0,
      .buffer = backing.handle(),
      .offset = 0,
      .size = backing.size_in_bytes(),
      .type = type,
      .deviceAddress = 0,
  };
  if (const VkResult result = device_->vkCreateAccelerationStructureKHR(device_->device, &info, nullptr, &handle_);
      result != VK_SUCCESS) {
    vulkan_call_failed("vkCreateAccelerationStructureKHR", result);
  }
  // The address can be queried only once the handle exists. It is cached here, so later readers
  // need no driver call.
  const VkAccelerationStructureDeviceAddressInfoKHR address{
      .sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_DEVICE_ADDRESS_INFO_KHR,
      .pNext = nullptr,
      .accelerationStructure = handle_};
  device_address_ = device_->vkGetAccelerationStructureDeviceAddressKHR(device_->device, &address);
}

// Runs before the members are released, so this object's reference keeps the backing buffer alive
// until the handle is gone.
AccelerationStructureData::~AccelerationStructureData() {
  if (handle_ != VK_NULL_HANDLE) device_->vkDestroyAccelerationStructureKHR(device_->device, handle_, nullptr);
}

// The checked way to the handle: a null one panics instead of reaching Vulkan. The destructor and
// `debug_text` read `handle_` directly, so they also work when it is null.
VkAccelerationStructureKHR AccelerationStructureData::handle() const {
  if (handle_ == VK_NULL_HANDLE) tavik_panic(kPartitionedHandleMessage);
  return handle_;
}

std::string AccelerationStructureData::debug_text() const {
  return fmt::format("handle: {:#x}, device_address: {:#x}, buffer: {}", reinterpret_cast<std::uintptr_t>(handle_),
                     device_address_, buffer_->debug_text());
}

// Vulkan refers to a bottom-level structure by device address in device builds and by handle value
// in host builds, so the flag must match where the referencing build runs. Only the host path goes
// through the null check in `handle`.
std::uint64_t BottomLevelAccelerationStructure::gpu_address(bool host_build) const {
  if (!host_build) return data_.device_address();
  return reinterpret_cast<std::uint64_t>(data_.handle());
}

// The first two calls matter only for their checks: `handle` panics on a null handle and
// `vk_buffer` asserts that the buffer exists. Their results are dropped.
std::shared_ptr<api::Buffer> BottomLevelAccelerationStructure::buffer() const {
  (void)data_.handle();
  vk_buffer(data_.buffer());
  return data_.buffer();
}

// `bind_top_level` needs the finished structure and the stored pool, and the `descriptor_pool`
// parameter is already moved from by then. Members initialise in declaration order, so
// `render_handle_` must stay declared after `data_` and `descriptor_pool_`.
TopLevelAccelerationStructure::TopLevelAccelerationStructure(std::shared_ptr<const DeviceFunctions> device,
                                                             std::shared_ptr<api::Buffer> buffer,
                                                             std::shared_ptr<DescriptorPool> descriptor_pool)
    : data_(std::move(device), std::move(buffer), VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR),
      descriptor_pool_(std::move(descriptor_pool)),
      render_handle_(descriptor_pool_->bind_top_level(data_.handle())) {}

// The pool handle is given back in the body, while `data_` is still alive, so the binding is
// released before the structure it refers to is destroyed.
TopLevelAccelerationStructure::~TopLevelAccelerationStructure() { descriptor_pool_->free_handle(render_handle_); }

std::shared_ptr<api::Buffer> TopLevelAccelerationStructure::buffer() const {
  vk_buffer(data_.buffer());
  return data_.buffer();
}

// ---- Compacted-size read-back ----

std::string AccelerationStructurePropertiesReadback::debug_text() const {
  return fmt::format("AccelerationStructurePropertiesReadback {{ query_pool: {} }}", query_pool_->debug_text());
}

std::uint32_t AccelerationStructurePropertiesReadback::count() const { return query_pool_->query_count(); }

QueryPool& AccelerationStructurePropertiesReadback::query_pool() const {
  return api::downcast<QueryPool>(*query_pool_);
}

// Records the copy and returns the destination at once; the values are there only after the
// encoder's commands have run on the GPU. Each query takes 8 bytes, so 3 queries need a 24-byte
// buffer, and the count is widened first so the product is computed in 64 bits.
std::shared_ptr<api::Buffer> AccelerationStructurePropertiesReadback::record_readback(api::Device& device,
                                                                                      api::DmaCommandEncoder& encoder) {
  auto buffer = device.create_buffer(kPropertiesReadbackBufferName, std::uint64_t{count()} * 8,
                                     {.location = api::MemoryLocation::GpuToCpu, .usage = api::BufferUsage::Storage});
  // Resolves every query, from index 0 to the start of the buffer, so the result of query i lies
  // at byte 8 × i. The buffer is marked for readback only after this write has been recorded.
  encoder.resolve_query_pool_segment(query_pool_, 0, count(), buffer, 0);
  encoder.mark_buffer_for_readback(buffer);
  return buffer;
}

}  // namespace tavik_render_backend_vulkan
