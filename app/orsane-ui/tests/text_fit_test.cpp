// Texts that keep to their areas: the fitting of a text to a width, its
// tooltip, then the screens drawn at the window sizes the program is used
// at, where every text drawn lies inside its clip, every fitted text inside
// the width it was given, the hardware overlay clear of the scene's edges
// and the score cards inside their tab.
#include "orsane_ui/fitted_text.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "orsane_benchmark_run/benchmark.hpp"
#include "orsane_benchmark_run/kinds.hpp"
#include "orsane_benchmark_run/run_session.hpp"
#include "orsane_commandline/benchmark_kind.hpp"
#include "orsane_core/toggles.hpp"
#include "orsane_ui/benchmark_selection.hpp"
#include "orsane_ui/run_overlay.hpp"
#include "orsane_ui/score_screen.hpp"
#include "orsane_ui/style.hpp"
#include "orsane_ui/thumbnails.hpp"
#include "screen_input.hpp"
#include "widget_window.hpp"

namespace orsane_ui {
namespace {

using tavik_interface::testing::drawn_texts;
using tavik_interface::testing::DrawnText;

// A text's letters as `drawn_texts` reads them back, which guesses spaces
// from the gaps between glyphs: without spaces, and '?' for every code point
// past ASCII.
std::string letters_of(std::string_view text) {
  std::string read;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80 && c != ' ') read += c;
    if (byte >= 0x80 && (byte & 0xC0) != 0x80) read += '?';
  }
  return read;
}

// The letters the last frame's tooltip drew; none without a tooltip.
std::string tooltip_text() {
  const ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
  if (tooltip == nullptr || !tooltip->Active) return {};
  const ImRect area(tooltip->Pos, ImVec2(tooltip->Pos.x + tooltip->Size.x, tooltip->Pos.y + tooltip->Size.y));
  std::string letters;
  for (const DrawnText& text : drawn_texts()) {
    if (area.Contains(text.rect)) letters += letters_of(text.text);
  }
  return letters;
}

class FitText : public testing::WidgetWindow {};

TEST_F(FitText, ATextTooWideEndsInAnEllipsisAtAWordOrCharacterBoundary) {
  // The toolkit's own font advances every glyph, "…" included (drawn as its
  // fallback), by 7 pixels at its 13-pixel size.
  const ImFont& font = *ImGui::GetIO().Fonts->Fonts[0];
  ASSERT_FLOAT_EQ(font.CalcTextSizeA(13.0F, FLT_MAX, 0.0F, "ab\u2026").x, 21.0F);
  const struct {
    const char* text;
    float width;
    const char* fitted;
  } cases[] = {
      {"Vulkan", 42, "Vulkan"},                                          // exactly its width
      {"Vulkan", 41, "Vulk\u2026"},                                      // a word alone: its characters
      {"Pending hardware availability", 140, "Pending hardware\u2026"},  // the last whole word
      {"A verylongwordindeed", 84, "A verylongw\u2026"},                 // a word boundary would keep too little
      {"Pipeline \u00b7 this build does not include it", 91, "Pipeline\u2026"},  // no separator before the ellipsis
      {"Gr\u00f6\u00dfen\u00e4nderung", 35, "Gr\u00f6\u00df\u2026"},             // never inside a code point
      {"ab", 6, ""},                                                             // not even the ellipsis fits
  };
  for (const auto& c : cases) {
    const std::string fitted = fit_text(c.text, c.width, font, 13.0F);
    EXPECT_EQ(fitted, c.fitted) << c.text << " in " << c.width;
    EXPECT_LE(font.CalcTextSizeA(13.0F, FLT_MAX, 0.0F, fitted.c_str()).x, c.width) << c.text;
  }
}

