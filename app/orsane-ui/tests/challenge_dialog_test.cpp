// The challenge dialog's states and pieces on a headless interface: the
// creation result taken without blocking, the duration chips, the
// don't-show-again box and the copy button.
#include "orsane_ui/challenge_dialog.hpp"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <functional>

#include "orsane_ui/style.hpp"
#include "screen_fonts.hpp"
#include "tavik_interface/testing/headless_ui.hpp"

namespace orsane_ui::score_screen_dialogs {
namespace {

// Four blocks take a fresh state through `poll_creation` by way of a value, an error, a vanished
// sender and a passed deadline; the last lines poll a state that waits for nothing.
TEST(ChallengeDialogState, TheCreationResultDecidesBetweenCreatedAndFailedOnceItArrives) {
  {
    // The binding keeps the sender alive to the end of the block, so the first poll meets an open,
    // empty channel rather than a closed one.
    auto [sender, receiver] = tavik_foundation::channel<CreationResult>();
    ChallengeCreationState state = Creating{std::move(receiver)};
    poll_creation(state);
    EXPECT_TRUE(std::holds_alternative<Creating>(state)) << "nothing arrived yet";
    // Asserted rather than expected, since the next poll would have nothing to take if the send
    // had failed.
    ASSERT_TRUE(
        sender.send(orsane_highscore_api::CreateChallengeResponse{"c-17", "https://example.org/c/17", {}}).has_value());
    poll_creation(state);
    ASSERT_TRUE(std::holds_alternative<CreatedChallenge>(state));
    EXPECT_EQ(std::get<CreatedChallenge>(state).link, "https://example.org/c/17");
    EXPECT_FALSE(std::get<CreatedChallenge>(state).copied);
  }
  {
    auto [sender, receiver] = tavik_foundation::channel<CreationResult>();
    ChallengeCreationState state = Creating{std::move(receiver)};
    ASSERT_TRUE(sender.send(std::unexpected(std::string("The score service refused"))).has_value());
    poll_creation(state);
    ASSERT_TRUE(std::holds_alternative<Failed>(state));
    EXPECT_EQ(std::get<Failed>(state).error, "The score service refused");
  }
  {
    auto channel = tavik_foundation::channel<CreationResult>();
    ChallengeCreationState state = Creating{std::move(channel.receiver)};
    {
      // `gone` dies at the inner brace, which closes the channel before the poll. The moved-from
      // sender left in `channel` must not count as a live one.
      auto gone = std::move(channel.sender);
    }
    poll_creation(state);
    ASSERT_TRUE(std::holds_alternative<Failed>(state)) << "a thread gone without a word fails the creation";
    EXPECT_EQ(std::get<Failed>(state).error, challenge_threads::kWorkerEndedSilently);
  }
  {
    // A thread still silent at its deadline is given up; before it, the page keeps waiting.
    auto [sender, receiver] = tavik_foundation::channel<CreationResult>();
    const auto start = std::chrono::steady_clock::now();
    // The times are passed in, so the test needs no sleep. Four seconds into a five-second wait
    // the state stays `Creating`; at exactly five it becomes `Failed`, so the deadline itself
    // already counts as late.
    ChallengeCreationState state = Creating{std::move(receiver), start + std::chrono::seconds(5)};
    poll_creation(state, start + std::chrono::seconds(4));
    EXPECT_TRUE(std::holds_alternative<Creating>(state));
    poll_creation(state, start + std::chrono::seconds(5));
    ASSERT_TRUE(std::holds_alternative<Failed>(state));
    EXPECT_EQ(std::get<Failed>(state).error, challenge_threads::kWorkerTimedOut);
  }
  // Polling must leave a state other than `Creating` as it is.
  ChallengeCreationState popup = Popup{};
  poll_creation(popup);
  EXPECT_TRUE(std::holds_alternative<Popup>(popup));
}

class ChallengeDialogPieces : public ::testing::Test {
 protected:
  // `pieces` in a window at (0, 0), within a frame.
  static void window(const std::function<void()>& pieces) {
    // Fixed position and no decoration put the content's corner at exactly the window padding,
    // which `first_item` relies on.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(480, 520));
    ImGui::Begin("challenge", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    pieces();
    ImGui::End();
  }
  // One frame of `pieces`; returns the text drawn.
  std::string frame(const std::function<void()>& pieces) {
    ImGui::NewFrame();
    const std::string text = tavik_interface::testing::capture_text([&] { window(pieces); });
    ImGui::Render();
    return text;
  }
  // A press and release of the pointer at `at` over three frames of `pieces`
  // (outside the text capture, which takes the clipboard).
  void click(ImVec2 at, const std::function<void()>& pieces) {
    // The first frame brings the pointer over the item with the button up, because ImGui works out
    // the hovered window from the frame before. The press and the release then need a frame each
    // to be seen as a click.
    for (const bool down : {false, true, false}) {
      tavik_interface::testing::mouse(at, down);
      ImGui::NewFrame();
      window(pieces);
      ImGui::Render();
    }
  }
  // Four pixels inside the first item's corner: with a window padding of 8 the point is (12, 12).
  ImVec2 first_item() const {
    return ImVec2(ImGui::GetStyle().WindowPadding.x + 4, ImGui::GetStyle().WindowPadding.y + 4);
  }

  // Declared before the fonts, so the context is built first and outlives them.
  tavik_interface::testing::HeadlessContext context_;
  orsane_ui::testing::ScreenFonts fonts_;
};

TEST_F(ChallengeDialogPieces, SixChipsInOrderAndAClickSelectsItsDuration) {
  // Starts away from the first chip, so the first click is a real change from 3 to 0.
  std::uint8_t selected = 3;
  int changes = 0;
  // Counts the frames that report a change. A click spans three frames, so a chip that reported
  // more than its one click would push the count past 1.
  const auto chips = [&] { changes += duration_chips(selected) ? 1 : 0; };
  const std::string text = frame(chips);
  std::size_t at = 0;
  for (const char* duration : {"30 min", "1 hour", "24 hours", "48 hours", "1 week", "Forever"}) {
    // The search goes on from the previous match, which makes this a check of the order as well as
    // of the presence.
    const std::size_t found = text.find(duration, at);
    ASSERT_NE(found, std::string::npos) << duration << " in " << text;
    at = found;
  }
  click(first_item(), chips);
  EXPECT_EQ(selected, 0);
  EXPECT_EQ(changes, 1);
  click(first_item(), chips);
  EXPECT_EQ(selected, 0);
  EXPECT_EQ(changes, 1) << "the selected chip clicked again changes nothing";
}

TEST_F(ChallengeDialogPieces, TickingConfirmsAndUntickingReportsNothing) {
  bool flag = false;
  int confirmed = 0;
  // The caller stores the flag when the row returns true; the row's return value is the
  // confirmation counted here.
  const auto row = [&] {
    if (dont_show_again_row(flag)) {
      ++confirmed;
      flag = true;
    }
  };
  EXPECT_NE(frame(row).find("Don't show this again"), std::string::npos);
  click(first_item(), row);
  EXPECT_EQ(confirmed, 1);
  EXPECT_TRUE(flag);
  // Unticking the box shows it unticked for that frame, and never clears the flag.
  click(first_item(), row);
  // Had unticking returned true, the count would now be 2.
  EXPECT_EQ(confirmed, 1);
  EXPECT_TRUE(flag);
}

TEST_F(ChallengeDialogPieces, NotNowClosesThePopup) {
  ChallengeCreationState state = Popup{};
  const auto row = [&] { not_now_row(state, {}); };
  EXPECT_NE(frame(row).find("Not Now"), std::string::npos);
  // Drawing the row without a click must leave the popup open.
  EXPECT_TRUE(std::holds_alternative<Popup>(state));
  click(first_item(), row);
  EXPECT_TRUE(std::holds_alternative<NoDialog>(state));
}

TEST_F(ChallengeDialogPieces, CopyLinkCopiesOnEveryClickAndStaysCopied) {
  std::vector<std::string> copied;
  ImGuiIO& io = ImGui::GetIO();
  io.ClipboardUserData = &copied;
  // ImGui takes a plain function pointer here, so the lambda can capture nothing and reaches the
  // vector through `ClipboardUserData`.
  io.SetClipboardTextFn = [](void* user, const char* text) {
    static_cast<std::vector<std::string>*>(user)->push_back(text);
  };
  CreatedChallenge created{"c-1", "https://example.org/c/1", false};
  const auto row = [&] { copy_link_row(created); };
  click(first_item(), row);
  click(first_item(), row);
  // Two equal entries show that the row still copies once `copied` is set. The label is read after
  // this comparison because the text capture takes the clipboard.
  EXPECT_EQ(copied, (std::vector<std::string>{"https://example.org/c/1", "https://example.org/c/1"}));
  EXPECT_TRUE(created.copied);
  EXPECT_NE(frame(row).find("Copied!"), std::string::npos);
}

TEST_F(ChallengeDialogPieces, CopyLinkReachesTheSystemsClipboard) {
  // SDL's video without a display keeps a clipboard of its own that reads back like the desktop's.
  ::setenv("SDL_VIDEODRIVER", "dummy", 1);
  // SDL reads the driver's name while it starts its video, so the variable has to be set before
  // this call.
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  // A known earlier text, so that the final comparison can pass only if the click replaced it.
  ASSERT_EQ(SDL_SetClipboardText("before"), 0) << SDL_GetError();
  CreatedChallenge created{"c-2", "https://example.org/c/2?x=1", false};
  const auto row = [&] { copy_link_row(created); };
  click(first_item(), row);
  // SDL hands over an allocated string that the caller releases with `SDL_free`.
  char* text = SDL_GetClipboardText();
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "https://example.org/c/2?x=1");
  SDL_free(text);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
}  // namespace orsane_ui::score_screen_dialogs
