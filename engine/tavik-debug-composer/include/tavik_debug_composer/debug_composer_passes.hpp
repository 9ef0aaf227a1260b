#pragma once
// The debug composer's compute passes: instead of the frame's main output, a
// developer looks at any texture of the graph at any version — alone, two side
// by side or split, one over the other, their difference, or its NaN,
// infinite and negative texels. `add_debug_composer_passes` adds the pass (and
// a copy when both slots name one texture at different versions) to the graph
// being compiled and returns the texture to present. Declares work only;
// render thread.

#include <tavik_foundation/log.hpp>
#include <tavik_render_graph/inspection.hpp>
#include <tavik_render_graph/pass_builders.hpp>
#include <tavik_render_graph/pipeline_source.hpp>
#include <tavik_render_graph/render_graph.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tavik_debug_composer {

namespace rg = tavik_render_graph;

inline constexpr std::string_view kPassesLogTarget = "tavik_render_graph::debug_composer_passes";

enum class DebugOperation : std::uint32_t {
  ShowMainOutput,
  ViewTexture,
  CompareTextures,
  OverlayTexture,
  InspectNanInfNeg,
  DiffTextures
};
// "Show Main Output", "View Texture", ...: the names the operation combo box shows.
std::string_view operation_name(DebugOperation operation);
std::string_view visualization_mode_name(std::uint32_t mode);  // ten modes, 0 "Raw" to 9
std::string_view diff_mode_name(std::uint32_t mode);           // "Absolute", "A Minus B", "B Minus A"

struct TextureSelection {
  std::string display_name;
  std::uint32_t version = 0;
};

struct ComposerState {
  std::optional<TextureSelection> slot1;
  std::optional<TextureSelection> slot2;
  std::uint32_t visualization_mode_a = 0;
  std::uint32_t visualization_mode_b = 0;
  float overlay_opacity = 0.5f;
  float split = 0.5f;
  bool split_horizontally = false;
  bool side_by_side = false;
  std::uint32_t diff_mode = 0;
  DebugOperation operation = DebugOperation::ShowMainOutput;
};

struct Extent {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Extent&, const Extent&) = default;
};

// The handle {index, the selection's version} of a display name; nothing for an unknown name.
std::optional<rg::RenderGraphHandle> find_resource_by_debug_name(const rg::RenderGraph& graph,
                                                                 const TextureSelection& selection);
// Mip level 0 of a texture created, imported or carried in the graph; nothing for any other resource.
std::optional<Extent> try_texture_extent(const rg::RenderGraph& graph, rg::RenderGraphHandle handle);
// As `try_texture_extent`, stopping the program for anything but a texture.
Extent texture_extent(const rg::RenderGraph& graph, rg::RenderGraphHandle handle);

// 8 x 8 threads per group.
inline std::array<std::uint32_t, 3> dispatch_size(Extent extent) {
  return {rg::groups_of_8(extent.width), rg::groups_of_8(extent.height), 1};
}

// The constant blocks of the passes, in the words the shaders read.
struct VisualizeConstants {
  std::uint32_t output_width, output_height, input_width, input_height, mode;
};
struct CompareConstants {
  std::uint32_t output_width, output_height, width1, height1, width2, height2;
  float split;
  std::uint32_t split_horizontally, side_by_side, mode_a, mode_b;
};
struct OverlayConstants {
  std::uint32_t output_width, output_height, width1, height1, width2, height2;
  float opacity;
  std::uint32_t mode_a, mode_b;
};
struct DiffConstants {
  std::uint32_t output_width, output_height, width1, height1, width2, height2, mode_a, mode_b, diff_mode;
};
struct InspectConstants {
  std::uint32_t width, height;
};
static_assert(sizeof(VisualizeConstants) == 20 && sizeof(CompareConstants) == 44 && sizeof(OverlayConstants) == 36 &&
              sizeof(DiffConstants) == 36 && sizeof(InspectConstants) == 8);

namespace detail {

std::optional<rg::RenderGraphHandle> resolve_slot(const rg::RenderGraph& graph, const TextureSelection& selection,
                                                  int slot_number);
rg::RenderGraphTexture create_output(rg::RenderGraph& graph, rg::DebugName name, Extent extent);

// "Debug Visualize" takes its constants inline, then its input, then the
// output; the other programs, shared with the frame composer, take a
// "constants" buffer, then the output, then their inputs.
enum class ConstantsIn : bool { Bindings, Buffer };

template <class Constants, rg::PipelineSource Source>
rg::RenderGraphHandle add_pass(rg::RenderGraph& graph, Source& pipelines, rg::DebugName pass_name,
                               std::string_view pipeline, rg::DebugName output_name, Extent extent,
                               const Constants& constants, std::initializer_list<rg::RenderGraphHandle> inputs,
                               ConstantsIn constants_in = ConstantsIn::Buffer) {
  rg::RenderGraphTexture output = create_output(graph, std::move(output_name), extent);
  rg::PassBuilder builder(graph, std::move(pass_name));
  if (constants_in == ConstantsIn::Buffer) {
    builder = std::move(builder).constant_buffer(constants).write(output);
  } else {
    builder = std::move(builder).constants(constants);
  }
  for (const rg::RenderGraphHandle& input : inputs) {
    builder = std::move(builder).read_raw_handle(input.index, input.version);
  }
  if (constants_in == ConstantsIn::Bindings) builder = std::move(builder).write(output);
  const auto groups = dispatch_size(extent);
  std::move(builder).dispatch(pipelines.get_pipeline(pipeline), groups[0], groups[1], groups[2]);
  return output.handle.current();
}

}  // namespace detail

