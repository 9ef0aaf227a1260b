#pragma once
// The Graphviz DOT dump of a whole declared graph — every resource version and
// every pass, live or not — written when compilation finds a cycle, so a
// developer can see the dependencies that closed the loop.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/resources.hpp"

namespace tavik_render_graph {

// Replaces what would break a DOT HTML label ('"', '<', '>', '&', backslash,
// control characters, each byte of a malformed UTF-8 sequence) with '_'.
std::string escape_dot_name(std::string_view name);

// The dump's text (see `write_render_graph_dot`).
std::string render_graph_dot(std::span<const RenderGraphHandle> roots, std::span<const PassRecord> passes,
                             std::span<const std::uint32_t> final_resource_versions,
                             std::span<const std::optional<ResourceEntry>> resources);

// Creates the parent directories, then writes the file; the error text of the
// first failure.
std::expected<void, std::string> write_render_graph_dot(const std::filesystem::path& path,
                                                        std::span<const RenderGraphHandle> roots,
                                                        std::span<const PassRecord> passes,
                                                        std::span<const std::uint32_t> final_resource_versions,
                                                        std::span<const std::optional<ResourceEntry>> resources);

}  // namespace tavik_render_graph
