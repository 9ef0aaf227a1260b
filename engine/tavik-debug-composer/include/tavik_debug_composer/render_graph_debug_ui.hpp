#pragma once
// The render graph's developer windows. "Render Graph Debug Composer" lists
// the resources of the last executed graph, filtered by a search text, by type
// and by whether compilation dead-stripped them; beside the list it shows the
// "Texture Composer" panel for a selected texture (what the next frames show
// instead of the main output) or the buffer inspector for any other resource,
// which reads the resource's bytes back, shows them as a table with decoded
// values of a selected range and dumps them to a file. "Render Graph Render
// Passes" lists the compiled graph's passes group by group.
//
// `RenderGraphDebugComposer` is the state behind the composer window; while
// the window is open the application hands it to the next compilation as its
// `DebugComposerHooks`. Render thread only.

#include <tavik_render_graph/compile.hpp>
#include <tavik_render_graph/execute.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_debug_composer/debug_composer_passes.hpp"
#include "tavik_debug_composer/filters.hpp"

namespace tavik_interface {
class ExtendedContext;
}

namespace tavik_debug_composer {

// Full Unicode lower case of UTF-8 text (a final capital sigma becomes the
// final form); malformed bytes are kept as they are.
std::string unicode_lowercase(std::string_view text);
// Whether the lower-cased `name` contains the lower-cased `search`; an empty search matches.
bool name_matches_search(std::string_view name, std::string_view search);

// "GBuffer Albedo | 3 versions", "... | 1 version | deadstripped".
std::string resource_row_text(const rg::DebugResourceRow& row);
// "Buffer", "Texture", "Blas", "Tlas", "Sbt".
std::string_view resource_type_label(rg::RenderGraphResourceType type);

struct ResourceFilters {
  std::array<bool, DefaultFiltersMap::kTypeCount> shown{};
  bool show_deadstripped = false;
};
// "All" turns every type and dead-stripped resources on, "None" turns them off; "All" wins a tie.
void apply_filter_buttons(ResourceFilters& filters, bool all, bool none);
bool resource_row_shown(const rg::DebugResourceRow& row, const ResourceFilters& filters, std::string_view search);

// The byte table of the buffer inspector.
struct ByteSelection {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // exclusive
  std::uint64_t anchor = 0;
};
inline constexpr std::uint32_t kMaxRowWidth = 64;
inline constexpr std::size_t kMaxDecodedBytes = 16;
std::uint32_t clamp_row_width(std::int64_t width);
// floor(length / row width) + 1.
std::uint64_t byte_table_rows(std::uint64_t length, std::uint32_t row_width);
// floor(log16(length)) + 3 characters ("0x" included); 3 for an empty capture.
std::size_t offset_column_width(std::uint64_t length);
// "0x000" ... for row offsets, zero-padded to `offset_column_width`.
std::string offset_text(std::uint64_t offset, std::uint64_t length);
// The selection extended to `byte` from the anchor (a fresh one is anchored at `byte`).
ByteSelection extend_selection(const std::optional<ByteSelection>& current, std::uint64_t byte);

// What the inspector shows under "range:" for a selection.
struct DecodedSelection {
  std::string u32;                     // "N/A", "Bad alignment" or "u32: ..."
  std::string f32;                     // empty unless decodable
  std::optional<std::uint32_t> go_to;  // the offset a "Go to" button follows
};
DecodedSelection decode_selection(std::span<const std::byte> bytes, const std::optional<ByteSelection>& selection,
                                  bool u32_hexadecimal);

// A resource name made safe as one file name: separators, reserved and control
// characters, trailing dots and blanks become "_", as do "." and ".." and the
// platform's reserved device names; at most 255 bytes.
std::string safe_file_name(std::string_view name);
// "<data>/output/buffer-inspector" below the per-user data directory.
std::filesystem::path buffer_inspector_directory();
// Writes `bytes` as "<safe name>.bin" in `directory` (created when missing)
// through a temporary file that replaces the target; links are not followed.
// The path written, or what failed.
std::expected<std::filesystem::path, std::string> dump_buffer(std::span<const std::byte> bytes, std::string_view name,
                                                              const std::filesystem::path& directory);

struct BufferInspectorState {
  std::optional<ByteSelection> selection;
  std::optional<std::vector<std::byte>> captured;
  std::optional<std::string> dump_message;
  // Idle, Requested {name}, Pending (enqueued {id}) or NotFound (failed {name}); compilation moves it on.
  rg::BufferInspectorRequest capture;
  std::uint32_t requested_version = 0;
  std::uint32_t row_width = 16;
  bool u32_hexadecimal = false;
  std::optional<std::uint64_t> scroll_to_row;
  // Where "Dump to .bin" writes; the per-user directory unless set.
  std::optional<std::filesystem::path> dump_directory;
};

// The selected resource: a copy of its list row whose version is the one under inspection.
struct SelectedResource {
  std::string name;
  std::uint32_t version = 0;
  std::uint32_t final_version = 0;
  bool stripped = false;
  rg::RenderGraphResourceType type = rg::RenderGraphResourceType::Texture;
};

// Polls a pending capture (keeping the bytes when it arrived), then draws the section.
void draw_buffer_inspector(BufferInspectorState& state, SelectedResource& selected, const rg::DebugResourceRow& row,
                           rg::RenderGraphPersistentStore& store);

class RenderGraphDebugComposer final : public rg::DebugComposerHooks {
 public:
  using PipelineLookup = std::function<std::shared_ptr<rg::backend::Pipeline>(std::string_view)>;

