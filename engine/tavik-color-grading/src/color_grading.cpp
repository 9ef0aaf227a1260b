/*
 * Keeps one asset request in step with the toggle's name. `update` resolves the name to the last
 * entry of its version history and sets `request_` and `size_` together; `cube_texture` then looks
 * up that same key, so it follows the latest `update`.
 */
#include "tavik_color_grading/color_grading.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/log.hpp"

namespace tavik_color_grading {

namespace rg = tavik_render_graph;
using tavik_color_grading_streamer::ColorCube;

TAVIK_FEATURE_TOGGLE(kColorCube, "7d0c99a533ae1956");

rg::PassBuilder GradingCube::bind(rg::PassBuilder builder, const GradingCube* cube) {
  // As many slots as the bound case, so bindings added afterwards keep their positions.
  if (cube == nullptr) return std::move(builder).bind_empty_n(2);
  return std::move(builder).read(cube->texture).constant_buffer(cube->size);
}

void ColorGrading::clear() {
  request_.reset();
  size_ = 0;
}

void ColorGrading::update(const GradingStreaming& streaming) {
  const std::optional<std::string> name = *kColorCube.read();
  if (!name) {
    clear();
    return;
  }
  const auto versions = streaming.table != nullptr
                            ? streaming.table->entries_of(tavik_table_of_contents::AssetSection::ColorCubes, *name)
                            : std::nullopt;
  if (!versions || versions->history.empty() || streaming.context == nullptr || streaming.cubes == nullptr) {
    // The frame stays ungraded rather than ending the program over a setting.
    if (warned_missing_name_ != *name) {
      TAVIK_WARN(kLogTarget, "Format can't find ColorCube {}", *name);
      warned_missing_name_ = *name;
    }
    clear();
    return;
  }
  // Forgets the last warning once a name resolves, so a missing name set again later warns again.
  warned_missing_name_.clear();
  // Requested anew each frame. The previous handle stays in `request_` until this one replaces it,
  // so an unchanged cube is held without a gap.
  auto request = streaming.context->request_asset<ColorCube>(versions->history.back());
  std::uint32_t size = 0;
  if (auto loaded = streaming.cubes->try_get(request.key()); loaded && (*loaded)->texture) {
    size = (*loaded)->desc.width;
  }
  request_ = std::move(request);
  size_ = size;
}

std::optional<GradingCube> ColorGrading::cube_texture(rg::RenderGraph& graph, ColorCubeStore& cubes) const {
  if (!request_) return std::nullopt;
  auto loaded = cubes.try_get(request_->key());
  if (!loaded || !(*loaded)->texture) return std::nullopt;
  return GradingCube{graph.import_texture((*loaded)->texture), (*loaded)->desc.width};
}

}  // namespace tavik_color_grading
