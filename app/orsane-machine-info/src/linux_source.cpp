#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "orsane_machine_info/machine_info.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace orsane_machine_info {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_line(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(std::istreambuf_iterator<char>(in), {});
  if (!in.good() && !in.eof()) return std::nullopt;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Property text(const std::optional<std::string>& value) {
  return {value ? wmi::Variant::bstr(wmi::utf16_from_utf8(*value)) : wmi::Variant::null(), wmi::CIM_STRING};
}

// "key : value" lines; blocks separated by blank lines (one per logical processor).
std::vector<std::map<std::string, std::string>> colon_blocks(std::string_view content) {
  std::vector<std::map<std::string, std::string>> blocks(1);
  while (!content.empty()) {
    const auto end = content.find('\n');
    const auto line = content.substr(0, end);
    content = end == std::string_view::npos ? std::string_view{} : content.substr(end + 1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
      if (!blocks.back().empty()) blocks.emplace_back();
      continue;
    }
    auto key = line.substr(0, colon);
    auto value = line.substr(colon + 1);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    blocks.back()[std::string(key)] = std::string(value);
  }
  if (blocks.back().empty()) blocks.pop_back();
  return blocks;
}

std::map<std::string, std::string> os_release(const fs::path& root) {
  std::map<std::string, std::string> fields;
  const std::string content = read_all(root / "etc/os-release");
  std::string_view rest = content;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    auto line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    auto value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    fields[std::string(line.substr(0, eq))] = std::string(value);
  }
  return fields;
}

std::optional<std::uint64_t> kib_field(const std::map<std::string, std::string>& meminfo, const std::string& key) {
  const auto found = meminfo.find(key);
  if (found == meminfo.end()) return std::nullopt;
  std::uint64_t value = 0;
  const auto& text = found->second;
  if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc{}) return std::nullopt;
  return value;
}

std::vector<Row> operating_system(const fs::path& root) {
  auto release = os_release(root);
  const auto meminfo = colon_blocks(read_all(root / "proc/meminfo"));
  Row row;
  row.emplace_back("Caption",
                   text(release.contains("PRETTY_NAME") ? std::optional(release["PRETTY_NAME"]) : std::nullopt));
  row.emplace_back("BuildNumber", text(read_line(root / "proc/sys/kernel/osrelease")));
  row.emplace_back("Version",
                   text(release.contains("VERSION_ID") ? std::optional(release["VERSION_ID"]) : std::nullopt));
  // Physical memory plus swap in KiB, as text: 64-bit properties arrive as strings.
  std::optional<std::string> virtual_kib;
  if (!meminfo.empty()) {
    const auto total = kib_field(meminfo.front(), "MemTotal");
    const auto swap = kib_field(meminfo.front(), "SwapTotal");
    if (total) virtual_kib = std::to_string(*total + swap.value_or(0));
  }
  row.emplace_back("TotalVirtualMemorySize",
                   Property{virtual_kib ? wmi::Variant::bstr(wmi::utf16_from_utf8(*virtual_kib)) : wmi::Variant::null(),
                            wmi::CIM_UINT64});
  row.emplace_back("Debug", Property{wmi::Variant::boolean(false), wmi::CIM_BOOLEAN});
  return {row};
}

std::vector<Row> dmi(const fs::path& root, std::initializer_list<std::pair<const char*, const char*>> properties) {
  const fs::path id = root / "sys/class/dmi/id";
  Row row;
  for (const auto& [property, file] : properties) {
    row.emplace_back(property, text(file != nullptr ? read_line(id / file) : std::nullopt));
  }
  return {row};
}

// Total size in KiB of the caches of one level that serve `cpus`, each shared cache counted once.
std::uint32_t cache_kib(const fs::path& root, const std::set<std::string>& cpus, int level) {
  std::set<std::string> seen;
  std::uint32_t total = 0;
  for (const auto& cpu : cpus) {
    const fs::path cache = root / "sys/devices/system/cpu" / ("cpu" + cpu) / "cache";
    std::error_code error;
    for (const auto& index : fs::directory_iterator(cache, error)) {
      if (read_line(index.path() / "level") != std::to_string(level)) continue;
      const auto shared = read_line(index.path() / "shared_cpu_list").value_or(cpu);
      if (!seen.insert(shared).second) continue;
      const auto size = read_line(index.path() / "size").value_or("0");
      std::uint32_t value = 0;
      const auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), value);
      if (ec != std::errc{}) continue;
      const std::string_view unit(end, size.data() + size.size());
      total += unit == "M" ? value * 1024 : unit == "K" ? value : value / 1024;
    }
  }
  return total;
}

// The processor signature and feature words as Windows shows them ("178BFBFF00A00F11").
std::optional<std::string> processor_id() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) return fmt::format("{:08X}{:08X}", edx, eax);
#endif
  return std::nullopt;
}

Property u32(std::uint32_t value) { return {wmi::Variant::ui4(value), wmi::CIM_UINT32}; }

std::uint32_t number(const std::map<std::string, std::string>& block, const std::string& key) {
  const auto found = block.find(key);
  if (found == block.end()) return 0;
  double value = 0;
  std::from_chars(found->second.data(), found->second.data() + found->second.size(), value);
  return static_cast<std::uint32_t>(std::lround(value));
}

