#pragma once
// The entries of the photo-mode control panel: every entry is drawn, selected
// and fed controller input through one interface, so the panel treats its
// lens, exposure and view sections alike. `PanelToggleEntry` is the on/off
// entry bound to a boolean of the photo-mode state.
//
// Render thread only.

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace orsane_ui::run_photomode_group::control_panel {

// The panel's layout values and its tab icons' size, in points; the last is
// registered for the value files but read by nothing.
extern constinit const tavik_feature_toggles::FeatureToggle<float> kLayoutWidth;
extern constinit const tavik_feature_toggles::FeatureToggle<float> kLayoutOffset;
extern constinit const tavik_feature_toggles::FeatureToggle<float> kTabIconSize;
extern constinit const tavik_feature_toggles::FeatureToggle<float> kUnreadScale;

// The panel's modes as its entries read them.
struct PanelFlags {
  bool one_entry_at_a_time = false;  // only entries marked active react
  bool reduced = false;              // only entries marked shown are drawn
  bool keep_selection_in_view = false;
};

// The frame's controller input: a short history of pressed states per
// button, the current state first.
struct PanelInput {
  std::span<const bool> decrease{};
  std::span<const bool> increase{};
};

// Pressed now and, when the history holds an earlier state, not pressed then.
bool newly_pressed(std::span<const bool> history);

class PanelEntry {
 public:
  virtual ~PanelEntry() = default;
  virtual void ui(const PanelFlags& flags) = 0;
  virtual void set_selected(bool selected) = 0;
  virtual bool is_selected() const = 0;
  virtual void handle_input(const PanelInput& input, const PanelFlags& flags) = 0;
};

class PanelToggleEntry final : public PanelEntry {
 public:
  // `value` outlives the entry; `on_change` gets the new value after each change.
  PanelToggleEntry(std::optional<std::string> label, bool& value, std::function<void(bool)> on_change, bool active,
                   bool shown);

  // A check box over the value, with the label, under the id "Tab Id - <label>";
  // disabled in the one-entry-at-a-time mode unless active, absent in the
  // reduced mode unless shown.
  void ui(const PanelFlags& flags) override;
  void set_selected(bool selected) override { selected_ = selected; }
  bool is_selected() const override { return selected_; }
  // A new press of decrease turns the value off, then one of increase turns it
  // on; each calls `on_change`, even when the value stays.
  void handle_input(const PanelInput& input, const PanelFlags& flags) override;

 private:
  std::optional<std::string> label_;
  bool* value_;
  std::function<void(bool)> on_change_;
  bool active_ = true;
  bool shown_ = true;
  bool selected_ = false;
};

}  // namespace orsane_ui::run_photomode_group::control_panel