TEST_F(FitText, ACutLabelShowsItsWholeTextInATooltipOnlyWhileThePointerIsOverIt) {
  constexpr std::string_view kText = "Pending hardware availability";
  const struct {
    float width;
    bool over;
    bool cut, tooltip;
  } cases[] = {
      {140, true, true, true}, {140, false, true, false}, {400, true, false, false},  // whole: nothing to show
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << (c.over ? " under the pointer" : " away from it"));
    FittedTextRecorder recorder;
    FittedText label;
    const auto widget = [&] {
      ImGui::SetCursorScreenPos(ImVec2(20, 30));
      label = fitted_label(kText, c.width);
    };
    tavik_interface::testing::mouse(c.over ? ImVec2(60, 36) : ImVec2(400, 400), false);
    // The first frame makes the window the pointer is over.
    (void)frame(widget);
    recorder.clear();
    const std::string text = frame(widget);
    EXPECT_EQ(label.cut(), c.cut) << label.shown;
    EXPECT_EQ(label.shown.ends_with(kEllipsis), c.cut) << label.shown;
    EXPECT_LE(label.drawn.width(), c.width);
    ASSERT_EQ(recorder.texts().size(), 1U);
    EXPECT_EQ(recorder.texts()[0].text, kText);
    // Shown whole once: by the label itself when it fits, else by the tooltip.
    EXPECT_EQ(text.find(kText) != std::string::npos, !c.cut || c.tooltip) << text;
    const ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
    EXPECT_EQ(tooltip != nullptr && tooltip->Active, c.tooltip);
  }
  tavik_interface::testing::mouse(ImVec2(-1, -1), false);
}

// The window sizes checked, with the interface scale each gets.
struct WindowSize {
  std::uint32_t width, height;
};
constexpr WindowSize kSizes[] = {{1280, 720}, {1920, 1080}, {2560, 1440}};

std::string size_name(const WindowSize& size) { return fmt::format("{}x{}", size.width, size.height); }

// Every text the last frame drew lies inside its clip, and every fitted
// text inside the width it had.
void expect_every_text_keeps_to_its_area(const FittedTextRecorder& recorder) {
  for (const DrawnText& text : drawn_texts()) {
    EXPECT_TRUE(text.whole()) << '"' << text.text << "\" runs past its clip: " << text.rect.Max.x << " > "
                              << text.clip.Max.x;
  }
  for (const FittedText& text : recorder.texts()) {
    EXPECT_LE(text.drawn.width(), text.width + 0.5F) << text.text;
  }
}

// The groups of `list` walked at one window size after another.
class ScreensAtSizes : public ::testing::Test {
 protected:
  void walk(std::unique_ptr<UiGroup> group) {
    std::vector<std::unique_ptr<UiGroup>> list;
    list.push_back(std::move(group));
    groups_ = std::make_unique<UiGroups>(std::move(list));
  }
  // A few frames, so auto-sized areas know their size; the recorder hears the last one.
  void settle(FittedTextRecorder& recorder, const std::vector<SDL_Event>& events = {}) {
    (void)harness_.frame(*groups_);
    (void)harness_.frame(*groups_);
    recorder.clear();
    (void)harness_.frame(*groups_, events);
  }

  testing::ScreenHarness harness_;
  std::unique_ptr<UiGroups> groups_;
};

class SelectionCards : public ScreensAtSizes {
 protected:
  void SetUp() override {
    for (const auto kind : orsane_commandline::kAllBenchmarkKinds) {
      orsane_benchmark_run::RendererRegistry::instance().provide(kind);
    }
    // A card this build cannot run, with the longest second line.
    orsane_benchmark_run::RendererRegistry::instance().withdraw(orsane_core::BenchmarkKind::RayTracingPipeline);
    harness_.app.adapter.capabilities.supports_inline_ray_tracing = true;
    harness_.app.adapter.capabilities.supports_pipeline_ray_tracing = true;
    harness_.app.device.capabilities = harness_.app.adapter.capabilities;
    harness_.app.device.upscalers.fill(true);
    auto group = std::make_unique<BenchmarkSelectionGroup>();
    group_ = group.get();
    walk(std::move(group));
    harness_.flow().app_state.set(orsane_app::UiScreen::of(orsane_app::ScreenKind::BenchmarkOptionsScreen));
  }
  void TearDown() override {
    for (const auto kind : orsane_commandline::kAllBenchmarkKinds) {
      orsane_benchmark_run::RendererRegistry::instance().withdraw(kind);
    }
  }

