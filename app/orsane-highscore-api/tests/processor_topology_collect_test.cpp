// The topology of this machine against what the kernel, lscpu and nproc say about it.

#include "orsane_highscore_api/processor_topology.hpp"

#include <tavik_foundation/testing/cpu_topology.hpp>
#include <tavik_foundation/testing/subprocess.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <sstream>
#include <string>

namespace {

using namespace orsane_highscore_api;
using tavik_foundation::testing::kernel_core_count;
using tavik_foundation::testing::kernel_processors;
using tavik_foundation::testing::KernelCache;
using tavik_foundation::testing::KernelProcessor;
using tavik_foundation::testing::run_process;

std::string run(std::vector<std::string> argv) {
  const auto result = run_process(std::move(argv), {.environment = {{"LC_ALL", "C"}}});
  EXPECT_TRUE(result.succeeded()) << result.start_error << result.standard_error;
  return result.standard_output;
}

// "Vendor ID:   AuthenticAMD" -> {"Vendor ID", "AuthenticAMD"}
std::map<std::string, std::string> lscpu_fields() {
  std::map<std::string, std::string> fields;
  std::istringstream lines(run({"lscpu"}));
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const auto value = line.find_first_not_of(' ', colon + 1);
    fields.emplace(line.substr(0, colon), value == std::string::npos ? "" : line.substr(value));
  }
  return fields;
}

std::string vendor_name_for(const std::string& vendor_id) {
  static const std::map<std::string, std::string> kNames = {
      {"GenuineIntel", "Intel"}, {"AuthenticAMD", "AMD"}, {"HygonGenuine", "Hygon"}};
  const auto found = kNames.find(vendor_id);
  return found == kNames.end() ? vendor_id : found->second;
}

TEST(ProcessorTopologyCollectTest, AgreesWithLscpuAndNproc) {
  const CpuInfoData data = CpuInfoData::collect();
  const auto fields = lscpu_fields();

  const std::size_t logical = std::stoul(run({"nproc", "--all"}));
  EXPECT_EQ(data.processors.size(), logical);
  const auto kernel = kernel_processors();
  EXPECT_EQ(data.cores.size(), kernel_core_count(kernel));

  ASSERT_FALSE(data.uarchs.empty());
  std::uint32_t uarch_processors = 0;
  for (const UarchInfo& uarch : data.uarchs) uarch_processors += uarch.processor_count;
  EXPECT_EQ(uarch_processors, logical);

  const std::string vendor = vendor_name_for(fields.at("Vendor ID"));
  for (std::size_t i = 0; i < data.processors.size(); ++i) {
    SCOPED_TRACE(i);
    const Processor& processor = data.processors[i];
    EXPECT_EQ(processor.core->vendor.name, vendor);
    EXPECT_EQ(processor.cluster->vendor.name, vendor);
    // Only the running platform's identifiers are present.
    EXPECT_TRUE(processor.linux_id.has_value());
    EXPECT_FALSE(processor.windows_group_id.has_value());
    EXPECT_TRUE(processor.apic_id.has_value());
    EXPECT_TRUE(processor.core->cpuid.has_value());
    EXPECT_FALSE(processor.core->midr.has_value());
    // A processor shares one cluster and package with its own core, and no more.
    EXPECT_EQ(processor.core->cluster, processor.cluster);
    EXPECT_EQ(processor.core->package, processor.package);
    EXPECT_EQ(processor.cluster->package, processor.package);
    // Each processor against its own caches as the kernel lists them: cores of
    // one package may have caches of different sizes.
    ASSERT_TRUE(processor.linux_id.has_value());
    const auto own =
        std::ranges::find(kernel, static_cast<std::uint32_t>(*processor.linux_id), &KernelProcessor::number);
    ASSERT_NE(own, kernel.end());
    struct Level {
      const std::optional<Cache>& cache;
      std::uint32_t level;
      std::vector<std::string_view> types;
    };
    const Level levels[] = {{processor.cache.l1i, 1, {"Instruction"}},
                            {processor.cache.l1d, 1, {"Data"}},
                            {processor.cache.l2, 2, {"Unified", "Data"}},
                            {processor.cache.l3, 3, {"Unified", "Data"}},
                            {processor.cache.l4, 4, {"Unified", "Data"}}};
    for (const Level& level : levels) {
      SCOPED_TRACE(level.level);
      const auto expected = std::ranges::find_if(own->caches, [&](const KernelCache& cache) {
        return cache.level == level.level && std::ranges::find(level.types, cache.type) != level.types.end();
      });
      ASSERT_EQ(level.cache.has_value(), expected != own->caches.end());
      if (level.cache) {
        EXPECT_EQ(level.cache->size, expected->size_bytes);
      }
    }
  }
  EXPECT_EQ(data.processors.front().package->name.find('\0'), std::string::npos);
  for (const auto& core : data.cores) EXPECT_EQ(core->vendor.name, vendor);
  // Nothing is shared between two processors, even within one package.
  if (data.processors.size() > 1) {
    EXPECT_NE(data.processors[0].package, data.processors[1].package);
  }
}

TEST(ProcessorTopologyNamesTest, PackageNameStopsAtTheFirstZeroByte) {
  const auto text_of = [](std::string_view bytes) {
    std::array<char, kPackageNameFieldSize> field{};
    std::ranges::copy(bytes.substr(0, field.size()), field.begin());
    return package_name_text(field);
  };
  EXPECT_EQ(text_of("AMD Ryzen 7"), "AMD Ryzen 7");
  EXPECT_EQ(text_of(std::string_view("A\0B", 3)), "A");
  EXPECT_EQ(text_of(""), "");
  EXPECT_EQ(text_of(std::string(60, 'x')), std::string(48, 'x'));  // no zero byte: the whole field
  EXPECT_EQ(text_of("Caf\xC3\xA9 \xFF!"), "Caf\xC3\xA9 \xEF\xBF\xBD!");
}

TEST(ProcessorTopologyNamesTest, CodesGiveTheirDisplayNames) {
  const std::pair<std::int32_t, std::string_view> vendors[] = {{0, "unknown"},    {1, "Intel"},          {2, "AMD"},
                                                               {4, "Brenhold"},   {14, "Applied Micro"}, {16, "Hygon"},
                                                               {17, "<unknown>"}, {-1, "<unknown>"}};
  for (const auto& [code, name] : vendors) EXPECT_EQ(vendor_name(code), name) << code;

  const std::pair<std::int32_t, std::string_view> uarchs[] = {{0, "unknown"},
                                                              {0x00200109, "Zen"},
                                                              {0x0020010B, "Zen 3"},
                                                              {0x00300354, "Cortex-A55r0"},
                                                              {0x00100207, "Ivy Bridge"},
                                                              {0x0010020A, "Sky Lake"},
                                                              {0x00300353, "Cortex-A53"},
                                                              {0x00300551, "Cortex-A510"},
                                                              {0x01000100, "Dhyana"},
                                                              {0x00100100, "P5"},
                                                              {0x00100106, "<unknown>"},
                                                              {0x00300253, "<unknown>"},
                                                              {-5, "<unknown>"}};
  for (const auto& [code, name] : uarchs) EXPECT_EQ(uarch_name(code), name) << std::hex << code;
  EXPECT_EQ(uarch_of(0x0020010B), (Uarch{2097419, "Zen 3"}));
}

}  // namespace
