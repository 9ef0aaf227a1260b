/*
 * Follows toast messages from the sender to the list the context shows. A sent message waits until
 * a frame runs, which turns it into a toast with a category and a time to live; later frames count
 * that time down and drop toasts that have run out. The tests therefore send first, run frames
 * with an empty draw function, then read the list or the frame's geometry. Comparisons by index
 * rely on the list keeping the send order.
 */
#include "headless.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <variant>
#include <vector>

namespace tavik_interface {
namespace {

using testing::Headless;
using namespace std::chrono_literals;

// Five seconds outlast the few frames a test runs, so toasts with the default duration are still
// listed at its end. An empty duration means the toast does not expire.
ToastMessage message(std::string text, std::optional<std::chrono::nanoseconds> duration = 5s,
                     ToastLevel level = ToastLevel::Info) {
  return ToastMessage{
      .text = std::move(text), .duration = duration, .show_icon = true, .show_progress = true, .level = level};
}

std::vector<std::string> texts(const std::vector<Toast>& toasts) {
  std::vector<std::string> result;
  for (const Toast& toast : toasts) result.push_back(toast.text);
  return result;
}

TEST(Toasts, MessagesFromThreeThreadsAppearNextFrameInSendOrder) {
  Headless ui;
  ui.frame([] {});
  // One thread after the other: the total order is the send order.
  for (int t = 0; t < 3; ++t) {
    // Joining at once lets each thread finish before the next starts. `ASSERT_TRUE` returns from
    // the lambda only, so a failed send ends that thread's loop and not the test.
    std::thread([sender = ui.context().toast_sender(), t] {
      for (int i = 0; i < 4; ++i) ASSERT_TRUE(sender.send(message(fmt::format("{}-{}", t, i))).has_value());
    }).join();
  }
  EXPECT_TRUE(ui.context().toasts().empty()) << "nothing shows before the frame ends";
  ui.frame([] {});
  EXPECT_EQ(texts(ui.context().toasts()), (std::vector<std::string>{"0-0", "0-1", "0-2", "0-3", "1-0", "1-1", "1-2",
                                                                    "1-3", "2-0", "2-1", "2-2", "2-3"}));

  // At the same time: every message arrives, each thread's in its own order.
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([sender = ui.context().toast_sender(), t] {
      for (int i = 0; i < 200; ++i) ASSERT_TRUE(sender.send(message(fmt::format("{}:{}", t, i))).has_value());
    });
  }
  for (std::thread& thread : threads) thread.join();
  ui.frame([] {});
  // `next[t]` is the number expected next from thread t; messages of different threads may
  // interleave freely.
  int next[3] = {0, 0, 0};
  for (const std::string& text : texts(ui.context().toasts())) {
    // The twelve toasts of the first half are still listed; they carry a dash instead of a colon.
    if (text.find(':') == std::string::npos) continue;
    const int t = text[0] - '0';
    EXPECT_EQ(text, fmt::format("{}:{}", t, next[t]));
    ++next[t];
  }
  // The loop notices gaps and swaps, but not messages missing at the end of a thread's run; the
  // total of 3 × 200 rules those out.
  EXPECT_EQ(next[0] + next[1] + next[2], 600);
}

TEST(Toasts, DurationBecomesTimeToLive) {
  struct Case {
    std::optional<std::chrono::nanoseconds> duration;
    double ttl;
  };
  const Case cases[] = {{1s + 500'000'000ns, 1.5}, {std::nullopt, INFINITY}, {2s, 2.0}};
  Headless ui;
  for (const Case& c : cases) ASSERT_TRUE(ui.context().toast_sender().send(message("t", c.duration)).has_value());
  ui.frame([] {});
  const auto toasts = ui.context().toasts();
  // Stops on a wrong count, because the loop below indexes `cases` by toast.
  ASSERT_EQ(toasts.size(), std::size(cases));
  for (std::size_t i = 0; i < toasts.size(); ++i) {
    EXPECT_EQ(toasts[i].initial_ttl_sec, cases[i].ttl) << i;
    // Shown once: one frame time has been counted down.
    if (std::isinf(cases[i].ttl)) {
      // Infinity less a frame time is still infinity, so this case is compared exactly.
      EXPECT_EQ(toasts[i].ttl_sec, cases[i].ttl) << i;
    } else {
      EXPECT_NEAR(toasts[i].ttl_sec, cases[i].ttl - Headless::kFrameTime, 1e-6) << i;
    }
  }
}

TEST(Toasts, FiniteToastsExpireAndInfiniteOnesStay) {
  Headless ui;
  ASSERT_TRUE(ui.context().toast_sender().send(message("short", 100ms)).has_value());
  ASSERT_TRUE(ui.context().toast_sender().send(message("forever", std::nullopt)).has_value());
  for (int i = 0; i < 10; ++i) ui.frame([] {});  // 10 × 1/60 s > 100 ms
  EXPECT_EQ(texts(ui.context().toasts()), std::vector<std::string>{"forever"});
}

TEST(Toasts, LevelsMapToTheirCategories) {
  const std::pair<ToastLevel, ToastCategory> cases[] = {{ToastLevel::Success, ToastCategory::Success},
                                                        {ToastLevel::Info, ToastCategory::Info},
                                                        {ToastLevel::Warning, ToastCategory::Warning},
                                                        {ToastLevel::Error, ToastCategory::Error}};
  Headless ui;
  for (auto [level, category] : cases) {
    ASSERT_TRUE(ui.context().toast_sender().send(message("x", 1s, level)).has_value());
  }
  ui.frame([] {});
  const auto toasts = ui.context().toasts();
  ASSERT_EQ(toasts.size(), std::size(cases));
  for (std::size_t i = 0; i < toasts.size(); ++i) EXPECT_EQ(toasts[i].category, cases[i].second) << i;
}

TEST(Toasts, ListSitsInTheBottomRightCornerInsetByItemSpacing) {
  Headless ui;
  ASSERT_TRUE(ui.context().toast_sender().send(message("Saved")).has_value());
  const InterfaceFrameOutput ended = ui.frame([] {});
  // The toast's box is the only geometry of the frame: its bottom-right corner
  // sits 8 and 3 pixels in from the screen's.
  ImVec2 max(-FLT_MAX, -FLT_MAX);
  for (const ClippedPrimitive& primitive : ended.primitives) {
    // `std::get` throws if a primitive holds anything but a mesh, which fails the test.
    for (const Vertex& v : std::get<Mesh>(primitive.primitive).vertices) {
      max.x = std::max(max.x, v.x);
      max.y = std::max(max.y, v.y);
    }
  }
  // Anti-aliased outlines reach up to 1.5 pixels past the box.
  EXPECT_NEAR(max.x, 1280 - 8, 1.5);
  // On the 1280 × 720 screen the expected corner is (1272, 717).
  EXPECT_NEAR(max.y, 720 - 3, 1.5);
}

}  // namespace
}  // namespace tavik_interface
