/*
 * Records acceleration-structure builds into a command buffer and picks the scratch memory they
 * run in. The sizes come from the build info of each request; scratch_for compares the needed
 * amount with the default buffer and falls back to a temporary one. Opacity micromap and
 * bottom-level lists are cut into batches that reuse the buffer, so they need room for their
 * largest request, while cluster lists go out as one packet and need room for the sum. A caller
 * first gets build infos and creates structures through the forwarding methods, then passes both
 * in build requests.
 */
#include "tavik_acceleration_structures/native.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_profiler/scope.hpp"
#include "tavik_render_backend_api/acceleration_structure_encoder.hpp"

namespace tavik_acceleration_structures::native {

namespace {

// Shared by the default and the temporary buffers, so a build can be given either one without any
// other change.
constexpr api::BufferCreateDesc kScratchDesc{.location = api::MemoryLocation::GpuOnly,
                                             .usage = api::BufferUsage::ScratchBuild};

// Collects one size per request, in request order. The field callback picks which size to read,
// because a build and a refit of the same structure can need different amounts of scratch.
template <typename Request, typename Field>
std::vector<std::uint64_t> scratch_sizes(std::span<const Request> requests, Field field) {
  std::vector<std::uint64_t> sizes;
  sizes.reserve(requests.size());
  for (const Request& request : requests) sizes.push_back(field(request.build_info->build_sizes()));
  return sizes;
}

// The least capacity with which ScratchBatches can place every request. An empty list gives 0,
// which any default buffer satisfies, and avoids dereferencing the end iterator of an empty
// vector.
std::uint64_t largest(const std::vector<std::uint64_t>& sizes) {
  return sizes.empty() ? 0 : *std::ranges::max_element(sizes);
}

// Every build of one cluster packet runs at its own scratch range, back to
// back; the sizes are already rounded to the device's scratch alignment.
std::uint64_t packed(const std::vector<std::uint64_t>& sizes) {
  // An alignment of 1 adds no padding between the ranges, so the result is the plain sum: 200 and
  // 200 give 400.
  return api::BatchScratchAllocator::required_size(sizes, 1);
}

// Opens a single encoder and records one packet per batch into it. sizes must hold one entry per
// request in the same order, because the batch bounds found in sizes are used to slice requests.
// An empty list still begins and ends an encoder, with no packets in it.
template <typename Request, typename Record>
void record_batches(api::CommandBuffer& command_buffer, std::span<const Request> requests,
                    const std::vector<std::uint64_t>& sizes, const std::shared_ptr<api::Buffer>& scratch,
                    Record record) {
  auto encoder = command_buffer.begin_acceleration_structure();
  // The capacity is that of the buffer really chosen, so a temporary buffer also sets the batch
  // limits. It must be at least the largest size, or next() panics.
  ScratchBatches batches(sizes, scratch->size_in_bytes());
  while (const auto batch = batches.next()) {
    record(*encoder, requests.subspan(batch->begin, batch->end - batch->begin), scratch);
  }
  command_buffer.end_acceleration_structure(std::move(encoder));
}

}  // namespace

// The toggle is read once, here. Changing it afterwards affects builders created later but not the
// buffer of this one.
std::unique_ptr<AccelerationStructureBuilderNativeDevice> AccelerationStructureBuilderNativeDevice::create(
    api::Device& device) {
  const std::size_t size = default_scratch_size();
  return std::make_unique<AccelerationStructureBuilderNativeDevice>(
      device.create_buffer(kScratchName, size, kScratchDesc));
}

// A builder without a default scratch is a valid object, so the null case is printed instead of
// dereferenced.
std::string AccelerationStructureBuilderNativeDevice::debug_text() const {
  return fmt::format("AccelerationStructureBuilderNativeDevice {{ scratch: {} }}",
                     scratch_ ? fmt::format("Some({})", scratch_->debug_text()) : std::string("None"));
}

// Stops the program when the builder was made without a scratch buffer. Creating such a builder
// and using its forwarding methods is allowed; the stop comes with the first build that asks for
// scratch.
const std::shared_ptr<api::Buffer>& AccelerationStructureBuilderNativeDevice::default_scratch() const {
  if (scratch_ == nullptr) {
    tavik_panic(
        "classical acceleration-structure build under meshlet rendering: the classical scratch is disabled "
        "(MESHLET_RENDERING gates every runtime user off this path) — convert this consumer to the meshlet cluster "
        "path");
  }
  return scratch_;
}

// Returns a buffer of at least the required number of bytes. The default is preferred, and a
// temporary is made for this one call without replacing it, so the next oversized build allocates
// and warns again. The what text only names the kind of build in the warning.
std::shared_ptr<api::Buffer> AccelerationStructureBuilderNativeDevice::scratch_for(const BuildArguments& arguments,
                                                                                   std::uint64_t required,
                                                                                   std::string_view what) const {
  // Fetched before the size is looked at, so a builder without a default scratch stops here even
  // when the required size is 0.
  const auto& scratch = default_scratch();
  // A request of exactly the default size still fits: 256 bytes in a 256-byte buffer needs no
  // temporary.
  if (required <= scratch->size_in_bytes()) return scratch;
  TAVIK_WARN(kLogTarget, "Default scratch buffer too small, allocating temporary buffer of `{}` bytes for {}", required,
             what);
  // The device is needed just for the temporary buffer, so arguments with a null device work as
  // long as the default is large enough.
  TAVIK_ASSERT(arguments.device != nullptr);
  return arguments.device->create_buffer(kScratchName, required, kScratchDesc);
}

// Device forwarding.

std::shared_ptr<api::OpacityMicromapBuildInfo> AccelerationStructureBuilderNativeDevice::opacity_micromap_build_info(
    api::Device& device, api::BuildFlags flags, const api::OpacityMicromapInputDesc& input) const {
  return device.create_opacity_micromap_build_info(flags, input);
}
// Like the other forwarding methods, this uses the device passed in and leaves the scratch buffer
// alone. The sizes in the returned info later decide how much scratch the build gets, so the same
// info belongs in the build request.
std::shared_ptr<api::BottomLevelBuildInfo> AccelerationStructureBuilderNativeDevice::bottom_level_build_info(
    api::Device& device, api::BuildFlags flags, std::span<const std::shared_ptr<api::Geometry>> geometries) const {
  return device.create_bottom_level_build_info(flags, geometries, false);
}
std::shared_ptr<api::TopLevelBuildInfo> AccelerationStructureBuilderNativeDevice::top_level_build_info(
    api::Device& device, api::BuildFlags flags, std::shared_ptr<api::Buffer> instance_buffer,
    std::uint32_t instance_count) const {
  return device.create_top_level_build_info(flags, std::move(instance_buffer), instance_count, false);
}
std::shared_ptr<api::ClusterAccelerationStructureBuildInfo>
AccelerationStructureBuilderNativeDevice::cluster_build_info(api::Device& device, api::BuildFlags flags,
                                                             const std::vector<api::ClusterInput>& inputs) const {
  return device.create_cluster_triangle_build_info(flags, inputs);
}
std::shared_ptr<api::ClusterBottomLevelBuildInfo>
AccelerationStructureBuilderNativeDevice::cluster_bottom_level_build_info(api::Device& device, api::BuildFlags flags,
                                                                          std::uint32_t count) const {
  return device.create_cluster_bottom_level_build_info(flags, count);
}
std::shared_ptr<api::ClusterAccelerationStructureBuildInfo>
AccelerationStructureBuilderNativeDevice::cluster_template_build_info(
    api::Device& device, api::BuildFlags flags, const std::vector<api::ClusterInput>& inputs) const {
  return device.create_cluster_template_build_info(flags, inputs);
}
std::shared_ptr<api::ClusterAccelerationStructureBuildInfo>
AccelerationStructureBuilderNativeDevice::cluster_instantiate_build_info(
    api::Device& device, api::BuildFlags flags, const std::vector<api::ClusterInput>& inputs) const {
  return device.create_cluster_instantiate_build_info(flags, inputs);
}
std::shared_ptr<api::OpacityMicromapArray> AccelerationStructureBuilderNativeDevice::create_opacity_micromap_array(
    api::Device& device, std::string_view name, std::shared_ptr<api::Buffer> buffer) const {
  return device.create_opacity_micromap_array(name, std::move(buffer));
}
// The structure is placed in storage the caller has allocated, sized from the build info. The
// pointer is taken by value and moved on, which passes the caller's share along without another
// reference count change.
std::shared_ptr<api::BottomLevelAccelerationStructure> AccelerationStructureBuilderNativeDevice::create_bottom_level(
    api::Device& device, std::string_view name, std::shared_ptr<api::Buffer> buffer) const {
  return device.create_bottom_level_acceleration_structure(name, std::move(buffer));
}
std::shared_ptr<api::TopLevelAccelerationStructure> AccelerationStructureBuilderNativeDevice::create_top_level(
    api::Device& device, std::string_view name, std::shared_ptr<api::Buffer> buffer) const {
  return device.create_top_level_acceleration_structure(name, std::move(buffer));
}
std::shared_ptr<api::ClusterAccelerationStructure>
AccelerationStructureBuilderNativeDevice::create_cluster_acceleration_structure(
    api::Device& device, std::string_view name, std::shared_ptr<api::Buffer> buffer) const {
  return device.create_cluster_acceleration_structure(name, std::move(buffer));
}
std::shared_ptr<api::ClusterBottomLevelAccelerationStructure>
AccelerationStructureBuilderNativeDevice::create_cluster_bottom_level(api::Device& device, std::string_view name,
                                                                      std::shared_ptr<api::Buffer> buffer) const {
  return device.create_cluster_bottom_level_acceleration_structure(name, std::move(buffer));
}

// Builds.

void AccelerationStructureBuilderNativeDevice::build_opacity_micromap_array(
    const BuildArguments& arguments, std::span<const api::OpacityMicromapArrayBuildRequest> requests) const {
  TAVIK_PROFILE_SCOPE("build_opacity_micromap_array");
  const auto sizes =
      scratch_sizes(requests, [](const api::AccelerationStructureSizeInfo& s) { return s.scratch_size_in_bytes; });
  // The largest size is enough here because record_batches splits the list: sizes 300, 50 and 300
  // need a 300-byte buffer and run as three batches, not 650 bytes at once.
  const auto scratch = scratch_for(arguments, largest(sizes), "OMM build");
  record_batches(arguments.command_buffer, requests, sizes, scratch, [](auto& encoder, auto batch, const auto& buffer) {
    encoder.build_opacity_micromap_arrays(batch, buffer);
  });
}

void AccelerationStructureBuilderNativeDevice::build_bottom_level(
    const BuildArguments& arguments, std::span<const api::BottomLevelBuildRequest> requests) const {
  TAVIK_PROFILE_SCOPE("build_bottom_level");
  const auto sizes =
      scratch_sizes(requests, [](const api::AccelerationStructureSizeInfo& s) { return s.scratch_size_in_bytes; });
  // For sizes 100, 100 and 100 the required amount is 100, so a 250-byte default is kept and the
  // list becomes a batch of two and a batch of one.
  const auto scratch = scratch_for(arguments, largest(sizes), "BLAS build");
  record_batches(arguments.command_buffer, requests, sizes, scratch,
                 [](auto& encoder, auto batch, const auto& buffer) { encoder.build_bottom_levels(batch, buffer); });
}

// Batches like build_bottom_level, but both the buffer choice and the batch limits use the refit
// sizes. With the build sizes, a refit could get a needless temporary buffer, or one too small
// when its refit scratch is the larger of the two.
void AccelerationStructureBuilderNativeDevice::refit_bottom_level(
    const BuildArguments& arguments, std::span<const api::BottomLevelBuildRequest> requests) const {
  TAVIK_PROFILE_SCOPE("refit_bottom_level");
  const auto sizes = scratch_sizes(
      requests, [](const api::AccelerationStructureSizeInfo& s) { return s.refit_scratch_size_in_bytes; });
  const auto scratch = scratch_for(arguments, largest(sizes), "BLAS refit");
  auto encoder = arguments.command_buffer.begin_acceleration_structure();
  ScratchBatches batches(sizes, scratch->size_in_bytes());
  while (const auto batch = batches.next()) {
    encoder->refit_bottom_levels(requests.subspan(batch->begin, batch->end - batch->begin), scratch);
  }
  // Nested in the scope above, so the cost of handing the encoder back is measured separately from
  // recording the batches.
  TAVIK_PROFILE_SCOPE("end encoder");
  arguments.command_buffer.end_acceleration_structure(std::move(encoder));
}

// Takes one request, so there is nothing to split and its whole scratch size has to fit in the
// chosen buffer.
void AccelerationStructureBuilderNativeDevice::build_top_level(const BuildArguments& arguments,
                                                               const api::TopLevelBuildRequest& request) const {
  TAVIK_PROFILE_SCOPE("build_top_level");
  // The replay stops the program when the scratch is short; check here so a
  // large top level gets a temporary buffer like every other build.
  const auto scratch = scratch_for(arguments, request.build_info->build_sizes().scratch_size_in_bytes, "TLAS build");
  auto encoder = arguments.command_buffer.begin_acceleration_structure();
  encoder->build_top_level(request, scratch);
  arguments.command_buffer.end_acceleration_structure(std::move(encoder));
}

namespace {

// Hands the complete list to the encoder as one packet, without ScratchBatches. The caller must
// therefore supply scratch for the sum of all builds, as computed by packed().
template <typename Request, typename Record>
void record_cluster_list(const BuildArguments& arguments, std::span<const Request> requests,
                         const std::shared_ptr<api::Buffer>& scratch, Record record) {
  auto encoder = arguments.command_buffer.begin_acceleration_structure();
  record(*encoder, requests, scratch);
  arguments.command_buffer.end_acceleration_structure(std::move(encoder));
}

}  // namespace

void AccelerationStructureBuilderNativeDevice::build_cluster_acceleration_structures(
    const BuildArguments& arguments, std::span<const api::ClasBuildRequest> requests) const {
  TAVIK_PROFILE_SCOPE("build_cluster_acceleration_structures");
  // Returning before scratch_for means an empty list begins no encoder and also works on a builder
  // that has no default scratch, unlike the bottom-level and micromap builds.
  if (requests.empty()) return;
  const auto sizes =
      scratch_sizes(requests, [](const api::ClasSizeRequirements& s) { return s.scratch_size_in_bytes; });
  // Uses the sum where the bottom-level build uses the maximum, because the builds in this packet
  // do not share a range. Sizes 100 and 120 need 220 bytes and fit a 256-byte default.
  const auto scratch = scratch_for(arguments, packed(sizes), "CLAS batch build");
  record_cluster_list(arguments, requests, scratch, [](auto& encoder, auto list, const auto& buffer) {
    encoder.build_cluster_acceleration_structures(list, buffer);
  });
}

// One request carries the whole build, so its own scratch size is compared directly with the
// default buffer; neither summing nor batching applies.
void AccelerationStructureBuilderNativeDevice::build_cluster_bottom_level(
    const BuildArguments& arguments, const api::ClusterBlasBuildRequest& request) const {
  TAVIK_PROFILE_SCOPE("build_cluster_bottom_level");
  const auto scratch =
      scratch_for(arguments, request.build_info->build_sizes().scratch_size_in_bytes, "Cluster BLAS build");
  auto encoder = arguments.command_buffer.begin_acceleration_structure();
  encoder->build_cluster_bottom_level(request, scratch);
  arguments.command_buffer.end_acceleration_structure(std::move(encoder));
}

void AccelerationStructureBuilderNativeDevice::build_cluster_template_acceleration_structures(
    const BuildArguments& arguments, std::span<const api::ClasTemplateBuildRequest> requests) const {
  TAVIK_PROFILE_SCOPE("build_cluster_template_acceleration_structures");
  // An empty list leaves the command buffer untouched, as in the plain cluster build.
  if (requests.empty()) return;
  const auto sizes =
      scratch_sizes(requests, [](const api::ClasSizeRequirements& s) { return s.scratch_size_in_bytes; });
  const auto scratch = scratch_for(arguments, packed(sizes), "CLAS template batch build");
  record_cluster_list(arguments, requests, scratch, [](auto& encoder, auto list, const auto& buffer) {
    encoder.build_cluster_template_acceleration_structures(list, buffer);
  });
}

void AccelerationStructureBuilderNativeDevice::instantiate_cluster_acceleration_structures(
    const BuildArguments& arguments, std::span<const api::ClasInstantiateBuildRequest> requests) const {
  TAVIK_PROFILE_SCOPE("instantiate_cluster_acceleration_structures");
  // Returns before any scratch is chosen, so no encoder is begun for an empty list.
  if (requests.empty()) return;
  const auto sizes =
      scratch_sizes(requests, [](const api::ClasSizeRequirements& s) { return s.scratch_size_in_bytes; });
  // Two instantiations of 200 bytes each ask for 400, so a 256-byte default is passed over for a
  // temporary even though either one alone would fit.
  const auto scratch = scratch_for(arguments, packed(sizes), "CLAS instantiate batch");
  record_cluster_list(arguments, requests, scratch, [](auto& encoder, auto list, const auto& buffer) {
    encoder.instantiate_cluster_acceleration_structures(list, buffer);
  });
}

}  // namespace tavik_acceleration_structures::native
