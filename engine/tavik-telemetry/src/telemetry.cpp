#include "tavik_telemetry/telemetry.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include <tavik_feature_toggles/development_feature_toggle.hpp>
#include <tavik_feature_toggles/listing.hpp>
#include <tavik_foundation/channel.hpp>
#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>
#include <tavik_foundation/thread.hpp>
#include <tavik_http_client/http_client.hpp>
#include <tavik_local_persistent_data/local_persistent_data.hpp>
#include <tavik_minidump/minidump.hpp>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_telemetry/breadcrumbs.hpp"
#include "tavik_telemetry/redact.hpp"
#include "tavik_telemetry/scope_tags.hpp"

namespace tavik_telemetry {

// The addresses may only come from the local "dev.yaml"; the keys never show in listings or reports.
extern constinit const tavik_feature_toggles::FeatureToggle<std::string> kCrashReportEndpoint;
extern constinit const tavik_feature_toggles::FeatureToggle<std::string> kAnalyticsAddress;
extern constinit const tavik_feature_toggles::FeatureToggle<std::string> kAnalyticsWriteKey;
TAVIK_SECRET_FEATURE_TOGGLE(kCrashReportEndpoint, "b5acae6c272828f7", "");
TAVIK_LOCAL_FEATURE_TOGGLE(kAnalyticsAddress, "15213bf9a6b02f2f", "");
TAVIK_SECRET_FEATURE_TOGGLE(kAnalyticsWriteKey, "e42ad4602c8478e1", "");

namespace {

constexpr std::string_view kTarget = "tavik_telemetry";

std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const std::uint32_t v = (static_cast<std::uint8_t>(in[i]) << 16) | (static_cast<std::uint8_t>(in[i + 1]) << 8) |
                            static_cast<std::uint8_t>(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (i + 1 == in.size()) {
    const std::uint32_t v = static_cast<std::uint8_t>(in[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    const std::uint32_t v = (static_cast<std::uint8_t>(in[i]) << 16) | (static_cast<std::uint8_t>(in[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// One POST; an HTTP status of 400 or more is an error. Telemetry is never
// worth more than a short wait, also when the program is about to exit.
std::expected<void, std::string> http_post(const std::string& url,
                                           std::vector<std::pair<std::string, std::string>> headers,
                                           const std::string& body) {
  tavik_http_client::HttpLimits limits;
  limits.overall_timeout = std::chrono::seconds(10);
  const tavik_http_client::HttpRequest request{
      tavik_http_client::HttpRequest::Method::Post, url, std::move(headers),
      std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size())};
  if (auto reply = tavik_http_client::send(request, limits); !reply) return std::unexpected(reply.error().to_string());
  return {};
}

struct TrackMessage {
  std::string url;
  std::string authorization;
  std::string body;
};

// The minidumps waiting in `directory`, oldest name first, with the files they came from.
struct PendingMinidumps {
  std::vector<Attachment> attachments;
  std::vector<std::filesystem::path> files;
};

PendingMinidumps pending_minidumps(const std::filesystem::path& directory) {
  PendingMinidumps pending;
  std::error_code error;
  std::vector<std::filesystem::path> candidates;
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == tavik_minidump::kDumpExtension && it->is_regular_file(error)) {
      candidates.push_back(it->path());
    }
  }
  std::sort(candidates.begin(), candidates.end());
  for (const std::filesystem::path& file : candidates) {
    if (pending.files.size() == kMaxMinidumpsPerReport) break;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error) continue;
    if (size > kMaxMinidumpBytes) {
      // Larger than the handler ever writes: not one of ours, or damaged.
      TAVIK_WARN(kTarget, "Removing the oversized minidump {} ({} bytes)", file.filename().string(), size);
      std::filesystem::remove(file, error);
      continue;
    }
    std::ifstream in(file, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.good() && !in.eof()) continue;
    pending.attachments.push_back(Attachment{file.filename().string(), "application/octet-stream", std::move(bytes),
                                             std::string(kMinidumpAttachmentType)});
    pending.files.push_back(file);
  }
  return pending;
}

double telemetry_now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

struct Telemetry::Transport {
  std::optional<tavik_foundation::Sender<TrackMessage>> sender;
  std::thread thread;
};

TelemetrySettings settings_from_toggles() {
  return TelemetrySettings{kCrashReportEndpoint.get(), kAnalyticsAddress.get(), kAnalyticsWriteKey.get(), {}, {}};
}

std::optional<CrashReportEndpoint> CrashReportEndpoint::parse(std::string_view address) {
  const std::size_t scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = address.substr(0, scheme_end);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view rest = address.substr(scheme_end + 3);
  const std::size_t at = rest.find('@');
  const std::size_t slash = rest.rfind('/');
  if (at == std::string_view::npos || slash == std::string_view::npos || slash < at) return std::nullopt;
  std::string_view key = rest.substr(0, at);
  key = key.substr(0, key.find(':'));
  const std::string_view host_and_path = rest.substr(at + 1, slash - at - 1);
  const std::string_view project = rest.substr(slash + 1);
  if (key.empty() || project.empty() || host_and_path.empty() ||
      project.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return CrashReportEndpoint{fmt::format("{}://{}/api/{}/envelope/", scheme, host_and_path, project), std::string(key)};
}

Json TavikStarted::to_json() const {
  Json inner = Json::object();
  inner["build_info"] = tavik_build_info::to_json(build_info);
  inner["command_line"] = command_line;
  inner["create_desc"] = create_desc;
  inner["app_name"] = app_name;
  inner["present_platform"] = present_platform;
  Json out = Json::object();
  out["TavikStarted"] = std::move(inner);
  return out;
}

std::unique_ptr<Telemetry> Telemetry::create(std::string app_name, TelemetrySettings settings,
                                             const std::filesystem::path& data_directory) {
  std::unique_ptr<Telemetry> telemetry(new Telemetry());
  register_secret(settings.analytics_write_key);
  telemetry->client_id_ = client_id_in(data_directory);
  telemetry->minidump_directory_ = data_directory / kMinidumpDirectoryName;
  telemetry->app_name_ = std::move(app_name);
  if (!settings.crash_report_endpoint.empty()) {
    telemetry->endpoint_ = CrashReportEndpoint::parse(settings.crash_report_endpoint);
    if (telemetry->endpoint_) {
      register_secret(telemetry->endpoint_->public_key);
    } else {
      // The address holds a key: it is not repeated in the log.
      TAVIK_WARN(kTarget, "The crash-report endpoint setting is not a valid endpoint address; crash reports are off");
    }
  }
  if (!settings.analytics_address.empty()) {
    std::string base = settings.analytics_address;
    while (base.ends_with('/')) base.pop_back();
    telemetry->track_url_ = base + std::string(kTrackPath);
    telemetry->authorization_ = "Basic " + base64(settings.analytics_write_key + ":");
    auto [sender, receiver] = tavik_foundation::channel<TrackMessage>();
    auto transport = std::make_unique<Transport>();
    transport->sender = std::move(sender);
    try {
      transport->thread = std::thread([receiver = std::move(receiver)]() mutable {
        tavik_foundation::set_current_thread_name("Telemetry transport");
        while (auto message = receiver.recv()) {
          // A failed call ends the transport: later events are dropped, the program goes on.
          if (!http_post(
                  message->url,
                  {{"Authorization", message->authorization}, {"Content-Type", "application/json; charset=utf-8"}},
                  message->body)) {
            return;
          }
        }
      });
      telemetry->transport_ = std::move(transport);
    } catch (const std::system_error&) {
      // Without the thread the receiving end is gone; events are dropped on sending.
    }
  }
  telemetry->settings_ = std::move(settings);
  return telemetry;
}

Telemetry::~Telemetry() {
  if (!transport_) return;
  transport_->sender.reset();  // the only sender: the transport sees the channel close
  if (transport_->thread.joinable()) transport_->thread.join();
}

void Telemetry::send_started(const TavikStarted& event) {
  if (!transport_) return;
  Json body = Json::object();
  body["userId"] = client_id_.install_id.to_string();
  body["event"] = "Tavik started";
  body["properties"] = event.to_json();
  (void)transport_->sender->send(
      TrackMessage{track_url_, authorization_, body.dump(2, ' ', false, Json::error_handler_t::replace)});
}

std::string Telemetry::crash_envelope(std::string_view message, const std::vector<Attachment>& attachments) const {
  return envelope("fatal", message, nullptr, attachments);
}

std::string Telemetry::error_envelope(const ErrorEvent& error) const {
  return envelope("error", error.message, &error, {});
}

std::string Telemetry::envelope(std::string_view level, std::string_view message, const ErrorEvent* error,
                                const std::vector<Attachment>& attachments) const {
  const std::string event_id = [] {
    std::string id = Uuid::random_v4().to_string();
    std::erase(id, '-');
    return id;
  }();
  Json header = Json::object();
  header["event_id"] = event_id;
  Json event = Json::object();
  event["event_id"] = event_id;
  event["timestamp"] = telemetry_now_seconds();
  event["platform"] = "native";
  event["level"] = level;
  if (error != nullptr) {
    event["culprit"] = redact_secrets(error->culprit);
    Json fingerprint = Json::array();
    for (const std::string& part : error->fingerprint) fingerprint.push_back(redact_secrets(part));
    event["fingerprint"] = std::move(fingerprint);
  }
  if (!settings_.release.empty()) event["release"] = settings_.release;
  if (!settings_.environment.empty()) event["environment"] = settings_.environment;
  Json formatted = Json::object();
  formatted["formatted"] = redact_secrets(message);
  event["message"] = std::move(formatted);
  Json tags = Json::object();
  for (const auto& [key, value] : scope_tags()) tags[key] = value;
  tags["tavik_application"] = app_name_;
  event["tags"] = std::move(tags);
  Json values = Json::array();
  for (const Breadcrumb& crumb : breadcrumbs()) values.push_back(crumb.to_json());
  Json trail = Json::object();
  trail["values"] = std::move(values);
  event["breadcrumbs"] = std::move(trail);

  const std::string payload = event.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out = header.dump() + "\n";
  Json item = Json::object();
  item["type"] = "event";
  item["length"] = payload.size();
  out += item.dump() + "\n" + payload + "\n";
  for (const Attachment& attachment : attachments) {
    // Redaction would corrupt a binary minidump; it goes as written.
    const std::string bytes = attachment.attachment_type == kMinidumpAttachmentType
                                  ? attachment.bytes
                                  : redact_secrets(std::string_view(attachment.bytes));
    Json attachment_header = Json::object();
    attachment_header["type"] = "attachment";
    attachment_header["length"] = bytes.size();
    attachment_header["filename"] = attachment.file_name;
    attachment_header["content_type"] = attachment.content_type;
    if (!attachment.attachment_type.empty()) attachment_header["attachment_type"] = attachment.attachment_type;
    out += attachment_header.dump() + "\n" + bytes + "\n";
  }
  return out;
}

std::expected<void, std::string> Telemetry::post_envelope(const std::string& body) {
  const std::vector<std::pair<std::string, std::string>> headers{
      {"Content-Type", "application/x-sentry-envelope"},
      {"X-Sentry-Auth", fmt::format("Sentry sentry_version=7, sentry_client=tavik-telemetry/1.0, sentry_key={}",
                                    endpoint_->public_key)}};
  return http_post(endpoint_->envelope_url, headers, body);
}

std::expected<void, std::string> Telemetry::send_error_report(const ErrorEvent& event) {
  if (!endpoint_) return std::unexpected(std::string("no crash-report endpoint is set"));
  return post_envelope(error_envelope(event));
}

std::expected<void, std::string> Telemetry::send_crash_report(std::string_view message,
                                                              const std::vector<Attachment>& attachments) {
  if (!endpoint_) return std::unexpected(std::string("no crash-report endpoint is set"));
  PendingMinidumps minidumps = pending_minidumps(minidump_directory_);
  std::vector<Attachment> all = attachments;
  std::ranges::move(scope_attachments(), std::back_inserter(all));
  std::move(minidumps.attachments.begin(), minidumps.attachments.end(), std::back_inserter(all));
  auto sent = post_envelope(crash_envelope(message, all));
  if (sent) {
    std::error_code ignored;
    for (const std::filesystem::path& file : minidumps.files) std::filesystem::remove(file, ignored);
  }
  return sent;
}

namespace {

// Dumps wait in their folder for a report that can carry them; without an
// endpoint none ever does, so the folder keeps only the newest few.
void prune_minidumps(const std::filesystem::path& directory) {
  std::error_code error;
  std::vector<std::filesystem::path> dumps;
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == tavik_minidump::kDumpExtension) dumps.push_back(it->path());
  }
  if (dumps.size() <= kMaxKeptMinidumps) return;
  // "<seconds>-<pid>.dmp": the name orders them by age.
  std::sort(dumps.begin(), dumps.end());
  for (std::size_t i = 0; i + kMaxKeptMinidumps < dumps.size(); ++i) std::filesystem::remove(dumps[i], error);
}

// Without the handler the program runs on, without minidumps.
void install_minidump_handler(const std::filesystem::path& directory) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) {
    TAVIK_WARN(kTarget, "Cannot create the minidump folder {}: {}; running without minidumps", directory.string(),
               error.message());
    return;
  }
  prune_minidumps(directory);
  if (auto installed = tavik_minidump::install_handler(directory); !installed) {
    TAVIK_WARN(kTarget, "Running without minidumps: {}", installed.error());
  }
}

}  // namespace

Telemetry& init(std::string app_name, TelemetrySettings settings) {
  static Telemetry* instance = [&] {
    // Never destroyed: crash reports must work until the process ends.
    Telemetry* telemetry =
        Telemetry::create(std::move(app_name), std::move(settings), tavik_local_persistent_data::directory()).release();
    // Written whether or not an endpoint is set: a dump waits for the next report that can carry it.
    install_minidump_handler(telemetry->minidump_directory());
    add_breadcrumb("client_id", telemetry->client_id().to_json());
    tavik_foundation::PanicHook previous = tavik_foundation::take_panic_hook();
    tavik_foundation::set_panic_hook([telemetry, previous](const tavik_foundation::PanicInfo& info) {
      if (telemetry->sends_crash_reports()) {
        std::vector<Attachment> attachments{{std::string(tavik_feature_toggles::kFeatureTogglesAttachmentName),
                                             std::string(tavik_feature_toggles::kFeatureTogglesAttachmentContentType),
                                             tavik_feature_toggles::list_feature_toggles()}};
        (void)telemetry->send_crash_report(info.message, attachments);
      }
      if (previous) previous(info);
    });
    return telemetry;
  }();
  return *instance;
}

void send_started(Telemetry& telemetry, const TavikStarted& event) { telemetry.send_started(event); }

}  // namespace tavik_telemetry
