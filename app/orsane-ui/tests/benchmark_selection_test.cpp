// The selection screen as a user meets it: the cards the toggles and the
// device allow, their grid, a card that cannot run here, and what picking a
// card does.
#include "orsane_ui/benchmark_selection.hpp"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "orsane_benchmark_run/kinds.hpp"
#include "orsane_commandline/benchmark_kind.hpp"
#include "orsane_core/toggles.hpp"
#include "orsane_ui/thumbnails.hpp"
#include "screen_input.hpp"
#include "tavik_input/input_tracker.hpp"

namespace orsane_ui {
namespace {

using orsane_app::AppEventKind;
using orsane_app::ScreenKind;
using orsane_app::UiScreen;
using orsane_core::BenchmarkKind;
namespace toggles = orsane_core::toggles;

ImVec2 centre(const Rect& rect) { return ImVec2((rect.min.x + rect.max.x) * 0.5F, (rect.min.y + rect.max.y) * 0.5F); }

// Drives the selection group through a headless harness: shown() puts the screen up and draws a
// frame, click() plays a pointer click, and both report what came out. The renderer registry and
// the toggles outlive a test, so SetUp and TearDown have to leave them in a known state.
class BenchmarkSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With a renderer registered for all kinds, a notice on a card comes from what the test itself
    // takes away afterwards.
    for (const BenchmarkKind kind : orsane_commandline::kAllBenchmarkKinds) {
      orsane_benchmark_run::RendererRegistry::instance().provide(kind);
    }
    harness_.app.adapter.capabilities.supports_inline_ray_tracing = true;
    harness_.app.adapter.capabilities.supports_pipeline_ray_tracing = true;
    // Copied after the two flags above are set, so adapter and device start out equal. A test that
    // later changes the adapter leaves the device's copy as it was.
    harness_.app.device.capabilities = harness_.app.adapter.capabilities;
    harness_.app.device.upscalers.fill(true);
    harness_.app.select_settings = [this](const orsane_core::RunSettings& settings) { selected_ = settings; };
    std::vector<std::unique_ptr<UiGroup>> list;
    auto group = std::make_unique<BenchmarkSelectionGroup>();
    // The raw pointer has to be taken before the move, which leaves `group` null. The object
    // itself stays at its address and lives as long as groups_.
    group_ = group.get();
    list.push_back(std::move(group));
    groups_ = std::make_unique<UiGroups>(std::move(list));
  }
  // GoogleTest also runs this when an ASSERT ended the test early, so toggles changed half way
  // through a test are put back too.
  void TearDown() override {
    for (const BenchmarkKind kind : orsane_commandline::kAllBenchmarkKinds) {
      orsane_benchmark_run::RendererRegistry::instance().withdraw(kind);
    }
    toggles::kNrcBenchmark.set(true);
    toggles::kUpscalerSettings.set(true);
    toggles::kKvfDemo.set(false);
    toggles::kControllerNavigation.set(false);
  }

  // The flag picks the screen's variant, 1 for photo mode and 0 for benchmark runs. The frame must
  // run before the cards are read, since drawing is what brings them in line with the state and
  // the toggles.
  std::vector<BenchmarkKind> shown(bool photo_mode) {
    UiScreen screen = UiScreen::of(ScreenKind::BenchmarkOptionsScreen);
    screen.flag = photo_mode ? 1 : 0;
    harness_.flow().app_state.set(std::move(screen));
    (void)harness_.frame(*groups_);
    std::vector<BenchmarkKind> kinds;
    for (const SelectionCard& card : group_->cards()) kinds.push_back(card.kind);
    return kinds;
  }

  // Motion, press and release go into three separate frames, as a real pointer would deliver them.
  // The queue is emptied at the end, so a later click reports its own events alone.
  std::vector<AppEventKind> click(const Rect& rect) {
    const ImVec2 at = centre(rect);
    (void)harness_.frame(*groups_, {testing::motion_event(at)});
    (void)harness_.frame(*groups_, {testing::button_event(at, true)});
    (void)harness_.frame(*groups_, {testing::button_event(at, false)});
    std::vector<AppEventKind> kinds;
    for (const auto& event : harness_.flow().queue) kinds.push_back(event.kind);
    // The last event's byte is saved before the queue is cleared; the empty case gives 0, because
    // back() on an empty container is undefined.
    last_byte_ = harness_.flow().queue.empty() ? 0 : harness_.flow().queue.back().byte;
    harness_.flow().queue.clear();
    return kinds;
  }

