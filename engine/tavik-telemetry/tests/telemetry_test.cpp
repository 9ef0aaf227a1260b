#include "tavik_telemetry/telemetry.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <tavik_foundation/panic.hpp>

#include "loopback_server.hpp"
#include "tavik_telemetry/breadcrumbs.hpp"
#include "tavik_telemetry/redact.hpp"
#include "tavik_telemetry/scope_tags.hpp"

namespace {

using namespace tavik_telemetry;
using telemetry_test::LoopbackServer;
using telemetry_test::ScratchDir;

constexpr std::string_view kWriteKey = "k3yW0rdSecretAnalytics0123456789";
// 64 hexadecimal digits, as the inspection server's token.
constexpr std::string_view kHexToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TavikStarted started_event() {
  TavikStarted event;
  event.build_info.version = {1, 2, 3};
  event.build_info.commit = "0123456789012345678901234567890123456789";
  event.build_info.build_environment = "retail";
  event.command_line = "orsane --size 800x600";
  event.create_desc = Json::parse(R"({"enable_crash_reporting":true})");
  event.app_name = "orsane";
  event.present_platform = "VulkanExtHeadlessSurface";
  return event;
}

TEST(TelemetryTest, TrackCallCarriesTheEventAndBasicAuthorization) {
  LoopbackServer server;
  ScratchDir data;
  {
    auto telemetry =
        Telemetry::create("orsane", {"", server.address() + "/", std::string(kWriteKey), "", ""}, data.path);
    ASSERT_TRUE(telemetry->sends_usage_events());
    telemetry->send_started(started_event());
    telemetry->send_started(started_event());
  }  // joins the transport: both calls were made
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& request = requests[0];
  EXPECT_EQ(request["path"], "/v1/track");
  EXPECT_EQ(request["headers"]["authorization"], "Basic azN5VzByZFNlY3JldEFuYWx5dGljczAxMjM0NTY3ODk6");
  EXPECT_EQ(request["headers"]["content-type"], "application/json; charset=utf-8");
  const std::string body = request["body"];
  EXPECT_NE(body.find(std::string(kWriteKey)), 0u);
  EXPECT_EQ(body.find(std::string(kWriteKey)), std::string::npos);
  EXPECT_EQ(request.dump().find(std::string(kWriteKey)), std::string::npos);

  const std::string install = telemetry_test::read_file(data.path / "tavik_install_id");
  ASSERT_EQ(install.size(), 16u);
  Uuid id;
  std::copy(install.begin(), install.end(), id.bytes.begin());
  const std::string expected_start = "{\n  \"userId\": \"" + id.to_string() +
                                     "\",\n  \"event\": \"Tavik started\",\n"
                                     "  \"properties\": {\n    \"TavikStarted\": {\n      \"build_info\": {\n"
                                     "        \"version\": {\n          \"major\": 1,";
  EXPECT_EQ(body.substr(0, expected_start.size()), expected_start);
  const Json parsed = Json::parse(body);
  const Json& props = parsed["properties"]["TavikStarted"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : props.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"build_info", "command_line", "create_desc", "app_name", "present_platform"}));
  EXPECT_EQ(props["command_line"], "orsane --size 800x600");
  EXPECT_EQ(props["present_platform"], "VulkanExtHeadlessSurface");
  EXPECT_EQ(requests[1]["body"], body);
}

TEST(TelemetryTest, AFailedTrackCallEndsTheTransport) {
  LoopbackServer server(500);
  ScratchDir data;
  {
    auto telemetry = Telemetry::create("orsane", {"", server.address(), std::string(kWriteKey), "", ""}, data.path);
    for (int i = 0; i < 3; ++i) telemetry->send_started(started_event());
  }
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(TelemetryTest, NothingIsSentWithoutAnEndpoint) {
  ScratchDir data;
  auto telemetry = Telemetry::create("orsane", {}, data.path);
  EXPECT_FALSE(telemetry->sends_usage_events());
  EXPECT_FALSE(telemetry->sends_crash_reports());
  telemetry->send_started(started_event());
  EXPECT_EQ(telemetry->send_crash_report("boom", {}).error(), "no crash-report endpoint is set");
  EXPECT_FALSE(CrashReportEndpoint::parse("http://127.0.0.1:9/1"));
  EXPECT_FALSE(CrashReportEndpoint::parse("ftp://k@127.0.0.1/1"));
  const auto endpoint = CrashReportEndpoint::parse("https://abc@reports.example:8443/17");
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->envelope_url, "https://reports.example:8443/api/17/envelope/");
  EXPECT_EQ(endpoint->public_key, "abc");
}