// When both slots name one resource at different versions, the older version
// is copied first ("Debug Copy"), so that later writes do not hide it. The
// third value tells whether the two named the same resource.
template <rg::PipelineSource Source>
std::tuple<rg::RenderGraphHandle, rg::RenderGraphHandle, bool> prepare_debug_slot_pair(rg::RenderGraph& graph,
                                                                                       Source& pipelines,
                                                                                       rg::RenderGraphHandle first,
                                                                                       rg::RenderGraphHandle second) {
  if (first.index != second.index) return {first, second, false};
  if (first.version == second.version) return {first, second, true};
  rg::RenderGraphHandle& older = first.version < second.version ? first : second;
  const Extent extent = texture_extent(graph, older);
  rg::RenderGraphTexture copy = graph.create_texture(
      "Copied Debug Texture", rg::TextureDesc::storage(rg::TextureDimension::d2(extent.width, extent.height),
                                                       rg::backend::TextureFormat::R8g8b8a8Unorm));
  rg::add_debug_copy_pass(graph, older, copy, pipelines);
  older = copy.handle.current();
  return {first, second, true};
}

// The texture to present in place of the main output, or nothing.
template <rg::PipelineSource Source>
std::optional<rg::RenderGraphHandle> add_debug_composer_passes(rg::RenderGraph& graph, Source& pipelines,
                                                               const ComposerState& state) {
  const DebugOperation op = state.operation;
  if (op == DebugOperation::ShowMainOutput) return std::nullopt;
  const bool two_slots = op == DebugOperation::CompareTextures || op == DebugOperation::OverlayTexture ||
                         op == DebugOperation::DiffTextures;
  if (!state.slot1 || (two_slots && !state.slot2)) return std::nullopt;
  std::optional<rg::RenderGraphHandle> first = detail::resolve_slot(graph, *state.slot1, 1);
  if (!first) return std::nullopt;

  if (!two_slots) {
    const Extent extent = texture_extent(graph, *first);
    if (op == DebugOperation::ViewTexture) {
      const VisualizeConstants constants{extent.width, extent.height, extent.width, extent.height,
                                         state.visualization_mode_a};
      return detail::add_pass(graph, pipelines, "Debug Visualize", "debug-visualize", "Debug Compose Output", extent,
                              constants, {*first}, detail::ConstantsIn::Bindings);
    }
    const InspectConstants constants{extent.width, extent.height};
    return detail::add_pass(graph, pipelines, "Debug Nan Inf Neg Inspection", "debug-nan-inf-neg-inspection",
                            "Debug Compose Output", extent, constants, {*first});
  }

  std::optional<rg::RenderGraphHandle> second = detail::resolve_slot(graph, *state.slot2, 2);
  if (!second) return std::nullopt;
  auto [a, b, same] = prepare_debug_slot_pair(graph, pipelines, *first, *second);
  (void)same;
  const Extent ea = texture_extent(graph, a);
  const Extent eb = texture_extent(graph, b);
  const Extent out{std::max(ea.width, eb.width), std::max(ea.height, eb.height)};
  switch (op) {
    case DebugOperation::CompareTextures: {
      const CompareConstants constants{out.width,
                                       out.height,
                                       ea.width,
                                       ea.height,
                                       eb.width,
                                       eb.height,
                                       state.split,
                                       state.split_horizontally ? 1u : 0u,
                                       state.side_by_side ? 1u : 0u,
                                       state.visualization_mode_a,
                                       state.visualization_mode_b};
      return detail::add_pass(graph, pipelines, "Debug Compare", "debug-compare", "Debug Compose Output", out,
                              constants, {a, b});
    }
    case DebugOperation::OverlayTexture: {
      const OverlayConstants constants{out.width,
                                       out.height,
                                       ea.width,
                                       ea.height,
                                       eb.width,
                                       eb.height,
                                       state.overlay_opacity,
                                       state.visualization_mode_a,
                                       state.visualization_mode_b};
      return detail::add_pass(graph, pipelines, "Debug Overlay", "debug-overlay", "Debug Overlay Output", out,
                              constants, {a, b});
    }
    default: {
      const DiffConstants constants{out.width,
                                    out.height,
                                    ea.width,
                                    ea.height,
                                    eb.width,
                                    eb.height,
                                    state.visualization_mode_a,
                                    state.visualization_mode_b,
                                    state.diff_mode};
      return detail::add_pass(graph, pipelines, "Diff Textures", "debug-diff", "Debug Diff Textures Output", out,
                              constants, {a, b});
    }
  }
}

}  // namespace tavik_debug_composer
