// The GPU tags of the device the tests render on, as a crash report carries
// them, checked against what vulkaninfo reports of the machine's devices.
#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>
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
  const auto result = tavik_foundation::testing::run_process({"vulkaninfo", "--summary"});
  EXPECT_TRUE(result.succeeded()) << "vulkaninfo is needed by this test: " << result.start_error;
  std::vector<std::pair<std::string, unsigned long>> devices;
  std::istringstream lines(result.standard_output);
  unsigned long id = 0;
  for (std::string line; std::getline(lines, line);) {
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
  settings.crash_report_endpoint = "http://key@127.0.0.1:9/1";
  const auto telemetry = tavik_telemetry::Telemetry::create("orsane", settings, data.path());
  const std::string envelope = telemetry->crash_envelope("crash", {});
  std::istringstream lines(envelope);
  std::string header, item, payload;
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
  for (const auto& [name, id] : vulkaninfo_devices()) listed |= name == model && std::to_string(id) == device_id;
  EXPECT_TRUE(listed) << model << " with device id " << device_id << " is not a device vulkaninfo lists";
}

}  // namespace
}  // namespace orsane_frame
