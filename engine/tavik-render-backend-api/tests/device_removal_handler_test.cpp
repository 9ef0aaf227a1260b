// Trackers, their registration and pruning, and the report at device loss,
// with completion markers written by hand where the GPU would write them.

#include <tavik_foundation/testing/log_capture.hpp>
#include <tavik_render_backend_api/device_removal_handler.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "mapped_buffer_fake.hpp"

namespace {

using namespace tavik_render_backend_api::device_removal_handler;
using tavik_foundation::log::Level;
using tavik_foundation::testing::capture_logs;
using tavik_foundation::testing::CapturedRecord;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Target expected on each report record; error() below fills it in, so comparisons cover level,
// target and message together.
constexpr std::string_view kTarget = "tavik_render_backend_api::device_removal_handler";

// A command buffer as a back end tracks it: completion buffer written with
// "not started", one tracked name per opened scope.
struct TrackedCommandBuffer {
  // Shared with the tracker, so a value written through reach() after creation is what the tracker
  // reads. Four bytes hold exactly one 32-bit marker word.
  std::shared_ptr<mapped_fakes::MappedBuffer> marker =
      std::make_shared<mapped_fakes::MappedBuffer>("Vk command completion buffer", 4);
  CommandTracker tracker;

  explicit TrackedCommandBuffer(std::vector<std::string> names = {"Shadows", "Lighting", "Composite"}) {
    // Without this write a command buffer that never calls reach() would have no defined state;
    // the tests rely on it reading as not started.
    marker->write_u32(0, kMarkerNotStarted);
    // The logging level is read here, so a test must set kTdrLogging before it constructs this
    // object.
    tracker = CommandTracker::create(marker);
    for (auto& name : names) tracker.track_command(std::move(name));
  }
  void reach(std::uint32_t marker_value) { marker->write_u32(0, marker_value); }
};

class DeviceRemoval : public ::testing::Test {
 protected:
  // The level is set before a test body builds its trackers. Clearing the capture keeps records of
  // earlier tests out of the exact list comparisons.
  void SetUp() override {
    kTdrLogging.set(TdrLogLevel::Minimal);
    // The lambda holds a pointer to this fixture, so TearDown has to remove it before the fixture
    // is destroyed; a later report would otherwise write into a dead map.
    set_crash_report_tag_setter(
        [this](std::string_view key, std::string_view value) { tags_[std::string(key)] = std::string(value); });
    capture_logs().clear();
  }
  void TearDown() override {
    set_crash_report_tag_setter(nullptr);
    kTdrLogging.set(TdrLogLevel::Minimal);
  }

  static CapturedRecord error(std::string message) { return {Level::Error, std::string(kTarget), std::move(message)}; }

