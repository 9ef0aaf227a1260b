#pragma once
// The debug name a command buffer carries while it records the draws and
// dispatches of one labelled descriptor set (with "VK_EXT_debug_utils" on):
// the set's label (the render-graph pass it was built for) and the current
// debug names of the resources it binds, so that a validation report made
// while recording says which pass it is about and what that pass gave its
// shaders. Written as `"pass" binds "a" "b"`, each text quoted with '"' and
// '\' escaped by a backslash. Work recorded after earlier draws or dispatches
// with no barrier in between (a parallel encoder's later dispatches) adds
// ` unordered` and the bound names that such earlier work binds too, with a
// read-write form on one side at least, as in `"pass" binds "a" "b" unordered
// "b"`: those are the only resources on which it may race with that work.
// Draws inside a render pass add, after what they bind, the pass's colour and
// depth attachments: `"pass" binds "a" attached "colour" "depth"`.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavik_render_backend_vulkan {

struct CommandLabel {
  std::string pass;
  std::vector<std::string> bound;
  // Recorded after other work with no barrier in between.
  bool unordered = false;
  // Of `bound` and the buffer an indirect dispatch reads its arguments from,
  // what that unordered earlier work binds too, where either side may write it.
  std::vector<std::string> shared;
  // The colour and depth attachments of the render pass the work draws in.
  std::vector<std::string> attachments;
};

std::string command_label_text(std::string_view pass, std::span<const std::string> bound);
std::string command_label_text(const CommandLabel& label);

// Nothing when `text` is not a whole label as `command_label_text` writes it.
std::optional<CommandLabel> parse_command_label(std::string_view text);

}  // namespace tavik_render_backend_vulkan
