#pragma once
// For tests: the processors of this machine as the Linux kernel lists them
// under /sys/devices/system/cpu, so a test derives its expectation from the
// machine it runs on. Each online logical processor with its package, the
// hardware threads sharing its core, and its caches. Processors of one
// package may differ (hybrid processors mix cores with and without a second
// thread, and with caches of different sizes), so nothing here is per package.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tavik_foundation::testing {

struct KernelCache {
  std::uint32_t level = 0;
  std::string type;  // "Data", "Instruction" or "Unified"
  std::uint64_t size_bytes = 0;
};

struct KernelProcessor {
  std::uint32_t number = 0;  // N of cpuN
  std::string package;       // topology/physical_package_id
  std::string core;          // topology/thread_siblings_list: the same text for every thread of one core
  std::vector<KernelCache> caches;
};

namespace detail {

inline std::optional<std::string> sysfs_line(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

// "48K", "2048K", "32M" or a plain byte count.
inline std::uint64_t sysfs_size_bytes(const std::string& text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{}) return 0;
  const std::string unit(end, text.data() + text.size());
  if (unit == "K") return value << 10;
  if (unit == "M") return value << 20;
  if (unit == "G") return value << 30;
  return value;
}

}  // namespace detail

// Online processors in number order; offline ones have no topology and are left out.
inline std::vector<KernelProcessor> kernel_processors() {
  namespace fs = std::filesystem;
  std::vector<KernelProcessor> processors;
  for (const auto& entry : fs::directory_iterator("/sys/devices/system/cpu")) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= 3 || !name.starts_with("cpu")) continue;
    std::uint32_t number = 0;
    const auto [end, error] = std::from_chars(name.data() + 3, name.data() + name.size(), number);
    if (error != std::errc{} || end != name.data() + name.size()) continue;
    auto package = detail::sysfs_line(entry.path() / "topology/physical_package_id");
    auto core = detail::sysfs_line(entry.path() / "topology/thread_siblings_list");
    if (!package || !core) continue;
    KernelProcessor processor{number, std::move(*package), std::move(*core), {}};
    std::error_code listing;
    for (const auto& index : fs::directory_iterator(entry.path() / "cache", listing)) {
      if (!index.path().filename().string().starts_with("index")) continue;
      const auto level = detail::sysfs_line(index.path() / "level");
      const auto type = detail::sysfs_line(index.path() / "type");
      const auto size = detail::sysfs_line(index.path() / "size");
      if (!level || !type || !size) continue;
      processor.caches.push_back(
          {static_cast<std::uint32_t>(std::stoul(*level)), *type, detail::sysfs_size_bytes(*size)});
    }
    processors.push_back(std::move(processor));
  }
  std::ranges::sort(processors, {}, &KernelProcessor::number);
  return processors;
}

// Distinct physical cores among `processors`.
inline std::size_t kernel_core_count(const std::vector<KernelProcessor>& processors) {
  std::set<std::pair<std::string, std::string>> cores;
  for (const auto& processor : processors) cores.emplace(processor.package, processor.core);
  return cores.size();
}

}  // namespace tavik_foundation::testing