  std::map<std::string, std::string> tags_;
};

TEST_F(DeviceRemoval, TrackerTakesTheLevelAtCreationAndIndexesNamesInOpeningOrder) {
  TrackedCommandBuffer minimal;
  EXPECT_TRUE(minimal.tracker.enable_tdr_logging);
  // The three default names hold indexes 0 to 2, so the next one gets 3. This index is what the
  // marker refers to later.
  EXPECT_EQ(minimal.tracker.track_command("Bloom"), 3u);
  kTdrLogging.set(TdrLogLevel::Off);
  EXPECT_FALSE(TrackedCommandBuffer().tracker.enable_tdr_logging);
  EXPECT_TRUE(minimal.tracker.enable_tdr_logging);  // read once, at creation
  EXPECT_EQ(minimal.tracker.debug_text(),
            "CommandTracker { tracked_commands: [\"Shadows\", \"Lighting\", \"Composite\", \"Bloom\"], "
            "command_completion_buffer: MappedBuffer Vk command completion buffer, enable_tdr_logging: true }");
}

TEST_F(DeviceRemoval, PruningDropsCompletedCommandBuffersAndKeepsTheOrderOfTheRest) {
  DeviceRemovalHandler handler;
  TrackedCommandBuffer a, b, c, d;
  handler.register_command_buffer(a.tracker, 10);
  handler.register_command_buffer(b.tracker, 11);
  handler.register_command_buffer(c.tracker, 12);
  handler.register_command_buffer(d.tracker, 13);
  // Positions 0 and 2 complete while 11 is at a command and 13 has not started. Both unfinished
  // states must survive, in registration order.
  a.reach(kMarkerCompleted);
  c.reach(kMarkerCompleted);
  b.reach(1);
  handler.prune();
  EXPECT_THAT(handler.registered_command_buffers(), ElementsAre(11, 13));
  // The registered copy shares the completion buffer with the command buffer's own tracker.
  b.reach(kMarkerCompleted);
  d.reach(kMarkerCompleted);
  handler.prune();
  EXPECT_THAT(handler.registered_command_buffers(), IsEmpty());
}

TEST_F(DeviceRemoval, ReportNamesTheCommandEachUnfinishedCommandBufferReached) {
  DeviceRemovalHandler handler;
  TrackedCommandBuffer at_composite, corrupt, not_started, completed;
  // Only the tracker built between these two level changes has logging off. Setting Full
  // afterwards doesn't change it, so its entry in the report is the generic message.
  kTdrLogging.set(TdrLogLevel::Off);
  TrackedCommandBuffer made_while_off;
  kTdrLogging.set(TdrLogLevel::Full);
  // With three names, 2 is the last valid index and 7 is out of range. The first gives a command
  // name; the second gives the corrupt-index text with the whole list of names.
  at_composite.reach(2);
  corrupt.reach(7);
  completed.reach(kMarkerCompleted);
  // A valid index for `Shadows`, yet the name must not be reported because this tracker was
  // created with logging off.
  made_while_off.reach(0);
  handler.register_command_buffer(at_composite.tracker, 1);
  handler.register_command_buffer(corrupt.tracker, 2);
  handler.register_command_buffer(not_started.tracker, 3);
  handler.register_command_buffer(completed.tracker, 4);
  handler.register_command_buffer(made_while_off.tracker, 5);

  handler.on_device_removed();

  // Three records for five command buffers, in registration order: number 3 has not started and
  // number 4 has completed, so neither adds one.
  EXPECT_THAT(capture_logs().records(),
              ElementsAre(error("Device removal event detected while command buffer 1 is at command `Composite` "
                                "(index 2)"),
                          error("Device removal event detected while command buffer 2 has corrupt index 7. Commands "
                                "in flight:\n\t0: Shadows\n\t1: Lighting\n\t2: Composite\n"),
                          error("Device removal event detected! Please enable `tdr-logging` in your dev.yaml to get "
                                "more information.")));
  // Just the command buffer with a valid index and logging on sets the tag; the corrupt and the
  // logging-off ones leave it alone.
  EXPECT_EQ(tags_, (std::map<std::string, std::string>{{"tdr.pipeline", "Composite"}}));
  EXPECT_THAT(handler.registered_command_buffers(), ElementsAre(1, 2, 3, 5));  // the completed one was pruned
}

TEST_F(DeviceRemoval, NothingRegisteredReportsNothing) {
  DeviceRemovalHandler handler;
  handler.on_device_removed();
  // Even the generic hint is left out when no command buffer is registered.
  EXPECT_THAT(capture_logs().records(), IsEmpty());
  EXPECT_EQ(handler.debug_text(), "DeviceRemovalHandler { validation_map: [] }");
}

// The report returns; the back end ends the program after it with its own
// message, so the crash log holds both.
TEST_F(DeviceRemoval, BackEndsEndTheProgramAfterTheReport) {
  DeviceRemovalHandler handler;
  TrackedCommandBuffer lighting;
  lighting.reach(1);
  handler.register_command_buffer(lighting.tracker, 42);
  // EXPECT_DEATH matches what the dying child process writes to stderr, so the captured log has to
  // be echoed there. The middle of the pattern lets any text, line breaks included, stand between
  // the report and the panic message.
  EXPECT_DEATH(
      {
        capture_logs().set_echo_to_stderr(true);
        handler.on_device_removed();
        tavik_panic("Vulkan device lost");
      },
      ::testing::ContainsRegex("command buffer 42 is at command `Lighting` \\(index 1\\)(.|\n)*Vulkan device lost"));
}

// Three bytes are one short of a 32-bit word. Creating the tracker succeeds; the size is checked
// when is_finished() reads the marker.
TEST(DeviceRemovalDeathTest, CompletionBufferWithoutAWholeWordIsABrokenInvariant) {
  auto short_buffer = std::make_shared<mapped_fakes::MappedBuffer>("Vk command completion buffer", 3);
  const CommandTracker tracker = CommandTracker::create(short_buffer);
  EXPECT_DEATH((void)tracker.is_finished(),
               ::testing::HasSubstr("a completion buffer of 3 bytes holds no marker word"));
}

}  // namespace
