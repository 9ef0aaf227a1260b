/*
 * Renders a frame's passes and resources as Graphviz text and writes it to disk. render_graph_dot
 * first emits one box per resource version and one ellipse per pass, then the edges that tie them
 * together by the ids "r<index>_<version>" and "p<pass_index>", so nodes and edges must build
 * these ids alike. Names go into HTML-like labels and pass through escape_dot_name first.
 * write_render_graph_dot wraps this with the file handling and reports failures as text.
 */
#include "tavik_render_graph/dump.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <system_error>

#include <tavik_foundation/utf8.hpp>

namespace tavik_render_graph {

// Replaces what a label cannot hold with '_' and copies the rest byte for byte: "a<b>" becomes
// "a_b_". The loop has no step of its own and relies on decode_code_point to move `i` on, for
// malformed input too.
std::string escape_dot_name(std::string_view name) {
  // Graphviz refuses a file with control characters or malformed UTF-8 in a
  // label, and this file is written exactly when something already went wrong.
  const auto breaks_label = [](char32_t c) {
    // The markup characters matter because labels are written as label=<...>, where '<', '>' and
    // '&' would be parsed as tags or entities.
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == '"' || c == '<' || c == '>' || c == '&' || c == '\\';
  };
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t start = i;
    const std::optional<char32_t> c = tavik_foundation::decode_code_point(name, i);
    if (!c || breaks_label(*c)) {
      out += '_';
    } else {
      out.append(name.substr(start, i - start));
    }
  }
  return out;
}

std::string render_graph_dot(std::span<const RenderGraphHandle> roots, std::span<const PassRecord> passes,
                             std::span<const std::uint32_t> final_resource_versions,
                             std::span<const std::optional<ResourceEntry>> resources) {
  const std::set<RenderGraphHandle> root_set(roots.begin(), roots.end());
  std::string out = "digraph RenderGraph {\nedge [style=filled];\n";
  auto inserter = std::back_inserter(out);
  for (std::uint32_t i = 0; i < resources.size(); ++i) {
    if (!resources[i]) continue;
    // Each present resource needs a final version at the same index; empty slots are skipped
    // before this check.
    if (i >= final_resource_versions.size())
      tavik_foundation::panic_index_out_of_bounds(i, final_resource_versions.size());
    const std::string name = escape_dot_name(display_name(*resources[i]));
    // The bound is inclusive, since version 0 is the state before the first write: a final version
    // of 2 gives three boxes, v0 to v2.
    for (std::uint32_t v = 0; v <= final_resource_versions[i]; ++v) {
      fmt::format_to(inserter,
                     "r{0}_{1} [shape=box,peripheries={2},label=<{3}<BR/><FONT POINT-SIZE=\"10.0\" "
                     "FACE=\"monospace\">{0} v{1}</FONT>>];\n",
                     i, v, root_set.contains({i, v}) ? 2 : 1, name);
    }
  }
  for (const PassRecord& pass : passes) {
    fmt::format_to(inserter, "p{} [shape=ellipse,peripheries={},label=<{}>]\n", pass.pass_index,
                   pass.root_marker ? 2 : 1, escape_dot_name(pass.name.view()));
  }
  for (const PassRecord& pass : passes) {
    const std::uint64_t k = pass.pass_index;
    for (const RenderGraphHandle& read : pass.reads)
      fmt::format_to(inserter, "r{}_{} -> p{};\n", read.index, read.version, k);
    // A write of version v takes v in and produces v + 1, so it draws two edges: a write of r3 at
    // version 0 gives r3_0 -> p and p -> r3_1.
    for (const RenderGraphHandle& write : pass.writes) {
      fmt::format_to(inserter, "r{}_{} -> p{} [color=\"black:invis:black\"];\n", write.index, write.version, k);
      fmt::format_to(inserter, "p{} -> r{}_{} [color=\"black:invis:black\"];\n", k, write.index, write.version + 1);
    }
  }
  out += "}\n";
  return out;
}

std::expected<void, std::string> write_render_graph_dot(const std::filesystem::path& path,
                                                        std::span<const RenderGraphHandle> roots,
                                                        std::span<const PassRecord> passes,
                                                        std::span<const std::uint32_t> final_resource_versions,
                                                        std::span<const std::optional<ResourceEntry>> resources) {
  std::error_code error;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
  // `error` is still clear when the path has no parent, so a bare file name passes.
  if (error) return std::unexpected(error.message());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return std::unexpected(fmt::format("{}: {}", path.string(), std::strerror(errno)));
  file << render_graph_dot(roots, passes, final_resource_versions, resources);
  // Closing flushes the buffered text, so a full disk may show only now; the stream is tested
  // after it for that reason.
  file.close();
  if (!file) return std::unexpected(fmt::format("{}: write failed", path.string()));
  return {};
}

}  // namespace tavik_render_graph
