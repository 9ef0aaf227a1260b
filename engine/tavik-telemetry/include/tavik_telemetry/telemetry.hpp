#pragma once
// Telemetry: crash reports (the Sentry envelope protocol, over HTTP) and the
// usage event "Tavik started" (a JSON track call). Both go only to addresses
// configured in settings; with an address unset that channel sends nothing.
// Keys are never logged, and everything a report carries is redacted of
// tokens and keys (see redact.hpp), except minidumps, which are binary.
// Minidumps written by the fatal-signal handler (tavik_minidump) into
// "tavik-breakpad" under the data directory go with the next crash report and
// are deleted once it is sent.
//
// Thread safety: `send_started` and the breadcrumb functions may be called from
// any thread. Usage events are posted by the thread "Telemetry transport", one
// at a time, in order; crash reports are sent synchronously by the caller (the
// panic hook, on the panicking thread).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tavik_build_info/build_info.hpp>

#include "tavik_telemetry/scope_tags.hpp"

#include "tavik_telemetry/client_id.hpp"

namespace tavik_telemetry {

using Json = nlohmann::ordered_json;

// Where telemetry goes. Read from feature toggles by `settings_from_toggles`:
// the addresses may be changed only in the local "dev.yaml", the keys are
// secret toggles (shown as "[redacted]").
struct TelemetrySettings {
  // Crash-report endpoint address "http(s)://<public key>@<host>[:port]/<project id>"; empty: no crash reports.
  std::string crash_report_endpoint;
  // Base address of the analytics service ("https://host"); the track path is appended. Empty: no usage events.
  std::string analytics_address;
  // Write key of the analytics service (HTTP Basic user name, empty password).
  std::string analytics_write_key;
  std::string release;
  std::string environment;
};

TelemetrySettings settings_from_toggles();

// "crash report endpoint" parts.
struct CrashReportEndpoint {
  std::string envelope_url;  // <scheme>://<host>[:port]/api/<project id>/envelope/
  std::string public_key;
  static std::optional<CrashReportEndpoint> parse(std::string_view address);
};

// Folder of the data directory that the fatal-signal handler writes minidumps into.
inline constexpr std::string_view kMinidumpDirectoryName = "tavik-breakpad";
// Envelope attachment type of a minidump; such attachments are sent unredacted.
inline constexpr std::string_view kMinidumpAttachmentType = "event.minidump";
// At most this many pending minidumps, each at most this large, go with one report.
inline constexpr std::size_t kMaxMinidumpsPerReport = 4;
inline constexpr std::uintmax_t kMaxMinidumpBytes = 16u << 20;
// At most this many minidumps wait in the folder; older ones go when telemetry starts.
inline constexpr std::size_t kMaxKeptMinidumps = 16;

// The usage event sent once per engine creation.
struct TavikStarted {
  tavik_build_info::BuildInfo build_info;
  std::string command_line;
  Json create_desc;  // the engine's creation descriptor as JSON
  std::string app_name;
  std::string present_platform;  // "Windows", "None", "VulkanKhrDisplay" or "VulkanExtHeadlessSurface"
  // {"TavikStarted": {...}}
  Json to_json() const;
};

inline constexpr std::string_view kTrackPath = "/v1/track";

// A failure the program survives but wants known: sent as an event of level
// "error" whose grouping key is `fingerprint` (reports with equal fingerprints
// are one issue whatever their message).
struct ErrorEvent {
  std::string message;
  std::string culprit;                   // where it happened, e.g. "src/benchmark.cpp:704"
  std::vector<std::string> fingerprint;  // the grouping key
};

class Telemetry {
 public:
  // Starts the transport thread when usage events have an address; reads or
  // makes the install id in `data_directory`.
  static std::unique_ptr<Telemetry> create(std::string app_name, TelemetrySettings settings,
                                           const std::filesystem::path& data_directory);
  // Closes the event channel and waits for the transport thread.
  ~Telemetry();

  const ClientId& client_id() const { return client_id_; }
  bool sends_crash_reports() const { return endpoint_.has_value(); }
  bool sends_usage_events() const { return !track_url_.empty(); }

  // Queues the track call; never waits for the network. Dropped silently when
  // there is no address or the transport has ended.
  void send_started(const TavikStarted& event);

  // One crash report (message, breadcrumbs, the application tag, attachments
  // and the pending minidumps), sent now. The minidumps it carried are deleted
  // once the service has taken it.
  std::expected<void, std::string> send_crash_report(std::string_view message,
                                                     const std::vector<Attachment>& attachments);

  // One error report (message, culprit, fingerprint, breadcrumbs and the
  // application tag), sent now; no attachments, no minidumps.
  std::expected<void, std::string> send_error_report(const ErrorEvent& event);

  // "<data directory>/tavik-breakpad".
  const std::filesystem::path& minidump_directory() const { return minidump_directory_; }

  // The envelope as `send_crash_report` posts it (for inspection and tests).
  std::string crash_envelope(std::string_view message, const std::vector<Attachment>& attachments) const;
  // The envelope as `send_error_report` posts it.
  std::string error_envelope(const ErrorEvent& event) const;

  struct Transport;

 private:
  Telemetry() = default;
  std::string envelope(std::string_view level, std::string_view message, const ErrorEvent* error,
                       const std::vector<Attachment>& attachments) const;
  std::expected<void, std::string> post_envelope(const std::string& envelope);
  std::string app_name_;
  TelemetrySettings settings_;
  std::filesystem::path minidump_directory_;
  ClientId client_id_;
  std::optional<CrashReportEndpoint> endpoint_;
  std::string track_url_;
  std::string authorization_;  // never logged
  std::unique_ptr<Transport> transport_;
};

// The process's telemetry, made on the first call (later calls return it and
// ignore their arguments): installs the minidump handler (dumps wait for a
// report that can carry them, the newest `kMaxKeptMinidumps` kept), adds the "client_id" breadcrumb and installs the
// panic hook that sends a crash report with "feature_toggles.json" before the previous hook runs. Lives until the
// process ends.
Telemetry& init(std::string app_name, TelemetrySettings settings);

// As the member; the free form engine creation calls.
void send_started(Telemetry& telemetry, const TavikStarted& event);

}  // namespace tavik_telemetry
