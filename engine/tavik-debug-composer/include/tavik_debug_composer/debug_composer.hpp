#pragma once
// The frame's debug composer: instead of the final image, a developer looks at
// one of the textures the frame renderer hands over, compares, overlays or
// subtracts two of them, marks the NaN, infinite and negative texels of one,
// and saves what is on screen. `DebugComposer` keeps the choice between
// frames by the entries' labels (which carry the texture's size, so a resized
// texture falls back to the main output once); the "Debug Texture Viewer"
// window edits it; `compose` adds the pass that shows it.
//
// Render thread only. The toggle `kAllowAllFormats` is read under its lock
// once per entry list.

#include <tavik_feature_toggles/development_feature_toggle.hpp>
#include <tavik_render_graph/inspection.hpp>
#include <tavik_render_graph/pass_builders.hpp>
#include <tavik_render_graph/pipeline_source.hpp>
#include <tavik_render_graph/render_graph.hpp>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavik_interface {
class ExtendedContext;
}

namespace tavik_debug_composer {

namespace rg = tavik_render_graph;

inline constexpr std::string_view kLogTarget = "tavik_debug_composer";

enum class DebugComposeMode : std::uint8_t {
  MainOutput,
  ViewTexture,
  CompareTextures,
  OverlayTexture,
  InspectNanInfNeg,
  DiffTextures
};
inline constexpr std::size_t kComposeModeCount = 6;
// "Main Output", "View Texture", ...: what the window shows.
std::string_view compose_mode_name(DebugComposeMode mode);

enum class DiffMode : std::uint8_t { Absolute, AMinusB, BMinusA };
inline constexpr std::size_t kDiffModeCount = 3;
std::string_view diff_mode_name(DiffMode mode);

inline constexpr std::size_t kSlotA = 0;
inline constexpr std::size_t kSlotB = 1;
inline constexpr std::string_view kMainOutputLabel = "Main Output";

// "ff35c3d28576ea0b": entries of formats the passes cannot read are selectable too.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kAllowAllFormats;

// Bit n set: the format of variant number n can be read by the passes.
inline constexpr std::uint32_t kReadableFormats = 0x0BCE0EFD;
bool is_readable_format(rg::backend::TextureFormat format);

struct DebugTextureEntry {
  std::string label;
  bool disabled = false;
};

// Entry 0 is the main output; entry i stands for `textures[i - 1]`.
std::vector<DebugTextureEntry> debug_texture_entries(std::span<const rg::RenderGraphTexture* const> textures);

struct DebugComposer {
  std::array<std::string, 2> texture_names{std::string(kMainOutputLabel), std::string(kMainOutputLabel)};
  std::array<std::size_t, 2> texture_indices{0, 0};
  float compare_split = 0.5f;
  float opacity_multiplier = 1.0f;
  std::array<bool, 2> decode_normal{false, false};
  bool horizontal_split = false;
  bool side_by_side = false;
  bool save_requested = false;
  DiffMode diff_mode = DiffMode::Absolute;
  DebugComposeMode mode = DebugComposeMode::MainOutput;

  // Finds each slot's stored label in `entries`; a missing one warns and falls back to the main output.
  void resolve_selection(std::span<const DebugTextureEntry> entries);
  // Resolves, shows the "Debug Texture Viewer" window while `open` is set, and
  // stores the chosen entries' labels.
  void show_window(tavik_interface::ExtendedContext& context, std::span<const rg::RenderGraphTexture* const> textures,
                   bool& open);
  // The same without the window.
  void update_selection(std::span<const rg::RenderGraphTexture* const> textures);