TEST(TelemetryTest, CrashReportIsAnEnvelopeWithoutSecrets) {
  LoopbackServer server;
  ScratchDir data;
  const std::string endpoint = fmt::format("http://pubKey77@127.0.0.1:{}/42", server.port());
  auto telemetry = Telemetry::create("orsane", {endpoint, "", "", "abcdef01", "retail"}, data.path);
  add_breadcrumb(tavik_foundation::log::Level::Warn, "tavik_tolmar_server::server",
                 fmt::format("Tolmar server token: {}", kHexToken));
  add_breadcrumb(tavik_foundation::log::Level::Info, "net", "sent Authorization: Bearer eyJhbGciOi.secret.part");
  add_breadcrumb("cmdline", Json("orsane --api-key=swordfish"));
  ASSERT_TRUE(telemetry->send_crash_report(
      "panicked with password=hunter2", {{"feature_toggles.json", "text/json", R"({"x":"session_token: tok123"})"}}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request["path"], "/api/42/envelope/");
  EXPECT_EQ(request["headers"]["content-type"], "application/x-sentry-envelope");
  EXPECT_EQ(request["headers"]["x-sentry-auth"],
            "Sentry sentry_version=7, sentry_client=tavik-telemetry/1.0, sentry_key=pubKey77");
  const std::string body = request["body"];
  for (std::string_view secret :
       {std::string_view("hunter2"), kHexToken, std::string_view("eyJhbGciOi"), std::string_view("swordfish"),
        std::string_view("tok123"), std::string_view("pubKey77")}) {
    EXPECT_EQ(body.find(secret), std::string::npos) << secret;
  }
  // Envelope: header line, then (item header, payload) pairs whose lengths match.
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = body.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(body.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 5u);
  const Json header = Json::parse(lines[0]);
  const Json item = Json::parse(lines[1]);
  const Json event = Json::parse(lines[2]);
  EXPECT_EQ(item["type"], "event");
  EXPECT_EQ(item["length"], lines[2].size());
  EXPECT_EQ(event["event_id"], header["event_id"]);
  EXPECT_EQ(event["release"], "abcdef01");
  EXPECT_EQ(event["environment"], "retail");
  EXPECT_EQ(event["tags"]["tavik_application"], "orsane");
  EXPECT_EQ(event["message"]["formatted"], "panicked with password=[redacted]");
  const Json& crumbs = event["breadcrumbs"]["values"];
  ASSERT_GE(crumbs.size(), 3u);
  const Json& last = crumbs[crumbs.size() - 1];
  EXPECT_EQ(last["type"], "default");
  EXPECT_EQ(last["category"], "cmdline");
  EXPECT_EQ(last["data"]["cmdline"], "orsane --api-key=[redacted]");
  EXPECT_EQ(crumbs[crumbs.size() - 3]["message"], "Tolmar server token: [redacted]");
  EXPECT_EQ(crumbs[crumbs.size() - 3]["level"], "warning");
  const Json attachment = Json::parse(lines[3]);
  EXPECT_EQ(attachment["filename"], "feature_toggles.json");
  EXPECT_EQ(attachment["content_type"], "text/json");
  EXPECT_EQ(attachment["length"], lines[4].size());
  EXPECT_EQ(lines[4], R"({"x":"session_token: [redacted]"})");
}

TEST(TelemetryTest, ErrorReportIsAnErrorEventGroupedByItsFingerprint) {
  LoopbackServer server;
  ScratchDir data;
  const std::string endpoint = fmt::format("http://pubKey77@127.0.0.1:{}/42", server.port());
  auto telemetry = Telemetry::create("orsane", {endpoint, "", "", "abcdef01", "retail"}, data.path);
  ASSERT_TRUE(telemetry->send_error_report(
      {"Could not encode the benchmark run", "app/benchmark.cpp:766", {"app/benchmark.cpp:766"}}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/api/42/envelope/");
  const std::string body = requests[0]["body"];
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = body.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(body.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 3u) << "header, item header, event; no attachments";
  const Json event = Json::parse(lines[2]);
  EXPECT_EQ(event["level"], "error");
  EXPECT_EQ(event["message"]["formatted"], "Could not encode the benchmark run");
  EXPECT_EQ(event["culprit"], "app/benchmark.cpp:766");
  EXPECT_EQ(event["fingerprint"], Json::array({"app/benchmark.cpp:766"}));
  EXPECT_EQ(event["tags"]["tavik_application"], "orsane");

  // Without an endpoint nothing is sent.
  auto silent = Telemetry::create("orsane", {}, data.path);
  EXPECT_FALSE(silent->send_error_report({"x", "a:1", {"a:1"}}));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(TelemetryTest, CrashReportCarriesTheScopeTagsAsSetAndRemoved) {
  LoopbackServer server;
  ScratchDir data;
  const std::string endpoint = fmt::format("http://pubKey77@127.0.0.1:{}/42", server.port());
  auto telemetry = Telemetry::create("orsane", {endpoint, "", "", "", ""}, data.path);
  set_tag("app_state", "Loading");
  set_tag("app_state", "StartScreen");
  set_tag("settings.window", "Fullscreen");
  set_tag("gpu.driver_extra_info", "token=abc123secret");
  remove_tag("settings.window");
  remove_tag("never.set");
  ASSERT_TRUE(telemetry->send_crash_report("crash", {}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string body = requests[0]["body"];
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = body.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(body.substr(start, end - start));
  }
  ASSERT_GE(lines.size(), 3u);
  const Json tags = Json::parse(lines[2])["tags"];
  EXPECT_EQ(tags["app_state"], "StartScreen");
  EXPECT_FALSE(tags.contains("settings.window"));
  EXPECT_EQ(tags["gpu.driver_extra_info"], "token=[redacted]");
  EXPECT_EQ(tags["tavik_application"], "orsane");
  remove_tag("app_state");
  remove_tag("gpu.driver_extra_info");
}

// Files set in the scope (a device's description) go with every crash report
// after the report's own, each under its newest content, redacted as any
// attachment; a removed one goes no more.
TEST(TelemetryTest, CrashReportCarriesTheScopeAttachmentsAfterItsOwn) {
  LoopbackServer server;
  ScratchDir data;
  const std::string endpoint = fmt::format("http://pubKey77@127.0.0.1:{}/42", server.port());
  auto telemetry = Telemetry::create("orsane", {endpoint, "", "", "", ""}, data.path);
  set_attachment({"gpu-dx-info.json", "application/json", R"({"old":1})"});
  set_attachment({"extra.txt", "text/plain", "kept"});
  set_attachment({"gpu-dx-info.json", "application/json", R"({"Options":"token=abc123secret"})"});
  set_attachment({"gone.txt", "text/plain", "removed"});
  remove_attachment("gone.txt");
  ASSERT_TRUE(telemetry->send_crash_report("crash", {{"own.json", "text/json", "{}"}}));
  remove_attachment("gpu-dx-info.json");
  remove_attachment("extra.txt");
  ASSERT_TRUE(telemetry->send_crash_report("again", {}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto lines_of = [](const std::string& body) {
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = body.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(body.substr(start, end - start));
    }
    return lines;
  };
  const std::vector<std::string> first = lines_of(requests[0]["body"]);
  ASSERT_EQ(first.size(), 9u);
  EXPECT_EQ(Json::parse(first[3])["filename"], "own.json");
  EXPECT_EQ(Json::parse(first[5])["filename"], "gpu-dx-info.json");
  EXPECT_EQ(Json::parse(first[5])["content_type"], "application/json");
  EXPECT_EQ(first[6], R"({"Options":"token=[redacted]"})");
  EXPECT_EQ(Json::parse(first[7])["filename"], "extra.txt");
  EXPECT_EQ(first[8], "kept");
  EXPECT_EQ(lines_of(requests[1]["body"]).size(), 3u);
}

TEST(RedactTest, SecretsBecomeRedacted) {
  register_secret("plainsecretvalue");
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"Authorization: Basic dXNlcjpwYXNz", "Authorization: [redacted]"},
      {"got Bearer abc.def-ghi here", "got Bearer [redacted] here"},
      {"https://user:pw@example.com/x?access_token=abc&y=1",
       "https://[redacted]@example.com/x?access_token=[redacted]&y=1"},
      {R"({"api_key":"v1","name":"n"})", R"({"api_key":"[redacted]","name":"n"})"},
      {"commit 0123456789012345678901234567890123456789 stays",
       "commit 0123456789012345678901234567890123456789 stays"},
      {"the plainsecretvalue leaked", "the [redacted] leaked"},
      {"monkey=1 keyboard: fine", "monkey=[redacted] keyboard: fine"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_secrets(c.in), c.out) << c.in;
}

TEST(ClientIdTest, InstallIdIsKeptOrReplaced) {
  ScratchDir data;
  const ClientId first = client_id_in(data.path);
  EXPECT_EQ(telemetry_test::read_file(data.path / "tavik_install_id").size(), 16u);
  const ClientId second = client_id_in(data.path);
  EXPECT_EQ(first.install_id, second.install_id);
  EXPECT_EQ(first.session_id, second.session_id);
  const std::string text = first.install_id.to_string();
  EXPECT_EQ(text.size(), 36u);
  EXPECT_EQ(text[14], '4');
  EXPECT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos);
  for (std::size_t size : {15u, 17u, 0u}) {
    std::ofstream(data.path / "tavik_install_id", std::ios::binary) << std::string(size, 'x');
    const ClientId replaced = client_id_in(data.path);
    EXPECT_NE(replaced.install_id, first.install_id) << size;
    EXPECT_EQ(telemetry_test::read_file(data.path / "tavik_install_id").size(), 16u) << size;
  }
}

TEST(TelemetryDeathTest, APanicSendsACrashReportWithTheToggles) {
  LoopbackServer server;
  ScratchDir home;
  const std::string endpoint = fmt::format("http://deathKey42@127.0.0.1:{}/5", server.port());
  EXPECT_DEATH(
      {
        ::setenv("XDG_DATA_HOME", home.path.c_str(), 1);
        init("orsane", {endpoint, "", "", "", ""});
        tavik_panic("the frame fell over");
      },
      "the frame fell over");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string body = requests[0]["body"];
  EXPECT_NE(body.find(R"("formatted":"the frame fell over")"), std::string::npos);
  EXPECT_NE(body.find(R"("filename":"feature_toggles.json","content_type":"text/json")"), std::string::npos);
  EXPECT_NE(body.find(R"("category":"client_id")"), std::string::npos);
  EXPECT_EQ(body.find(kMinidumpAttachmentType), std::string::npos) << "no dump existed before this crash";

  // The abort after the panic left a minidump; the next report carries it and removes it.
  const std::filesystem::path data = home.path / "Vandrel" / "Tavik";
  std::vector<std::filesystem::path> dumps;
  for (const auto& entry : std::filesystem::directory_iterator(data / kMinidumpDirectoryName))
    dumps.push_back(entry.path());
  ASSERT_EQ(dumps.size(), 1u);
  const std::string dump = telemetry_test::read_file(dumps[0]);
  ASSERT_EQ(dump.substr(0, 4), "MDMP");
  auto next = Telemetry::create("orsane", {endpoint, "", "", "", ""}, data);
  ASSERT_TRUE(next->send_crash_report("the next report", {}));
  const auto after = server.requests();
  ASSERT_EQ(after.size(), 2u);
  const std::string next_body = after[1]["body"];
  const std::size_t item_start = next_body.find(R"({"type":"attachment")");
  ASSERT_NE(item_start, std::string::npos) << next_body.substr(0, 500);
  const Json item = Json::parse(next_body.substr(item_start, next_body.find('\n', item_start) - item_start));
  EXPECT_EQ(item["filename"], dumps[0].filename().string());
  EXPECT_EQ(item["attachment_type"], kMinidumpAttachmentType);
  EXPECT_EQ(item["length"], dump.size());
  EXPECT_FALSE(std::filesystem::exists(dumps[0]));
}

}  // namespace
