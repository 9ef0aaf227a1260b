#pragma once
// `ColorManagement`: the GPU data that takes the post pass's scene-referred
// ACEScg colour into the display's space: the output transform of the
// swapchain's colour space (uploaded again only when that space changes), an
// optional look-modification transform chosen once at creation, and the
// display adjustment pair that the "Display luminance" window edits in
// place. A replaced transform stays alive until the eighth update after its
// replacement, so frames still in flight keep reading it.
//
// Render thread only.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "tavik_color_grading/color_grading.hpp"
#include "tavik_color_space/color_space.hpp"
#include "tavik_color_space/output_transform.hpp"
#include "tavik_color_space_api/lmt_variant.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/resources.hpp"

namespace tavik_post::color_management {

// Read once, when `ColorManagement` is created.
extern constinit const tavik_feature_toggles::FeatureToggle<std::optional<tavik_color_space_api::LmtVariant>>
    kLmt;  // 41c3d62f5151d7cc

inline constexpr std::array<float, 2> kInitialDisplayAdjustment{0.0f, 1000.0f};
// A replaced transform is released once this many updates have followed the one that replaced it.
inline constexpr std::uint64_t kRetiredTransformUpdates = 8;
inline constexpr const char* kNotUpdated = "This must exist. `Update` was not called.";

// One frame's graph view, bound by the post pass in this order.
struct ColorManagementResources {
  std::optional<tavik_color_grading::GradingCube> grading;
  tavik_render_graph::RenderGraphBuffer transforms;
  std::optional<tavik_render_graph::RenderGraphBuffer> lmt;
  std::optional<tavik_render_graph::RenderGraphBuffer> display_adjustment;
};

class ColorManagement {
 public:
  // Ends the program when the look cannot be uploaded (the built-in tables are
  // checked by the tests, so that is a broken build).
  explicit ColorManagement(tavik_render_backend_api::Device& device);

  // Once per frame before the frame's passes are built; a headless run passes
  // `Srgb`. The grading cube streams through `streaming`; without it frames
  // are not graded.
  void update(tavik_render_backend_api::Device& device, tavik_color_space::DisplayColorSpace color_space,
              const tavik_color_grading::GradingStreaming& streaming = {});
  // Once per frame after `update`; the grading cube is looked up in `cubes`.
  ColorManagementResources display_adjustment_buffer(tavik_render_graph::RenderGraph& graph,
                                                     tavik_color_grading::ColorCubeStore* cubes = nullptr) const;
  // The current output transform.
  const std::shared_ptr<tavik_render_backend_api::Buffer>& transforms() const;
  // What the interface renderer draws through. The interface is
  // display-referred: on an sRGB display it takes no transform, so its sRGB
  // palette reaches the screen as it is (through the scene's output transform,
  // which tone-maps, white showed as #CFCFCF). The other displays keep the
  // scene's transform: they have no display-referred encoding of their own yet.
  std::shared_ptr<tavik_render_backend_api::Buffer> interface_transforms() const;

  std::size_t retired_count() const { return retired_transforms_.size(); }
  std::uint64_t frame_number() const { return frame_number_; }
  // The look's word buffer; empty without a look.
  std::shared_ptr<tavik_render_backend_api::Buffer> lmt() const { return lmt_ ? lmt_->buffer : nullptr; }

  const tavik_color_grading::ColorGrading& grading() const { return grading_; }

  // Edited in place by the "Display luminance" window between frames.
  std::array<float, 2> display_adjustment = kInitialDisplayAdjustment;

 private:
  tavik_color_grading::ColorGrading grading_;
  // Each transform keeps its tables with its word buffer.
  std::deque<std::pair<std::uint64_t, tavik_color_space::ColorTransformGpuData>> retired_transforms_;
  std::optional<tavik_color_space::ColorTransformGpuData> lmt_;
  tavik_color_space::DisplayColorSpace color_space_ = tavik_color_space::DisplayColorSpace::Srgb;
  std::optional<tavik_color_space::ColorTransformGpuData> transforms_;
  std::uint64_t frame_number_ = 0;
};

}  // namespace tavik_post::color_management
