/*
 * Keeps the GPU buffers of the colour transforms alive from frame to frame and gathers what the
 * post pass binds from them. The look-modification buffer is uploaded once at construction, while
 * update() replaces the output transform when the display's colour space changes and moves the
 * grading on. display_adjustment_buffer() then brings these buffers into a frame's graph. An
 * update() must come first, because transforms() panics until one has uploaded a transform.
 */
#include "tavik_post/color_management.hpp"

#include "tavik_color_space/output_transform.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_post::color_management {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

TAVIK_FEATURE_TOGGLE(kLmt, "41c3d62f5151d7cc");

// Reads kLmt this one time, so a later change of the toggle does not reach an existing object. An
// empty toggle leaves lmt_ empty, and the post pass then gets null in its place.
ColorManagement::ColorManagement(api::Device& device) {
  if (const std::optional<tavik_color_space_api::LmtVariant> variant = kLmt.get()) {
    std::expected<tavik_color_space::ColorTransformGpuData, std::string> uploaded =
        tavik_color_space::upload_lmt_data(device, *variant);
    if (!uploaded) TAVIK_PANIC("The look-modification transform could not be uploaded: {}", uploaded.error());
    lmt_ = std::move(*uploaded);
  }
}

void ColorManagement::update(api::Device& device, tavik_color_space::DisplayColorSpace color_space,
                             const tavik_color_grading::GradingStreaming& streaming) {
  // The first call uploads whatever color_space_ holds, because transforms_ is still empty.
  if (!transforms_ || color_space_ != color_space) {
    TAVIK_INFO("tavik_post::color_management", "Uploading color space transforms for {}",
               tavik_color_space::debug_name(color_space));
    std::expected<tavik_color_space::ColorTransformGpuData, std::string> uploaded =
        tavik_color_space::upload_transform_data(device, color_space);
    if (!uploaded) TAVIK_PANIC("The output colour transform could not be uploaded: {}", uploaded.error());
    color_space_ = color_space;
    // The replaced buffer is kept for a while instead of being released here. It is stamped with
    // the number before the increment below: retired at 10, it is dropped once frame_number_
    // exceeds 10 + kRetiredTransformUpdates.
    if (transforms_) retired_transforms_.emplace_back(frame_number_, std::move(*transforms_));
    transforms_ = std::move(*uploaded);
  }
  ++frame_number_;
  // Entries are appended in rising frame order, so the loop can stop at the first one that is
  // still too young.
  while (!retired_transforms_.empty() && frame_number_ - retired_transforms_.front().first > kRetiredTransformUpdates) {
    retired_transforms_.pop_front();
  }
  grading_.update(streaming);
}

ColorManagementResources ColorManagement::display_adjustment_buffer(rg::RenderGraph& graph,
                                                                    tavik_color_grading::ColorCubeStore* cubes) const {
  std::optional<rg::RenderGraphBuffer> adjustment;
  // Only a PQ output is held between the display's luminances: the post pass
  // clamps whatever it writes while the buffer is bound, which would cut an
  // SDR output's range. Exact comparison: a NaN counts as changed.
  if (color_space_ == tavik_color_space::DisplayColorSpace::Hdr10 &&
      !(display_adjustment[0] == kInitialDisplayAdjustment[0] &&
        display_adjustment[1] == kInitialDisplayAdjustment[1])) {
    adjustment = graph.create_buffer_from_data("Display adjustment buffer", api::MemoryLocation::GpuOnly,
                                               api::BufferUsage::Storage, std::span<const float>(display_adjustment));
  }
  std::optional<tavik_color_grading::GradingCube> grading;
  // Without a cube store there is no grading cube, which also keeps kFlagColorGrading clear in the
  // post constants.
  if (cubes != nullptr) grading = grading_.cube_texture(graph, *cubes);
  std::optional<rg::RenderGraphBuffer> lmt;
  if (lmt_) lmt = graph.import_buffer(lmt_->buffer);
  return {std::move(grading), graph.import_buffer(transforms()), std::move(lmt), std::move(adjustment)};
}

const std::shared_ptr<api::Buffer>& ColorManagement::transforms() const {
  if (!transforms_) tavik_panic(kNotUpdated);
  return transforms_->buffer;
}

std::shared_ptr<api::Buffer> ColorManagement::interface_transforms() const {
  // This test comes before transforms(), so with sRGB the result is null and the panic for a
  // missing update cannot occur.
  if (color_space_ == tavik_color_space::DisplayColorSpace::Srgb) return nullptr;
  return transforms();
}

}  // namespace tavik_post::color_management
