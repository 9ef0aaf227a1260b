#pragma once
// The About screen: a row of four page tabs (credits, libraries, privacy
// policy, terms of use) over one scroll area per page. The two legal pages
// show the Markdown text the last "Web Fetch" thread stored, or "Unable to
// connect to the internet." while none is stored; every showing of the screen
// opens the credits page at the top and starts one such thread.
//
// The group and the page area are interface thread only; the fetch runs on
// its own thread and shares only the two text cells, each behind its own lock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "orsane_ui/about_documents.hpp"
#include "orsane_ui/groups.hpp"
#include "orsane_ui/markdown_view.hpp"
#include "orsane_ui/screen_panel.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace orsane_ui::about_screen_group {

// Where the legal pages come from (local settings only: "dev.yaml").
extern constinit const tavik_feature_toggles::FeatureToggle<std::string> terms_of_use_url;    // 004b13a91ab726bf
extern constinit const tavik_feature_toggles::FeatureToggle<std::string> privacy_policy_url;  // 01bad47724b0669d

inline constexpr std::string_view kOfflineSentence = "Unable to connect to the internet.";
inline constexpr const char* kWebFetchThread = "Web Fetch";

enum class AboutPage : std::uint8_t { Credits = 0, Licenses = 1, PrivacyPolicy = 2, TermsOfUse = 3 };
// "credits", "licenses", "privacy_policy", "terms_of_use": the scroll areas are "scroll_area_" and the name.
std::string_view page_name(AboutPage page);

// The text of one legal page; no text until a fetch stored one.
struct LegalPageText {
  mutable std::shared_mutex mutex;
  std::optional<std::string> text;
};
using LegalPageCell = std::shared_ptr<LegalPageText>;

// One page's fetch: a GET of `url` (https, or http to loopback; no redirects,
// 1 MiB, 30 s). A failed request or an error status leaves the cell as it
// is; a reply stores its body, or clears the cell when the body is not UTF-8
// or could not be read whole.
void fetch_legal_text(const std::string& url, LegalPageText& cell);
// The "Web Fetch" thread's work: the terms of use, then the privacy policy,
// each from its setting's value at that moment.
void fetch_legal_texts(const LegalPageCell& terms, const LegalPageCell& privacy);

// The page tabs: 35 points high with 16-point text, 25 and 12 in the handheld mode.
struct TabMetrics {
  float height = 0;
  float text = 0;
};
TabMetrics tab_metrics(bool handheld);
// The four tabs with their translated texts; `tab_delta`: the controller's
// trigger step, which moves the page with wrap-around. Whether the page changed.
bool link_list(AboutPage& page, std::optional<std::int64_t> tab_delta, std::vector<Rect>* tabs = nullptr);

// Controller focus on a page: the anchor is a zero-height target along the
// top of the visible area, focused while the controller navigates, nothing
// has the focus and no arrow or Tab moved it this frame; the upkeep frames
// the page's focused widget and scrolls it into view. Both run inside the
// page's scroll area, the anchor before the page and the upkeep after it.
inline constexpr const char* kPageAnchor = "about_page_focus_anchor";
ImGuiID page_focus_anchor();
void keep_page_focus(ImGuiID anchor);

// What the page area drew in the last frame.
struct PageFrame {
  DocumentTrace trace;
  std::optional<std::string> opened_link;  // a link of a legal text that was opened
};
// The current page inside its scroll area; links of a legal text that are
// http or https addresses go to `open`.
PageFrame show_page(markdown::MarkdownCache& cache, AboutPage page, const LegalPageText& terms,
                    const LegalPageText& privacy, const std::function<void(const std::string&)>& open);

class AboutScreenGroup final : public UiGroup {
 public:
  AboutScreenGroup();

  bool is_visible(const ScreenFrame& app) const override;
  void on_show(tavik_interface::ExtendedContext& context, ScreenFrame& app) override;
  void ui(tavik_interface::ExtendedContext& context, ScreenFrame& app) override;

  AboutPage page() const { return page_; }
  const LegalPageCell& terms() const { return terms_; }
  const LegalPageCell& privacy() const { return privacy_; }
  const PageFrame& last_page() const { return last_page_; }
  const ScreenPanelLayout& layout() const { return layout_; }
  // Links go here instead of the system browser (tests).
  void set_opener(std::function<void(const std::string&)> open) { open_ = std::move(open); }
  // Waits for the fetch threads started so far (tests; the program never waits).
  void wait_for_fetches();

 private:
  std::unordered_set<ImGuiID> scroll_areas_;
  LegalPageCell terms_ = std::make_shared<LegalPageText>();
  LegalPageCell privacy_ = std::make_shared<LegalPageText>();
  AboutPage page_ = AboutPage::Credits;
  markdown::MarkdownCache cache_;
  bool take_focus_ = false;
  PageFrame last_page_;
  ScreenPanelLayout layout_;
  std::function<void(const std::string&)> open_;
  std::shared_ptr<std::atomic<int>> running_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace orsane_ui::about_screen_group
