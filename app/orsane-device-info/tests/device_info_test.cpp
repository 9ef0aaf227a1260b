/*
 * Tests the device report at three levels: hand-built Container trees turned into JSON, EDID
 * blocks and a sysfs tree made up for the test, and the machine the test runs on. make_edid builds
 * a valid block that single tests then damage in one place, so a refusal can be traced to that
 * change. The made-up cases compare whole JSON dumps, which pins order, types and left-out
 * properties at once. The machine tests can't know the hardware, so they compare against the
 * system's own answers or a second count.
 */
#include "orsane_device_info/device_info.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <thread>

#include "orsane_device_info/display.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"

namespace orsane_device_info {
namespace {

TEST(ContainerTree, KeepsTheReportsOrderAndTypes) {
  Container display;
  // One property per type: a Bool of -1 must read as true, Empty as null, and the UI4 value is the
  // largest that fits 32 bits. The last property has type 6 and is absent from the expected text.
  display.props = {{"szDescription", {PropertyValue::Bstr, 0, "GPU"}},
                   {"bDriverSigned", {PropertyValue::Bool, -1, {}}},
                   {"bNoHardware", {PropertyValue::Bool, 0, {}}},
                   {"iAdapter", {PropertyValue::I4, -2, {}}},
                   {"dwMemory", {PropertyValue::UI4, 4294967295, {}}},
                   {"szEmpty", {PropertyValue::Empty, 0, {}}},
                   {"dCurrency", {6, 0, {}}}};
  Container devices;
  // "1" stands before "0" on purpose: the children must keep their given order and not be sorted
  // by name.
  devices.children = {{"1", display}, {"0", Container{}}};
  Container root;
  // DxDiag_DirectSound is not in the expected output, which shows that select drops sections as
  // well as converting them.
  root.children = {
      {"DxDiag_DisplayDevices", devices}, {"DxDiag_DirectSound", Container{}}, {"DxDiag_SystemInfo", Container{}}};
  EXPECT_EQ(
      select(root).dump(),
      R"({"DxDiag_DisplayDevices":{"props":{},"children":{"1":{"props":{"szDescription":"GPU","bDriverSigned":true,)"
      R"("bNoHardware":false,"iAdapter":-2,"dwMemory":4294967295,"szEmpty":null},"children":{}},)"
      R"("0":{"props":{},"children":{}}}},"DxDiag_SystemInfo":{"props":{},"children":{}}})");
}

TEST(DeviceInfoOnThisMachine, GatheredOnceOnItsThreadAndShared) {
  start();
  const auto first = get();
  ASSERT_NE(first, nullptr);
  // Compares the pointers, not the contents: a second get must hand out the same result rather
  // than gather again.
  EXPECT_EQ(get(), first);
  // Zero-filled and passed with one byte less than its size, so the name is terminated even if
  // gethostname cuts it short.
  std::array<char, 256> host{};
  ::gethostname(host.data(), host.size() - 1);
  const auto& system = first->at("DxDiag_SystemInfo").at("props");
  EXPECT_EQ(system.at("szMachineNameEnglish"), host.data());
  EXPECT_EQ(system.at("dwNumProcessors"), std::thread::hardware_concurrency());
  EXPECT_TRUE(first->contains("DxDiag_LogicalDisks"));
}

namespace fs = std::filesystem;
using tavik_foundation::testing::TempDir;

// A base EDID block as a monitor sends it: "DEL" 0x4123, a 2560 x 1440
// preferred timing, the product name descriptor, and a checksum that makes
// the block sum to 0 mod 256.
std::vector<std::uint8_t> make_edid(std::string_view name) {
  std::vector<std::uint8_t> block(128, 0);
  const std::uint8_t header[] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
  std::copy(std::begin(header), std::end(header), block.begin());
  // Gives 4096 + 160 + 12 = 4268, or 0x10AC, stored high byte first. The product code below goes
  // low byte first.
  const unsigned id = (4U << 10) | (5U << 5) | 12U;  // D, E, L
  block[8] = static_cast<std::uint8_t>(id >> 8);
  block[9] = static_cast<std::uint8_t>(id);
  block[10] = 0x23;
  block[11] = 0x41;
  block[54] = 0x56;  // pixel clock, non-zero: a detailed timing
  block[55] = 0x5e;
  block[56] = 2560 & 0xff;
  // 2560 >> 8 is 10, stored in the upper half of the byte as 0xA0; the low byte of 2560 is 0.
  block[58] = (2560 >> 8) << 4;
  block[59] = 1440 & 0xff;
  block[61] = (1440 >> 8) << 4;
  // Byte 3 of the second descriptor, which starts at 72. Its first two bytes stay zero, so it
  // isn't taken for a timing.
  block[75] = 0xfc;  // display product name
  // The text starts at 77, five bytes into the descriptor. A shorter name is followed by a newline
  // and then spaces; one of 13 bytes or more fills the field with no newline.
  for (std::size_t i = 0; i < 13; ++i)
    block[77 + i] = i < name.size() ? static_cast<std::uint8_t>(name[i]) : (i == name.size() ? '\n' : ' ');
  // When the other 127 bytes already sum to a multiple of 256 this is 256, which the cast turns
  // into the right value, 0.
  block[127] = static_cast<std::uint8_t>(256 - std::accumulate(block.begin(), block.end() - 1, 0U) % 256);
  return block;
}

TEST(Edid, OnlyAWholeCheckedBaseBlockIsRead) {
  auto bad_checksum = make_edid("DELL U2718Q");
  bad_checksum[127] ^= 1;
  auto bad_header = make_edid("DELL U2718Q");
  bad_header[0] = 1;
  auto short_block = make_edid("DELL U2718Q");
  short_block.pop_back();
  // The unprintable name is written as two literals because a B directly after \xff would be read
  // as another hex digit of the escape.
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> name;  // none: refused
  } cases[] = {
      {"a monitor's block", make_edid("DELL U2718Q"), "DELL U2718Q"},
      {"with an extension block after it",
       [] {
         auto b = make_edid("X");
         // The added bytes would upset the checksum if more than the first 128 were summed.
         b.resize(256, 0xab);
         return b;
       }(),
       "X"},
      {"unprintable name bytes",
       make_edid("A\x01\xff"
                 "B"),
       "A??B"},
      {"checksum off by one", bad_checksum, std::nullopt},
      {"no header", bad_header, std::nullopt},
      {"127 bytes", short_block, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto edid = parse_edid(c.bytes);
    ASSERT_EQ(edid.has_value(), c.name.has_value()) << c.what;
    if (!edid) continue;
    EXPECT_EQ(edid->monitor_name, *c.name) << c.what;
    EXPECT_EQ(edid->manufacturer, "DEL") << c.what;
    EXPECT_EQ(edid->product_code, 0x4123) << c.what;
    EXPECT_EQ(edid->preferred_width, 2560u) << c.what;
    EXPECT_EQ(edid->preferred_height, 1440u) << c.what;
  }
}

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, so the file is flushed and closed when this statement ends and can
  // be read right after.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_file(const fs::path& path, std::string_view text) {
  write_file(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

TEST(DrmMonitors, ConnectedConnectorsOfAMadeUpSysfs) {
  TempDir sysfs;
  const fs::path drm = sysfs.path() / "class" / "drm";
  write_file(drm / "card0-HDMI-A-1" / "status", "connected\n");
  write_file(drm / "card0-HDMI-A-1" / "modes", "2560x1440\n1920x1080\n");
  write_file(drm / "card0-HDMI-A-1" / "edid", make_edid("DELL U2718Q"));
  write_file(drm / "card0-DP-1" / "status", "disconnected\n");
  // A valid EDID on a disconnected port: "HIDDEN" must not show up, because the status alone
  // decides.
  write_file(drm / "card0-DP-1" / "edid", make_edid("HIDDEN"));
  auto corrupt = make_edid("BROKEN");
  // One flipped bit breaks the checksum, so this monitor keeps its mode but loses its name,
  // manufacturer and id.
  corrupt[100] ^= 0x40;
  write_file(drm / "card1-DP-2" / "status", "connected\n");
  write_file(drm / "card1-DP-2" / "modes", "1280x720i\n");
  write_file(drm / "card1-DP-2" / "edid", corrupt);
  write_file(drm / "card1-eDP-1" / "status", "connected\n");  // no modes, no EDID
  // Neither this name nor renderD128 may count as a connector: this one has no hyphen, the other
  // doesn't start with "card".
  write_file(drm / "card0" / "dev", "226:0\n");
  write_file(drm / "renderD128" / "dev", "226:128\n");

  Container adapter;
  adapter.props = {{"szDescription", {PropertyValue::Bstr, 0, "GPU"}}};
  const Json devices = container_to_json(display_devices({adapter}, drm_monitors(sysfs.path())));
  EXPECT_EQ(devices.dump(),
            R"({"props":{},"children":{"0":{"props":{"szDescription":"GPU"},"children":{}},)"
            R"("1":{"props":{"szDeviceName":"card0-HDMI-A-1","szDisplayModeEnglish":"2560 x 1440","dwWidth":2560,)"
            R"("dwHeight":1440,"szMonitorName":"DELL U2718Q","szManufacturer":"DEL","szMonitorId":"DEL4123",)"
            R"("szMonitorMaxRes":"2560,1440"},"children":{}},)"
            R"("2":{"props":{"szDeviceName":"card1-DP-2","szDisplayModeEnglish":"1280 x 720","dwWidth":1280,)"
            R"("dwHeight":720},"children":{}},)"
            R"("3":{"props":{"szDeviceName":"card1-eDP-1"},"children":{}}}})");
  EXPECT_TRUE(drm_monitors(sysfs.path() / "missing").empty());
}

// This machine may have no DRM connector and no Vulkan device at all; either way
// the monitors are exactly the connectors python3 finds connected.
TEST(DeviceInfoOnThisMachine, DisplayDevicesAreTheAdaptersAndConnectedConnectors) {
  // Python counts the connected connectors on its own, so the check doesn't lean on the code under
  // test.
  const auto counted = tavik_foundation::testing::run_process(
      {tavik_foundation::testing::kPython3, "-c",
       "import glob\n"
       "print(sum(open(p).read().strip() == 'connected' for p in glob.glob('/sys/class/drm/card*-*/status')))"});
  ASSERT_TRUE(counted.succeeded()) << counted.standard_error;
  const Json devices = select(gather_linux()).at("DxDiag_DisplayDevices").at("children");
  std::size_t monitors = 0;
  std::size_t adapters = 0;
  for (const auto& [index, device] : devices.items()) {
    const Json& props = device.at("props");
    // Only drm_monitors sets szDeviceName, so its presence tells a monitor from an adapter.
    if (props.contains("szDeviceName")) {
      ++monitors;
    } else {
      ++adapters;
      EXPECT_FALSE(props.at("szDescription").get<std::string>().empty()) << device.dump();
      EXPECT_TRUE(props.at("szVendorId").get<std::string>().starts_with("0x")) << device.dump();
    }
  }
  EXPECT_EQ(std::to_string(monitors), counted.standard_output.substr(0, counted.standard_output.find('\n')));
  EXPECT_EQ(adapters, vulkan_adapters().size());
}

}  // namespace
}  // namespace orsane_device_info
