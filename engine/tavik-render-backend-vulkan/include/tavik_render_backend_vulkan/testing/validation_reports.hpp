#pragma once
// For GPU tests that run with the validation layer's synchronization checks:
// which reports a test may leave out.
//
// The checker of the distribution's validation layer takes every entry of a
// bindless array that a pipeline uses as accessed by each draw and dispatch.
// Every shader of the engine reaches its resources through the global arrays,
// so the checker sees a pass "read" or "write" resources it never binds
// (another pass's output, the pass's own colour targets). Such a report names
// the descriptor type and array binding of the access, the resource, and the
// command buffer, which while recording a labelled descriptor set's work is
// named after the pass and the resources it binds (command_label.hpp). A
// report on a resource the pass binds is a hazard on what the pass declared
// for its shaders, and stays; so does every report whose pass or resource is unknown.

#include <optional>
#include <string>
#include <string_view>

#include "tavik_render_backend_vulkan/command_label.hpp"

namespace tavik_render_backend_vulkan::test_support {

// What a synchronization report of a descriptor access names.
struct DescriptorHazard {
  std::string resource;                 // the debug name of the resource, empty when it has none
  std::optional<CommandLabel> command;  // the reporting pass, when the command buffer carried a label
};

// Nothing for any line but a synchronization hazard of a descriptor access.
// The layer words buffer and image reports apart:
//   "Hazard READ_AFTER_WRITE for VkBuffer 0x..[name] in VkCommandBuffer 0x..[label], VkPipeline ..."
//   "Hazard READ_AFTER_WRITE for VkImageView 0x..[name], in VkCommandBuffer 0x..[label], and VkPipeline ..."
inline std::optional<DescriptorHazard> descriptor_hazard(std::string_view line) {
  if (line.find("SYNC-HAZARD") == std::string_view::npos ||
      line.find("type: VK_DESCRIPTOR_TYPE_") == std::string_view::npos ||
      line.find("binding #") == std::string_view::npos) {
    return std::nullopt;
  }
  const std::size_t hazard = line.find(": Hazard ");
  const std::size_t object = line.find(" for Vk", hazard);
  const std::size_t command = line.find(" in VkCommandBuffer ", object);
  if (hazard == std::string_view::npos || object == std::string_view::npos || command == std::string_view::npos) {
    return std::nullopt;
  }
  const std::size_t name_open = line.find('[', object);
  const std::size_t name_close = line.rfind(']', command);
  const std::size_t label_open = line.find('[', command);
  if (name_open == std::string_view::npos || name_close == std::string_view::npos || name_close < name_open ||
      label_open == std::string_view::npos) {
    return std::nullopt;
  }
  DescriptorHazard found{std::string(line.substr(name_open + 1, name_close - name_open - 1)), std::nullopt};
  // The label is the longest bracketed text that reads as one; what follows it names the pipeline.
  for (std::size_t close = line.find(']', label_open); close != std::string_view::npos;
       close = line.find(']', close + 1)) {
    if (auto label = parse_command_label(line.substr(label_open + 1, close - label_open - 1))) found.command = label;
  }
  return found;
}

// A descriptor hazard reported in a pass that does not bind the resource. An
// unnamed resource (an acceleration structure, which the back end leaves
// unnamed) cannot be told apart from what the pass binds, so its report stays.
inline bool reports_resource_outside_its_pass(std::string_view line) {
  const std::optional<DescriptorHazard> hazard = descriptor_hazard(line);
  if (!hazard || !hazard->command || hazard->resource.empty()) return false;
  for (const std::string& bound : hazard->command->bound) {
    if (bound == hazard->resource) return false;
  }
  return true;
}

}  // namespace tavik_render_backend_vulkan::test_support
