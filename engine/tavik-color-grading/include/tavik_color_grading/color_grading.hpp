#pragma once
// The grading cube of the final post pass: a streamed colour cube picked by
// name through one toggle. Colour management calls `ColorGrading::update`
// once per frame, which looks the name up in the table of contents and keeps
// the cube requested, and `ColorGrading::cube_texture` when it builds the
// frame's passes; the post pass binds the result with `GradingCube::bind`.
// Without a name, while the cube streams in, or when the table does not list
// the name (warned once per name), frames are not graded.
//
// Render thread only; the toggle is read under its own lock.

#include <cstdint>
#include <optional>
#include <string>

#include "tavik_asset_streamer/asset_store.hpp"
#include "tavik_asset_streamer/streaming.hpp"
#include "tavik_color_grading_streamer/color_cube.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_table_of_contents/table_of_contents.hpp"

namespace tavik_color_grading {

// The name of the `ColorCubeAsset` to grade with; absent: no grading cube.
extern constinit const tavik_feature_toggles::FeatureToggle<std::optional<std::string>> kColorCube;  // 7d0c99a533ae1956

inline constexpr std::string_view kLogTarget = "tavik_color_grading";

using ColorCubeStore = tavik_asset_streamer::TypedAssetStore<tavik_color_grading_streamer::ColorCube>;

// Where the grading cube streams from, as the frame hands it over.
struct GradingStreaming {
  const tavik_table_of_contents::TableOfContent* table = nullptr;  // absent before the store opens
  tavik_asset_streamer::StreamingContext* context = nullptr;
  ColorCubeStore* cubes = nullptr;
};

// One frame's grading cube: its texture imported into the frame's graph and its edge.
struct GradingCube {
  tavik_render_graph::RenderGraphTexture texture;
  std::uint32_t size = 0;

  // Two slots: a read of the cube texture, then its edge as one 4-byte
  // constant block; two empty slots without a cube.
  static tavik_render_graph::PassBuilder bind(tavik_render_graph::PassBuilder builder, const GradingCube* cube);
};

class ColorGrading {
 public:
  void update(const GradingStreaming& streaming);
  // Nothing without a selected cube or before it has loaded.
  std::optional<GradingCube> cube_texture(tavik_render_graph::RenderGraph& graph, ColorCubeStore& cubes) const;

  bool holds_request() const { return request_.has_value(); }
  // The loaded cube's edge, 0 while it streams in.
  std::uint32_t size() const { return size_; }

 private:
  void clear();

  std::optional<tavik_asset_streamer::AssetHandle<tavik_color_grading_streamer::ColorCube>> request_;
  std::uint32_t size_ = 0;
  // A name the table does not list is reported once, until another name is set.
  std::string warned_missing_name_;
};

}  // namespace tavik_color_grading
