#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <thread>

#include <orsane_score_submission/service.hpp>
#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>
#include <tavik_foundation/thread.hpp>

#include "orsane_core/availability.hpp"
#include "orsane_core/run_settings.hpp"
#include "orsane_i18n/translations.hpp"
#include "orsane_ui/benchmark_history.hpp"
#include "orsane_ui/result_widgets.hpp"
#include "orsane_ui/screen_panel.hpp"
#include "orsane_ui/setting_widgets.hpp"
#include "orsane_ui/widgets.hpp"

namespace orsane_ui::benchmark_history_group {

namespace {

using orsane_highscore_api::BenchmarkKind;
using orsane_highscore_api::Score;

constexpr ImU32 kTableText = IM_COL32(15, 63, 29, 255);
constexpr float kRowHeight = 34.0F;
constexpr float kHeaderHeight = 20.0F;
constexpr float kKindTextSize = 11.0F;

const std::vector<BenchmarkListingEntry>* shown_entries(const ListingState& state) {
  if (const auto* loaded = std::get_if<Loaded>(&state)) return &loaded->entries;
  if (const auto* reloading = std::get_if<Reloading>(&state)) return &reloading->entries;
  return nullptr;
}

void centred(const std::function<void()>& body) {
  ImGui::BeginGroup();
  body();
  ImGui::EndGroup();
}

}  // namespace

std::string_view score_heading(Score score) {
  static constexpr std::array<std::string_view, 11> kHeadings{"RT",  "AS",  "Rst",  "Cmp",  "WG",   "NRC",
                                                              "Drv", "Eng", "UIQ1", "UIQ2", "UPerf"};
  const auto index = static_cast<std::size_t>(score);
  return index < kHeadings.size() ? kHeadings[index] : std::string_view("?");
}

std::string score_text(const orsane_highscore_api::Scores& scores, Score score) {
  const auto found = scores.values.find(score);
  if (found == scores.values.end() || found->second == 0) return "-";
  return std::to_string(found->second);
}

std::optional<std::string> run_page(std::string_view web_id) {
  const std::string base = orsane_score_submission::hall_of_fame_results_url.get();
  if (!orsane_score_submission::is_https_site_address(base)) return std::nullopt;
  return base + "=" + orsane_score_submission::percent_encode(web_id);
}

BenchmarkKind benchmark_kind_stepper(BenchmarkKind& kind, std::span<const BenchmarkKind> kinds, bool navigation_active,
                                     StepperLayout* layout) {
  std::vector<StepperEntry> entries;
  std::optional<std::size_t> current;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    entries.push_back({std::string(orsane_core::BenchmarkDefinition::for_kind(kinds[i]).name)});
    if (!current && kinds[i] == kind) current = i;
  }
  const std::string shown(orsane_core::BenchmarkDefinition::for_kind(kind).name);
  const auto picked = option_control("kind", entries, current, shown, kKindTextSize, navigation_active, layout);
  if (picked) kind = kinds[*picked];
  return kind;
}

BenchmarkHistoryGroup::BenchmarkHistoryGroup(ListRuns list, OpenUrl open, OfferedKinds offered)
    : list_(std::move(list)),
      open_(open ? std::move(open) : OpenUrl(score_screen_group::open_in_browser)),
      offered_(offered ? std::move(offered) : OfferedKinds(orsane_core::history_kinds)) {}

bool BenchmarkHistoryGroup::is_visible(const ScreenFrame& app) const {
  return current_screen(app) == orsane_app::ScreenKind::BenchmarkHistoryScreen;
}

void BenchmarkHistoryGroup::on_show(tavik_interface::ExtendedContext& context, ScreenFrame& app) {
  (void)context;
  // A fetch still out from an earlier visit loses its result: its send finds no receiver.
  receiver_.reset();
  if (scroll_id_) reset_scroll(*scroll_id_);
  if (const auto* entries = shown_entries(listing_)) {
    listing_ = Reloading{*entries};
  } else {
    listing_ = Loading{};
  }
  auto [sender, receiver] = tavik_foundation::channel<ListingResult>();
  receiver_.emplace(std::move(receiver));
  try {
    std::thread([storage = app.run_storage, list = list_, sender = std::move(sender)] {
      tavik_foundation::set_current_thread_name("fetch_benchmark_listing");
      // Without a storage there is nothing stored to list.
      (void)sender.send(storage ? list(*storage) : ListingResult(BenchmarkListing{}));
    }).detach();
  } catch (const std::system_error&) {
    tavik_panic("Failed to spawn benchmark listing fetch thread");
  }
}

void BenchmarkHistoryGroup::poll() {
  if (!receiver_) return;
  auto message = receiver_->try_recv();
  if (!message) return;
  receiver_.reset();
  if (*message) {
    listing_ = Loaded{std::move(message->value().entries)};
  } else if (message->error().kind() == StorageError::Kind::NotAuthenticated) {
    listing_ = NotSignedIn{};
  } else {
    TAVIK_ERROR(kLogTarget, "Failed to fetch benchmark listing -> {}", message->error().to_string());
    listing_ = Failed{std::move(message->error())};
  }
}

void BenchmarkHistoryGroup::ui(tavik_interface::ExtendedContext& context, ScreenFrame& app) {
  (void)context;
  poll();
  link_buttons_.clear();
  kind_selector_ = {};
  kind_selector_rect_.reset();
  kind_options_.clear();
  ScreenPanel panel("benchmark_history");
  panel.with_title(orsane_i18n::translate("benchmark_history"));
  panel.with_content([&] { content(app); });
  panel.with_footer(standard_back_footer(app));
  (void)show_screen_panel(std::move(panel), Rect{app.area_min, app.area_max}, false);
}

