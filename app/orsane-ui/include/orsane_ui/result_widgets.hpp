#pragma once
// Widgets the result screens are built of, outside the screens' own code: the
// title-and-legend row above a demo results plot, the share row that turns a
// finished official run into a post, the Export button's face, the power
// tab's card layouts, and the run time the history rows show.
//
// Render thread only (the time formatting: any thread).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "orsane_ui/groups.hpp"
#include "orsane_ui/widgets.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace orsane_ui::demo_results {

inline constexpr ImU32 kUpscaledLegendColour = palette::kOrange;  // #FD663A
inline constexpr ImU32 kNativeLegendColour = palette::kMidGreen;  // #3E703C

// Where a plot header put its parts, in pixels.
struct PlotHeaderLayout {
  Rect title;
  Rect native_dot;
  Rect native_text;
  Rect upscaled_dot;
  Rect upscaled_text;
};

// The plot's title on the left; at the right end of the row the legend, read
// left to right: the "Native" dot and text, then the upscaled run's dot and
// `upscaled_label`, each entry followed by 12 points of space but the last,
// which ends at the row's right edge.
PlotHeaderLayout plot_header(std::string_view title, std::string_view upscaled_label);

// The bottom of the desktop results column: `comparison` in a region filling
// the space above, 10 points, and the "Back to start" button (140 × 40, white
// text without fill) on the region's bottom edge however tall the comparison
// is. The button takes the controller's focus when nothing holds it; a press
// returns to the start screen.
ButtonResponse back_to_start_row(ScreenFrame& app, const std::function<void()>& comparison);

// The desktop results column: "BENCHMARK RESULTS", 10 points, the device
// block, 10 points, a separator, 10 points, then `back_to_start_row` with the
// comparison block.
ButtonResponse desktop_column(ScreenFrame& app, const std::function<void()>& device_block,
                              const std::function<void()>& comparison);

// The handheld results: `column` in one vertical scroll area
// ("scroll_area_demo_results_android") filling the region, whose identity
// goes to `scroll_area`, so the screen can start it at the top again with
// `reset_scroll` when it shows next.
void handheld_scroll_area(ImGuiID& scroll_area, const std::function<void()>& column);

}  // namespace orsane_ui::demo_results

namespace orsane_ui::score_screen_group {

// The post text of a finished official run, from "tweet_template" with the
// device name and the result link (empty without one).
std::string share_text(std::string_view device, const std::optional<std::string>& link);

// `text` as a URL query value: every byte but the ASCII letters, digits, "-",
// ".", "_" and "~" becomes "%" and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view text);

// The hosts of the services the share row opens and the community chat's
// invitation: only the local "dev.yaml" may change them.
extern constinit const tavik_feature_toggles::FeatureToggle<std::string> kCommunityInvite;
extern constinit const tavik_feature_toggles::FeatureToggle<std::string> kBlueskyHost;
extern constinit const tavik_feature_toggles::FeatureToggle<std::string> kTwitterHost;
extern constinit const tavik_feature_toggles::FeatureToggle<std::string> kMastodonHost;

enum class ShareTarget : std::uint8_t { Bluesky, Twitter, Mastodon };
// The target's post page with `encoded_text` as the value of "text".
std::string share_url(ShareTarget target, std::string_view encoded_text);

// Opens a web address; the program's opener hands it to the desktop on a
// thread of its own (`orsane_integrations::open_url`), so the frame never waits.
using UrlOpener = std::function<void(const std::string& url)>;
void open_in_browser(const std::string& url);

// The share pop-up's row of icons of the icon font at 20 points, left to
// right: the share heading (no press), the community chat's invitation,
// then Bluesky, Twitter and Mastodon with the run's post text (the device
// and the result link, empty without one) encoded as their "text". An icon
// under the pointer turns orange; a pressed one opens its page through
// `open`. `hovered` is set while the pointer is over any of them.
struct ShareRowLayout {
  Rect heading;
  Rect community;
  Rect bluesky;
  Rect twitter;
  Rect mastodon;
};
ShareRowLayout share_row(bool& hovered, std::string_view device, const std::optional<std::string>& link,
                         const UrlOpener& open = open_in_browser);

// The Export button (100 × 40 points, tab look: no fill, white outline and
// text), laid out with `item_spacing`, the screen's own spacing, which the
// caller may have set to zero around it. The caller queues the export on a click.
ButtonResponse export_button_face(bool enabled, ImVec2 item_spacing);

// The power tab's cards in rows of at most three, 15 points apart across
// and down; `card` draws the contents of the card at that index.
void power_card_rows(std::size_t cards, const std::function<void(std::size_t index)>& card);

// What the power tab's cards keep between frames: whether a card's contents
// marked the card this frame, and which card is selected (2: the one that
// shows when no card claims the selection).
struct PowerCardState {
  bool card_marked = false;
  std::uint8_t card_selection = 0;
};
// The cards one under the other, each with 8 points of margin inside its
// frame, 10 points apart, under the base style. A frame in which no
// card's contents set `card_marked` selects card 2; the mark is then cleared.
void power_card_frames(PowerCardState& state, std::size_t cards, const std::function<void(std::size_t index)>& card);

}  // namespace orsane_ui::score_screen_group
