// The GPU tags of the device the tests render on, as a crash report carries
// them, checked against what vulkaninfo reports of the machine's devices.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>
#include <orsane_commandline/benchmark_kind.hpp>
#include <tavik_foundation/testing/loopback_script.hpp>
#include <tavik_foundation/testing/subprocess.hpp>
#include <tavik_foundation/testing/temp_dir.hpp>
#include <tavik_render_graph/testing/gpu_frames.hpp>
#include <tavik_telemetry/telemetry.hpp>

#include "orsane_frame/crash_tags.hpp"

namespace orsane_frame {
namespace {

using tavik_render_graph::gpu_testing::GpuFrameTest;

// "deviceName = ..." and "deviceID = 0x..." of every device vulkaninfo lists.
std::vector<std::pair<std::string, unsigned long>> vulkaninfo_devices() {
  // A failure is recorded with EXPECT because ASSERT cannot be used in a function that returns a
  // value; parsing then goes on with whatever output there is.
  const auto result = tavik_foundation::testing::run_process({"vulkaninfo", "--summary"});
  EXPECT_TRUE(result.succeeded()) << "vulkaninfo is needed by this test: " << result.start_error;
  std::vector<std::pair<std::string, unsigned long>> devices;
  std::istringstream lines(result.standard_output);
  // Kept outside the loop because id and name stand on separate lines. Pairing works only if a
  // device's deviceID line comes before its deviceName line.
  unsigned long id = 0;
  for (std::string line; std::getline(lines, line);) {
    // Skips the equals sign and the space after it, so "deviceID = 0x42" gives "0x42", which base
    // 16 below accepts with its prefix.
    const auto value = [&] { return line.substr(line.find('=') + 2); };
    if (line.find("deviceID") != std::string::npos) id = std::stoul(value(), nullptr, 16);
    if (line.find("deviceName") != std::string::npos) devices.emplace_back(value(), id);
  }
  return devices;
}

TEST_F(GpuFrameTest, CrashReportCarriesTheRenderDevicesTags) {
  tavik_build_info::BuildInfo build;
  build.commit = "89abcdef0123456789";
  set_gpu_tags("Vulkan", device().driver_info(), build);

  tavik_foundation::testing::TempDir data("orsane-frame-tags");
  tavik_telemetry::TelemetrySettings settings;
  // The envelope is read directly as text further down, so the test needs no server listening
  // here.
  settings.crash_report_endpoint = "http://key@127.0.0.1:9/1";
  const auto telemetry = tavik_telemetry::Telemetry::create("orsane", settings, data.path());
  const std::string envelope = telemetry->crash_envelope("crash", {});
  std::istringstream lines(envelope);
  std::string header, item, payload;
  // The envelope is read as three lines: its header, the item's header and the event itself. The
  // first two are read only to reach the third, which holds the tags.
  std::getline(lines, header);
  std::getline(lines, item);
  std::getline(lines, payload);
  const nlohmann::json tags = nlohmann::json::parse(payload)["tags"];

  EXPECT_EQ(tags["gpu.tavik_backend"], "Vulkan");
  EXPECT_EQ(tags["commit"], "89abcde");
  EXPECT_FALSE(tags.contains("wine.version"));
  EXPECT_FALSE(tags.contains("proton.version"));
  const std::string model = tags["gpu.model"];
  const std::string device_id = tags["gpu.device_id"];
  bool listed = false;
  // Name and id must match in the same entry, so a machine with several devices cannot pass with
  // the name of one and the id of another. The id was parsed from hexadecimal and is turned into
  // decimal text, the form the tag uses.
  for (const auto& [name, id] : vulkaninfo_devices()) listed |= name == model && std::to_string(id) == device_id;
  EXPECT_TRUE(listed) << model << " with device id " << device_id << " is not a device vulkaninfo lists";
}

// A crash-report endpoint on the loopback address that writes the tags of
// the event in every envelope it receives as one JSON line.
constexpr const char* kEndpointScript = R"PY(
import http.server, json, sys
log = sys.argv[1]
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', 0)))
        pos, tags = body.index(b'\n') + 1, None
        while pos < len(body):
            end = body.find(b'\n', pos)
            if end < 0: break
            item = json.loads(body[pos:end]); pos = end + 1
            size = item['length'] if 'length' in item else (len(body) if body.find(b'\n', pos) < 0 else body.find(b'\n', pos)) - pos
            if item.get('type') == 'event': tags = json.loads(body[pos:pos + size]).get('tags')
            pos += size + 1
        with open(log, 'a') as f: f.write(json.dumps({'path': self.path, 'tags': tags}) + '\n')
        self.send_response(200); self.send_header('Content-Length', '0'); self.end_headers()
    def log_message(self, *args): pass
server = http.server.HTTPServer(('127.0.0.1', 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

// The "settings." tag keys the definition of `kind` can set.
std::set<std::string> listed_setting_keys(orsane_commandline::BenchmarkKind kind) {
  // Goes through every setting number and keeps those that both have a tag key and are allowed by
  // the kind's definition. This is the expected set, worked out without calling set_settings_tags.
  std::set<std::string> keys;
  const auto definition = orsane_core::BenchmarkDefinition::for_kind(kind);
  for (std::uint8_t setting = 0; setting < orsane_core::kSettingKindCount; ++setting) {
    const auto key = setting_tag_key(setting);
    if (key && definition.allows_value(static_cast<orsane_core::SettingKind>(setting))) keys.emplace(*key);
  }
  return keys;
}

// Leaves out the renderer, mode and kind tags, which describe the run as a whole and belong to no
// setting number. What remains can be compared directly with listed_setting_keys.
std::set<std::string> per_setting_keys(const nlohmann::json& tags) {
  std::set<std::string> keys;
  for (const auto& [key, value] : tags.items()) {
    const bool run_wide = key == "settings.renderer" || key == "settings.mode" || key == "settings.kind";
    if (key.starts_with("settings.") && !run_wide) keys.insert(key);
  }
  return keys;
}

// Sends two reports from one process with different run settings between them, and checks what
// really arrived at the endpoint rather than the tags held in memory.
TEST_F(GpuFrameTest, ReportsSentToTheEndpointCarryTheDeviceAndOnlyTheCurrentRunsSettings) {
  tavik_foundation::testing::TempDir work("orsane-frame-endpoint");
  const auto script = work.path() / "endpoint.py";
  // The temporary stream is closed at the end of this statement, so the script is completely
  // written before the next line uses it.
  std::ofstream(script) << kEndpointScript;
  tavik_foundation::testing::LoopbackScript endpoint(script.string(), "{}", "orsane-frame-endpoint-log");
  tavik_telemetry::TelemetrySettings settings;
  // The script binds port 0 and lets the system choose, so the port is known only once the
  // endpoint exists.
  settings.crash_report_endpoint = "http://key@127.0.0.1:" + std::to_string(endpoint.port()) + "/1";
  const auto telemetry = tavik_telemetry::Telemetry::create("orsane", settings, work.path());

  // The kinds that list the most and the fewest settings.
  using orsane_commandline::kAllBenchmarkKinds;
  const auto by_count = [](auto a, auto b) { return listed_setting_keys(a).size() < listed_setting_keys(b).size(); };
  const auto most = *std::max_element(kAllBenchmarkKinds.begin(), kAllBenchmarkKinds.end(), by_count);
  const auto fewest = *std::min_element(kAllBenchmarkKinds.begin(), kAllBenchmarkKinds.end(), by_count);
  // The test needs this difference: if one kind lists, say, 9 keys and the other 5, at least 4
  // keys must disappear between the reports. With equal sets, leftovers could not be noticed.
  ASSERT_LT(listed_setting_keys(fewest).size(), listed_setting_keys(most).size());

  tavik_build_info::BuildInfo build;
  build.commit = "fedcba9876543210";
  // This overload gets only the device, so the backend name checked below is derived from it
  // rather than passed in.
  set_gpu_tags(device(), build);
  orsane_core::RunSettings first;
  // The renderer is left at its default, which the first report is expected to show as RayTracing.
  first.kind = most;
  set_settings_tags(first);
  // The report has to go out before the tags are replaced for the second run, since it carries the
  // tags current at the time of sending.
  ASSERT_TRUE(telemetry->send_crash_report("first run", {}));
  orsane_core::RunSettings second;
  second.kind = fewest;
  // Differs from the first run's renderer, so a run-wide tag that was not updated would show up
  // too.
  second.renderer = orsane_core::RendererKind::PathTracing;
  set_settings_tags(second);
  ASSERT_TRUE(telemetry->send_crash_report("second run", {}));

  const auto lines = endpoint.logged_lines();
  // The script writes one line per envelope, in order of arrival. The count must be right before
  // the lines are indexed.
  ASSERT_EQ(lines.size(), 2u);
  const nlohmann::json first_tags = nlohmann::json::parse(lines[0])["tags"];
  const nlohmann::json second_tags = nlohmann::json::parse(lines[1])["tags"];
  // The number at the end of the configured endpoint becomes part of the path the report is posted
  // to.
  EXPECT_EQ(nlohmann::json::parse(lines[0])["path"], "/api/1/envelope/");

  EXPECT_EQ(first_tags["gpu.tavik_backend"], "Vulkan");
  EXPECT_EQ(first_tags["commit"], "fedcba9");
  const std::string model = first_tags["gpu.model"];
  const std::string device_id = first_tags["gpu.device_id"];
  bool listed = false;
  for (const auto& [name, id] : vulkaninfo_devices()) listed |= name == model && std::to_string(id) == device_id;
  EXPECT_TRUE(listed) << model << " with device id " << device_id << " is not a device vulkaninfo lists";

  // The display name is made a std::string so that it compares with the JSON value as text.
  EXPECT_EQ(first_tags["settings.kind"], std::string(orsane_commandline::display_name(most)));
  EXPECT_EQ(first_tags["settings.renderer"], "RayTracing");
  EXPECT_EQ(second_tags["settings.renderer"], "PathTracing");
  EXPECT_EQ(second_tags["settings.kind"], std::string(orsane_commandline::display_name(fewest)));
  EXPECT_FALSE(per_setting_keys(first_tags).empty());
  EXPECT_EQ(per_setting_keys(first_tags), listed_setting_keys(most));
  // Keys of the first run that the second kind does not list are gone.
  EXPECT_EQ(per_setting_keys(second_tags), listed_setting_keys(fewest));
  // The GPU tags were set once, before the first run; replacing the settings tags must leave them
  // in place.
  EXPECT_EQ(second_tags["gpu.model"], model);
}

}  // namespace
}  // namespace orsane_frame
