/*
 * Builds a tree of containers from Linux system files, Vulkan and the DRM connectors, turns the
 * selected part into JSON and keeps one shared copy for the process. `start` launches a detached
 * thread that gathers, filters and sends the JSON through a channel; `get` calls `start`, receives
 * once and afterwards returns the kept pointer. Both use one static cell, whose two once-flags
 * ensure that the receiver is in place before it is read.
 */
#include "orsane_device_info/device_info.hpp"

#include "orsane_device_info/display.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include "tavik_foundation/channel.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/thread.hpp"

namespace orsane_device_info {

Container::Container() = default;
Container::~Container() = default;
Container::Container(const Container&) = default;
Container::Container(Container&&) noexcept = default;
Container& Container::operator=(const Container&) = default;
Container& Container::operator=(Container&&) noexcept = default;
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 3> kSelected = {"DxDiag_SystemInfo", "DxDiag_LogicalDisks",
                                                       "DxDiag_DisplayDevices"};

// An empty optional means "leave the property out", unlike the JSON null of `Empty`, which stays
// in the output.
std::optional<Json> value_json(const PropertyValue& value) {
  switch (value.type) {
    case PropertyValue::Empty: return Json(nullptr);
    // Keeps the low 32 bits: a stored 4294967295 comes out as -1 here, but unchanged as UI4.
    case PropertyValue::I4: return Json(static_cast<std::int32_t>(value.number));
    case PropertyValue::Bstr: return Json(value.text);
    case PropertyValue::Bool: return Json(value.number != 0);
    case PropertyValue::UI4: return Json(static_cast<std::uint32_t>(value.number));
    default: return std::nullopt;
  }
}

// Reads to the end of the stream, not by file size, which /proc files report as 0. A file that
// cannot be opened gives an empty string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), {});
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Value of the first line whose whole key matches, or empty. `PRETTY_NAME="Some Linux"` with '='
// gives `Some Linux`. In /proc/cpuinfo, which repeats "model name" per processor, the first one
// wins.
std::string field(std::string_view content, std::string_view key, char separator) {
  std::size_t at = 0;
  while (at < content.size()) {
    const auto end = std::min(content.find('\n', at), content.size());
    const auto line = content.substr(at, end - at);
    at = end + 1;
    const auto split = line.find(separator);
    if (split == std::string_view::npos) continue;
    auto name = line.substr(0, split);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (name != key) continue;
    auto value = line.substr(split + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '"')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '"')) value.remove_suffix(1);
    return std::string(value);
  }
  return {};
}

PropertyValue text(std::string value) { return {PropertyValue::Bstr, 0, std::move(value)}; }
PropertyValue ui4(std::uint64_t value) { return {PropertyValue::UI4, static_cast<std::int64_t>(value), {}}; }

// `receiver` is written under `started` and `result` under `received`; after that `result` is only
// read, so it needs no lock.
struct Cell {
  std::once_flag started;
  std::once_flag received;
  std::optional<tavik_foundation::Receiver<Json>> receiver;
  std::shared_ptr<const Json> result;
};

Cell& cell() {
  static Cell instance;
  return instance;
}

}  // namespace

Json container_to_json(const Container& container) {
  Json props = Json::object();
  for (const auto& [name, value] : container.props) {
    // Names are keys here, so a repeated name keeps its first place but takes the last value.
    if (auto json = value_json(value)) props[name] = std::move(*json);
  }
  Json children = Json::object();
  for (const auto& [name, child] : container.children) children[name] = container_to_json(child);
  Json out = Json::object();
  out["props"] = std::move(props);
  out["children"] = std::move(children);
  return out;
}

Json select(const Container& root) {
  Json out = Json::object();
  for (const auto& [name, child] : root.children) {
    // Only direct children of the root are filtered; a selected one is converted with everything
    // below it.
    if (std::ranges::find(kSelected, name) != kSelected.end()) out[name] = container_to_json(child);
  }
  return out;
}

Container gather_linux() {
  Container system;
  std::array<char, 256> host{};
  ::gethostname(host.data(), host.size() - 1);
  // The buffer starts zeroed and its last byte is withheld from gethostname, so even a cut-off
  // name is terminated.
  system.props.emplace_back("szMachineNameEnglish", text(host.data()));
  system.props.emplace_back("szOSEnglish", text(field(read_text("/etc/os-release"), "PRETTY_NAME", '=')));
  utsname name{};
  if (::uname(&name) == 0) system.props.emplace_back("szOSBuildEnglish", text(name.release));
  system.props.emplace_back("szProcessorEnglish", text(field(read_text("/proc/cpuinfo"), "model name", ':')));
  const std::string total_kib = field(read_text("/proc/meminfo"), "MemTotal", ':');
  // stoull stops at the unit: "016384 kB" gives 16384, times 1024 is 16777216 bytes. The leading
  // "0" turns an empty field into 0 where stoull would throw.
  system.props.emplace_back("ullPhysicalMemory", text(std::to_string(std::stoull("0" + total_kib) * 1024)));
  system.props.emplace_back("dwNumProcessors", ui4(std::thread::hardware_concurrency()));

  Container disks;
  std::vector<fs::path> blocks;
  std::error_code error;
  // With the error code, a missing /sys/block gives an empty loop and not an exception.
  for (const auto& entry : fs::directory_iterator("/sys/block", error)) {
    // Virtual block devices such as loop devices have no `device` entry and are left out.
    if (fs::exists(entry.path() / "device")) blocks.push_back(entry.path());
  }
  // Directory order is unspecified; sorting keeps the disk numbers steady between runs.
  std::ranges::sort(blocks);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    Container disk;
    disk.props.emplace_back("szDriveLetter", text("/dev/" + blocks[i].filename().string()));
    // /sys/block counts 512-byte sectors whatever the device's own sector size.
    disk.props.emplace_back("ullTotalSpace",
                            text(std::to_string(std::stoull("0" + read_text(blocks[i] / "size")) * 512)));
    disk.props.emplace_back("szModel", text(read_text(blocks[i] / "device/model")));
    disks.children.emplace_back(std::to_string(i), std::move(disk));
  }

  Container root;
  root.children.emplace_back("DxDiag_SystemInfo", std::move(system));
  root.children.emplace_back("DxDiag_LogicalDisks", std::move(disks));
  root.children.emplace_back("DxDiag_DisplayDevices", display_devices(vulkan_adapters(), drm_monitors("/sys")));
  return root;
}

void start() {
  Cell& c = cell();
  std::call_once(c.started, [&c] {
    auto [sender, receiver] = tavik_foundation::channel<Json>();
    c.receiver.emplace(std::move(receiver));
    try {
      // The closure owns the sender, so if the thread cannot start, the sender is destroyed with
      // it and `get` ends without a result.
      std::thread([sender = std::move(sender)] {
        tavik_foundation::set_current_thread_name("DxDiag thread");
        (void)sender.send(select(gather_linux()));
      }).detach();
    } catch (const std::system_error& error) {
      TAVIK_WARN("orsane_device_info", "Could not start the device information thread: {}", error.what());
    }
  });
}

std::shared_ptr<const Json> get() {
  start();
  Cell& c = cell();
  // Callers arriving together wait here until the first has received. A failed receive leaves
  // `result` null for good, as neither flag runs its step again.
  std::call_once(c.received, [&c] {
    if (auto result = c.receiver->recv()) c.result = std::make_shared<const Json>(std::move(*result));
  });
  return c.result;
}

}  // namespace orsane_device_info
