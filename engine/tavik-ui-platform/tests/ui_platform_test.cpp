// The interface's consumption rules (Tab, wheel over the background), the
// scale override, and interface input reaching a real ImGui context.

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include <imgui.h>
#include <imgui_internal.h>

#include "tavik_feature_toggles/values_file.hpp"
#include "tavik_imgui_integration/toggles.hpp"
#include "tavik_ui_platform/ui_platform.hpp"

namespace tavik_ui_platform {
namespace {

SDL_Event key(SDL_Scancode scancode) {
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.keysym.scancode = scancode;
  return event;
}

SDL_Event motion(int x, int y) {
  SDL_Event event{};
  event.type = SDL_MOUSEMOTION;
  event.motion.x = x;
  event.motion.y = y;
  return event;
}

SDL_Event wheel(float y) {
  SDL_Event event{};
  event.type = SDL_MOUSEWHEEL;
  event.wheel.preciseY = y;
  return event;
}

TEST(UiPlatformTest, TabReachesTheInterfaceOnlyWhileAWidgetHasTheKeyboard) {
  auto shared = std::make_shared<UiSharedState>();
  UiPlatformState state(shared, 1.0F);
  shared->publish({.widget_focused = false,
                   .wants_keyboard = true,
                   .wants_mouse = false,
                   .hovered_area_above_background = std::nullopt});
  const UiEventResponse free_tab = state.on_window_event(key(SDL_SCANCODE_TAB));
  EXPECT_FALSE(free_tab.consumed);
  EXPECT_FALSE(free_tab.repaint);
  EXPECT_TRUE(state.take_input({100, 100}, 0.0F).events.empty());

  shared->publish({.widget_focused = true,
                   .wants_keyboard = true,
                   .wants_mouse = false,
                   .hovered_area_above_background = std::nullopt});
  EXPECT_TRUE(state.on_window_event(key(SDL_SCANCODE_TAB)).consumed);
  EXPECT_FALSE(state.take_input({100, 100}, 0.0F).events.empty());
}

TEST(UiPlatformTest, TabReachesTheInterfaceWhileItIsDrivenByTheKeyboard) {
  auto shared = std::make_shared<UiSharedState>();
  UiPlatformState state(shared, 1.0F);
  shared->publish({.widget_focused = false,
                   .wants_keyboard = false,
                   .wants_mouse = false,
                   .hovered_area_above_background = std::nullopt,
                   .keyboard_navigation = true});
  EXPECT_TRUE(state.on_window_event(key(SDL_SCANCODE_TAB)).repaint);
  EXPECT_FALSE(state.take_input({100, 100}, 0.0F).events.empty());
}

// Keys pressed and released between two frames, as a quick tap or a tool
// that types them gives them: ImGui must see each press for one frame.
TEST(UiPlatformTest, AKeyTappedWithinOneFrameIsDownForOneFrameThenUp) {
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  UiInputFeed feed;
  const auto frame = [&](std::vector<UiInputEvent> events) {
    UiFrameInput input;
    input.events = std::move(events);
    feed.apply(&input, io);
    return std::pair(io.KeysDown[SDL_SCANCODE_RETURN], io.NavInputs[ImGuiNavInput_Activate] > 0.0F);
  };
  const struct {
    std::vector<UiInputEvent> events;
    bool down;
  } frames[] = {
      {{input::Key{SDL_SCANCODE_RETURN, true}, input::Key{SDL_SCANCODE_RETURN, false}}, true},
      {{}, false},
      {{input::Key{SDL_SCANCODE_RETURN, true}}, true},
      {{}, true},
      {{input::Key{SDL_SCANCODE_RETURN, false}}, false},
      // A release and a new press within one frame: the press waits for the next.
      {{input::Key{SDL_SCANCODE_RETURN, true}}, true},
      {{input::Key{SDL_SCANCODE_RETURN, false}, input::Key{SDL_SCANCODE_RETURN, true}}, false},
      {{}, true},
      {{input::Key{SDL_SCANCODE_RETURN, false}}, false},
  };
  for (std::size_t i = 0; i < std::size(frames); ++i) {
    // Enter presses the focused button as Space does.
    EXPECT_EQ(frame(frames[i].events), std::pair(frames[i].down, frames[i].down)) << "frame " << i;
  }
  ImGui::DestroyContext(context);
}

// What ImGui reads of the keyboard in one frame.
struct Seen {
  bool tab = false;
  bool shift = false;
  bool right = false;
  bool enter = false;
  bool operator==(const Seen&) const = default;
};
void PrintTo(const Seen& seen, std::ostream* out) {
  *out << "{tab " << seen.tab << ", shift " << seen.shift << ", right " << seen.right << ", enter " << seen.enter
       << "}";
}

// Keys typed between two slow frames, as a tool types them, each with the
// modifiers held at that moment: they reach ImGui in the order typed, each
// press for one frame, Shift held with the Tab it was typed with, and the
// press that Return makes only after the Tabs before it.
TEST(UiPlatformTest, KeysTypedWithinOneFrameReachTheInterfaceInTheOrderTyped) {
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  UiInputFeed feed;
  const auto frame = [&](std::vector<UiInputEvent> events) {
    UiFrameInput input;
    input.events = std::move(events);
    feed.apply(&input, io);
    return Seen{io.KeysDown[SDL_SCANCODE_TAB], io.KeyShift, io.KeysDown[SDL_SCANCODE_RIGHT],
                io.NavInputs[ImGuiNavInput_Activate] > 0.0F};
  };
  const auto tap = [](SDL_Scancode key) {
    return std::vector<UiInputEvent>{input::Modifiers{}, input::Key{key, true}, input::Modifiers{},
                                     input::Key{key, false}};
  };
  const std::vector<UiInputEvent> shift_tab{input::Modifiers{false, true, false, false},
                                            input::Key{SDL_SCANCODE_LSHIFT, true},
                                            input::Modifiers{false, true, false, false},
                                            input::Key{SDL_SCANCODE_TAB, true},
                                            input::Modifiers{},
                                            input::Key{SDL_SCANCODE_LSHIFT, false},
                                            input::Modifiers{},
                                            input::Key{SDL_SCANCODE_TAB, false}};
  const auto typed = [](std::initializer_list<std::vector<UiInputEvent>> keys) {
    std::vector<UiInputEvent> events;
    for (const auto& key : keys) events.insert(events.end(), key.begin(), key.end());
    return events;
  };
  const struct {
    std::vector<UiInputEvent> typed;
    std::vector<Seen> frames;
  } cases[] = {
      {typed({tap(SDL_SCANCODE_TAB), tap(SDL_SCANCODE_TAB), tap(SDL_SCANCODE_RETURN)}),
       {{.tab = true}, {}, {.tab = true}, {.enter = true}, {}}},
      {typed({tap(SDL_SCANCODE_TAB), tap(SDL_SCANCODE_RIGHT), tap(SDL_SCANCODE_RETURN)}),
       {{.tab = true}, {.right = true}, {.enter = true}, {}}},
      {typed({shift_tab, tap(SDL_SCANCODE_TAB), shift_tab}),
       {{.tab = true, .shift = true}, {}, {.tab = true}, {.shift = true}, {.tab = true, .shift = true}, {}}},
  };
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    for (std::size_t i = 0; i < cases[c].frames.size(); ++i) {
      EXPECT_EQ(frame(i == 0 ? cases[c].typed : std::vector<UiInputEvent>{}), cases[c].frames[i])
          << "case " << c << ", frame " << i;
    }
  }
  ImGui::DestroyContext(context);
}

// A 200 × 200 interface with keyboard navigation whose input comes through
// the feed; each `frame` applies `events`, then draws `contents` in a window
// at the origin.
class FedInterface {
 public:
  FedInterface() : context_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.DisplaySize = ImVec2(200, 200);
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  ~FedInterface() { ImGui::DestroyContext(context_); }
  FedInterface(const FedInterface&) = delete;
  FedInterface& operator=(const FedInterface&) = delete;