 private:
  void store_labels(std::span<const DebugTextureEntry> entries);
};

// The window body: mode, textures and options of the mode, and "Save".
void settings_ui(DebugComposer& state, std::span<const DebugTextureEntry> entries);
// A combo box over the entries; disabled entries cannot be chosen. True when the index changed.
bool texture_combo_box(const char* label, std::size_t& index, std::span<const DebugTextureEntry> entries);

// The constant records of the passes, as the shaders read them.
struct DebugCopyConstants {
  std::uint32_t width, height, flags;
};
inline constexpr std::uint32_t kCopyDecodeNormal = 2;
struct DebugCompareConstants {
  std::array<std::uint32_t, 2> output_size, size_a, size_b;
  float compare_split;
  std::uint32_t horizontal_split, side_by_side, decode_normal_a, decode_normal_b;
};
struct DebugOverlayConstants {
  std::array<std::uint32_t, 2> output_size, size_a, size_b;
  float opacity_multiplier;
  std::uint32_t decode_normal_a, decode_normal_b;
};
struct DebugDiffConstants {
  std::array<std::uint32_t, 2> output_size, size_a, size_b;
  std::uint32_t decode_normal_a, decode_normal_b, diff_mode;
};
struct DebugInspectConstants {
  std::array<std::uint32_t, 2> output_size;
};
static_assert(sizeof(DebugCopyConstants) == 12 && sizeof(DebugCompareConstants) == 44 &&
              sizeof(DebugOverlayConstants) == 36 && sizeof(DebugDiffConstants) == 36 &&
              sizeof(DebugInspectConstants) == 8);

// The copy pass: `source` into `destination`, groups over the destination's size.
template <rg::PipelineSource Source>
void add_debug_copy_pass(rg::RenderGraph& graph, Source& pipelines, rg::DebugName pass_name, std::uint32_t flags,
                         const rg::RenderGraphTexture& source, const rg::RenderGraphTexture& destination) {
  const DebugCopyConstants constants{destination.desc.width, destination.desc.height, flags};
  std::shared_ptr<rg::backend::Pipeline> pipeline = pipelines.get_pipeline(rg::kDebugCopyPipeline);
  rg::PassBuilder(graph, std::move(pass_name))
      .constants(constants)
      .read_texture(source)
      .write_texture(destination)
      .dispatch(pipeline, rg::groups_of_8(constants.width), rg::groups_of_8(constants.height), 1);
}

namespace detail {

struct ComposeChoice {
  const rg::RenderGraphTexture* a;
  const rg::RenderGraphTexture* b;
  std::uint32_t width;
  std::uint32_t height;
};
ComposeChoice choose(const DebugComposer& composer, const rg::RenderGraphTexture& main_output,
                     std::span<const rg::RenderGraphTexture* const> textures);
rg::RenderGraphTexture create_compose_output(rg::RenderGraph& graph, const rg::RenderGraphTexture& main_output,
                                             std::uint32_t width, std::uint32_t height);

inline std::uint32_t flag(bool value) { return value ? 1u : 0u; }

}  // namespace detail

// The texture the frame presents instead of `main_output`: `main_output`
// itself for "Main Output", otherwise "Debug Compose Output" (the main
// output's format) filled by the mode's pass. `textures` is the sequence the
// selection was resolved against in this frame.
template <rg::PipelineSource Source>
rg::RenderGraphTexture compose(rg::RenderGraph& graph, const DebugComposer& composer, Source& pipelines,
                               rg::RenderGraphTexture main_output,
                               std::span<const rg::RenderGraphTexture* const> textures) {
  if (composer.mode == DebugComposeMode::MainOutput) return main_output;
  const detail::ComposeChoice choice = detail::choose(composer, main_output, textures);
  rg::RenderGraphTexture output = detail::create_compose_output(graph, main_output, choice.width, choice.height);
  const rg::RenderGraphTexture& a = *choice.a;
  const rg::RenderGraphTexture& b = *choice.b;
  const std::array<std::uint32_t, 2> out_size{choice.width, choice.height};
  const std::array<std::uint32_t, 2> size_a{a.desc.width, a.desc.height};
  const std::array<std::uint32_t, 2> size_b{b.desc.width, b.desc.height};
  const std::uint32_t decode_a = detail::flag(composer.decode_normal[kSlotA]);
  const std::uint32_t decode_b = detail::flag(composer.decode_normal[kSlotB]);
  const auto dispatch = [&](rg::PassBuilder builder, std::string_view pipeline_name) {
    std::shared_ptr<rg::backend::Pipeline> pipeline = pipelines.get_pipeline(pipeline_name);
    std::move(builder).dispatch(pipeline, rg::groups_of_8(choice.width), rg::groups_of_8(choice.height), 1);
  };
  // Each program takes the "constants" buffer, then the output, then its inputs.
  switch (composer.mode) {
    case DebugComposeMode::ViewTexture:
      add_debug_copy_pass(graph, pipelines, "Debug Copy", decode_a != 0 ? kCopyDecodeNormal : 0u, a, output);
      break;
    case DebugComposeMode::CompareTextures: {
      const DebugCompareConstants constants{out_size,
                                            size_a,
                                            size_b,
                                            composer.compare_split,
                                            detail::flag(composer.horizontal_split),
                                            detail::flag(composer.side_by_side),
                                            decode_a,
                                            decode_b};
      dispatch(rg::PassBuilder(graph, "Debug Compare")
                   .constant_buffer(constants)
                   .write_texture(output)
                   .read_texture(a)
                   .read_texture(b),
               "debug-compare");
      break;
    }
    case DebugComposeMode::OverlayTexture: {
      const DebugOverlayConstants constants{out_size, size_a, size_b, composer.opacity_multiplier, decode_a, decode_b};
      dispatch(rg::PassBuilder(graph, "Debug Overlay")
                   .constant_buffer(constants)
                   .write_texture(output)
                   .read_texture(a)
                   .read_texture(b),
               "debug-overlay");
      break;
    }
    case DebugComposeMode::InspectNanInfNeg: {
      const DebugInspectConstants constants{out_size};
      dispatch(rg::PassBuilder(graph, "Debug Nan Inf Neg Inspection")
                   .constant_buffer(constants)
                   .write_texture(output)
                   .read_texture(a),
               "debug-nan-inf-neg-inspection");
      break;
    }
    case DebugComposeMode::DiffTextures: {
      const DebugDiffConstants constants{out_size, size_a,   size_b,
                                         decode_a, decode_b, static_cast<std::uint32_t>(composer.diff_mode)};
      dispatch(rg::PassBuilder(graph, "Diff Textures")
                   .constant_buffer(constants)
                   .write_texture(output)
                   .read_texture(a)
                   .read_texture(b),
               "debug-diff");
      break;
    }
    case DebugComposeMode::MainOutput: break;
  }
  return output;
}

}  // namespace tavik_debug_composer