void BenchmarkHistoryGroup::content(ScreenFrame& app) {
  if (std::holds_alternative<NotLoaded>(listing_) || std::holds_alternative<Loading>(listing_)) {
    centred([] { loading_state(static_cast<std::uint64_t>(ImGui::GetFrameCount())); });
  } else if (const auto* failed = std::get_if<Failed>(&listing_)) {
    centred([&] { error_state(failed->error.to_string()); });
  } else if (std::holds_alternative<NotSignedIn>(listing_)) {
    centred([] { signed_out_state(); });
  } else if (const auto* entries = shown_entries(listing_)) {
    // With no kind offered there is no table either, though a kind chosen on
    // an earlier visit is kept for when kinds are offered again.
    if (!kind_selector(app.navigation_active) || !selected_kind_) return;
    ImGui::Dummy(ImVec2(0.0F, 12.0F * points()));
    history_table(*entries);
  }
}

bool BenchmarkHistoryGroup::kind_selector(bool navigation_active) {
  const std::vector<BenchmarkKind> offered = offered_();
  if (offered.empty()) return false;
  if (!selected_kind_ || std::ranges::find(offered, *selected_kind_) == offered.end()) selected_kind_ = offered.front();
  const BenchmarkKind before = *selected_kind_;
  // The list's look is set on the whole context while the selector draws; the
  // rest of the screen keeps its own.
  const ImGuiStyle screen_style = ImGui::GetStyle();
  ImGui::PushID("kind_selector");
  (void)benchmark_kind_stepper(*selected_kind_, offered, navigation_active, &kind_selector_);
  ImGui::PopID();
  ImGui::GetStyle() = screen_style;
  kind_selector_rect_ = kind_selector_.control;
  for (std::size_t i = 0; i < kind_selector_.list_items.size() && i < offered.size(); ++i) {
    kind_options_.emplace_back(offered[i], kind_selector_.list_items[i]);
  }
  // Another kind's runs are another list: it opens at its top.
  if (*selected_kind_ != before && scroll_id_) reset_scroll(*scroll_id_);
  return true;
}

void BenchmarkHistoryGroup::history_table(const std::vector<BenchmarkListingEntry>& entries) {
  std::vector<const BenchmarkListingEntry*> kept;
  for (const BenchmarkListingEntry& entry : entries) {
    if (entry.variant == *selected_kind_) kept.push_back(&entry);
  }
  if (kept.empty()) {
    centred([] { empty_state(); });
    return;
  }
  const std::span<const Score> scores = orsane_core::BenchmarkDefinition::for_kind(*selected_kind_).scores;
  const float scale = points();
  const float height = std::max(1.0F, ImGui::GetContentRegionAvail().y - footer_reserve() * scale);
  ImGui::BeginChild("history_scroll", ImVec2(0.0F, height), false);
  // The scroll area's window, which the next visit scrolls back to the top:
  // a child window is named after its parent, so only the window itself knows its id.
  scroll_id_ = ImGui::GetCurrentWindow()->ID;
  // The header row's fill is the card's pale grey, on which its dark-green
  // headings read (the interface's default header fill is a dark grey).
  ImGui::PushStyleColor(ImGuiCol_Text, kTableText);
  ImGui::PushStyleColor(ImGuiCol_TableHeaderBg, palette::kPaleGrey);
  if (history_columns("history_table", kHeaderHeight, static_cast<int>(scores.size()))) {
    ImGui::TableNextColumn();
    ImGui::TableNextColumn();
    sized_label(orsane_i18n::translate("date"), 11.0F, kTableText);
    ImGui::TableNextColumn();
    sized_label(orsane_i18n::translate("gpu"), 11.0F, kTableText);
    for (const Score score : scores) {
      ImGui::TableNextColumn();
      sized_label(score_heading(score), 10.0F, kTableText);
    }
    ImGui::TableNextColumn();
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(kept.size()), kRowHeight * scale);
    while (clipper.Step()) {
      for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
        const BenchmarkListingEntry& entry = *kept[static_cast<std::size_t>(row)];
        ImGui::TableNextRow(ImGuiTableRowFlags_None, kRowHeight * scale);
        ImGui::PushID(row);
        ImGui::TableNextColumn();
        if (entry.remote_id) {
          if (ImGui::Button("\xee\x97\x9e")) {
            if (auto page = run_page(entry.remote_id->oid)) open_(*page);
          }
          link_buttons_.emplace_back(entry.remote_id->oid, Rect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()});
        }
        ImGui::TableNextColumn();
        if (entry.run_time) {
          sized_label(
              format_run_time(std::chrono::system_clock::time_point(std::chrono::seconds(entry.run_time->seconds))),
              10.0F, kTableText);
        }
        ImGui::TableNextColumn();
        sized_label(entry.gpu_name, 10.0F, kTableText);
        for (const Score score : scores) {
          ImGui::TableNextColumn();
          sized_label(score_text(entry.scores, score), 10.0F, kTableText);
        }
        ImGui::TableNextColumn();
        if (entry.invalidated == true) invalid_marker();
        ImGui::PopID();
      }
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleColor(2);
  ImGui::EndChild();
}

}  // namespace orsane_ui::benchmark_history_group
