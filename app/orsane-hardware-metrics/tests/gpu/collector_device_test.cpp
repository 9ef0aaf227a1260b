#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orsane_hardware_metrics/collector.hpp"
#include "tavik_render_backend_vulkan/instance.hpp"
#include "test_support.hpp"

namespace orsane_hardware_metrics {
namespace {

using test_support::messages;

// Devices of vendors without a metrics source are refused by name, whatever
// else the machine has. The software rasterizer that scripts/setup installs is
// one of them, so every machine has at least one such device; the devices of
// vendors with a source are covered with fake libraries above.
TEST(CollectorStartOnThisMachine, DevicesOfVendorsWithoutSourceAnswerUnsupportedVendorAndAreLogged) {
  using Kind = tavik_render_backend_api::Vendor::Kind;
  auto devices =
      tavik_render_backend_vulkan::create_instance("orsane-hardware-metrics-tests", tavik_build_info::Version{0, 1, 0},
                                                   {}, tavik_render_backend_vulkan::PresentPlatform::None);
  std::size_t checked = 0;
  for (const auto& device : devices) {
    const auto vendor = device->driver_info().vendor;
    if (vendor.kind() == Kind::Nvidia || vendor.kind() == Kind::Intel || vendor.kind() == Kind::Amd) continue;
    SCOPED_TRACE(vendor.display_text());
    ++checked;
    const std::string name = vendor.kind() == Kind::Unknown ? fmt::format("Unknown({})", vendor.unknown_id())
                                                            : std::string(vendor.serialised_name());
    tavik_foundation::testing::capture_logs().clear();
    const auto started = HardwareMetricsCollector::start(*device, nullptr);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().kind(), HardwareMetricsError::Kind::UnsupportedVendor);
    EXPECT_EQ(started.error().display(), "We do not support metrics collection for vendor " + name);

    EXPECT_FALSE(HardwareMetricsCollector::start_or_log(*device, nullptr).has_value());
    EXPECT_EQ(
        messages("orsane"),
        std::vector<std::string>{"Unable to initialize hardware metrics collector: UnsupportedVendor(" + name + ")"});
  }
  EXPECT_GE(checked, 1u) << "no Vulkan device without a metrics source; scripts/setup installs Mesa's lavapipe";
}

}  // namespace
}  // namespace orsane_hardware_metrics
