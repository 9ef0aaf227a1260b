#include "orsane_highscore_api/processor_topology.hpp"

#include "python_json.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using namespace orsane_highscore_api;
using orsane_highscore_api::testing::python_read;
using orsane_highscore_api::testing::python_write;
using orsane_highscore_api::testing::read_or_fail;
using orsane_highscore_api::testing::refusal;

// One package of one cluster with two single-thread cores, the way collection
// builds it: each processor shares a cluster and package with its own core.
CpuInfoData two_core_machine() {
  CpuInfoData data;
  data.uarchs.push_back(UarchInfo{uarch_of(0x0020010B), 0xA20F10, std::nullopt, 2, 2});
  for (std::uint32_t i = 0; i < 2; ++i) {
    auto package = std::make_shared<const Package>(Package{"AMD Ryzen 7", 0, 2, 0, 2, 0, 1});
    auto cluster = std::make_shared<const Cluster>(
        Cluster{0, 2, 0, 2, 0, package, vendor_of(2), uarch_of(0x0020010B), 0xA20F10, std::nullopt, 3'800'000'000});
    auto core = std::make_shared<const Core>(
        Core{i, 1, i, cluster, package, vendor_of(2), uarch_of(0x0020010B), 0xA20F10, std::nullopt, 3'800'000'000});
    data.cores.push_back(core);
    const Cache l1{32768, 8, 64, 1, 64, 0, i, 1};
    const Cache l3{33554432, 16, 32768, 1, 64, 1, 0, 2};
    data.processors.push_back(Processor{0, core, cluster, package, static_cast<std::int32_t>(i), std::nullopt,
                                        std::nullopt, i * 2, CacheInfo{l1, l1, std::nullopt, l3, std::nullopt}});
  }
  return data;
}

constexpr std::string_view kPackage =
    R"({"name":"AMD Ryzen 7","processor_start":0,"processor_count":2,"core_start":0,"core_count":2,)"
    R"("cluster_start":0,"cluster_count":1})";
constexpr std::string_view kVendorUarch =
    R"("vendor":{"vendor":2,"name":"AMD"},"uarch":{"uarch":2097419,"name":"Zen 3"},"cpuid":10620688,"midr":null,)"
    R"("frequency":3800000000})";

std::string cluster_text() {
  return std::string(R"({"processor_start":0,"processor_count":2,"core_start":0,"core_count":2,"cluster_id":0,)") +
         R"("package":)" + std::string(kPackage) + "," + std::string(kVendorUarch);
}

std::string core_text(int i) {
  return fmt::format(R"({{"processor_start":{0},"processor_count":1,"core_id":{0},"cluster":{1},"package":{2},{3})", i,
                     cluster_text(), kPackage, kVendorUarch);
}

TEST(ProcessorTopologyJsonTest, WritesEveryReferenceAsAFullNestedCopy) {
  const CpuInfoData data = two_core_machine();
  const std::string json = data.to_json();
  std::string expected = R"({"uarchs":[{"uarch":{"uarch":2097419,"name":"Zen 3"},"cpuid":10620688,"midr":null,)"
                         R"("processor_count":2,"core_count":2}],"cores":[)" +
                         core_text(0) + "," + core_text(1) + R"(],"processors":[)";
  for (int i = 0; i < 2; ++i) {
    const std::string l1 =
        fmt::format(R"({{"size":32768,"associativity":8,"sets":64,"partitions":1,"line_size":64,"flags":0,)"
                    R"("processor_start":{},"processor_count":1}})",
                    i);
    expected +=
        fmt::format(R"({}{{"smt_id":0,"core":{},"cluster":{},"package":{},"linux_id":{},"windows_group_id":null,)"
                    R"("windows_processor_id":null,"apic_id":{},"cache":{{"l1i":{},"l1d":{},"l2":null,"l3":)"
                    R"({{"size":33554432,"associativity":16,"sets":32768,"partitions":1,"line_size":64,"flags":1,)"
                    R"("processor_start":0,"processor_count":2}},"l4":null}}}})",
                    i == 0 ? "" : ",", core_text(i), cluster_text(), kPackage, i, i * 2, l1, l1);
  }
  expected += "]}";
  EXPECT_EQ(json, expected);
  EXPECT_EQ(python_read(json).reencoded, json);

  // Reading makes a record of its own for every copy; writing again gives the same bytes.
  const auto back = read_or_fail<CpuInfoData>(json);
  EXPECT_TRUE(back == data);
  ASSERT_EQ(back.processors.size(), 2u);
  EXPECT_NE(back.processors[0].package, back.processors[0].core->package);
  EXPECT_EQ(back.to_json(), json);
}

TEST(ProcessorTopologyJsonTest, ThisMachineRoundTripsByteForByte) {
  const CpuInfoData data = CpuInfoData::collect();
  const std::string json = data.to_json();
  EXPECT_EQ(python_read(json).reencoded, json);
  const auto back = read_or_fail<CpuInfoData>(json);
  EXPECT_TRUE(back == data);
  EXPECT_EQ(back.to_json(), json);
}

TEST(ProcessorTopologyJsonTest, ReadsWhatPythonWrites) {
  // Object and array forms, unknown keys, absent optional members, an empty
  // cache object, a negative vendor code and the largest frequency.
  const std::string json = python_write(R"PY(
package = ["P", 0, 1, 0, 1, 0, 1]
vendor = {"name": "mystery", "vendor": -1}
uarch = [7, "<unknown>"]
cluster = {"processor_start": 0, "processor_count": 1, "core_start": 0, "core_count": 1, "cluster_id": 0,
           "package": package, "vendor": vendor, "uarch": uarch, "frequency": 18446744073709551615,
           "extra": [{"deep": [[]]}]}
core = [0, 1, 0, cluster, package, vendor, uarch, None, 5, 18446744073709551615]
processor = {"cache": {}, "package": {"name": "other", "processor_start": 9, "processor_count": 9,
             "core_start": 9, "core_count": 9, "cluster_start": 9, "cluster_count": 9},
             "cluster": cluster, "core": core, "smt_id": 1, "Core": "ignored"}
print(json.dumps({"processors": [processor], "cores": [core], "uarchs": [[uarch, None, 5, 1, 1]]}, indent=1))
)PY");
  const auto data = read_or_fail<CpuInfoData>(json);
  ASSERT_EQ(data.processors.size(), 1u);
  ASSERT_EQ(data.cores.size(), 1u);
  const Processor& processor = data.processors[0];
  EXPECT_EQ(processor.smt_id, 1u);
  EXPECT_EQ(processor.linux_id, std::nullopt);
  EXPECT_EQ(processor.apic_id, std::nullopt);
  EXPECT_EQ(processor.cache, CacheInfo{});
  // The processor's own package differs from its core's; each copy keeps its values.
  EXPECT_EQ(processor.package->name, "other");
  EXPECT_EQ(processor.core->package->name, "P");
  EXPECT_EQ(processor.core->vendor, (Vendor{-1, "mystery"}));
  EXPECT_EQ(processor.core->midr, 5u);
  EXPECT_EQ(processor.core->cpuid, std::nullopt);
  EXPECT_EQ(processor.cluster->frequency, 18446744073709551615u);
  EXPECT_TRUE(*data.cores[0] == *processor.core);
  EXPECT_EQ(data.uarchs[0], (UarchInfo{Uarch{7, "<unknown>"}, std::nullopt, 5, 1, 1}));

  const std::string written = data.to_json();
  EXPECT_NE(written.find(R"("vendor":{"vendor":-1,"name":"mystery"})"), std::string::npos) << written;
  EXPECT_NE(written.find(R"("cache":{"l1i":null,"l1d":null,"l2":null,"l3":null,"l4":null})"), std::string::npos);
  EXPECT_NE(written.find(R"("linux_id":null)"), std::string::npos);
  EXPECT_EQ(CpuInfoData{}.to_json(), R"({"uarchs":[],"cores":[],"processors":[]})");
}

TEST(ProcessorTopologyJsonTest, RefusesRecordsThatBreakTheRules) {
  const std::string package = std::string(kPackage);
  const std::string core = core_text(0);
  const std::string core_fields = core.substr(1, core.size() - 2);
  const std::string cluster = cluster_text();
  const std::string cache = R"({"size":1,"associativity":1,"sets":1,"partitions":1,"line_size":1,"flags":0,)"
                            R"("processor_start":0,"processor_count":1})";
  const std::string processor_head =
      R"({"smt_id":0,"core":)" + core + R"(,"cluster":)" + cluster + R"(,"package":)" + package;
  const std::string core_values =
      R"([0,1,0,)" + cluster + "," + package + R"(,{"vendor":2,"name":"AMD"},{"uarch":0,"name":"unknown"},null,null)";

  struct Case {
    std::string json;
    std::string message;
  };
  const Case cases[] = {
      {processor_head + "}", "missing field `cache`"},
      {processor_head + R"(,"cache":null})", "invalid type: null, expected struct CacheInfo"},
      {processor_head + R"(,"windows_group_id":65536,"cache":{}})", "invalid value: integer `65536`, expected u16"},
      {processor_head + R"(,"apic_id":-1,"cache":{}})", "invalid value: integer `-1`, expected u32"},
      {processor_head + R"(,"linux_id":2147483648,"cache":{}})", "invalid value: integer `2147483648`, expected i32"},
      {processor_head + R"(,"cache":{"l4":null,"l4":)" + cache + "}}", "duplicate field `l4`"},
      {R"({"smt_id":0,"Core":)" + core + R"(,"cluster":)" + cluster + R"(,"package":)" + package + R"(,"cache":{}})",
       "missing field `core`"},
      {R"({"processor_start":0,"processor_count":1,"cluster":)" + cluster + R"(,"package":)" + package +
           R"(,"vendor":{"vendor":2,"name":"AMD"},"uarch":{"uarch":0,"name":"unknown"}})",
       "missing field `core_id`"},
      {core_values + "]", "invalid length 9, expected struct Core with 10 elements"},
      {core_values + ",1,2]", "trailing characters"},
      {"{" + core_fields.substr(0, core_fields.rfind(R"("frequency")")) + R"("frequency":3.5e9})",
       "invalid type: floating point `3500000000.0`, expected u64"},
  };
  for (const Case& c : cases) {
    const bool is_core = c.json.starts_with("[") || c.json.starts_with(R"({"processor_start")");
    const std::string message = is_core ? refusal<Core>(c.json) : refusal<Processor>(c.json);
    EXPECT_TRUE(message.starts_with(c.message + " at line 1 column ")) << message << "\n  for " << c.json;
  }
  EXPECT_EQ(refusal<CpuInfoData>(R"({"uarchs":null,"cores":[],"processors":[]})"),
            "invalid type: null, expected a sequence at line 1 column 14");
}

}  // namespace