  // Members are destroyed in reverse order, so groups_ goes before the harness it was drawn with.
  testing::ScreenHarness harness_;
  std::unique_ptr<UiGroups> groups_;
  // Not owned: it points into groups_.
  BenchmarkSelectionGroup* group_ = nullptr;
  // Stays empty until the screen hands settings to select_settings, so it also tells whether a
  // start got that far.
  std::optional<orsane_core::RunSettings> selected_;
  std::uint8_t last_byte_ = 0;
};

TEST_F(BenchmarkSelectionTest, TheTogglesDecideTheCards) {
  using K = BenchmarkKind;
  // The vectors are compared element by element, so the order of the cards is checked along with
  // the choice of kinds.
  const std::vector<K> five{K::RayTracingInline, K::RayTracingPipeline, K::PathTracingInline, K::PathTracingPipeline,
                            K::PathTracingWorkGraph};
  // With these two toggles off five kinds remain, and the photo-mode list is the same as the
  // benchmark list.
  toggles::kNrcBenchmark.set(false);
  toggles::kUpscalerSettings.set(false);
  EXPECT_EQ(shown(false), five);
  EXPECT_EQ(shown(true), five);
  // Two rows: three, then two.
  ASSERT_EQ(group_->cards().size(), 5u);
  // Card 3 opens the second row: it shares card 0's left edge and begins below card 0's bottom
  // edge.
  EXPECT_EQ(group_->cards()[3].rect.min.x, group_->cards()[0].rect.min.x);
  EXPECT_GT(group_->cards()[3].rect.min.y, group_->cards()[0].rect.max.y);
  toggles::kKvfDemo.set(true);
  EXPECT_EQ(shown(false), (std::vector<K>{K::UpscalingBrenholdToggleMode, K::UpscalingBrenholdBackToBack,
                                          K::UpscalingBrenholdPowerEfficiency, K::UpscalingBrenholdImageQuality}));
  // The demo toggle swaps the list for benchmark runs only; photo mode keeps its five kinds.
  EXPECT_EQ(shown(true), five);
}