  BenchmarkSelectionGroup* group_ = nullptr;
};

TEST_F(SelectionCards, EveryLineKeepsToItsCardAndACutOneShowsWholeOverTheCard) {
  for (const WindowSize& size : kSizes) {
    SCOPED_TRACE(size_name(size));
    harness_.resize(size.width, size.height);
    FittedTextRecorder recorder;
    settle(recorder);
    expect_every_text_keeps_to_its_area(recorder);
    const std::vector<SelectionCard>& cards = group_->cards();
    ASSERT_GE(cards.size(), 2U);
    // Each card's title and second line, each inside its card; the grid
    // scrolls, and a card below its end draws nothing.
    const ImGuiWindow* grid = nullptr;
    for (const ImGuiWindow* window : GImGui->Windows) {
      if (std::string_view(window->Name).find("selection_grid") != std::string_view::npos) grid = window;
    }
    ASSERT_NE(grid, nullptr);
    std::size_t lines = 0;
    for (const SelectionCard& card : cards) {
      const bool visible = grid->InnerClipRect.Overlaps(ImRect(card.rect.min, card.rect.max));
      const std::size_t expected = !visible ? 0 : card.subtitle || card.notice ? 2 : 1;
      std::size_t found = 0;
      for (const FittedText& text : recorder.texts()) {
        if (!card.rect.contains(text.drawn.min)) continue;
        ++found;
        EXPECT_LE(text.drawn.max.x, card.rect.max.x) << text.text;
        EXPECT_LE(text.drawn.max.y, card.rect.max.y) << text.text;
      }
      EXPECT_EQ(found, expected) << card.title;
      lines += found;
    }
    EXPECT_EQ(recorder.texts().size(), lines) << "every fitted text belongs to a card";
  }

  // The second card's line is too long for it: cut, and whole in the tooltip over the card.
  harness_.resize(1280, 720);
  FittedTextRecorder recorder;
  settle(recorder);
  const SelectionCard pipeline = group_->cards().at(1);
  ASSERT_TRUE(pipeline.notice.has_value());
  const std::string line = pipeline.subtitle.value_or("") + " \u00b7 " + *pipeline.notice;
  const ImVec2 over(pipeline.rect.min.x + 20.0F, pipeline.rect.min.y + 20.0F);
  settle(recorder, {testing::motion_event(over)});
  (void)harness_.frame(*groups_);
  const auto shown = std::find_if(recorder.texts().begin(), recorder.texts().end(),
                                  [&](const FittedText& fitted) { return fitted.text == line; });
  ASSERT_NE(shown, recorder.texts().end()) << line;
  EXPECT_TRUE(shown->shown.ends_with(kEllipsis)) << shown->shown;
  EXPECT_EQ(tooltip_text(), letters_of(line)) << "the tooltip shows the whole line";
  (void)harness_.frame(*groups_, {testing::motion_event(ImVec2(2, 2))});
  (void)harness_.frame(*groups_);
  EXPECT_EQ(tooltip_text(), "") << "and only while the pointer is over the card";
}

class RunReadOuts : public ScreensAtSizes {
 protected:
  void SetUp() override {
    walk(std::make_unique<run_benchmark_group::RunBenchmarkGroup>());
    ScreenFrame& app = harness_.app;
    app.run.emplace();
    app.run->last_sequence_time = std::chrono::milliseconds(1500);
    app.run->render_resolution = {320, 180};
    app.render_device.device_name = "llvmpipe";
    app.render_device.driver_version = std::array<std::uint32_t, 3>{25, 0, 7};
    harness_.flow().app_state.set(orsane_app::UiScreen::of(orsane_app::ScreenKind::RunBenchmark));
  }
  void frame_times(int gpu_tenths, int cpu_milliseconds) {
    harness_.app.clock.gpu = std::chrono::microseconds(gpu_tenths * 100);
    harness_.app.clock.cpu = std::chrono::milliseconds(cpu_milliseconds);
  }
};

