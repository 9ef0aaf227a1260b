// Which vendor upscalers the front end offers, against the fake libraries in a
// vendor folder of the test's own: support flags, version texts and the
// lines that say why an upscaler is unavailable (a missing library's at debug
// level, a refusal's at info level).
#include "tavik_upscaling/vendor_probe.hpp"

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include "fake_ngx.hpp"
#include "fake_xess.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_render_backend_api/testing/fake_device.hpp"
#include "tavik_upscaling/upscaler.hpp"
#include "vendor_fixture.hpp"

namespace tavik_upscaling {
namespace {

namespace rb = tavik_render_backend_api;
using tavik_foundation::log::Level;
using tavik_foundation::testing::capture_logs;
using testing::VendorFolder;
using VendorProbeVendor = tavik_render_backend_api_types::Vendor;

// lavapipe: Vulkan, the CPU rasterizer, none of the neural-graphics capabilities.
VendorDevice lavapipe() {
  VendorDevice device;
  device.vendor = VendorProbeVendor::named(VendorProbeVendor::Kind::LLVMpipe);
  return device;
}

std::vector<std::string> info_lines(Level most_detailed = Level::Debug) {
  std::vector<std::string> lines;
  for (const auto& record : capture_logs().records()) {
    if (record.target == "tavik_upscaling" && record.level <= most_detailed) lines.push_back(record.message);
  }
  return lines;
}

using Support = std::array<bool, 8>;
constexpr Support kOnlyOurs{true, false, false, false, false, false, false, true};

TEST(VendorProbe, OffersWhatTheLibrariesAndTheDeviceSupport) {
  struct Case {
    const char* name;
    std::function<void(VendorFolder&, testing::FakeSdkState*&)> install;
    VendorDevice device;
    Support support;
    std::vector<std::string> lines;  // each must appear, in this order
  };
  VendorDevice capable = lavapipe();
  capable.nss.neural_graphics = {true, true, true};
  VendorDevice dx12;
  dx12.backend = rb::RenderBackendType::Dx12;
  dx12.vendor = VendorProbeVendor::named(VendorProbeVendor::Kind::Intel);
  dx12.supports_dp4a = true;
  int native_device = 0;
  dx12.d3d12_device = &native_device;
  VendorDevice nvidia = lavapipe();
  nvidia.vendor = VendorProbeVendor::named(VendorProbeVendor::Kind::Nvidia);
  nvidia.vulkan.emplace();
  // NGX in the folder, answering its requirement query with `reasons`.
  const auto ngx = [](std::uint32_t reasons) {
    return [reasons](VendorFolder& v, testing::FakeSdkState*&) {
      v.install(TAVIK_FAKE_NGX_PATH, dlss::kLibraryFileName);
      auto& fake = v.fake_state<testing::FakeNgxState>(dlss::kLibraryFileName, "fake_ngx_state");
      fake.reset();
      fake.feature_supported = reasons;
    };
  };
  const auto ng = [](std::vector<std::string> names) {
    return [names](VendorFolder& v, testing::FakeSdkState*& fake) {
      v.install(TAVIK_FAKE_FFX_SDK_PATH, arm_ng::kLibraryFileName);
      fake = &v.sdk_state(arm_ng::kLibraryFileName);
      fake->reset();
      for (std::size_t i = 0; i < names.size(); ++i) fake->version_ids.push_back(i + 1);
      fake->version_names = names;
    };
  };
  const Case cases[] = {
      {"lavapipe without vendor libraries",
       [](VendorFolder&, testing::FakeSdkState*&) {},
       lavapipe(),
       kOnlyOurs,
       {"FidelityFX not available: AMD FFX SDK v2 doesn't support Vulkan anymore!",
        "XeSS not available: Could not load `libxess.so`: ",
        "NSS not available: Failed to load ARM Neural Graphics `libngsdk.so` library!: "}},
      {"lavapipe with the NSS and XeSS libraries",
       [&](VendorFolder& v, testing::FakeSdkState*& fake) {
         ng({"2.1.0"})(v, fake);
         v.install(TAVIK_FAKE_XESS_PATH, xess::kLibraryFileName);
       },
       lavapipe(),
       kOnlyOurs,
       {"NSS not supported because: Device not supported"}},
      {"a device with the neural-graphics capabilities",
       ng({"2.1.0"}),
       capable,
       {true, false, false, false, false, false, true, true},
       {"NSS is supported, version 2.1.0"}},
      {"a library listing two NSS versions",
       ng({"2.1.0", "2.2.0"}),
       capable,
       kOnlyOurs,
       {"NSS returned 2 versions; the single-version assumption needs revisiting"}},
      {"a library listing no NSS version", ng({}), capable, kOnlyOurs, {}},
      {"Direct3D 12 with FidelityFX and XeSS",
       [](VendorFolder& v, testing::FakeSdkState*& fake) {
         v.install(TAVIK_FAKE_FFX_SDK_PATH, ffx::kLibraryFileName);
         v.install(TAVIK_FAKE_XESS_PATH, xess::kLibraryFileName);
         fake = &v.sdk_state(ffx::kLibraryFileName);
         fake->reset();
         fake->version_ids = {0x20, 0x31};
         fake->version_names = {"2.3.0", "3.1.4"};
       },
       dx12,
       {true, true, true, false, true, false, false, true},
       {"FSR 2 is supported, version 2.3.0", "FSR 3 is supported, version 3.1.4", "XeSS is supported, version 1.3.2"}},
      {"an NVIDIA device without NGX",
       [](VendorFolder&, testing::FakeSdkState*&) {},
       nvidia,
       kOnlyOurs,
       {"DLSS not supported because Could not load `libnvsdk_ngx.so`: "}},
      {"an NVIDIA device whose NGX refuses super sampling",
       ngx(1),
       nvidia,
       kOnlyOurs,
       {"DLSS not supported because DLSS super sampling not supported on Vulkan: NGX feature unsupported: reason "
        "bitfield = 1"}},
      {"an NVIDIA device whose NGX offers super sampling",
       ngx(0),
       nvidia,
       {true, false, false, false, false, true, false, true},
       {"DLSS is supported"}},
      {"lavapipe with NGX", ngx(0), lavapipe(), kOnlyOurs, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VendorFolder vendor;
    testing::FakeSdkState* fake = nullptr;
    c.install(vendor, fake);
    capture_logs().clear();
    const VendorUpscalers probed = probe_vendor_upscalers(vendor.loader(), c.device);
    EXPECT_EQ(probed.support, c.support);
    const auto lines = info_lines();
    auto at = lines.begin();
    for (const std::string& expected : c.lines) {
      at = std::find_if(at, lines.end(), [&](const std::string& line) { return line.starts_with(expected); });
      EXPECT_NE(at, lines.end()) << "missing: " << expected << "\nlogged:\n"
                                 << fmt::format("{}", fmt::join(lines, "\n"));
      if (at == lines.end()) break;
    }
    // A library that is not there is this platform's normal state: said
    // below the info level a run's log shows.
    for (const std::string& line : info_lines(Level::Info))
      EXPECT_EQ(line.find(" not available: "), std::string::npos) << line;
    // DLSS never logs on a device that is not NVIDIA's.
    if (c.device.vendor.kind() != VendorProbeVendor::Kind::Nvidia) {
      EXPECT_TRUE(std::ranges::none_of(lines, [](const std::string& l) { return l.starts_with("DLSS"); }));
    }
  }
}

// XeSS on Vulkan: the runtime's three requirement queries against what the
// engine's instance and device have. The device has Vulkan 1.3, 8-bit
// integers and dot products unless a case takes them away.
TEST(VendorProbe, XessOnVulkanRunsWhereTheDeviceMeetsWhatTheRuntimeAsks) {
  constexpr std::size_t kXess = 4;
  const std::string kMutable = "VK_EXT_mutable_descriptor_type";
  struct Case {
    const char* name;
    std::function<void(testing::FakeXessState&)> asks;
    std::function<void(VendorDevice&)> device;
    bool supported;
    std::vector<std::string> lines;  // each must appear, in this order
  };
  const auto none = [](VendorDevice&) {};
  const Case cases[] = {
      {"nothing asked", [](testing::FakeXessState&) {}, none, true, {"XeSS is supported, version 1.3.2"}},
      {"an instance extension",
       [](testing::FakeXessState& f) { f.instance_extensions = {"VK_KHR_get_surface_capabilities2"}; },
       none,
       false,
       {"XeSS requires unexpected instance extension(s):", "\tVK_KHR_get_surface_capabilities2"}},
      {"a newer API than the instance's",
       [](testing::FakeXessState& f) { f.min_api_version = VK_MAKE_API_VERSION(0, 1, 3, 7); },
       [](VendorDevice& d) { d.vulkan->api_version = VK_MAKE_API_VERSION(0, 1, 3, 0); },
       false,
       {"XeSS requires a higher Vulkan API version (1.3.7) than what Tavik initialized with (1.3.0)"}},
      {"an older API than the instance's",
       [](testing::FakeXessState& f) { f.min_api_version = VK_MAKE_API_VERSION(0, 1, 2, 9); },
       none,
       true,
       {}},
      {"mutable descriptors the device enabled",
       [&](testing::FakeXessState& f) {
         f.device_extensions = {kMutable};
         f.features = {"mutableDescriptorType"};
       },
       [&](VendorDevice& d) { d.vulkan->enabled_extensions = {"VK_KHR_swapchain", kMutable}; },
       true,
       {}},
      {"mutable descriptors the device did not enable",
       [&](testing::FakeXessState& f) { f.device_extensions = {kMutable}; },
       none,
       false,
       {}},
      {"the mutable descriptor feature alone, not enabled",
       [](testing::FakeXessState& f) { f.features = {"mutableDescriptorType"}; },
       none,
       false,
       {}},
      {"another device extension",
       [](testing::FakeXessState& f) { f.device_extensions = {"VK_KHR_cooperative_matrix"}; },
       none,
       false,
       {"Unhandled device extension required by XeSS: VK_KHR_cooperative_matrix"}},
      {"8-bit integers the device has", [](testing::FakeXessState& f) { f.features = {"shaderInt8"}; }, none, true, {}},
      {"8-bit integers the device lacks",
       [](testing::FakeXessState& f) { f.features = {"shaderInt8"}; },
       [](VendorDevice& d) { d.supports_shader_int_8 = false; },
       false,
       {}},
      {"dot products the device lacks",
       [](testing::FakeXessState& f) { f.features = {"shaderInt8", "shaderIntegerDotProduct"}; },
       [](VendorDevice& d) { d.supports_dp4a = false; },
       false,
       {"XeSS requires Vulkan 1.3 Physical Device Features which we do not yet enable; using extensions instead."}},
      {"a failed instance query",
       [](testing::FakeXessState& f) { f.instance_query_code = -2; },
       none,
       false,
       {"XeSS not supported because: Could not get required instance extensions: Xess error: An unsupported "
        "driver."}},
      {"a failed device extension query",
       [](testing::FakeXessState& f) { f.device_extensions_code = -1000; },
       none,
       false,
       {"XeSS not supported because: Could not get required device extensions: Xess error: Unknown internal "
        "failure"}},
      {"a failed feature query",
       [](testing::FakeXessState& f) { f.features_code = -7; },
       none,
       false,
       {"XeSS not supported because: Could not get required device features: Xess error: The function is not "
        "implemented"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VendorFolder vendor;
    vendor.install(TAVIK_FAKE_XESS_PATH, xess::kLibraryFileName);
    auto& fake = vendor.fake_state<testing::FakeXessState>(xess::kLibraryFileName, "fake_xess_state");
    fake.reset();
    c.asks(fake);
    VendorDevice device = lavapipe();
    device.supports_dp4a = true;
    device.supports_shader_int_8 = true;
    device.vulkan.emplace();
    device.vulkan->instance = 0x1234;
    device.vulkan->physical_device = 0x5678;
    device.vulkan->api_version = VK_MAKE_API_VERSION(0, 1, 3, 0);
    c.device(device);
    capture_logs().clear();
    const VendorUpscalers probed = probe_vendor_upscalers(vendor.loader(), device);
    EXPECT_EQ(probed.support[kXess], c.supported);
    const auto lines = info_lines();
    auto at = lines.begin();
    for (const std::string& expected : c.lines) {
      at = std::find(at, lines.end(), expected);
      EXPECT_NE(at, lines.end()) << "missing: " << expected << "\nlogged:\n"
                                 << fmt::format("{}", fmt::join(lines, "\n"));
      if (at == lines.end()) break;
    }
    if (!c.supported) {
      EXPECT_FALSE(probed.versions[kXess].has_value());
    }
    // The device queries are about the engine's own instance and device.
    if (std::ranges::find(fake.calls, "xessVKGetRequiredDeviceExtensions") != fake.calls.end()) {
      EXPECT_EQ(fake.vk_objects[0], 0x1234u);
      EXPECT_EQ(fake.vk_objects[1], 0x5678u);
    }
  }
}

// A Vulkan device of a given maker.
class MakerDevice final : public rb::fakes::FakeDevice {
 public:
  explicit MakerDevice(VendorProbeVendor vendor) : vendor_(vendor) {}
  bool is_vulkan() const override { return true; }
  rb::DriverInfo driver_info() const override {
    rb::DriverInfo info;
    info.vendor = vendor_;
    return info;
  }

 private:
  VendorProbeVendor vendor_;
};

TEST(VendorProbe, TheEnginesDeviceGivesItsBackEndAndMaker) {
  const MakerDevice nvidia(VendorProbeVendor::named(VendorProbeVendor::Kind::Nvidia));
  const VendorDevice device = vendor_device(nvidia);
  EXPECT_EQ(device.backend, rb::RenderBackendType::Vulkan);
  EXPECT_EQ(device.nss.backend, rb::RenderBackendType::Vulkan);
  EXPECT_EQ(device.vendor.kind(), VendorProbeVendor::Kind::Nvidia);
  EXPECT_FALSE(arm_ng::NssUpscaler::device_supported(device.nss));
  // Not the Vulkan back end's own device: no native handles.
  EXPECT_FALSE(device.vulkan.has_value());
}

}  // namespace
}  // namespace tavik_upscaling