// Each card's picture is its kind's thumbnail over the card's upper part; a
// card that cannot run shows the grey copy instead, and no card shows another
// picture or look. The cards of the first two rows, which the screen shows
// unscrolled, and the demo cards, which show the upscaling picture.
TEST_F(BenchmarkSelectionTest, EachCardShowsItsKindsThumbnailAndTheGreyCopyWhereItCannotRun) {
  // Holds the textures to look for. The lambda captures it by reference, so the textures added
  // further down are seen when check runs.
  std::vector<tavik_interface::TextureId> looks;
  const auto check = [&](const std::vector<SelectionCard>& cards) {
    for (const SelectionCard& card : cards) {
      SCOPED_TRACE(static_cast<int>(card.kind));
      // The picture's anti-aliased rounded corners reach half a pixel past the
      // card on each side: its size may exceed the card's by a pixel, and by
      // the rounding of the card's fractional width on top.
      constexpr float kFringe = 1.0F + 1e-3F;
      // Widened by a point on all sides, so that a picture with its fringe still counts as lying
      // inside the card.
      ImRect face(card.rect.min, card.rect.max);
      face.Expand(1.0F);
      // A card without a notice can run and takes the coloured look; one with a notice takes the
      // grey one.
      const tavik_interface::TextureId own = thumbnail_texture(card.kind, !card.notice.has_value());
      for (const tavik_interface::TextureId look : looks) {
        const auto boxes = testing::drawn_with(look);
        const auto on_card = [&](const ImRect& box) { return face.Contains(box); };
        const auto inside = std::count_if(boxes.begin(), boxes.end(), on_card);
        // A texture that belongs to another kind or the other look must not appear inside this
        // card at all.
        if (look != own) {
          EXPECT_EQ(inside, 0) << "another picture on the card";
          continue;
        }
        ASSERT_EQ(inside, 1) << "no picture drawn";
        const ImRect box = *std::find_if(boxes.begin(), boxes.end(), on_card);
        EXPECT_NEAR(box.GetWidth(), card.rect.max.x - card.rect.min.x, kFringe) << "the picture spans the card";
        EXPECT_NEAR(box.Min.y, card.rect.min.y, kFringe);
        EXPECT_NEAR(box.GetHeight(), (card.rect.max.y - card.rect.min.y) * 0.62F, kFringe);
      }
    }
  };
  // Only the adapter loses the feature, which is enough to put a notice on the pipeline card and
  // leave the inline card beside it untouched.
  harness_.app.adapter.capabilities.supports_pipeline_ray_tracing = false;
  (void)shown(false);
  (void)shown(false);
  // Three pictures in two looks make six textures. They cover the pipeline cards as well, because
  // those share their picture with the inline kinds.
  for (const BenchmarkKind kind :
       {BenchmarkKind::RayTracingInline, BenchmarkKind::PathTracingInline, BenchmarkKind::Upscaling}) {
    looks.push_back(thumbnail_texture(kind, true));
    looks.push_back(thumbnail_texture(kind, false));
  }
  // A copy, because it is cut down to two rows of three below while the group keeps its full list.
  std::vector<SelectionCard> cards = group_->cards();
  ASSERT_GE(cards.size(), 6u);
  ASSERT_EQ(cards.at(1).kind, BenchmarkKind::RayTracingPipeline);
  ASSERT_TRUE(cards.at(1).notice.has_value());
  ASSERT_FALSE(cards.at(0).notice.has_value());
  cards.resize(6);
  check(cards);
  toggles::kKvfDemo.set(true);
  (void)shown(false);
  (void)shown(false);
  ASSERT_EQ(group_->cards().size(), 4u);
  // The demo kinds use the upscaling picture, so the textures already gathered serve for them and
  // `looks` needs no new entries.
  ASSERT_EQ(thumbnail_of(group_->cards().front().kind).uri, thumbnail_of(BenchmarkKind::Upscaling).uri);
  check(group_->cards());
  // The ray-tracing kinds share one picture, each card in its own look.
  EXPECT_NE(thumbnail_texture(BenchmarkKind::RayTracingInline, true),
            thumbnail_texture(BenchmarkKind::RayTracingPipeline, false));
  EXPECT_EQ(thumbnail_texture(BenchmarkKind::RayTracingInline, true),
            thumbnail_texture(BenchmarkKind::RayTracingPipeline, true));
}

TEST_F(BenchmarkSelectionTest, CardsAreAThirdOfTheWidthLessTheGapsAndThirteenTwentySecondsAsHigh) {
  // For a width of 1000 the gaps take 36 points: (1000 - 36) / 3 = 321.33, and 321.33 * 13 / 22 =
  // 189.88.
  const ImVec2 size = selection_card_size(1000.0F);
  EXPECT_NEAR(size.x, 321.33F, 0.01F);
  EXPECT_NEAR(size.y, 189.88F, 0.01F);
}

TEST_F(BenchmarkSelectionTest, ACardThatCannotRunHereSaysWhyAndCannotBePicked) {
  harness_.app.adapter.capabilities.supports_pipeline_ray_tracing = false;
  ASSERT_EQ(shown(false).at(1), BenchmarkKind::RayTracingPipeline);
  // Taken by value, since click() runs three more frames before the test is done with the card.
  const SelectionCard pipeline = group_->cards().at(1);
  ASSERT_TRUE(pipeline.notice.has_value());
  EXPECT_EQ(*pipeline.notice, "Pending hardware availability");
  // The click lands in the middle of the card and still posts no event.
  EXPECT_TRUE(click(pipeline.rect).empty());
  EXPECT_FALSE(group_->cards().at(0).notice.has_value());

  // A kind this build has no renderer for says so and cannot be picked either.
  orsane_benchmark_run::RendererRegistry::instance().withdraw(BenchmarkKind::PathTracingInline);
  (void)shown(false);
  const SelectionCard path = group_->cards().at(2);
  ASSERT_TRUE(path.notice.has_value());
  // The text is searched for a part only, and the whole notice is printed on failure.
  EXPECT_NE(path.notice->find("this build does not include"), std::string::npos) << *path.notice;
  EXPECT_TRUE(click(path.rect).empty());
}