TEST_F(RunReadOuts, TheCounterShowsAGrownValueWholeAndTheHardwareOverlayStandsClearOfTheEdges) {
  for (const WindowSize& size : kSizes) {
    SCOPED_TRACE(size_name(size));
    harness_.resize(size.width, size.height);
    FittedTextRecorder recorder;
    // The CPU's time sets the frame rate, so the row grows by the GPU time's
    // digit: the next frame's values are wider than the counter was sized for.
    frame_times(86, 100);
    settle(recorder);
    frame_times(686, 100);
    (void)harness_.frame(*groups_);
    expect_every_text_keeps_to_its_area(recorder);
    const std::vector<DrawnText> texts = drawn_texts();
    // A text read back joins its neighbours on the same line when they stand close.
    const auto find = [&](std::string_view text) {
      return std::find_if(texts.begin(), texts.end(),
                          [&](const DrawnText& t) { return t.text.find(text) != std::string::npos; });
    };
    for (const std::string_view whole : {"gpu 68.6ms", "Hotspot Temperature", "Edge Temperature", "Backend"}) {
      const auto found = find(whole);
      ASSERT_NE(found, texts.end()) << whole << " is not drawn whole";
      EXPECT_TRUE(found->whole()) << whole;
    }

    const ImGuiWindow* overlay = ImGui::FindWindowByName("HW Overlay");
    ASSERT_NE(overlay, nullptr);
    const float margin = 10.0F * points();
    EXPECT_NEAR(overlay->Pos.x + overlay->Size.x, static_cast<float>(size.width) - margin, 1.0F);
    EXPECT_NEAR(overlay->Pos.y + overlay->Size.y, static_cast<float>(size.height) - margin, 1.0F);
    // Its texts and the logo lie inside it.
    const Rect panel{overlay->Pos, ImVec2(overlay->Pos.x + overlay->Size.x, overlay->Pos.y + overlay->Size.y)};
    const auto label = find("Hotspot Temperature");
    EXPECT_GE(label->rect.Min.x, panel.min.x);
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    std::size_t logo = 0;
    for (const ImDrawVert& v : overlay->DrawList->VtxBuffer) {
      if (v.uv.x != white.x || v.uv.y != white.y || v.col != palette::kDarkGreen) continue;
      ++logo;
      EXPECT_TRUE(v.pos.x >= panel.min.x && v.pos.x <= panel.max.x && v.pos.y >= panel.min.y && v.pos.y <= panel.max.y)
          << "a logo vertex at " << v.pos.x << ", " << v.pos.y;
    }
    EXPECT_GT(logo, 0U) << "no logo";
  }
}

// A finished run with two scores and a record of its settings.
orsane_benchmark_run::FinishedBenchmark finished_run() {
  orsane_benchmark_run::FinishedBenchmark run;
  run.frame_times.assign(4, orsane_benchmark::Duration{0, 16'000'000});
  auto record = std::make_shared<orsane_benchmark::BenchmarkRunRecord>();
  record->gpu_scopes.name = orsane_datakit::ColumnArray::dictionary_from({std::string("build tlas")});
  record->gpu_scopes.len_ns = orsane_datakit::ColumnArray(std::vector<std::uint64_t>{4'004'000});
  record->scores.values = {{orsane_highscore_api::Score::RayTracing, 3125},
                           {orsane_highscore_api::Score::AccelerationStructureBuilds, 12000}};
  run.record = record;
  return run;
}

