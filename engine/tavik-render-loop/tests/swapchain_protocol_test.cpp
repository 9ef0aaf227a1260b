// The swapchain protocol as a state machine: sequences of window events and
// render-thread requests, each with the exact replies and log lines it gives.
// The test carries out the replies the way the window thread does (a created
// swapchain becomes the record, a drop clears it).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_render_loop/swapchain_protocol.hpp"

namespace tavik_render_loop {
namespace {

namespace api = tavik_render_backend_api;
using tavik_foundation::log::Level;

// Distinct handles; the protocol only compares their identity.
struct FakeGpu {
  // Must come before the handles, as members are initialised in order. Both handles share
  // ownership of this int and point at made-up objects: the device at the int, the queue one int
  // further, so the two addresses differ. They must never be dereferenced.
  std::shared_ptr<int> token = std::make_shared<int>(0);
  DeviceHandle device{token, reinterpret_cast<api::Device*>(token.get())};
  QueueHandle queue{token, reinterpret_cast<api::Queue*>(token.get() + 1)};
};

// The gpu index matters only to RequestSwapchain and Dropped, the size only to Resize; other steps
// leave them at zero.
struct Step {
  enum Kind { Resume, Suspend, Resize, RequestSwapchain, RequestSnapshot, Dropped } kind;
  int gpu = 0;  // which device and queue the request names
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Case {
  std::string name;
  std::vector<Step> steps;
  std::vector<ReplyKind> replies;     // one per step
  std::vector<std::string> messages;  // protocol log lines at info level and above, in order
  std::uint32_t record_width = 0;     // of the record at the end (0: no record)
  int record_gpu = 0;
};

constexpr Step resume{Step::Resume};
constexpr Step suspend{Step::Suspend};
constexpr Step snapshot{Step::RequestSnapshot};
constexpr Step request(int gpu = 0) { return {Step::RequestSwapchain, gpu}; }
constexpr Step dropped(int gpu = 0) { return {Step::Dropped, gpu}; }
constexpr Step resize(std::uint32_t w, std::uint32_t h) { return {Step::Resize, 0, w, h}; }

using R = ReplyKind;

const std::vector<Case>& cases() {
  // A request that can't be served yet gets None and stays pending until an event answers it. In
  // RequestBeforeResume the resume returns CreateSwapchain; in ResizeToZeroAndBack the request
  // made at 0×0 is answered by the resize to 320×240, which also updates the record. In
  // DeviceChange the request for gpu 1 first drops the old swapchain, and the dropped step then
  // returns CreateSwapchain.
  static const std::vector<Case> all{
      {"RequestBeforeResume",
       {request(), resume, snapshot, request(), snapshot},
       {R::None, R::CreateSwapchain, R::Snapshot, R::CurrentSwapchain, R::Snapshot},
       {},
       640},
      {"SuspendDuringSnapshotWait",
       {resume, request(), suspend, snapshot, dropped(), resume, snapshot, request()},
       {R::None, R::CreateSwapchain, R::DropSwapchain, R::None, R::None, R::CreateSwapchain, R::Snapshot,
        R::CurrentSwapchain},
       {},
       640},
      {"ResizeToZeroAndBack",
       {resume, request(), snapshot, resize(0, 0), request(), resize(320, 240), snapshot},
       {R::None, R::CreateSwapchain, R::Snapshot, R::None, R::None, R::CurrentSwapchain, R::Snapshot},
       {},
       320},
      {"MinimisedBeforeResume",
       {resize(0, 0), request(), resume, resize(800, 600)},
       {R::None, R::None, R::None, R::CreateSwapchain},
       {},
       640},
      {"DeviceChange",
       {resume, request(0), snapshot, request(1), snapshot, dropped(1), snapshot},
       {R::None, R::CreateSwapchain, R::Snapshot, R::DropSwapchain, R::None, R::CreateSwapchain, R::Snapshot},
       {"Detected different device or queue, creating a new swapchain."},
       640,
       1},
      {"SecondRequestWhilePending",
       {request(), request(), snapshot, resume},
       {R::None, R::None, R::None, R::Snapshot},
       {"Render thread sent Swapchain request while Swapchain is pending",
        "Render thread sent Snapshot request while Swapchain is pending"}},
      {"ResumeTwiceAndSuspendWithoutSwapchain",
       {suspend, resume, resume, request(), resize(100, 50), snapshot},
       {R::None, R::None, R::None, R::CreateSwapchain, R::None, R::Snapshot},
       {},
       100},
  };
  return all;
}

class SwapchainProtocolTest : public ::testing::TestWithParam<Case> {};

TEST_P(SwapchainProtocolTest, GivesTheExactRepliesAndMessages) {
  const Case& c = GetParam();
  auto& logs = tavik_foundation::testing::capture_logs();
  logs.clear();
  // Fresh objects for each case, so a record from one sequence can't match a handle of another.
  FakeGpu gpus[2];
  SwapchainProtocol protocol;
  std::vector<ReplyKind> replies;
  for (const Step& step : c.steps) {
    const FakeGpu& gpu = gpus[step.gpu];
    ReplyKind reply = R::None;
    switch (step.kind) {
      case Step::Resume: reply = protocol.resume(); break;
      case Step::Suspend: reply = protocol.suspend(); break;
      case Step::Resize: reply = protocol.resize(step.width, step.height); break;
      case Step::RequestSwapchain: reply = protocol.request_swapchain(gpu.device, gpu.queue); break;
      case Step::RequestSnapshot: reply = protocol.request_snapshot(); break;
      case Step::Dropped: reply = protocol.swapchain_dropped(gpu.device, gpu.queue); break;
    }
    // Each reply is carried out before the next step, since later replies depend on the record.
    // The size is fixed at 640×480, which is why MinimisedBeforeResume ends with width 640
    // although its last resize says 800×600.
    if (reply == R::CreateSwapchain) {
      // Hands out the device and queue that the pending request named; an empty result would mean
      // a creation was ordered without a request.
      auto handles = protocol.take_pending_device();
      ASSERT_TRUE(handles.has_value());
      protocol.set_record({handles->first, handles->second, {640, 480, 1, false}});
    }
    // The record goes at once, while the render thread's confirmation is a separate Dropped step
    // that may come later.
    if (reply == R::DropSwapchain) protocol.clear_record();
    replies.push_back(reply);
  }
  EXPECT_EQ(replies, c.replies);

  std::vector<std::string> messages;
  for (const auto& record : logs.records()) {
    // Severe levels compare lower, so this keeps Info, Warn and worse and leaves out the more
    // detailed ones.
    if ((record.target == kProtocolLogTarget || record.target == kLoopLogTarget) && record.level <= Level::Info) {
      messages.push_back(record.message);
    }
  }
  EXPECT_EQ(messages, c.messages);

  if (c.record_width == 0) {
    EXPECT_FALSE(protocol.record().has_value());
  } else {
    ASSERT_TRUE(protocol.record().has_value());
    EXPECT_EQ(protocol.record()->desc.width, c.record_width);
    // The handles compare by pointer, so this tells gpu 0 from gpu 1 after a device change.
    EXPECT_EQ(protocol.record()->device, gpus[c.record_gpu].device);
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, SwapchainProtocolTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

TEST(SwapchainProtocolWarningsTest, WarningsUseTheProtocolTarget) {
  auto& logs = tavik_foundation::testing::capture_logs();
  logs.clear();
  SwapchainProtocol protocol;
  protocol.request_snapshot();
  // There was no resume, so the first request is still unanswered. Only this second one is out of
  // turn, which gives exactly one warning.
  protocol.request_snapshot();
  const auto records = logs.records();
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].level, Level::Warn);
  // Spelled out instead of using kProtocolLogTarget, so that changing the constant makes this test
  // fail.
  EXPECT_EQ(records[0].target, "tavik_render_loop::v2::swapchain_protocol");
  EXPECT_EQ(records[0].message, "Render thread sent Snapshot request while Snapshot is pending");
}

}  // namespace
}  // namespace tavik_render_loop
