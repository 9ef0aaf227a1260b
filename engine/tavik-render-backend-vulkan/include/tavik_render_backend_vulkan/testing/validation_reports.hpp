#pragma once
// For GPU tests that run with the validation layer's synchronization checks:
// which reports a test may leave out.
//
// The checker of the distribution's validation layer takes every entry of a
// bindless array that a pipeline uses as accessed by each draw and dispatch.
// Every shader of the engine reaches its resources through the global arrays,
// so the checker sees a pass "read" or "write" resources it never binds
// (another pass's output, the pass's own colour targets), and sees work that
// runs unordered after other work (a parallel encoder's later dispatches)
// race with that work on everything. Such a report names the descriptor type
// and array binding of the access, the resource, and the command buffer,
// which while recording a labelled descriptor set's work is named after the
// pass, the resources it binds, the attachments of the render pass it draws
// in and, when it follows other work with no barrier in between, which of its
// resources that work binds too with a read-write form on either side
// (command_label.hpp).
//
// Two kinds of report are that reading, and only those are left out:
// - work recorded unordered after other work of its own kind (dispatches of
//   one parallel encoder, draws of one render pass), on a resource the two do
//   not share, where the earlier access is a shader's of that same kind or
//   an indirect command's read of its arguments: the earlier work ran after
//   the barrier that opened the unordered run, and the render graph put the
//   two in one group because neither binds what the other writes;
// - a draw's reading of its own render pass's attachments, after the pass's
//   attachment work (its load, its earlier draws' writes).
// Everything else stays: a race on a shared resource; any report on work
// that follows a barrier, whether or not the pass binds the resource (a
// shader may reach what it reads through handles held in what it binds, so a
// barrier too narrow for such a read is a real fault); an earlier access of
// another kind (a copy, a layout transition, another stage's shader, another
// pass's attachment) that no barrier ordered; every report whose pass or
// resource is unknown. The buffer an indirect dispatch reads its arguments
// from is read for real: its report is left out only when the earlier write
// is unordered work's own shader writing, the buffer unshared.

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

// Nothing for any line but a synchronization hazard on the buffer an indirect
// dispatch reads its arguments from:
//   "Hazard READ_AFTER_WRITE for indirect VkBuffer 0x..[name] in VkCommandBuffer 0x..[label]. Access info ..."
inline std::optional<DescriptorHazard> argument_hazard(std::string_view line) {
  const std::size_t hazard = line.find(": Hazard ");
  if (line.find("SYNC-HAZARD") == std::string_view::npos || hazard == std::string_view::npos) return std::nullopt;
  const std::size_t object = line.find(" for indirect VkBuffer ", hazard);
  const std::size_t command = line.find(" in VkCommandBuffer ", object);
  if (object == std::string_view::npos || command == std::string_view::npos) return std::nullopt;
  return named_hazard(line, object, command);
}

// Which kind of work a shader access of that name belongs to: compute,
// ray tracing or drawing; an indirect command's read of its arguments belongs
// to whichever kind runs unordered after it; nothing for any other access.
enum class ShaderWork { None, Compute, RayTracing, Drawing, Arguments };
inline ShaderWork shader_work(std::string_view access) {
  constexpr std::string_view kShader = "_SHADER_SHADER_";
  if (access.starts_with("SYNC_DRAW_INDIRECT_INDIRECT_COMMAND_READ")) return ShaderWork::Arguments;
  const std::size_t at = access.find(kShader);
  if (!access.starts_with("SYNC_") || at == std::string_view::npos) return ShaderWork::None;
  const std::string_view stage = access.substr(5, at - 5);
  if (stage == "COMPUTE") return ShaderWork::Compute;
  if (stage == "RAY_TRACING") return ShaderWork::RayTracing;
  return ShaderWork::Drawing;
}

// An attachment access of a render pass: its load, store or a draw's output.
inline bool attachment_access(std::string_view access) {
  return access.find("_COLOR_ATTACHMENT_") != std::string_view::npos ||
         access.find("_DEPTH_STENCIL_ATTACHMENT_") != std::string_view::npos;
}

// A descriptor hazard, or one on an indirect dispatch's arguments, that is
// only the checker's reading of the bindless arrays (see the top of this
// file). An unnamed resource (an acceleration structure, which the back end
// leaves unnamed) cannot be told apart from what the pass binds, so its report
// stays.
inline bool reports_bindless_reading(std::string_view line) {
  const std::optional<DescriptorHazard> descriptor = descriptor_hazard(line);
  const std::optional<DescriptorHazard> hazard = descriptor ? descriptor : argument_hazard(line);
  if (!hazard || !hazard->command || hazard->resource.empty()) return false;
  const CommandLabel& label = *hazard->command;
  const auto names = [&](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), hazard->resource) != list.end();
  };
  const std::string_view prior = prior_usage(line);
  if (descriptor && names(label.attachments) && attachment_access(prior)) return true;
  if (!label.unordered || names(label.shared)) return false;
  const ShaderWork earlier = shader_work(prior);
  if (!descriptor) return earlier != ShaderWork::None && earlier != ShaderWork::Arguments;
  const ShaderWork own = shader_work(access_usage(line));
  return earlier != ShaderWork::None && own != ShaderWork::None && (earlier == own || earlier == ShaderWork::Arguments);
}

}  // namespace tavik_render_backend_vulkan::test_support
