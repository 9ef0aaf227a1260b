#pragma once
// For GPU tests that run with the validation layer's synchronization checks:
// which reports a test may leave out.
//
// The checker of the distribution's validation layer takes every entry of a
// bindless array that a pipeline uses as accessed by each draw and dispatch.
// Every shader of the engine reaches its resources through the global arrays,
// and a render pass's own colour and depth targets have entries there too (for
// the passes that sample them later), so the checker sees a draw "read" the
// attachments it is writing. Such a report names the descriptor type and
// array binding of the access, the resource, and the command buffer, which
// while recording a labelled descriptor set's work is named after the pass,
// the resources it binds and the attachments of the render pass it draws in
// (command_label.hpp).
//
// That one kind of report is left out: a draw's shader read of one of its own
// render pass's attachments, after the pass's attachment work (its load, its
// earlier draws' writes). Everything else stays: every hazard on what a pass
// binds or does not bind, a race between unordered work, an earlier access of
// another kind (a copy, a layout transition, a dispatch, another pass's
// attachment) that no barrier ordered, an indirect command's read of its
// arguments, and every report whose pass or resource is unknown.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_render_backend_vulkan/command_label.hpp"

namespace tavik_render_backend_vulkan::test_support {

// What a synchronization report of a descriptor access names.
struct DescriptorHazard {
  std::string resource;                 // the debug name of the resource, empty when it has none
  std::optional<CommandLabel> command;  // the reporting pass, when the command buffer carried a label
};

// The hazard's object name, between `object` and `command` ("[name]"), and the
// reporting command buffer's label after `command`; nothing without a name.
inline std::optional<DescriptorHazard> named_hazard(std::string_view line, std::size_t object, std::size_t command) {
  const std::size_t name_open = line.find('[', object);
  const std::size_t name_close = line.rfind(']', command);
  const std::size_t label_open = line.find('[', command);
  if (name_open > command || name_close == std::string_view::npos || name_close < name_open ||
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
  return named_hazard(line, object, command);
}

// The stage-and-access name that follows `key` in the report's access info.
inline std::string_view access_name(std::string_view line, std::string_view key) {
  const std::size_t at = line.find(key);
  if (at == std::string_view::npos) return {};
  const std::string_view rest = line.substr(at + key.size());
  return rest.substr(0, rest.find_first_of(", )"));
}

// The report's earlier access ("SYNC_COMPUTE_SHADER_SHADER_STORAGE_WRITE").
inline std::string_view prior_usage(std::string_view line) { return access_name(line, "prior_usage: "); }

// The report's own access ("SYNC_COMPUTE_SHADER_SHADER_STORAGE_READ").
inline std::string_view access_usage(std::string_view line) { return access_name(line, "(usage: "); }

// An attachment access of a render pass: its load, store or a draw's output.
inline bool attachment_access(std::string_view access) {
  return access.find("_COLOR_ATTACHMENT_") != std::string_view::npos ||
         access.find("_DEPTH_STENCIL_ATTACHMENT_") != std::string_view::npos;
}

// A descriptor hazard that is only the checker's reading of the bindless
// arrays (see the top of this file). An unnamed resource (an acceleration
// structure, which the back end leaves unnamed) cannot be told apart from what
// the pass binds, so its report stays.
inline bool reports_bindless_reading(std::string_view line) {
  const std::optional<DescriptorHazard> hazard = descriptor_hazard(line);
  if (!hazard || !hazard->command || hazard->resource.empty()) return false;
  const std::vector<std::string>& attachments = hazard->command->attachments;
  const bool own = std::find(attachments.begin(), attachments.end(), hazard->resource) != attachments.end();
  return own && attachment_access(prior_usage(line)) && access_usage(line).starts_with("SYNC_FRAGMENT_SHADER_");
}

}  // namespace tavik_render_backend_vulkan::test_support
