#pragma once
// Diagnosis of a lost GPU device, shared by both back ends: each tracked
// command buffer has a `CommandTracker` (the names of its GPU scopes, in
// opening order, and a 4-byte completion marker the GPU writes); the device's
// `DeviceRemovalHandler` keeps the trackers of submitted command buffers until
// they complete and, when the device is lost, reports which command each
// unfinished one had reached. How much is tracked is the toggle `kTdrLogging`
// ("tdr-logging", e2f8e95d384a8a9c).
//
// Thread safety: the handler is shared (device, fences, queues) and guards its
// list with one lock, taken by registration, pruning and the report; it never
// reads the toggle while holding it. A tracker has one owner.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_feature_toggles/enum_form.hpp"
#include "tavik_render_backend_api/forward.hpp"

namespace tavik_render_backend_api::device_removal_handler {

enum class TdrLogLevel : std::uint8_t { Off = 0, Minimal = 1, Full = 2 };

inline constexpr std::string_view kDeviceRemovalMessage =
    "Device removal event detected! Please enable `tdr-logging` in your dev.yaml to get more information.";

}  // namespace tavik_render_backend_api::device_removal_handler

// Written and read as the exact-case variant name ("Minimal").
template <>
struct tavik_feature_toggles::ToggleValue<tavik_render_backend_api::device_removal_handler::TdrLogLevel>
    : tavik_feature_toggles::EnumForm<tavik_render_backend_api::device_removal_handler::TdrLogLevel> {
  using TdrLogLevel = tavik_render_backend_api::device_removal_handler::TdrLogLevel;
  static constexpr std::string_view kTypeName = "tavik_render_backend_api::device_removal_handler::TdrLogLevel";
  static constexpr std::array<EnumVariant<TdrLogLevel>, 3> kVariants{{
      {TdrLogLevel::Off, "Off"},
      {TdrLogLevel::Minimal, "Minimal"},
      {TdrLogLevel::Full, "Full"},
  }};
};

namespace tavik_render_backend_api::device_removal_handler {

extern constinit const tavik_feature_toggles::FeatureToggle<TdrLogLevel> kTdrLogging;

// The completion marker: one little-endian 32-bit word at offset 0 of the
// completion buffer. Values below `kMarkerNotStarted` are the command index of
// the last scope whose marker write the GPU executed.
inline constexpr std::uint32_t kMarkerNotStarted = 0xFFFFFFFE;  // written by the CPU at begin
inline constexpr std::uint32_t kMarkerCompleted = 0xFFFFFFFF;   // written by the GPU at the end
inline constexpr std::string_view kDx12CompletionBufferName = "Dx12 command completion buffer";
inline constexpr std::string_view kVkCompletionBufferName = "Vk command completion buffer";

struct CommandTracker {
  // A name's position is its command index (shader logs use it too).
  std::vector<std::string> tracked_commands;
  std::shared_ptr<Buffer> command_completion_buffer;  // host-readable, 4 bytes
  bool enable_tdr_logging = false;                    // the level was not `Off` when the tracker was made

  // No tracked commands; `enable_tdr_logging` from the toggle as it is now.
  static CommandTracker create(std::shared_ptr<Buffer> completion_buffer);

  // Appends a scope's name and returns its command index.
  std::uint32_t track_command(std::string name);
  // Read from the buffer's mapped contents; a buffer without a whole word
  // ends the program.
  std::uint32_t completion_marker() const;
  bool is_finished() const { return completion_marker() == kMarkerCompleted; }

  std::string debug_text() const;
};

// Where the "tdr.pipeline" crash-report tag goes: the crash reporter installs
// its setter at start-up; without one the tag is dropped.
using CrashReportTagSetter = std::function<void(std::string_view key, std::string_view value)>;
void set_crash_report_tag_setter(CrashReportTagSetter setter);
// Hands one tag to the installed setter (dropped without one); from any thread.
void set_crash_report_tag(std::string_view key, std::string_view value);

class DeviceRemovalHandler {
 public:
  // Called at command-buffer end with a copy of the command buffer's tracker
  // (the completion buffer is shared) and the number the back end gave it.
  void register_command_buffer(CommandTracker tracker, std::uint64_t command_buffer_number);
  // Drops the entries whose command buffer completed; the rest keep their order.
  void prune();
  // Logs, for every registered command buffer that has started but not
  // completed, the command it had reached. Returns; the caller then ends the
  // program with its own message.
  void on_device_removed();

  // The numbers of the registered command buffers, in registration order.
  std::vector<std::uint64_t> registered_command_buffers() const;
  std::string debug_text() const;

 private:
  struct Entry {
    CommandTracker tracker;
    std::uint64_t command_buffer_number;
  };
  void prune_locked();

  mutable std::mutex mutex_;
  std::vector<Entry> validation_map_;
};

}  // namespace tavik_render_backend_api::device_removal_handler