TEST_F(BenchmarkSelectionTest, PickingOpensTheSettingsOrStartsAFixedDemoAtOnce) {
  (void)shown(false);
  EXPECT_EQ(click(group_->cards().at(2).rect), std::vector{AppEventKind::ShowBenchmarkSettings});
  // The event carries the kind as its byte; that is how the settings screen learns which benchmark
  // was picked.
  EXPECT_EQ(last_byte_, static_cast<std::uint8_t>(BenchmarkKind::PathTracingInline));
  (void)shown(true);
  EXPECT_EQ(click(group_->cards().at(0).rect), std::vector{AppEventKind::ShowPhotoModeSettings});

  toggles::kKvfDemo.set(true);
  (void)shown(false);
  // A demo card skips the settings screen: the start is posted straight away, and the settings of
  // the run have already gone through select_settings.
  EXPECT_EQ(click(group_->cards().at(1).rect), std::vector{AppEventKind::StartBenchmark});
  ASSERT_TRUE(selected_.has_value());
  EXPECT_EQ(selected_->kind, BenchmarkKind::UpscalingBrenholdBackToBack);
}

TEST_F(BenchmarkSelectionTest, TheScreenIsAPanelWithItsTitleTheCardsBelowAndBackInTheFooter) {
  (void)shown(false);
  (void)harness_.frame(*groups_);
  const ScreenPanelLayout& layout = group_->layout();
  ASSERT_TRUE(layout.header.has_value());
  ASSERT_TRUE(layout.footer.has_value());
  EXPECT_FLOAT_EQ(layout.window.width(), 850.0F);
  // Under the header; the rows past the body scroll, under the footer's edge.
  for (const SelectionCard& card : group_->cards()) EXPECT_GT(card.rect.min.y, layout.header->logo.max.y) << card.title;
  EXPECT_LE(group_->cards()[0].rect.max.y, layout.footer->min.y);
  EXPECT_LE(layout.body.max.y, layout.footer->min.y);
  // Back sits at the footer's right end and returns to the start screen.
  const ImVec2 back(layout.footer->max.x - 10.0F, layout.footer->max.y - 10.0F);
  // A rectangle whose corners coincide has that same point as its centre, so click() presses
  // exactly 10 points in from the footer's lower right corner.
  EXPECT_EQ(click(Rect{back, back}), std::vector{AppEventKind::ShowStartScreen});
}

TEST_F(BenchmarkSelectionTest, TheControllersBackButtonReturnsToTheStartScreen) {
  toggles::kControllerNavigation.set(true);
  (void)shown(false);
  tavik_input::InputState idle;
  tavik_input::InputState back;
  back.gamepad_buttons[1] = true;
  (void)harness_.frame(*groups_, {}, &idle);
  // The frame with an idle controller must post nothing, so the event found after the next frame
  // belongs to the press.
  EXPECT_TRUE(harness_.flow().queue.empty());
  (void)harness_.frame(*groups_, {}, &back);
  toggles::kControllerNavigation.set(false);
  ASSERT_EQ(harness_.flow().queue.size(), 1u);
  EXPECT_EQ(harness_.flow().queue[0].kind, AppEventKind::ShowStartScreen);
}