class ScoreScreenTabs : public ScreensAtSizes {
 protected:
  void SetUp() override {
    orsane_core::toggles::kControllerNavigation.set(true);
    auto group = std::make_unique<score_screen::ScoreScreenGroup>();
    group_ = group.get();
    walk(std::move(group));
    run_ = finished_run();
    harness_.app.run.emplace();
    harness_.app.run->phase = orsane_app::RunView::kFinished;
    harness_.app.finished = &run_;
    harness_.flow().app_state.set(orsane_app::UiScreen::of(orsane_app::ScreenKind::RunBenchmark));
  }
  void TearDown() override { orsane_core::toggles::kControllerNavigation.set(false); }

  // One pull of the left trigger and its release: the tab before.
  void previous_tab() {
    tavik_input::InputState pulled;
    pulled.gamepad_axes[6] = 0.6F;
    (void)harness_.frame(*groups_, {}, &pulled);
    const tavik_input::InputState released;
    (void)harness_.frame(*groups_, {}, &released);
  }

  static const ImGuiWindow* tab_frame() {
    const ImGuiWindow* page = ImGui::FindWindowByName("score_screen");
    if (page == nullptr) return nullptr;
    for (const ImGuiWindow* child : page->DC.ChildWindows) {
      if (std::string_view(child->Name).find("score_tab") != std::string_view::npos) return child;
    }
    return nullptr;
  }

  score_screen::ScoreScreenGroup* group_ = nullptr;
  orsane_benchmark_run::FinishedBenchmark run_;
};

TEST_F(ScoreScreenTabs, TheScoreCardsFitTheirTabAndTheSettingsKeepToTheirRows) {
  for (const WindowSize& size : kSizes) {
    SCOPED_TRACE(size_name(size));
    harness_.resize(size.width, size.height);
    FittedTextRecorder recorder;
    settle(recorder);
    ASSERT_EQ(group_->selected_tab(), score_screen::ScoreTab::Scores);
    expect_every_text_keeps_to_its_area(recorder);
    const ImGuiWindow* frame = tab_frame();
    ASSERT_NE(frame, nullptr);
    const ImRect inside = frame->InnerClipRect;
    const std::vector<Rect>& cards = group_->card_rects();
    ASSERT_GE(cards.size(), 4U) << "a grid of more than one row of three";
    for (std::size_t i = 0; i < cards.size(); ++i) {
      EXPECT_TRUE(inside.Contains(ImRect(cards[i].min, cards[i].max)))
          << "card " << i << " at " << cards[i].min.x << ", " << cards[i].min.y << " to " << cards[i].max.x << ", "
          << cards[i].max.y << " is cut by the tab ending at " << inside.Max.x << ", " << inside.Max.y;
    }

    previous_tab();
    ASSERT_EQ(group_->selected_tab(), score_screen::ScoreTab::Settings);
    settle(recorder);
    expect_every_text_keeps_to_its_area(recorder);
    EXPECT_FALSE(recorder.texts().empty());
    for (const FittedText& text : recorder.texts()) {
      EXPECT_LE(text.drawn.max.x, tab_frame()->InnerClipRect.Max.x + 0.5F) << text.text;
    }
    // Shown again, the screen starts on SCORES.
    harness_.app.run->phase = orsane_app::RunView::kRunning;
    (void)harness_.frame(*groups_);
    harness_.app.run->phase = orsane_app::RunView::kFinished;
  }
}

