#include "orsane_device_info/device_info.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <thread>

namespace orsane_device_info {
namespace {

TEST(ContainerTree, KeepsTheReportsOrderAndTypes) {
  Container display;
  display.props = {{"szDescription", {PropertyValue::Bstr, 0, "GPU"}},
                   {"bDriverSigned", {PropertyValue::Bool, -1, {}}},
                   {"bNoHardware", {PropertyValue::Bool, 0, {}}},
                   {"iAdapter", {PropertyValue::I4, -2, {}}},
                   {"dwMemory", {PropertyValue::UI4, 4294967295, {}}},
                   {"szEmpty", {PropertyValue::Empty, 0, {}}},
                   {"dCurrency", {6, 0, {}}}};
  Container devices;
  devices.children = {{"1", display}, {"0", Container{}}};
  Container root;
  root.children = {{"DxDiag_DisplayDevices", devices}, {"DxDiag_DirectSound", Container{}},
                   {"DxDiag_SystemInfo", Container{}}};
  EXPECT_EQ(select(root).dump(),
            R"({"DxDiag_DisplayDevices":{"props":{},"children":{"1":{"props":{"szDescription":"GPU","bDriverSigned":true,)"
            R"("bNoHardware":false,"iAdapter":-2,"dwMemory":4294967295,"szEmpty":null},"children":{}},)"
            R"("0":{"props":{},"children":{}}}},"DxDiag_SystemInfo":{"props":{},"children":{}}})");
}

TEST(DeviceInfoOnThisMachine, GatheredOnceOnItsThreadAndShared) {
  start();
  const auto first = get();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(get(), first);
  std::array<char, 256> host{};
  ::gethostname(host.data(), host.size() - 1);
  const auto& system = first->at("DxDiag_SystemInfo").at("props");
  EXPECT_EQ(system.at("szMachineNameEnglish"), host.data());
  EXPECT_EQ(system.at("dwNumProcessors"), std::thread::hardware_concurrency());
  EXPECT_TRUE(first->contains("DxDiag_LogicalDisks"));
}

}  // namespace
}  // namespace orsane_device_info