// A controller attached through SDL's virtual joystick, read as the frame reads it.
class VirtualController {
 public:
  // Any step that fails leaves the later members empty and ready() false, and the test reports
  // that instead of crashing on a null joystick.
  VirtualController() {
    tavik_input::kGamepadsEnabled.set(true);
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return;
    initialised_ = true;
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                SDL_CONTROLLER_BUTTON_MAX, 0);
    if (index >= 0) joystick_ = SDL_JoystickOpen(index);
    tracker_.emplace(tavik_input::gamepad_init());
  }
  // Teardown runs against the order of setup: the tracker goes first, then the joystick, and the
  // SDL subsystem last.
  ~VirtualController() {
    tracker_.reset();
    if (joystick_ != nullptr) {
      // The id must be read while the joystick is open. Detaching wants a device index, which can
      // shift as devices come and go, so the loop looks the index up again by this id.
      const SDL_JoystickID id = SDL_JoystickInstanceID(joystick_);
      SDL_JoystickClose(joystick_);
      for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
      }
    }
    // SDL counts its subsystem users, so only an initialisation that succeeded may be paired with
    // a quit.
    if (initialised_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  }
  // A copy would close and detach the same joystick a second time.
  VirtualController(const VirtualController&) = delete;
  VirtualController& operator=(const VirtualController&) = delete;

  bool ready() const { return joystick_ != nullptr && tracker_ && tracker_->has_gamepad_backend(); }
  void button(SDL_GameControllerButton b, bool down) { SDL_JoystickSetVirtualButton(joystick_, b, down ? 1 : 0); }
  // Takes -1 to 1 and scales to SDL's 16-bit range: 0.45 becomes 14745, and -1 becomes -32767,
  // which still fits.
  void axis(SDL_GameControllerAxis a, float value) {
    SDL_JoystickSetVirtualAxis(joystick_, a, static_cast<Sint16>(value * 32767.0F));
  }
  // Polls the tracker on each call, so it is meant to be called once a frame; values set by
  // button() and axis() show up here.
  const tavik_input::InputState& read() {
    tracker_->update({});
    return tracker_->current();
  }

 private:
  bool initialised_ = false;
  SDL_Joystick* joystick_ = nullptr;
  std::optional<tavik_input::InputTracker> tracker_;
};

// ImGui builds a child window's name from its parent's name and an id, so only the part in the
// middle is matched. Null means the grid has not been drawn yet.
ImGuiWindow* grid_window() {
  for (ImGuiWindow* window : GImGui->Windows) {
    if (std::string_view(window->Name).find("selection_grid") != std::string_view::npos) return window;
  }
  return nullptr;
}

TEST_F(BenchmarkSelectionTest, TheStickScrollsTheGridTheWayItIsPushed) {
  toggles::kControllerNavigation.set(true);
  toggles::kKvfDemo.set(false);
  VirtualController pad;
  ASSERT_TRUE(pad.ready()) << SDL_GetError();
  controller_navigation::Clock::time_point now{};
  // The clock reads `now` by reference, so step() moves time for the groups by 17 ms, about one
  // frame at 60 Hz, however long the test really takes.
  groups_->set_clock([&now] { return now; });
  (void)shown(false);
  const auto step = [&] {
    now += std::chrono::milliseconds(17);
    (void)harness_.frame(*groups_, {}, &pad.read());
  };
  step();
  // One d-pad press hands the screen to the controller and focuses a card.
  pad.button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
  step();
  pad.button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false);
  for (int i = 0; i < 3; ++i) step();
  ASSERT_TRUE(groups_->navigation().active);
  ImGuiWindow* grid = grid_window();
  ASSERT_NE(grid, nullptr);
  // Without rows beyond the visible area the offset could not change, and the comparisons below
  // would say nothing about the stick.
  ASSERT_GT(grid->ScrollMax.y, 0.0F) << "the cards fit: nothing to scroll";
  const float top = grid->Scroll.y;

  // Pushed down short of an arrow's half deflection: the grid scrolls down, and the focus stays.
  const ImGuiID focus = GImGui->NavId;
  pad.axis(SDL_CONTROLLER_AXIS_LEFTY, 0.45F);
  for (int i = 0; i < 6; ++i) step();
  const float down = grid->Scroll.y;
  EXPECT_GT(down, top);
  // At 0.45 the stick stays under the 0.5 that counts as an arrow press, so the grid moves while
  // the focused card stays the same.
  EXPECT_EQ(GImGui->NavId, focus);
  // Pushed up: back towards the top.
  pad.axis(SDL_CONTROLLER_AXIS_LEFTY, -0.45F);
  for (int i = 0; i < 3; ++i) step();
  // Three frames up after six down need not reach the top again, so only the direction is checked.
  EXPECT_LT(grid->Scroll.y, down);
  pad.axis(SDL_CONTROLLER_AXIS_LEFTY, 0.0F);
  step();
  toggles::kControllerNavigation.set(false);
}

}  // namespace
}  // namespace orsane_ui
