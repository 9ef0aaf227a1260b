#pragma once
// Group 15: the labels, crop outline, error legend and separators over the
// image-quality comparison view, while a run of one of the two image-quality
// kinds shows that view. Walked last, over every other screen.
//
// Render thread only.

#include "orsane_ui/groups.hpp"

namespace orsane_ui {

class UpscalingOverlayGroup final : public UiGroup {
 public:
  bool is_visible(const ScreenFrame& app) const override;
  // Paints the frame's comparison view, its error legend through magma.
  void ui(tavik_interface::ExtendedContext& context, ScreenFrame& app) override;
};

}  // namespace orsane_ui
