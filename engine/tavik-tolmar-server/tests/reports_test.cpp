/*
 * Checks the profiler and allocator text reports by calling their handlers directly, with fakes
 * registered in a TolmarState. The test keeps its own shared_ptr to each fake, so it can change
 * the fake's data after registration and see what the handler did to it. Unreadable or
 * out-of-range numbers in a query are replaced by usable ones and do not fail the request.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>

#include "tavik_tolmar_server/handlers.hpp"

namespace {

using namespace tavik_tolmar_server;

class FakeProfiler final : public ProfilerFrameSource {
 public:
  bool on = true;
  std::vector<ProfiledFrame> frames;
  // Id 9, which frame() uses on the Worker thread, has no entry, so scope_name returns nullopt for
  // it.
  std::map<std::uint32_t, std::string> names{{1, "Frame"}, {2, "Draw"}, {3, "Cull"}};
  bool scopes_on() const override { return on; }
  void turn_scopes_on() override { on = true; }
  std::vector<ProfiledFrame> latest_frames(std::size_t count) const override {
    // Capped so that asking for more frames than exist returns them all instead of stepping before
    // begin().
    const std::size_t n = std::min(count, frames.size());
    return {frames.end() - static_cast<std::ptrdiff_t>(n), frames.end()};
  }
  std::optional<std::string> scope_name(std::uint32_t id) const override {
    auto it = names.find(id);
    return it == names.end() ? std::nullopt : std::optional(it->second);
  }
};

constexpr std::int64_t kMs = 1'000'000;

ProfiledFrame frame(std::uint64_t index, int draws) {
  ProfiledScope root{1, 0, 10 * kMs, {}};
  // Each draw lasts 2 ms and starts 1 ms after the previous one, so neighbours overlap.
  for (int i = 0; i < draws; ++i) root.children.push_back({2, i * kMs, (i + 2) * kMs, {}});
  root.children.push_back({3, 0, kMs / 1000, {}});  // 0.001 ms: below the default threshold
  return ProfiledFrame{index, 0, 12 * kMs, {{"Render Thread", {root}}, {"Worker", {{9, 0, 0, {}}}}}};
}

TEST(ProfilerReportTest, MergesScopesOverFrames) {
  auto profiler = std::make_shared<FakeProfiler>();
  profiler->frames = {frame(7, 1), frame(8, 2)};
  TolmarState state;
  state.set_profiler_frame_source(profiler);
  const handlers::Reply reply = handlers::profiler_markers("frames=2", state);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.content_type, "text/plain; charset=utf-8");
  // Figures are averages per frame. Draw runs once, then twice: 1.5 calls and (2 + 4) / 2 = 3 ms,
  // 30% of the thread's 10 ms. Frame's self time is 10 - 3 - 0.001 = 6.999 ms, so the hidden Cull
  // scope is still subtracted.
  EXPECT_EQ(reply.body,
            "Profiler markers: frames 7..=8 (2 frame(s)), avg 12.000 ms/frame\n"
            "Columns: name (count/frame)  total_ms  self_ms  pct-of-thread\n\n"
            "Thread 'Render Thread' \u2014 10.000 ms/frame\n"
            "Frame (1.0)  10.000 ms  self 6.999 ms  100.0%\n"
            "  Draw (1.5)  3.000 ms  self 3.000 ms  30.0%\n\n"
            "Thread 'Worker' \u2014 0.000 ms/frame\n\n");
  const handlers::Reply only_render = handlers::profiler_markers("frames=+2&thread=RENDER&max_depth=0&min_ms=x", state);
  EXPECT_EQ(only_render.body.find("Worker"), std::string::npos);
  EXPECT_EQ(only_render.body.find("Draw"), std::string::npos);
  EXPECT_NE(only_render.body.find("Frame (1.0)"), std::string::npos);
  // A count of zero is raised to one frame.
  EXPECT_NE(handlers::profiler_markers("frames=0", state).body.find("(1 frame(s))"), std::string::npos);
  EXPECT_NE(handlers::profiler_markers("frames=1000&min_ms=0", state).body.find("Cull (1.0)  0.001 ms"),
            std::string::npos);
}

TEST(ProfilerReportTest, ScopesOffAndNoFramesAre503) {
  auto profiler = std::make_shared<FakeProfiler>();
  profiler->on = false;
  TolmarState state;
  state.set_profiler_frame_source(profiler);
  EXPECT_EQ(handlers::profiler_markers("", state).status, 503);
  EXPECT_FALSE(profiler->on);
  // This request switches scopes on but still gets 503, as no frame has been captured; the plain
  // request before it must leave them off.
  EXPECT_EQ(handlers::profiler_markers("enable=true", state).status, 503);
  EXPECT_TRUE(profiler->on);
  const handlers::Reply none = handlers::profiler_markers("", state);
  EXPECT_EQ(none.status, 503);
  EXPECT_EQ(none.body, "No profiler frames captured yet.\n");
}

class FakeAllocator final : public AllocatorReportProvider {
 public:
  std::vector<std::uint32_t> asked;
  std::size_t devices = 2;
  std::vector<std::pair<std::string, std::string>> report(std::uint32_t max_lines) override {
    asked.push_back(max_lines);
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t i = 0; i < devices; ++i) out.emplace_back(fmt::format("GPU {}", i), "used: 1 MiB");
    return out;
  }
};

TEST(AllocatorReportTest, FramesEachDeviceSection) {
  TolmarState state;
  handlers::Reply reply = handlers::allocator_report("", state);
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.body, R"({"error":"No allocator report provider registered yet."})");
  auto provider = std::make_shared<FakeAllocator>();
  state.set_allocator_report_provider(provider);
  reply = handlers::allocator_report("max_lines=abc", state);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "=== GPU 0 ===\nused: 1 MiB\n=== GPU 1 ===\nused: 1 MiB\n");
  (void)handlers::allocator_report("max_lines=0", state);
  (void)handlers::allocator_report("max_lines=99999999", state);
  // Unreadable text falls back to 25, zero passes through unchanged, and 99999999 is cut to 65535.
  // The first call is absent because no provider was registered then.
  EXPECT_EQ(provider->asked, (std::vector<std::uint32_t>{25, 0, 65535}));
  provider->devices = 0;
  EXPECT_EQ(handlers::allocator_report("", state).body, R"({"error":"No device available for allocator report."})");
}

}  // namespace