// The header's picture, once, at the row's right end beside the title: its
// own aspect, as tall as a line of the title at least, centred on the
// title's line and inside the page (the cards still fit below, as above).
TEST_F(ScoreScreenTabs, TheHeaderShowsItsPictureAtTheEndOfTheTitlesRow) {
  for (const WindowSize& size : kSizes) {
    SCOPED_TRACE(size_name(size));
    harness_.resize(size.width, size.height);
    FittedTextRecorder recorder;
    settle(recorder);
    const std::vector<ImRect> pictures = testing::drawn_with(score_header_texture());
    ASSERT_EQ(pictures.size(), 1U) << "the header's picture";
    const ImRect& picture = pictures[0];
    const std::vector<DrawnText> texts = drawn_texts();
    const auto title =
        std::find_if(texts.begin(), texts.end(), [](const DrawnText& text) { return text.text == "BENCHMARKRESULTS"; });
    ASSERT_NE(title, texts.end());
    EXPECT_NEAR(picture.GetWidth() / picture.GetHeight(), kScoreHeaderPictureWidth / kScoreHeaderPictureHeight, 0.01F);
    EXPECT_GE(picture.GetHeight(), title->rect.GetHeight());
    EXPECT_NEAR(picture.GetCenter().y, title->rect.GetCenter().y, 1.0F);
    EXPECT_GT(picture.Min.x, title->rect.Max.x);
    const ImGuiWindow* page = ImGui::FindWindowByName("score_screen");
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->InnerClipRect.Contains(picture));
    EXPECT_NEAR(picture.Max.x, page->ContentRegionRect.Max.x, 1.0F) << "at the row's right end";
  }
}

TEST_F(ScoreScreenTabs, EachDialsScaleStandsClearOfItsScoreAndItsTrackStandsOutFromThePanel) {
  for (const WindowSize& size : kSizes) {
    SCOPED_TRACE(size_name(size));
    harness_.resize(size.width, size.height);
    FittedTextRecorder recorder;
    settle(recorder);
    const ImGuiWindow* frame = tab_frame();
    ASSERT_NE(frame, nullptr);
    std::vector<DrawnText> texts;
    for (const DrawnText& text : drawn_texts()) {
      if (frame->InnerClipRect.Overlaps(text.rect)) texts.push_back(text);
    }
    const auto centre_of = [](const ImRect& rect) { return ImVec2(rect.GetCenter().x, rect.GetCenter().y); };
    // A dial's scale labels are the ones of each value nearest its score.
    const auto nearest = [&](std::string_view label, const ImRect& score) -> const DrawnText* {
      const DrawnText* best = nullptr;
      float best_distance = FLT_MAX;
      for (const DrawnText& text : texts) {
        if (text.text != label) continue;
        const ImVec2 a = centre_of(text.rect);
        const ImVec2 b = centre_of(score);
        const float distance = (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
        if (distance < best_distance) best = &text, best_distance = distance;
      }
      return best;
    };
    std::size_t scores = 0;
    for (const DrawnText& score : texts) {
      if (score.text != "3125" && score.text != "12000" && score.text != "N/A") continue;
      ++scores;
      for (const std::string_view label : {"0", "7500", "15000"}) {
        const DrawnText* scale = nearest(label, score.rect);
        ASSERT_NE(scale, nullptr) << "no scale label " << label << " for the score " << score.text;
        EXPECT_TRUE(scale->whole()) << label << " cut by its clip";
        EXPECT_FALSE(scale->rect.Overlaps(score.rect))
            << label << " at " << scale->rect.Min.x << ", " << scale->rect.Min.y << " to " << scale->rect.Max.x << ", "
            << scale->rect.Max.y << " meets the score " << score.text << " at " << score.rect.Min.x << ", "
            << score.rect.Min.y << " to " << score.rect.Max.x << ", " << score.rect.Max.y;
      }
    }
    ASSERT_GE(scores, 2U) << "the scores tab shows its dials";
  }
  // The band's unfilled part reads against the panel the dials stand on.
  const std::array<float, 4> track = score_screen::score_dial({}, 50.0F).track();
  const ImU32 panel = palette::kBackgroundGreen;
  int apart = 0;
  for (std::size_t c = 0; c < 3; ++c) {
    // Back from linear light to 8-bit codes, near enough for telling colours apart.
    const auto code = static_cast<int>(std::lround(255.0 * std::pow(track[c], 1.0 / 2.2)));
    apart = std::max(apart, std::abs(code - static_cast<int>((panel >> (8 * c)) & 0xFF)));
  }
  EXPECT_GE(apart, 32) << "the track is the panel's colour within " << apart << " codes";
}

}  // namespace
}  // namespace orsane_ui