  // Copies the type filters from `kDefaultFilters`. `pipelines` finds the composition passes' pipelines.
  explicit RenderGraphDebugComposer(PipelineLookup pipelines);

  // The composer window; call after the frame's graph has executed, while `open` is set.
  void draw(tavik_interface::ExtendedContext& context, bool& open, rg::ExecutedRenderGraph& graph);
  // The same window over an executed graph's resource rows and the store it
  // handed back, for a frame whose interface is drawn before its own graph runs.
  void draw(tavik_interface::ExtendedContext& context, bool& open, std::span<const rg::DebugResourceRow> rows,
            rg::RenderGraphPersistentStore& store);
  // The window's contents without the window.
  void draw_contents(std::span<const rg::DebugResourceRow> rows, rg::RenderGraphPersistentStore& store);

  // DebugComposerHooks, for compilation.
  std::optional<rg::RenderGraphHandle> add_debug_composer_passes(rg::RenderGraph& graph) override;
  rg::BufferInspectorRequest& buffer_inspector() override { return inspector.capture; }
  std::optional<rg::RenderGraphHandle> copy_debug_texture(std::string_view label,
                                                          const rg::RenderGraph& graph) override;

  BufferInspectorState inspector;
  std::string search;
  std::optional<SelectedResource> selected_resource;
  ComposerState texture_composer;
  ResourceFilters filters;

 private:
  void draw_filter_menu();
  void draw_texture_composer(const rg::DebugResourceRow& row);

  PipelineLookup pipelines_;
};

// The passes window; call after compilation, while `open` is set. Its search
// text lives in the graph's persistent store.
void draw_render_passes_window(tavik_interface::ExtendedContext& context, bool& open, rg::CompiledRenderGraph& graph);
// The same window over the pass groups of a graph compiled earlier, for an
// interface frame drawn before its own graph is compiled.
void draw_render_passes_window(tavik_interface::ExtendedContext& context, bool& open,
                               std::span<const rg::DebugPassGroupInfo> groups, std::string& pass_search);
// The window's contents without the window.
void draw_render_passes(std::span<const rg::DebugPassGroupInfo> groups, std::string& pass_search);

}  // namespace tavik_debug_composer
