#include "orsane_highscore_api/machine_info.hpp"

#include "python_json.hpp"

#include <gtest/gtest.h>

namespace {

using namespace orsane_highscore_api;
using orsane_highscore_api::testing::expect_refusals;
using orsane_highscore_api::testing::python_read;
using orsane_highscore_api::testing::python_write;
using orsane_highscore_api::testing::read_or_fail;

MachineInfo workstation() {
  MachineInfo info;
  info.operating_system = {"Microsoft Windows 11 Pro", "22631", "10.0.22631", 4294967295u, false};
  info.motherboard.version = "Rev 1.xx";
  info.motherboard.serial_number = "MB-123";
  info.bios = {"American Megatrends", "1.40"};
  info.cpus.push_back(
      Cpu{"AMD64 Family 25", "AMD Ryzen 9", 4200, 8192, 65536, 16, 32, "178BFBFF00A20F12", true, "AM5"});
  Memory module;
  module.manufacturer = "Kingston";
  module.bank_label = "P0 CHANNEL A";
  module.capacity = 68'719'476'736;
  module.configured_clock_speed = 6000;
  module.configured_voltage = 1350;
  module.device_locator = "DIMM 1";
  module.max_voltage = 1350;
  module.tag = "Physical Memory 0";
  module.form_factor = FormFactor{8};
  module.memory_type = MemoryType{26};
  info.memory.push_back(module);
  info.disks.push_back(Disk{"NVMe Disk", R"(\\.\PHYSICALDRIVE0)", "FW1", "NVMe Disk", "DISK-SN"});
  return info;
}

TEST(MachineInfoJsonTest, LeavesAbsentOptionalKeysOutAndPythonReadsTheRest) {
  const MachineInfo info = workstation();
  const std::string json = info.to_json();
  EXPECT_EQ(
      json,
      R"({"operating_system":{"Caption":"Microsoft Windows 11 Pro","BuildNumber":"22631","Version":"10.0.22631",)"
      R"("TotalVirtualMemorySize":4294967295,"Debug":false},"motherboard":{"Version":"Rev 1.xx","Serialnumber":"MB-123"},)"
      R"("bios":{"Manufacturer":"American Megatrends","Version":"1.40"},"cpus":[{"Caption":"AMD64 Family 25",)"
      R"("Name":"AMD Ryzen 9","CurrentClockSpeed":4200,"L2CacheSize":8192,"L3CacheSize":65536,"NumberOfCores":16,)"
      R"("NumberOfLogicalProcessors":32,"ProcessorId":"178BFBFF00A20F12","VirtualizationFirmwareEnabled":true,)"
      R"("SocketDesignation":"AM5"}],"memory":[{"Manufacturer":"Kingston","Banklabel":"P0 CHANNEL A",)"
      R"("Capacity":68719476736,"ConfiguredClockspeed":6000,"ConfiguredVoltage":1350,"DeviceLocator":"DIMM 1",)"
      R"("MaxVoltage":1350,"Tag":"Physical Memory 0","FormFactor":8,"MemoryType":26}],"disks":[{"Caption":"NVMe Disk",)"
      R"("DeviceId":"\\\\.\\PHYSICALDRIVE0","FirmwareRevision":"FW1","Model":"NVMe Disk","SerialNumber":"DISK-SN"}]})");
  const auto view = python_read(json);
  EXPECT_EQ(
      view.shape,
      R"({"operating_system":{"Caption":str,"BuildNumber":str,"Version":str,"TotalVirtualMemorySize":int,)"
      R"("Debug":bool},"motherboard":{"Version":str,"Serialnumber":str},"bios":{"Manufacturer":str,"Version":str},)"
      R"("cpus":[{"Caption":str,"Name":str,"CurrentClockSpeed":int,"L2CacheSize":int,"L3CacheSize":int,)"
      R"("NumberOfCores":int,"NumberOfLogicalProcessors":int,"ProcessorId":str,"VirtualizationFirmwareEnabled":bool,)"
      R"("SocketDesignation":str}],"memory":[{"Manufacturer":str,"Banklabel":str,"Capacity":int,)"
      R"("ConfiguredClockspeed":int,"ConfiguredVoltage":int,"DeviceLocator":str,"MaxVoltage":int,"Tag":str,)"
      R"("FormFactor":int,"MemoryType":int}],"disks":[{"Caption":str,"DeviceId":str,"FirmwareRevision":str,)"
      R"("Model":str,"SerialNumber":str}]})");
  EXPECT_EQ(view.reencoded, json);
  EXPECT_TRUE(read_or_fail<MachineInfo>(json) == info);
}

TEST(MachineInfoJsonTest, ReadsWhatPythonWrites) {
  // Nulls for optional keys, unknown keys with nested values, a record in its
  // array form, empty lists and the lower-case key that is not the disk's.
  const std::string json = python_write(R"PY(
print(json.dumps({
    "disks": [], "memory": [],
    "bios": {"Version": "F1", "Manufacturer": "M", "ReleaseDate": {"a": [[{"b": None}]]}},
    "motherboard": {"Product": None, "Serialnumber": "S", "Version": "V", "SerialNumber": "other", "SlotLayout": "x"},
    "cpus": [["c", "n", 1, 2, 3, 4, 5, "id", False, "s"]],
    "operating_system": {"Debug": True, "TotalVirtualMemorySize": 0, "Version": "v", "BuildNumber": "b", "Caption": "c"},
}, indent=4))
)PY");
  const auto info = read_or_fail<MachineInfo>(json);
  EXPECT_EQ(info.motherboard, (Motherboard{std::nullopt, std::nullopt, std::nullopt, std::nullopt, "V", "S", "x"}));
  EXPECT_EQ(info.bios, (Bios{"M", "F1"}));
  ASSERT_EQ(info.cpus.size(), 1u);
  EXPECT_EQ(info.cpus[0], (Cpu{"c", "n", 1, 2, 3, 4, 5, "id", false, "s"}));
  EXPECT_TRUE(info.operating_system.debug);
  EXPECT_TRUE(info.memory.empty());
  EXPECT_EQ(info.motherboard.to_json(), R"({"Version":"V","Serialnumber":"S","SlotLayout":"x"})");
  EXPECT_TRUE(info.to_json().ends_with(R"("memory":[],"disks":[]})"));
}

TEST(MachineInfoJsonTest, RefusesRecordsThatBreakTheRules) {
  const std::string memory_tail =
      R"("ConfiguredClockspeed":1,"ConfiguredVoltage":1,"DeviceLocator":"d","MaxVoltage":1,"Tag":"t",)";
  const std::string memory_head = R"({"Banklabel":"b","Capacity":1,)" + memory_tail;
  expect_refusals<Memory>({
      {memory_head + R"("FormFactor":8,"MemoryType":23})",
       "invalid value: 23, expected one of: 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, "
       "21, 22, 24, 25, 26"},
      {memory_head + R"("FormFactor":25,"MemoryType":24})",
       "invalid value: 25, expected one of: 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, "
       "21, 22, 23, 24"},
      {memory_head + R"("FormFactor":70000,"MemoryType":24})", "invalid value: integer `70000`, expected u16"},
      {"{" + memory_tail + R"("FormFactor":8,"MemoryType":24})", "missing field `Banklabel`"},
      {memory_head + R"("MemoryType":24})", "missing field `FormFactor`"},
  });
  EXPECT_EQ(read_or_fail<Memory>(memory_head + R"("FormFactor":24,"MemoryType":26})").form_factor, FormFactor{24});

  expect_refusals<Motherboard>({
      {R"({"Version":"v","SerialNumber":"s"})", "missing field `Serialnumber`"},
      {R"({"PartNumber":null,"Version":"v","Serialnumber":"s","PartNumber":"p"})", "duplicate field `PartNumber`"},
      {R"("a board")", "invalid type: string \"a board\", expected struct Motherboard"},
      {R"({"Version":"v","Serialnumber":null})", "invalid type: null, expected a string"},
  });
  expect_refusals<Disk>({{R"({"Caption":"c","DeviceId":"d","FirmwareRevision":"f","Model":"m","Serialnumber":"s"})",
                          "missing field `SerialNumber`"}});
  const std::string nine = R"(["c","n",1,2,3,4,5,"id",false)";
  expect_refusals<Cpu>({
      {nine + "]", "invalid length 9, expected struct Cpu with 10 elements"},
      {nine + R"(,"s","extra"])", "trailing characters"},
      {nine + R"(,"s",])", "trailing comma"},
      {R"(["c","n",1,2,3,-1,5,"id",false,"s"])", "invalid value: integer `-1`, expected u32"},
      {R"(["c","n",1.5,2,3,4,5,"id",false,"s"])", "invalid type: floating point `1.5`, expected u32"},
      {R"(["c","n",1,2,3,4,5,"id","false","s"])", "invalid type: string \"false\", expected a boolean"},
  });
  expect_refusals<OperatingSystem>({{R"({"Caption":"c","BuildNumber":"b","Version":"v",)"
                                     R"("TotalVirtualMemorySize":4294967296,"Debug":false})",
                                     "invalid value: integer `4294967296`, expected u32"}});
  expect_refusals<MachineInfo>({{R"({"cpus":null})", "invalid type: null, expected a sequence"}});
}

}  // namespace