  void frame(std::vector<UiInputEvent> events, const std::function<void()>& contents) {
    UiFrameInput input;
    input.events = std::move(events);
    input.display_width = 200;
    input.display_height = 200;
    ImGuiIO& io = ImGui::GetIO();
    feed_.apply(&input, io);
    io.DeltaTime = 1.0F / 60.0F;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::Begin("card");
    contents();
    ImGui::End();
    ImGui::EndFrame();
  }

 private:
  ImGuiContext* context_;
  UiInputFeed feed_;
};

// Tab and Enter typed between two slow frames: ImGui resolves Enter against
// the focus Tab gives only a frame later, so each press needs a frame of its
// own, in order, for the button to be pressed once.
TEST(UiPlatformTest, PressesTypedBetweenTwoFramesTakeOneFrameEachInOrder) {
  FedInterface ui;
  int pressed = 0;
  int pressed_at = -1;
  const auto frame = [&](int index, std::vector<UiInputEvent> events) {
    ui.frame(std::move(events), [&] {
      if (ImGui::Button("RUN")) {
        ++pressed;
        pressed_at = index;
      }
      // ImGui hides the focus Tab moves and a hidden focus ignores Enter: the
      // screens show it, as here.
      if (GImGui->NavId != 0 && ImGui::IsKeyPressedMap(ImGuiKey_Tab, false)) GImGui->NavDisableHighlight = false;
    });
  };
  frame(0, {});
  frame(1, {});
  frame(2, {input::Modifiers{}, input::Key{SDL_SCANCODE_TAB, true}, input::Modifiers{},
            input::Key{SDL_SCANCODE_TAB, false}, input::Modifiers{}, input::Key{SDL_SCANCODE_RETURN, true},
            input::Modifiers{}, input::Key{SDL_SCANCODE_RETURN, false}});
  for (int i = 3; i < 8; ++i) frame(i, {});
  EXPECT_EQ(pressed, 1);
  EXPECT_GE(pressed_at, 3) << "Enter was taken in the frame of Tab";
}

// A click whose press and release land in one frame (a slow frame, or a
// tool that clicks at once) still presses the button under the pointer.
TEST(UiPlatformTest, AClickWithinOneFramePressesTheButtonUnderThePointer) {
  FedInterface ui;
  int pressed = 0;
  ImVec2 centre;
  const auto frame = [&](std::vector<UiInputEvent> events) {
    ui.frame(std::move(events), [&] {
      if (ImGui::Button("RUN", ImVec2(80, 40))) ++pressed;
      centre = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                      (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
    });
  };
  frame({});
  frame({input::MousePos{centre.x, centre.y}});
  frame({input::MouseButton{0, true}, input::MouseButton{0, false}});
  for (int i = 0; i < 4; ++i) frame({});
  EXPECT_EQ(pressed, 1);
}

// A click whose pointer moves on before a slow frame sees it: the press and
// the release land where the pointer was when each was made, so the button
// under the click is pressed and the one the pointer went to is not; the
// frame after the release has the pointer where it went.
TEST(UiPlatformTest, AClickLandsWhereThePointerWasThoughItMovedOnWithinTheFrame) {
  FedInterface ui;
  std::array<int, 2> pressed{};
  std::array<ImVec2, 2> centre;
  const auto frame = [&](std::vector<UiInputEvent> events) {
    ui.frame(std::move(events), [&] {
      for (int i = 0; i < 2; ++i) {
        if (ImGui::Button(i == 0 ? "CLICKED" : "PASSED", ImVec2(80, 40))) ++pressed[i];
        centre[i] = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                           (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
      }
    });
  };
  // The window takes its size in its first frames.
  frame({});
  frame({});
  const struct {
    const char* name;
    std::vector<UiInputEvent> events;
  } cases[] = {
      {"press and release in one frame",
       {input::MousePos{centre[0].x, centre[0].y}, input::MouseButton{0, true}, input::MouseButton{0, false},
        input::MousePos{centre[1].x, centre[1].y}, input::MousePos{190, 190}}},
      {"release after the frame of the press",
       {input::MousePos{centre[0].x, centre[0].y}, input::MouseButton{0, true}}},
  };
  for (const auto& c : cases) {
    pressed = {};
    frame(c.events);
    if (c.events.size() == 2) {
      frame({input::MouseButton{0, false}, input::MousePos{centre[1].x, centre[1].y}, input::MousePos{190, 190}});
    }
    for (int i = 0; i < 4; ++i) frame({});
    EXPECT_EQ(pressed, (std::array<int, 2>{1, 0})) << c.name;
    EXPECT_EQ(ImGui::GetIO().MousePos.x, 190.0F) << c.name;
  }
}

// The pointer's press leaves the focus on its button, hidden; Return and Space
// press that button again, as they press a focus the keys moved.
TEST(UiPlatformTest, ReturnAndSpacePressTheButtonThePointerLeftTheFocusOn) {
  for (const SDL_Scancode key : {SDL_SCANCODE_RETURN, SDL_SCANCODE_SPACE}) {
    FedInterface ui;
    std::array<int, 2> pressed{};
    ImVec2 second;
    const auto frame = [&](std::vector<UiInputEvent> events) {
      ui.frame(std::move(events), [&] {
        if (ImGui::Button("FIRST", ImVec2(80, 40))) ++pressed[0];
        if (ImGui::Button("SECOND", ImVec2(80, 40))) ++pressed[1];
        second = ImGui::GetItemRectMin();
      });
    };
    frame({});
    frame({input::MousePos{second.x + 5, second.y + 5}});
    frame({input::MouseButton{0, true}, input::MouseButton{0, false}});
    for (int i = 0; i < 3; ++i) frame({});
    ASSERT_EQ(pressed, (std::array<int, 2>{0, 1}));
    ASSERT_NE(GImGui->NavId, 0u);
    ASSERT_TRUE(GImGui->NavDisableHighlight) << "the pointer hides the focus";
    frame({input::Key{key, true}, input::Key{key, false}});
    for (int i = 0; i < 3; ++i) frame({});
    EXPECT_EQ(pressed, (std::array<int, 2>{0, 2})) << "scancode " << static_cast<int>(key);
  }
}

TEST(UiPlatformTest, AWheelIsConsumedOnlyOverAnAreaAboveTheBackground) {
  auto shared = std::make_shared<UiSharedState>();
  UiPlatformState state(shared, 1.0F);
  state.on_window_event(motion(5, 5));
  shared->publish({.wants_mouse = true, .hovered_area_above_background = false});
  EXPECT_FALSE(state.on_window_event(wheel(1.0F)).consumed);
  shared->publish({.wants_mouse = true, .hovered_area_above_background = true});
  EXPECT_TRUE(state.on_window_event(wheel(1.0F)).consumed);
  shared->publish({.wants_mouse = false, .hovered_area_above_background = std::nullopt});
  EXPECT_FALSE(state.on_window_event(wheel(1.0F)).consumed);
}

TEST(UiPlatformDeathTest, AConsumedWheelNeedsAPointerAndAnArea) {
  auto shared = std::make_shared<UiSharedState>();
  shared->publish({.wants_mouse = true, .hovered_area_above_background = true});
  UiPlatformState no_pointer(shared, 1.0F);
  EXPECT_DEATH(no_pointer.on_window_event(wheel(1.0F)), "consumed implies a mouse position is available");
  shared->publish({.wants_mouse = true, .hovered_area_above_background = std::nullopt});
  UiPlatformState no_area(shared, 1.0F);
  no_area.on_window_event(motion(1, 1));
  EXPECT_DEATH(no_area.on_window_event(wheel(1.0F)), "consumed implies the mouse is over an area");
}

// A "dev.yaml" entry for the scale override reaches the interface's font
// scale at the next frame; `~` hands the scale back to the frame function.
TEST(UiPlatformTest, DevYamlScaleOverrideReachesTheFontScale) {
  UiPlatformState state(std::make_shared<UiSharedState>(), 1.0F);
  const auto font_scale_after = [&](const char* dev_yaml) {
    auto values = tavik_feature_toggles::parse_feature_toggle_values(dev_yaml);
    EXPECT_TRUE(values.has_value());
    if (values) tavik_feature_toggles::apply_feature_toggle_values(std::move(*values));
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;    // nothing of this context is worth a file
    io.FontGlobalScale = 0.75F;  // what the frame function derived from the window size
    state.take_input({800, 600}, 1.0F / 60.0F).apply_to(io);
    const float scale = io.FontGlobalScale;
    ImGui::DestroyContext(context);
    return scale;
  };
  EXPECT_EQ(font_scale_after("40aaf111a3ad5e80: 1.5\n"), 1.5F);
  EXPECT_EQ(font_scale_after("40aaf111a3ad5e80: 3\n"), 3.0F);
  EXPECT_EQ(font_scale_after("40aaf111a3ad5e80: ~\n"), 0.75F);
  EXPECT_FALSE(tavik_imgui_integration::kInterfaceScaleOverride.get().has_value());
}

TEST(UiPlatformTest, InputReachesTheImGuiContextWithTheScaleOverride) {
  auto shared = std::make_shared<UiSharedState>();
  UiPlatformState state(shared, 2.0F);
  state.on_window_event(motion(40, 30));
  state.on_window_event(wheel(2.0F));
  tavik_imgui_integration::kInterfaceScaleOverride.set(2.0F);
  const UiFrameInput frame = state.take_input({800, 600}, 1.0F / 60.0F);
  tavik_imgui_integration::kInterfaceScaleOverride.set(std::nullopt);
  EXPECT_EQ(frame.display_width, 400.0F);
  ASSERT_EQ(frame.scale_override, 2.0F);

  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  frame.apply_to(io);
  ImGui::NewFrame();
  EXPECT_EQ(io.MousePos.x, 40.0F);
  EXPECT_EQ(io.MouseWheel, 2.0F);
  EXPECT_EQ(io.FontGlobalScale, 2.0F);
  EXPECT_EQ(io.DisplaySize.x, 400.0F);
  ImGui::Begin("panel");
  ImGui::End();
  ImGui::EndFrame();
  shared->publish_from_context(*context);
  ImGui::DestroyContext(context);
  EXPECT_FALSE(shared->read().widget_focused);
}

// Text copied in a frame of a real ImGui context comes out of the collector
// once, with the frame's pointer shape, and pastes back within the context;
// frames the window thread has not taken fold into one without losing a copy.
TEST(UiPlatformTest, CopiedTextSurvivesUntilTheWindowThreadTakesIt) {
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  io.DisplaySize = ImVec2(200.0F, 100.0F);
  UiPlatformOutputCollector collector;
  collector.install(io);
  const auto frame = [&](const char* copied, ImGuiMouseCursor cursor) {
    ImGui::NewFrame();
    if (copied != nullptr) ImGui::SetClipboardText(copied);
    ImGui::SetMouseCursor(cursor);
    UiPlatformOutput output = collector.take(io);
    ImGui::EndFrame();
    return output;
  };
  UiSharedState shared;
  EXPECT_FALSE(shared.take_output().has_value());
  shared.publish_output(frame("camera: [1, 2, 3]", ImGuiMouseCursor_TextInput));
  shared.publish_output(frame(nullptr, ImGuiMouseCursor_Hand));
  ImGui::NewFrame();
  EXPECT_STREQ(ImGui::GetClipboardText(), "camera: [1, 2, 3]");
  ImGui::EndFrame();
  const std::optional<UiPlatformOutput> taken = shared.take_output();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->copied_text, "camera: [1, 2, 3]");
  EXPECT_EQ(taken->cursor, ImGuiMouseCursor_Hand);
  EXPECT_FALSE(shared.take_output().has_value());
  // A copy goes out once; no pointer hides the system's.
  shared.publish_output(frame(nullptr, ImGuiMouseCursor_None));
  const std::optional<UiPlatformOutput> next = shared.take_output();
  ASSERT_TRUE(next.has_value());
  EXPECT_FALSE(next->copied_text.has_value());
  EXPECT_EQ(next->cursor, -1);
  ImGui::DestroyContext(context);
}

}  // namespace
}  // namespace tavik_ui_platform
