/*
 * Checks the JSON form of DriverInfo and of the records nested in it: version, vendor, luid and
 * PCI address. A filled record and one with its optional parts cleared are written, compared with
 * exact text and read back as equal. Text produced by Python then shows which other spellings the
 * reader accepts, and the last test pins the messages for input it refuses. Much of the interest
 * lies in the vendor, which is either a plain name or an object holding a number.
 */
#include "orsane_highscore_api/driver_info.hpp"

#include "python_json.hpp"

#include <gtest/gtest.h>

namespace {

using namespace orsane_highscore_api;
using orsane_highscore_api::testing::expect_refusals;
using orsane_highscore_api::testing::python_read;
using orsane_highscore_api::testing::python_write;
using orsane_highscore_api::testing::read_or_fail;

// The refusal message for an unknown vendor lists the accepted names in this order, so adding or
// moving a vendor means changing this text too.
constexpr const char* kVendorList =
    "`Unknown`, `Arm`, `Amd`, `Imagination`, `Intel`, `Nvidia`, `Brenhold`, `Microsoft`, `Samsung`, `Apple`, "
    "`LlvmPipe`";

TEST(DriverInfoJsonTest, WritesNineKeysInOrderThatPythonReadsBack) {
  DriverInfo info;
  info.version = Version{25, 0, 7};
  info.vendor = GpuVendor::named(GpuVendor::Kind::LlvmPipe);
  info.device_name = "llvmpipe (LLVM 15.0.6, 256 bits)";
  info.device_id = 0;
  info.driver_name = "llvmpipe";
  info.driver_extra_info = "Mesa 25.0.7";
  info.luid = Luid{{0, 0, 0, 0, 0, 0, 0, 0}};
  info.pci_address = PciAddress{0, 1, 0, 0};
  const std::string json = info.to_json();
  // driver_id was never set and still appears as an empty string, since it is not optional. The
  // device name line needs the J delimiter because its text contains a parenthesis followed by a
  // quote, which would end an ordinary raw string early.
  EXPECT_EQ(
      json,
      R"({"version":{"major":25,"minor":0,"patch":7},"vendor":"LlvmPipe",)"
      R"J("device_name":"llvmpipe (LLVM 15.0.6, 256 bits)","device_id":0,"driver_id":"","driver_name":"llvmpipe",)J"
      R"("driver_extra_info":"Mesa 25.0.7","luid":{"luid":[0,0,0,0,0,0,0,0]},)"
      R"("pci_address":{"domain":0,"bus":1,"device":0,"function":0}})");
  const auto view = python_read(json);
  EXPECT_EQ(view.shape, R"({"version":{"major":int,"minor":int,"patch":int},"vendor":str,"device_name":str,)"
                        R"("device_id":int,"driver_id":str,"driver_name":str,"driver_extra_info":str,)"
                        R"("luid":{"luid":[int,int,int,int,int,int,int,int]},)"
                        R"("pci_address":{"domain":int,"bus":int,"device":int,"function":int}})");
  EXPECT_EQ(view.reencoded, json);
  EXPECT_EQ(read_or_fail<DriverInfo>(json), info);

  // An unknown vendor keeps its number and is written as an object, {"Unknown":4318}, while a
  // named vendor is a bare string.
  info.vendor = GpuVendor::unknown(4318);
  // Cleared optionals keep their keys and are written as null, so the record still has nine keys.
  info.version.reset();
  info.luid.reset();
  info.pci_address.reset();
  const std::string unknown = info.to_json();
  EXPECT_TRUE(unknown.starts_with(R"({"version":null,"vendor":{"Unknown":4318},)")) << unknown;
  EXPECT_TRUE(unknown.ends_with(R"("luid":null,"pci_address":null})")) << unknown;
  EXPECT_EQ(read_or_fail<DriverInfo>(unknown), info);
}

TEST(DriverInfoJsonTest, ReadsWhatPythonWrites) {
  // The first record spells a named vendor as an object with a null payload. The second gives the
  // PCI address keys in reverse, an extra key inside luid, and the version as an array. Both carry
  // an unknown key, and 4294967295 is the largest device_id that fits 32 bits.
  const std::string json = python_write(R"PY(
base = {"device_name": "GPU", "device_id": 4294967295, "driver_id": "id", "driver_name": "n",
        "driver_extra_info": "", "future": [{"x": None}]}
print(json.dumps([dict(base, vendor={"Nvidia": None}),
                  dict(base, vendor="Intel", luid={"luid": [255, 1, 2, 3, 4, 5, 6, 7], "other": 1},
                       pci_address={"function": 3, "device": 2, "bus": 1, "domain": 0}, version=[1, 2, 3])]))
)PY");
  const auto both = record_json::from_json<std::vector<DriverInfo>>(json);
  ASSERT_TRUE(both.has_value()) << both.error().to_string();
  // The size is asserted before the two elements are indexed, so a short result ends the test and
  // does not read past the end.
  ASSERT_EQ(both->size(), 2u);
  const DriverInfo& nvidia = (*both)[0];
  EXPECT_EQ(nvidia.vendor, GpuVendor::named(GpuVendor::Kind::Nvidia));
  EXPECT_EQ(nvidia.device_id, 4294967295u);
  EXPECT_EQ(nvidia.version, std::nullopt);
  EXPECT_EQ(nvidia.luid, std::nullopt);
  // The object spelling is accepted on reading, but writing returns to the bare name.
  EXPECT_TRUE(nvidia.to_json().find(R"("vendor":"Nvidia")") != std::string::npos);
  const DriverInfo& intel = (*both)[1];
  EXPECT_EQ(intel.vendor, GpuVendor::named(GpuVendor::Kind::Intel));
  EXPECT_EQ(intel.luid, (Luid{{255, 1, 2, 3, 4, 5, 6, 7}}));
  // The members are domain, bus, device, function; the reversed keys in the text land correctly
  // only if they are matched by name.
  EXPECT_EQ(intel.pci_address, (PciAddress{0, 1, 2, 3}));
  EXPECT_EQ(intel.version, (Version{1, 2, 3}));
}

TEST(DriverInfoJsonTest, RefusesRecordsThatBreakTheRules) {
  const std::string texts =
      R"("device_name":"d","device_id":1,"driver_id":"i","driver_name":"n","driver_extra_info":"e")";
  // Several texts lack other required fields too, yet the bad value is what gets reported: values
  // are checked as they are read, absent fields once the object has closed. With driver_id,
  // driver_name and driver_extra_info all absent, the first of them is named. A luid with 7 bytes
  // fails on its length, one with 9 on the leftover text.
  expect_refusals<DriverInfo>({
      {R"({"vendor":"Unknown",)" + texts + "}", "invalid type: unit variant, expected newtype variant"},
      {R"({"vendor":"nvidia",)" + texts + "}", std::string("unknown variant `nvidia`, expected one of ") + kVendorList},
      {R"({"vendor":{"Intel":1},)" + texts + "}", "invalid type: integer `1`, expected unit"},
      {R"({"device_name":"d","device_id":1,"driver_id":"i","driver_name":"n","driver_extra_info":"e"})",
       "missing field `vendor`"},
      {R"({"vendor":"Amd","device_name":"d","device_id":1})", "missing field `driver_id`"},
      {R"({"vendor":"Amd","device_name":"d","device_name":"e"})", "duplicate field `device_name`"},
      {R"({"vendor":"Amd","device_name":"d","device_id":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"vendor":"Amd","device_name":"d","device_id":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"vendor":"Amd","device_name":"d","device_id":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"luid":{"luid":[0,0,0,0,0,0,0]}})", "invalid length 7, expected an array of length 8"},
      {R"({"luid":{"luid":[0,0,0,0,0,0,0,0,0]}})", "trailing characters"},
      {R"({"luid":{"luid":[0,0,0,0,0,0,0,256]}})", "invalid value: integer `256`, expected u8"},
      {R"({"luid":{}})", "missing field `luid`"},
      {R"({"pci_address":{"domain":0,"bus":0,"device":0}})", "missing field `function`"},
      {R"({"version":{"major":1,"minor":2}})", "missing field `patch`"},
  });
}

}  // namespace
