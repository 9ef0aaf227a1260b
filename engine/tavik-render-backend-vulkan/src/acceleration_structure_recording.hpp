#pragma once
// The Vulkan arrays the acceleration-structure replay assembles per build
// command, and the recording of a batch of opacity-micromap array builds from
// plain inputs (so it can be checked against a recording function table).
// Private to the back end; used on the recording thread only.

#include <tavik_render_backend_api/build_requests.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "acceleration_structures.hpp"
#include "extension_structs.hpp"

namespace tavik_render_backend_vulkan {

inline constexpr std::string_view kOmmScratchOverflow =
    "OMM build is using more scratch memory than the buffer is large";
inline constexpr std::string_view kBlasScratchOverflow =
    "Batch BLAS build/refit is using more scratch memory than the buffer is large";
inline constexpr std::string_view kTlasScratchOverflow =
    "TLAS build/refit is using more scratch memory than the buffer is large";

// The link structure of a geometry; nothing for AABBs and unlinked triangles.
// A host-built geometry with a link ends the program.
std::optional<ext::AccelerationStructureTrianglesOpacityMicromapKHR> omm_link_desc(const Geometry& geometry);

// The arrays one build command reads: per build a run of geometries and the
// range informations beside them, and the micromap links the geometries chain
// (a deque, so chained pointers stay put while it grows).
struct GeometryArrays {
  std::vector<VkAccelerationStructureGeometryKHR> geometries;
  std::vector<VkAccelerationStructureBuildRangeInfoKHR> ranges;
  std::deque<ext::AccelerationStructureTrianglesOpacityMicromapKHR> links;

  // Appends the geometries and ranges of one build (its links chained);
  // returns the index of its first geometry. Pointers into `geometries` are
  // taken once every build has been appended.
  std::size_t append(const BottomLevelBuildInfo& info);
};

// One opacity-micromap array build, as plain values.
struct OpacityMicromapBuild {
  VkAccelerationStructureKHR destination = VK_NULL_HANDLE;
  VkBuildAccelerationStructureFlagsKHR flags = 0;
  std::span<const api::OpacityMicromapHistogramEntry> histogram_entries;
  std::uint64_t input_address = 0;
  std::uint64_t per_omm_descs_address = 0;
  std::uint64_t scratch_size = 0;
};

// The scratch buffer a batch shares.
struct ScratchSpace {
  std::uint64_t address = 0;
  std::uint64_t size = 0;
  std::uint64_t alignment = 1;  // minAccelerationStructureScratchOffsetAlignment
};

// The OMM geometry input of one build.
ext::AccelerationStructureGeometryOpacityMicromapDataKHR omm_geometry_data(
    std::span<const api::OpacityMicromapHistogramEntry> histogram_entries, std::uint64_t input_address,
    std::uint64_t per_omm_descs_address);

// Places every build's scratch range (each at an aligned offset; overflow ends
// the program with the OMM message), then calls `before_command` (the
// packet's barrier and checks) and records one vkCmdBuildAccelerationStructuresKHR.
void record_opacity_micromap_builds(const DeviceFunctions& vk, VkCommandBuffer command_buffer,
                                    std::span<const OpacityMicromapBuild> builds, const ScratchSpace& scratch,
                                    const std::function<void()>& before_command);

}  // namespace tavik_render_backend_vulkan
