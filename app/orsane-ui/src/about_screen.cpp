#include "orsane_ui/about_screen.hpp"

#include <imgui_internal.h>

#include <array>
#include <system_error>
#include <thread>

#include "orsane_i18n/translations.hpp"
#include "orsane_score_submission/http.hpp"
#include "orsane_ui/controller_navigation.hpp"
#include "orsane_ui/result_widgets.hpp"
#include "orsane_ui/setting_widgets.hpp"
#include "orsane_ui/style.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/thread.hpp"
#include "tavik_foundation/utf8.hpp"

namespace orsane_ui::about_screen_group {

TAVIK_LOCAL_FEATURE_TOGGLE(terms_of_use_url, "004b13a91ab726bf", "https://legal.orsane.example/terms-of-use");
TAVIK_LOCAL_FEATURE_TOGGLE(privacy_policy_url, "01bad47724b0669d", "https://legal.orsane.example/privacy-policy");

namespace {

constexpr std::array kAboutPages{AboutPage::Credits, AboutPage::Licenses, AboutPage::PrivacyPolicy,
                                 AboutPage::TermsOfUse};
constexpr std::array<const char*, 4> kAboutTabKeys{"about.credits", "about.open_source", "about.privacy_policy",
                                                   "about.terms_of_use"};
constexpr std::size_t kLegalTextBytes = 1024 * 1024;
constexpr const char* kPrivacyViewer = "about_privacy_policy_text";
constexpr const char* kTermsViewer = "about_terms_of_use_text";

// The sizes of the white card's body and heading text; the heading style is
// the bold face at the heading size.
DocumentSizes card_document_sizes() {
  const TextSizes sizes = create_text_styles();
  return document_sizes(sizes.body > 0 ? std::optional(sizes.body) : std::nullopt,
                        sizes.heading > 0 ? std::optional(sizes.heading) : std::nullopt);
}

// The stroke of the page frame's non-interactive parts: the tab row's
// outlines and the separator under it.
constexpr float kPageStrokeWidth = 0.6F;

void apply_page_frame_stroke(StylePush& push) {
  push.color(ImGuiCol_Border, palette::kDarkGreen).color(ImGuiCol_Separator, palette::kDarkGreen);
}

// A full-width line of the page stroke at the cursor, spaced as a separator.
void page_separator() {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float y = window->DC.CursorPos.y;
  window->DrawList->AddLine(ImVec2(window->WorkRect.Min.x, y), ImVec2(window->WorkRect.Max.x, y), palette::kDarkGreen,
                            kPageStrokeWidth * points());
  ImGui::ItemSize(ImVec2(0.0F, 0.0F));
}

// Keys with which the interface moves the focus itself in this frame.
bool navigation_key_pressed() {
  for (const ImGuiKey key :
       {ImGuiKey_UpArrow, ImGuiKey_DownArrow, ImGuiKey_LeftArrow, ImGuiKey_RightArrow, ImGuiKey_Tab}) {
    if (ImGui::IsKeyPressedMap(key, false)) return true;
  }
  return false;
}

}  // namespace

ImGuiID page_focus_anchor() {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImRect& clip = window->ClipRect;
  const float top = clip.Min.y;
  const ImRect anchor(ImVec2(std::min(clip.Min.x, clip.Max.x), top), ImVec2(std::max(clip.Min.x, clip.Max.x), top));
  const ImGuiID id = window->GetID(kPageAnchor);
  // Focused only by this page's request: no click, drag, Tab or the
  // toolkit's choice of a first widget reaches it.
  if (!ImGui::ItemAdd(anchor, id, nullptr, ImGuiItemFlags_NoTabStop | ImGuiItemFlags_NoNavDefaultFocus)) return id;
  const ImGuiContext& g = *GImGui;
  if (controller_navigation::is_active() && g.NavId == 0 && !navigation_key_pressed()) ImGui::SetFocusID(id, window);
  return id;
}

void keep_page_focus(ImGuiID anchor) {
  const ImGuiContext& g = *GImGui;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (g.NavId == 0 || g.NavId == anchor || g.NavWindow != window) return;
  const ImRect focused = ImGui::WindowRectRelToAbs(window, window->NavRectRel[g.NavLayer]);
  // Only a widget of this page: the content the area covers holds it whole.
  const ImRect content(window->DC.CursorStartPos, window->DC.CursorMaxPos);
  if (!content.Contains(focused)) return;
  if (controller_navigation::is_active()) paint_focus_frame(Rect{focused.Min, focused.Max}, 0.0F, 0.0F);
  if (!window->ClipRect.Contains(focused)) {
    ImGui::ScrollToRect(window, focused, ImGuiScrollFlags_KeepVisibleEdgeX | ImGuiScrollFlags_KeepVisibleEdgeY);
  }
}

std::string_view page_name(AboutPage page) {
  switch (page) {
    case AboutPage::Credits: return "credits";
    case AboutPage::Licenses: return "licenses";
    case AboutPage::PrivacyPolicy: return "privacy_policy";
    case AboutPage::TermsOfUse: return "terms_of_use";
  }
  return "credits";
}

void fetch_legal_text(const std::string& url, LegalPageText& cell) {
  tavik_http_client::HttpLimits limits;
  limits.overall_timeout = std::chrono::seconds(30);
  limits.max_reply_bytes = kLegalTextBytes;
  limits.max_redirects = 0;
  tavik_http_client::HttpRequest request;
  request.url = url;
  const auto reply = tavik_http_client::send(request, limits);
  std::optional<std::string> text;
  if (reply) {
    if (tavik_foundation::is_valid_utf8(reply->body)) text = std::move(reply->body);
  } else if (reply.error().kind() != tavik_http_client::HttpError::Kind::Body) {
    return;  // no reply, or an error status: the page keeps what it shows
  }
  std::unique_lock lock(cell.mutex);
  cell.text = std::move(text);
}

void fetch_legal_texts(const LegalPageCell& terms, const LegalPageCell& privacy) {
  fetch_legal_text(terms_of_use_url.get(), *terms);
  fetch_legal_text(privacy_policy_url.get(), *privacy);
}

TabMetrics tab_metrics(bool handheld) { return handheld ? TabMetrics{25.0F, 12.0F} : TabMetrics{35.0F, 16.0F}; }

bool link_list(AboutPage& page, std::optional<std::int64_t> tab_delta, std::vector<Rect>* tabs) {
  std::array<std::string, 4> labels;
  for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = orsane_i18n::translate(kAboutTabKeys[i]);
  const TabMetrics metrics = tab_metrics(handheld_mode());
  StylePush push;
  apply_light_panel_visuals(push);
  // The tab texts take the tab size: the window's font scale, put back after.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float previous_scale = window->FontWindowScale;
  ImGui::SetWindowFontScale(previous_scale * metrics.text * points() / ImGui::GetFontSize());
  std::size_t selected = static_cast<std::size_t>(page);
  const bool changed =
      segmented_selector("about_pages", labels, selected,
                         ImVec2(ImGui::GetContentRegionAvail().x / points(), metrics.height), tab_delta, tabs);
  ImGui::SetWindowFontScale(previous_scale);
  page = kAboutPages.at(std::min(selected, kAboutPages.size() - 1));
  return changed;
}

PageFrame show_page(markdown::MarkdownCache& cache, AboutPage page, const LegalPageText& terms,
                    const LegalPageText& privacy, const std::function<void(const std::string&)>& open) {
  PageFrame frame;
  const ImGuiID anchor = page_focus_anchor();
  const DocumentSizes sizes = card_document_sizes();
  const auto legal = [&](const LegalPageText& cell, const char* viewer) {
    std::shared_lock lock(cell.mutex);
    const std::string_view text = cell.text ? std::string_view(*cell.text) : kOfflineSentence;
    markdown::MarkdownFrame shown = markdown::show_markdown(cache, viewer, text, sizes);
    frame.trace = std::move(shown.trace);
    if (shown.activated_link && markdown::is_openable_link(*shown.activated_link)) {
      frame.opened_link = *shown.activated_link;
      open(*frame.opened_link);
    }
  };
  switch (page) {
    case AboutPage::Credits: frame.trace = credits_page(sizes); break;
    case AboutPage::Licenses: frame.trace = licenses_page(sizes); break;
    case AboutPage::PrivacyPolicy: legal(privacy, kPrivacyViewer); break;
    case AboutPage::TermsOfUse: legal(terms, kTermsViewer); break;
  }
  // The page spans the whole width of its area.
  fill_available_width();
  keep_page_focus(anchor);
  return frame;
}

AboutScreenGroup::AboutScreenGroup() : open_(score_screen_group::open_in_browser) {}

bool AboutScreenGroup::is_visible(const ScreenFrame& app) const {
  return current_screen(app) == orsane_app::ScreenKind::AboutScreen;
}

void AboutScreenGroup::on_show(tavik_interface::ExtendedContext& context, ScreenFrame& app) {
  (void)context;
  (void)app;
  page_ = AboutPage::Credits;
  for (const ImGuiID area : scroll_areas_) reset_scroll(area);
  take_focus_ = true;
  // Not joined: a slow server never holds up the screen or the exit.
  try {
    running_->fetch_add(1);
    std::thread([terms = terms_, privacy = privacy_, running = running_] {
      tavik_foundation::set_current_thread_name(kWebFetchThread);
      fetch_legal_texts(terms, privacy);
      running->fetch_sub(1);
      running->notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the pages keep what their cells hold.
    running_->fetch_sub(1);
  }
}

void AboutScreenGroup::wait_for_fetches() {
  for (int now = running_->load(); now != 0; now = running_->load()) running_->wait(now);
}

void AboutScreenGroup::ui(tavik_interface::ExtendedContext& context, ScreenFrame& app) {
  (void)context;
  ScreenPanel panel("about_screen");
  panel.with_title(orsane_i18n::translate("about"));
  panel.with_content([&] {
    const float scale = points();
    StylePush push;
    apply_page_frame_stroke(push);
    link_list(page_, app.navigation_active ? std::optional(app.tab_delta) : std::nullopt);
    ImGui::Dummy(ImVec2(0.0F, 14.0F * scale));
    page_separator();
    const float body = std::max(64.0F * scale, ImGui::GetContentRegionAvail().y - footer_reserve() * scale);
    const std::string area = "scroll_area_" + std::string(page_name(page_));
    ImGui::BeginChild(area.c_str(), ImVec2(0.0F, body), false, ImGuiWindowFlags_NavFlattened);
    scroll_areas_.insert(ImGui::GetCurrentWindow()->ID);
    // The left stick scrolls the page wherever the focus is.
    controller_navigation::set_scroll_target(ImGui::GetCurrentWindow()->ID);
    last_page_ = show_page(cache_, page_, *terms_, *privacy_, open_);
    ImGui::EndChild();
  });
  panel.with_footer(standard_back_footer(app));
  layout_ = show_screen_panel(std::move(panel), Rect{app.area_min, app.area_max}, take_focus_);
  take_focus_ = false;
}

}  // namespace orsane_ui::about_screen_group
