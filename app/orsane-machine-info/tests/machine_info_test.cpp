/*
 * Checks the machine record reader on three kinds of input: property rows built in memory,
 * temporary directory trees used as a Linux root, and the machine running the test. The row tests
 * fill a TableSource, pass it to query and compare the records that come back; the rows stay in
 * the source, so a test can replace one class and query again. The Linux tests must write their
 * files before they query a LinuxClassSource over that root. The last test takes its expected
 * values from /sys and the kernel processor helpers, so it needs no fixed hardware.
 */
#include "orsane_machine_info/machine_info.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "tavik_foundation/testing/cpu_topology.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"

namespace orsane_machine_info {
namespace {

using wmi::Variant;
namespace fs = std::filesystem;

Property text(std::u16string value) { return {Variant::bstr(std::move(value)), wmi::CIM_STRING}; }
// A null variant carries no type of its own, so the declared CIM type travels beside it.
Property null(std::uint32_t cim = wmi::CIM_STRING) { return {Variant::null(), cim}; }
Property u32(std::uint32_t value) { return {Variant::ui4(value), wmi::CIM_UINT32}; }
// The variant is tagged VT_I4 while the declared type is 16-bit unsigned, so these rows also
// exercise the cast between the two; in u32 both sides agree.
Property u16(std::uint16_t value) { return {{.vt = wmi::VT_I4, .integer = value}, wmi::CIM_UINT16}; }
Property flag(bool value) { return {Variant::boolean(value), wmi::CIM_BOOLEAN}; }

// Rows by class; a class without rows answers with none, a listed failure fails its query.
struct TableSource final : ClassSource {
  // The transparent std::less<> lets find take the string_view without building a std::string.
  std::map<std::string, std::vector<Row>, std::less<>> rows;
  // Kept in call order, which lets a test name a query by its index.
  std::vector<std::string> queries;
  std::expected<std::vector<Row>, std::string> query(std::string_view class_name, std::string_view wql) override {
    queries.emplace_back(wql);
    const auto found = rows.find(class_name);
    // A class without rows is a successful empty answer, not an error. Found rows are copied out,
    // so the same table can serve the next query.
    return found == rows.end() ? std::vector<Row>{} : found->second;
  }
};

// The order matters: the motherboard test sets Manufacturer to null at index 2 and Version at
// index 4. The lower-case serialnumber is deliberate input for the check on letter case.
Row baseboard() {
  return {{"Product", text(u"X570")}, {"PartNumber", null()},    {"Manufacturer", text(u"Maker")},
          {"Model", null()},          {"Version", text(u"1.0")}, {"serialnumber", text(u"SN1")},
          {"SlotLayout", null()}};
}

// Only the id varies, so a test can spoil one row by passing a null. VirtualizationFirmwareEnabled
// must stay at index 8, where a test erases it.
Row processor(Property id) {
  return {{"Caption", text(u"cap")},
          {"Name", text(u"CPU")},
          {"CurrentClockSpeed", u32(3000)},
          {"L2CacheSize", u32(512)},
          {"L3CacheSize", u32(32768)},
          {"NumberOfCores", u32(8)},
          {"NumberOfLogicalProcessors", u32(16)},
          {"ProcessorId", std::move(id)},
          {"VirtualizationFirmwareEnabled", flag(true)},
          {"SocketDesignation", text(u"AM4")}};
}

// Capacity is decimal text declared as a 64-bit integer, so reading it needs a parse: 17179869184
// is 16 * 2^30 bytes. The memory type is the one value a test can vary.
Row memory_module(std::uint16_t memory_type) {
  return {{"Name", null()},
          {"Model", null()},
          {"PartNumber", text(u"PN")},
          {"Description", null()},
          {"Manufacturer", null()},
          {"Banklabel", text(u"BANK 0")},
          {"Capacity", {Variant::bstr(u"17179869184"), wmi::CIM_UINT64}},
          {"ConfiguredClockspeed", u32(3200)},
          {"ConfiguredVoltage", u32(1200)},
          {"DeviceLocator", text(u"DIMM 0")},
          {"MaxVoltage", u32(1350)},
          {"Tag", text(u"Physical Memory 0")},
          {"FormFactor", u16(8)},
          {"MemoryType", u16(memory_type)}};
}

TEST(ClassQueries, QueryTextListsTheRecordsProperties) {
  // The comparison is exact, down to the space at the end.
  EXPECT_EQ(query_text<Bios>(), "SELECT Manufacturer,Version FROM Win32_Bios ");
  TableSource source;
  query(source);
  // Every class answers with no rows here, and all six queries are still sent: an empty class does
  // not stop the ones after it.
  ASSERT_EQ(source.queries.size(), 6u);
  EXPECT_EQ(source.queries[0],
            "SELECT Caption,BuildNumber,Version,TotalVirtualMemorySize,Debug FROM Win32_OperatingSystem ");
}

TEST(ClassQueries, MotherboardNullsDecideBetweenAbsentFieldsAndFallback) {
  TableSource source;
  Row board = baseboard();
  board[2].second = null();  // Manufacturer
  source.rows["Win32_BaseBoard"] = {board};
  const auto read = query(source).motherboard;
  // A null in an optional property empties that field alone; the rest of the row is kept.
  EXPECT_EQ(read.manufacturer, std::nullopt);
  EXPECT_EQ(read.product, "X570");
  EXPECT_EQ(read.serial_number, "SN1");  // property names match without regard to case

  board[4].second = null();  // Version is required
  source.rows["Win32_BaseBoard"] = {board};
  // A null in a required property discards the whole row, so the X570 that was read above is gone
  // too.
  EXPECT_EQ(query(source).motherboard, fallback_motherboard());
  EXPECT_EQ(fallback_motherboard().version, "Unknown");
  EXPECT_FALSE(fallback_motherboard().product.has_value());
}

TEST(ClassQueries, OneBadRowEmptiesAListClass) {
  TableSource source;
  // Two good rows must give two records in row order, which the check on index 1 relies on.
  source.rows["Win32_Processor"] = {processor(text(u"178BFBFF00A00F11")), processor(text(u"178BFBFF00A00F12"))};
  source.rows["Win32_PhysicalMemory"] = {memory_module(26)};
  auto info = query(source);
  ASSERT_EQ(info.cpus.size(), 2u);
  EXPECT_EQ(info.cpus[1].processor_id, "178BFBFF00A00F12");
  ASSERT_EQ(info.memory.size(), 1u);
  EXPECT_EQ(info.memory[0].capacity, 17179869184ull);

  // The first row is still good, yet the null id in the second leaves no processors at all.
  source.rows["Win32_Processor"] = {processor(text(u"A")), processor(null())};
  // Type 26 was accepted on its own above, so it is the row with 34 that empties the list.
  source.rows["Win32_PhysicalMemory"] = {memory_module(26), memory_module(34)};
  // SerialNumber is the only null in this row, and it costs the class its single disk.
  source.rows["Win32_DiskDrive"] = {{{"Caption", text(u"d")},
                                     {"DeviceId", text(u"/dev/sda")},
                                     {"FirmwareRevision", text(u"1")},
                                     {"Model", text(u"d")},
                                     {"SerialNumber", null()}}};
  info = query(source);
  EXPECT_TRUE(info.cpus.empty());
  EXPECT_TRUE(info.memory.empty());
  EXPECT_TRUE(info.disks.empty());

  Row no_virtualization = processor(text(u"A"));
  // Index 8 is VirtualizationFirmwareEnabled. Erasing the pair tests a property that is missing
  // from the row, as opposed to one present with a null value.
  no_virtualization.erase(no_virtualization.begin() + 8);
  source.rows["Win32_Processor"] = {no_virtualization};
  EXPECT_TRUE(query(source).cpus.empty());
}

TEST(ClassQueries, OversizedVirtualMemoryGivesTheOperatingSystemFallback) {
  TableSource source;
  const auto os = [](std::u16string size) {
    return Row{{"Caption", text(u"Debian")},
               {"BuildNumber", text(u"6.1")},
               {"Version", text(u"12")},
               {"TotalVirtualMemorySize", {Variant::bstr(std::move(size)), wmi::CIM_UINT64}},
               {"Debug", flag(false)}};
  };
  // 4294967295 is 2^32 - 1, the largest size that fits the 32-bit field.
  source.rows["Win32_OperatingSystem"] = {os(u"4294967295")};
  EXPECT_EQ(query(source).operating_system.total_virtual_memory_size, 4294967295u);
  // One more no longer fits. The size is neither cut nor clamped; the whole record becomes the
  // fallback, and the valid caption is lost with it.
  source.rows["Win32_OperatingSystem"] = {os(u"4294967296")};
  EXPECT_EQ(query(source).operating_system, fallback_operating_system());
  EXPECT_EQ(fallback_operating_system().caption, "Unknown");
}

// A made-up machine root shows the mapping of the Linux files.
TEST(LinuxSource, BoardAndBiosComeFromTheDmiFiles) {
  const tavik_foundation::testing::TempDir temp("orsane-machine-info");
  const fs::path& root = temp.path();
  // The directories must exist first, because std::ofstream does not create them.
  fs::create_directories(root / "sys/class/dmi/id");
  const std::map<std::string, std::string> files = {{"board_name", "PRIME X570-P"}, {"board_vendor", "ASUSTeK"},
                                                    {"board_version", "Rev X.0x"},  {"board_serial", "190912345"},
                                                    {"bios_vendor", "AMI"},         {"bios_version", "4021"}};
  // Each temporary stream closes at the end of its statement, so the content is on disk before the
  // source reads it. The added newline must not show up in the expected values below.
  for (const auto& [name, content] : files) std::ofstream(root / "sys/class/dmi/id" / name) << content << "\n";
  LinuxClassSource source(root);
  const auto info = query(source);
  EXPECT_EQ(info.motherboard.product, "PRIME X570-P");
  EXPECT_EQ(info.motherboard.manufacturer, "ASUSTeK");
  EXPECT_EQ(info.motherboard.version, "Rev X.0x");
  EXPECT_EQ(info.motherboard.serial_number, "190912345");
  EXPECT_FALSE(info.motherboard.model.has_value());
  // The outer parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(info.bios, (Bios{"AMI", "4021"}));
  EXPECT_EQ(info.operating_system, fallback_operating_system());  // no os-release or meminfo there
}

// Made-up machines whose processors mix cores with one and two hardware
// threads, or whose /proc/cpuinfo carries no per-package counts (as on ARM):
// the counts come from the processors the kernel lists.
TEST(LinuxSource, CoresAndLogicalProcessorsAreCountedPerProcessor) {
  struct Processor {
    int number;
    std::string package;   // empty: no "physical id" line
    std::string siblings;  // empty: no topology under /sys
    std::string core_id;   // empty: no "core id" line
  };
  struct Case {
    const char* label;
    std::string package_fields;  // written into every block, as the kernel does
    std::vector<Processor> processors;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> cores_and_logical;  // per package
  };
  // In the first case the sibling lists 0-1, 2-3, 4, 5, 6 and 7 are six distinct cores over eight
  // processors, so {6, 8}. In the second, processors without a package line form one package, and
  // each lists only itself, so {4, 4}. In the third, package 0 has core ids 0, 0, 1, giving {2,
  // 3}, and package 1 has 0, 0, giving {1, 2}; core id 0 occurs in both, so ids must be counted
  // within their package.
  const std::vector<Case> cases = {
      {"two cores with two threads and four with one",
       "cpu cores\t: 6\nsiblings\t: 8\n",
       {{0, "0", "0-1", "0"},
        {1, "0", "0-1", "0"},
        {2, "0", "2-3", "4"},
        {3, "0", "2-3", "4"},
        {4, "0", "4", "8"},
        {5, "0", "5", "9"},
        {6, "0", "6", "10"},
        {7, "0", "7", "11"}},
       {{6, 8}}},
      {"no per-package counts and no core ids",
       "",
       {{0, "", "0", ""}, {1, "", "1", ""}, {2, "", "2", ""}, {3, "", "3", ""}},
       {{4, 4}}},
      {"no topology under /sys: core ids decide",
       "",
       {{0, "0", "", "0"}, {1, "0", "", "0"}, {2, "0", "", "1"}, {3, "1", "", "0"}, {4, "1", "", "0"}},
       {{2, 3}, {1, 2}}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.label);
    const tavik_foundation::testing::TempDir temp("orsane-machine-info-cpus");
    const fs::path& root = temp.path();
    fs::create_directories(root / "proc");
    {
      // The enclosing block closes this stream, and so flushes it, before the source is queried.
      std::ofstream cpuinfo(root / "proc/cpuinfo");
      for (const Processor& processor : row.processors) {
        cpuinfo << "processor\t: " << processor.number
                << "\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 151\n"
                << "model name\t: Test CPU\nstepping\t: 2\ncpu MHz\t\t: 3000.000\n";
        if (!processor.package.empty()) cpuinfo << "physical id\t: " << processor.package << "\n";
        if (!processor.core_id.empty()) cpuinfo << "core id\t\t: " << processor.core_id << "\n";
        // The last newline leaves a blank line, which ends this processor's block in
        // /proc/cpuinfo. It has to be written before the continue below.
        cpuinfo << row.package_fields << "\n";
        if (processor.siblings.empty()) continue;
        const fs::path topology =
            root / "sys/devices/system/cpu" / ("cpu" + std::to_string(processor.number)) / "topology";
        fs::create_directories(topology);
        std::ofstream(topology / "thread_siblings_list") << processor.siblings << "\n";
      }
    }
    LinuxClassSource source(root);
    const auto info = query(source);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> counts;
    // Comparing the whole list checks the number of packages and their order along with the
    // counts.
    for (const Cpu& cpu : info.cpus) counts.emplace_back(cpu.number_of_cores, cpu.number_of_logical_processors);
    EXPECT_EQ(counts, row.cores_and_logical);
  }
}

// Gives the first line without trailing spaces, or nullopt when the file cannot be opened or is
// empty. A file holding just a newline gives an empty string instead. The kernel normally lets
// only root read board_serial, so nullopt is an ordinary result.
std::optional<std::string> dmi_file(const char* name) {
  std::ifstream in(fs::path("/sys/class/dmi/id") / name);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

TEST(MachineInfoOnThisMachine, BoardFieldsAndCoresMatchTheSystem) {
  const MachineInfo info = collect();
  const auto version = dmi_file("board_version");
  const auto serial = dmi_file("board_serial");
  if (version && serial) {
    EXPECT_EQ(info.motherboard.version, *version);
    EXPECT_EQ(info.motherboard.serial_number, *serial);
    // Both sides are optionals, so an unreadable board_name must match an absent product.
    EXPECT_EQ(info.motherboard.product, dmi_file("board_name"));
    EXPECT_EQ(info.motherboard.manufacturer, dmi_file("board_vendor"));
  } else {
    EXPECT_EQ(info.motherboard, fallback_motherboard());  // a required field cannot be read
  }
  std::map<std::string, std::vector<tavik_foundation::testing::KernelProcessor>> packages;
  for (auto& processor : tavik_foundation::testing::kernel_processors()) {
    // The package text has served as the key before push_back moves the processor away.
    packages[processor.package].push_back(std::move(processor));
  }
  // Together with the size check that follows, this guarantees at least one Cpu, which the front()
  // call near the end needs.
  ASSERT_FALSE(packages.empty());
  ASSERT_EQ(info.cpus.size(), packages.size());
  for (const Cpu& cpu : info.cpus) {
    SCOPED_TRACE(cpu.socket_designation);
    ASSERT_TRUE(cpu.socket_designation.starts_with("Socket "));
    // "Socket " is seven characters, so "Socket 0" gives the key "0". The assertion before it
    // ensures that substr starts within the text.
    const auto package = packages.find(cpu.socket_designation.substr(7));
    ASSERT_NE(package, packages.end());
    EXPECT_EQ(cpu.number_of_cores, tavik_foundation::testing::kernel_core_count(package->second));
    EXPECT_EQ(cpu.number_of_logical_processors, package->second.size());
  }
  EXPECT_EQ(info.cpus.front().processor_id.size(), 16u);
  // A second reading must equal the first, so a compared value that drifts between two calls would
  // fail here.
  EXPECT_EQ(collect(), info);
}

}  // namespace
}  // namespace orsane_machine_info
