#pragma once
// The benchmark selection screen: one card per benchmark kind this build and
// machine offer, three to a row. A card that cannot run here says why and
// cannot be picked; picking one opens its settings, or, for the kinds whose
// settings are fixed, starts the run at once. The same screen picks the
// scene of the photo mode.

#include <optional>
#include <string>
#include <vector>

#include "orsane_core/run_settings.hpp"
#include "orsane_ui/groups.hpp"
#include "orsane_ui/screen_panel.hpp"
#include "orsane_ui/widgets.hpp"

namespace orsane_ui {

// A card's size in points in a content area `available` points wide.
ImVec2 selection_card_size(float available);

// What one card shows; `notice` when it cannot be picked here.
struct SelectionCard {
  orsane_core::BenchmarkKind kind{};
  std::string title;
  std::optional<std::string> subtitle;
  std::optional<std::string> notice;
  Rect rect;
};

class BenchmarkSelectionGroup final : public UiGroup {
 public:
  bool is_visible(const ScreenFrame& app) const override;
  void update(ScreenFrame& app) override;
  void on_show(tavik_interface::ExtendedContext& context, ScreenFrame& app) override;
  void ui(tavik_interface::ExtendedContext& context, ScreenFrame& app) override;

  // The cards of the last frame, in the order drawn.
  const std::vector<SelectionCard>& cards() const { return cards_; }
  // Where the last frame put the panel's parts.
  const ScreenPanelLayout& layout() const { return layout_; }

 private:
  void pick(ScreenFrame& app, orsane_core::BenchmarkKind kind);

  bool photo_mode_ = false;
  bool take_focus_ = false;
  std::vector<SelectionCard> cards_;
  ScreenPanelLayout layout_;
};

// The cards of `photo_mode` (or the benchmark) selection for this build and
// device: the kinds offered, each with its texts and whether it can run.
std::vector<SelectionCard> selection_cards(bool photo_mode, const ScreenFrame& app);

}  // namespace orsane_ui
