#pragma once
// The machine description of the run record: operating system, motherboard,
// BIOS, processors, memory modules and disks. `collect` gathers it once per
// process (concurrent first callers wait) and hands out copies; a class that
// cannot be read takes its fallback form, so there is no error result.
//
// Each record is read from the rows of its management class through the value
// stages of wmi_values.hpp. On Linux the rows come from /sys/class/dmi/id,
// /proc/cpuinfo, /proc/meminfo, /sys/block and /etc/os-release, shaped as the
// management interface would deliver them.

#include <orsane_highscore_api/machine_info.hpp>
#include <orsane_machine_info/wmi_values.hpp>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orsane_machine_info {

using orsane_highscore_api::Bios;
using orsane_highscore_api::Cpu;
using orsane_highscore_api::Disk;
using orsane_highscore_api::MachineInfo;
using orsane_highscore_api::Memory;
using orsane_highscore_api::Motherboard;
using orsane_highscore_api::OperatingSystem;

struct Property {
  wmi::Variant value;
  std::uint32_t cim_type = wmi::CIM_STRING;
};
// One object of a class: its properties by name, matched without regard to case.
using Row = std::vector<std::pair<std::string, Property>>;

// Where the rows of a class come from.
class ClassSource {
 public:
  virtual ~ClassSource() = default;
  // The objects of `class_name` in enumeration order; `wql` is the query text.
  virtual std::expected<std::vector<Row>, std::string> query(std::string_view class_name, std::string_view wql) = 0;
};

// "SELECT Manufacturer,Version FROM Win32_Bios " (with the trailing blank).
template <class Record>
std::string query_text() {
  std::string text = "SELECT ";
  for (std::size_t i = 0; i < Record::kKeys.size(); ++i) {
    if (i > 0) text += ",";
    text += Record::kKeys[i];
  }
  return text + " FROM " + std::string(Record::kWmiClass) + " ";
}

// Every object of the record's class; the first object that fails fails the query.
template <class Record>
std::expected<std::vector<Record>, std::string> query_class(ClassSource& source);

// The six classes, with the fallbacks of single-row classes and empty lists.
MachineInfo query(ClassSource& source);

// The process-wide description.
MachineInfo collect();

// The Linux sources under a root directory ("/" on the running machine).
class LinuxClassSource final : public ClassSource {
 public:
  explicit LinuxClassSource(std::filesystem::path root = "/") : root_(std::move(root)) {}
  std::expected<std::vector<Row>, std::string> query(std::string_view class_name, std::string_view wql) override;

 private:
  std::filesystem::path root_;
};

// The fallbacks used when a single-row class has no usable row.
OperatingSystem fallback_operating_system();
Motherboard fallback_motherboard();
Bios fallback_bios();

}  // namespace orsane_machine_info
