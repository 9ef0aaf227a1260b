/*
 * Finds out which GPU command each unfinished command buffer had reached when the device was lost,
 * and reports it to the log and to an optional crash report hook. A tracker collects command names
 * while a command buffer is recorded, and the GPU's progress is read back as an index into those
 * names from a mapped buffer. The handler keeps the registered trackers under a mutex, drops
 * finished ones, and on device removal reports the rest. The hook lives in a process-wide slot
 * with a mutex of its own, taken while the handler's mutex is held.
 */
#include "tavik_render_backend_api/device_removal_handler.hpp"

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <utility>

#include "debug_struct.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_render_backend_api/gpu_objects.hpp"

namespace tavik_render_backend_api::device_removal_handler {

TAVIK_FEATURE_TOGGLE(kTdrLogging, "e2f8e95d384a8a9c", TdrLogLevel::Minimal);

namespace {

constexpr std::string_view kTarget = "tavik_render_backend_api::device_removal_handler";

struct TagSetterSlot {
  std::mutex mutex;
  CrashReportTagSetter setter;
};

// The slot is allocated once and never freed, so a tag can still be set while other static objects
// are being destroyed at exit.
TagSetterSlot& tag_setter_slot() {
  static TagSetterSlot* const slot = new TagSetterSlot;
  return *slot;
}

std::vector<std::string> quoted(const std::vector<std::string>& names) {
  std::vector<std::string> texts;
  for (const std::string& name : names) texts.push_back(fmt::format("\"{}\"", name));
  return texts;
}

std::string commands_in_flight(const std::vector<std::string>& names) {
  std::string list;
  for (std::size_t k = 0; k < names.size(); ++k) list += fmt::format("\t{}: {}\n", k, names[k]);
  return list;
}

// Reports one command buffer, or nothing if its marker is at or above kMarkerNotStarted. With 3
// tracked commands, marker 1 names the second command, while marker 7 is reported as corrupt
// together with the full command list.
void report_entry(const CommandTracker& tracker, std::uint64_t number) {
  // Read once into a local, because the GPU may change the word between the range check and the
  // lookup.
  const std::uint32_t marker = tracker.completion_marker();
  if (marker >= kMarkerNotStarted) return;
  if (!tracker.enable_tdr_logging) {
    TAVIK_ERROR(kTarget, "{}", kDeviceRemovalMessage);
  } else if (marker < tracker.tracked_commands.size()) {
    const std::string& command = tracker.tracked_commands[marker];
    set_crash_report_tag("tdr.pipeline", command);
    TAVIK_ERROR(kTarget, "Device removal event detected while command buffer {} is at command `{}` (index {})", number,
                command, marker);
  } else {
    TAVIK_ERROR(kTarget,
                "Device removal event detected while command buffer {} has corrupt index {}. Commands in flight:\n{}",
                number, marker, commands_in_flight(tracker.tracked_commands));
  }
}

}  // namespace

// The toggle is sampled here, so changing it later does not affect trackers that already exist.
CommandTracker CommandTracker::create(std::shared_ptr<Buffer> completion_buffer) {
  return CommandTracker{{}, std::move(completion_buffer), kTdrLogging.get() != TdrLogLevel::Off};
}

// Returns the zero-based position of the name. report_entry uses the marker as this same index, so
// names must keep their order once added.
std::uint32_t CommandTracker::track_command(std::string name) {
  tracked_commands.push_back(std::move(name));
  return static_cast<std::uint32_t>(tracked_commands.size() - 1);
}

// The buffer must be CPU-visible and start with the marker word; the asserts reject a missing,
// short or misaligned mapping before the cast.
std::uint32_t CommandTracker::completion_marker() const {
  TAVIK_ASSERT(command_completion_buffer != nullptr, "a command tracker without a completion buffer");
  const std::span<std::byte> bytes = command_completion_buffer->mapped_contents();
  TAVIK_ASSERT(bytes.size() >= sizeof(std::uint32_t), "a completion buffer of {} bytes holds no marker word",
               bytes.size());
  TAVIK_ASSERT(reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(std::uint32_t) == 0,
               "the completion marker is not 4-byte aligned");
  // The GPU writes the word while we read it; an aligned 32-bit load sees it whole.
  std::atomic_ref<std::uint32_t> word(*reinterpret_cast<std::uint32_t*>(bytes.data()));
  static_assert(std::endian::native == std::endian::little, "the marker is little-endian");
  return word.load(std::memory_order_acquire);
}

std::string CommandTracker::debug_text() const {
  return detail::DebugStruct("CommandTracker")
      .raw_field("tracked_commands", fmt::format("[{}]", fmt::join(quoted(tracked_commands), ", ")))
      .field("command_completion_buffer", command_completion_buffer)
      .field("enable_tdr_logging", enable_tdr_logging)
      .finish();
}

// Does nothing until a setter is installed. The setter runs with the slot's non-recursive mutex
// held, so it must not set a tag or replace the setter itself.
void set_crash_report_tag(std::string_view key, std::string_view value) {
  TagSetterSlot& slot = tag_setter_slot();
  std::lock_guard lock(slot.mutex);
  if (slot.setter) slot.setter(key, value);
}

void set_crash_report_tag_setter(CrashReportTagSetter setter) {
  TagSetterSlot& slot = tag_setter_slot();
  std::lock_guard lock(slot.mutex);
  slot.setter = std::move(setter);
}

void DeviceRemovalHandler::register_command_buffer(CommandTracker tracker, std::uint64_t command_buffer_number) {
  std::lock_guard lock(mutex_);
  validation_map_.push_back(Entry{std::move(tracker), command_buffer_number});
}

void DeviceRemovalHandler::prune() {
  std::lock_guard lock(mutex_);
  prune_locked();
}

// The caller must hold mutex_; this lets on_device_removed prune and report under a single lock.
void DeviceRemovalHandler::prune_locked() {
  std::erase_if(validation_map_, [](const Entry& entry) { return entry.tracker.is_finished(); });
}

// Pruning first keeps finished command buffers out of the report. Reported entries stay
// registered, so a second call reports them again if they are still unfinished.
void DeviceRemovalHandler::on_device_removed() {
  std::lock_guard lock(mutex_);
  prune_locked();
  for (const Entry& entry : validation_map_) report_entry(entry.tracker, entry.command_buffer_number);
}

// Returns a copy in registration order, which may include finished command buffers that have not
// been pruned yet.
std::vector<std::uint64_t> DeviceRemovalHandler::registered_command_buffers() const {
  std::lock_guard lock(mutex_);
  std::vector<std::uint64_t> numbers;
  for (const Entry& entry : validation_map_) numbers.push_back(entry.command_buffer_number);
  return numbers;
}

std::string DeviceRemovalHandler::debug_text() const {
  std::lock_guard lock(mutex_);
  std::string entries = "[";
  for (const Entry& entry : validation_map_) {
    // The text starts as a lone bracket, so a length above 1 means an entry has already been
    // written.
    if (entries.size() > 1) entries += ", ";
    entries += fmt::format("({}, {})", entry.tracker.debug_text(), entry.command_buffer_number);
  }
  return detail::DebugStruct("DeviceRemovalHandler").raw_field("validation_map", entries + "]").finish();
}

}  // namespace tavik_render_backend_api::device_removal_handler