// The physical cores behind `cpus`, counted as the kernel groups hardware
// threads: one per distinct sibling list, else per distinct "core id", else one
// per processor. Counting each processor the kernel lists holds on processors
// that mix cores with and without a second thread, where a core count times
// threads per core does not, and on kernels whose /proc/cpuinfo has no
// per-package counts at all.
std::uint32_t core_count(const fs::path& root, const std::map<std::string, std::string>& core_ids,
                         const std::set<std::string>& cpus) {
  std::set<std::string> cores;
  for (const auto& cpu : cpus) {
    auto siblings = read_line(root / "sys/devices/system/cpu" / ("cpu" + cpu) / "topology/thread_siblings_list");
    if (siblings) {
      cores.insert("threads " + *siblings);
    } else if (const auto id = core_ids.find(cpu); id != core_ids.end()) {
      cores.insert("core " + id->second);
    } else {
      cores.insert("processor " + cpu);
    }
  }
  return static_cast<std::uint32_t>(cores.size());
}

std::vector<Row> processors(const fs::path& root) {
  // One row per package, in package order; the first logical processor speaks for it.
  std::map<std::string, std::pair<std::map<std::string, std::string>, std::set<std::string>>> packages;
  std::map<std::string, std::string> core_ids;  // by processor number
  for (const auto& block : colon_blocks(read_all(root / "proc/cpuinfo"))) {
    const auto package = block.contains("physical id") ? block.at("physical id") : "0";
    auto& [first, cpus] = packages[package];
    if (first.empty()) first = block;
    if (!block.contains("processor")) continue;
    cpus.insert(block.at("processor"));
    if (block.contains("core id")) core_ids[block.at("processor")] = block.at("core id");
  }
  std::vector<Row> rows;
  for (const auto& [package, entry] : packages) {
    const auto& [cpu, logical] = entry;
    const auto field = [&](const char* key) { return cpu.contains(key) ? std::optional(cpu.at(key)) : std::nullopt; };
    const std::string flags = field("flags").value_or("");
    const bool virtualization = flags.find(" vmx") != std::string::npos || flags.find(" svm") != std::string::npos;
    const auto family = field("cpu family");
    std::optional<std::string> caption;
    if (family) {
      caption = fmt::format("{} Family {} Model {} Stepping {}", field("vendor_id").value_or("x86"), *family,
                            field("model").value_or("0"), field("stepping").value_or("0"));
    }
    Row row;
    row.emplace_back("Caption", text(caption));
    row.emplace_back("Name", text(field("model name")));
    row.emplace_back("CurrentClockSpeed", u32(number(cpu, "cpu MHz")));
    row.emplace_back("L2CacheSize", u32(cache_kib(root, logical, 2)));
    row.emplace_back("L3CacheSize", u32(cache_kib(root, logical, 3)));
    row.emplace_back("NumberOfCores", u32(core_count(root, core_ids, logical)));
    row.emplace_back("NumberOfLogicalProcessors", u32(static_cast<std::uint32_t>(logical.size())));
    row.emplace_back("ProcessorId", text(processor_id()));
    row.emplace_back("VirtualizationFirmwareEnabled",
                     Property{wmi::Variant::boolean(virtualization), wmi::CIM_BOOLEAN});
    row.emplace_back("SocketDesignation", text("Socket " + package));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<Row> disks(const fs::path& root) {
  std::vector<fs::path> blocks;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root / "sys/block", error)) {
    // Loop, RAM and compressed-RAM disks have no device behind them.
    if (fs::exists(entry.path() / "device")) blocks.push_back(entry.path());
  }
  std::ranges::sort(blocks);
  std::vector<Row> rows;
  for (const auto& block : blocks) {
    const auto model = read_line(block / "device/model");
    auto firmware = read_line(block / "device/firmware_rev");
    if (!firmware) firmware = read_line(block / "device/rev");
    auto serial = read_line(block / "device/serial");
    if (!serial) serial = read_line(block / "serial");
    Row row;
    row.emplace_back("Caption", text(model));
    row.emplace_back("DeviceId", text("/dev/" + block.filename().string()));
    row.emplace_back("FirmwareRevision", text(firmware));
    row.emplace_back("Model", text(model));
    row.emplace_back("SerialNumber", text(serial));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

std::expected<std::vector<Row>, std::string> LinuxClassSource::query(std::string_view class_name, std::string_view) {
  if (class_name == OperatingSystem::kWmiClass) return operating_system(root_);
  if (class_name == Motherboard::kWmiClass) {
    return dmi(root_, {{"Product", "board_name"},
                       {"PartNumber", nullptr},
                       {"Manufacturer", "board_vendor"},
                       {"Model", nullptr},
                       {"Version", "board_version"},
                       {"Serialnumber", "board_serial"},
                       {"SlotLayout", nullptr}});
  }
  if (class_name == Bios::kWmiClass) return dmi(root_, {{"Manufacturer", "bios_vendor"}, {"Version", "bios_version"}});
  if (class_name == Cpu::kWmiClass) return processors(root_);
  // Memory modules are described only in the firmware's SMBIOS tables, which
  // need root to read; the class answers with no modules.
  if (class_name == Memory::kWmiClass) return std::vector<Row>{};
  if (class_name == Disk::kWmiClass) return disks(root_);
  return std::unexpected("unknown class " + std::string(class_name));
}

}  // namespace orsane_machine_info
