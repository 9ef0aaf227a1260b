#pragma once
// The device information of a run record: selected containers of the
// machine's diagnostic report ("DxDiag_SystemInfo", "DxDiag_LogicalDisks",
// "DxDiag_DisplayDevices") as a JSON tree of properties and child containers.
// It is gathered once, on the "DxDiag thread" started at application start-up,
// and `get` hands out the one shared, read-only result. On Linux the report is
// built from the system's own sources (host and operating-system files,
// /proc/cpuinfo, /proc/meminfo, /sys/block, the Vulkan devices and the DRM
// connectors, see display.hpp).

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orsane_device_info {

using Json = nlohmann::ordered_json;

// A property value as the report types it.
struct PropertyValue {
  enum Type : std::uint16_t { Empty = 0, I4 = 3, Bstr = 8, Bool = 11, UI4 = 19 };
  std::uint16_t type = Empty;
  std::int64_t number = 0;  // I4, UI4, and Bool's word (any non-zero is true)
  std::string text;         // Bstr
};

struct Container {
  // Declared here, defined where Container is complete: a container holds
  // named containers, and std::pair's traits must not look inside one while
  // it is still being defined.
  Container();
  ~Container();
  Container(const Container&);
  Container(Container&&) noexcept;
  Container& operator=(const Container&);
  Container& operator=(Container&&) noexcept;

  std::vector<std::pair<std::string, PropertyValue>> props;
  std::vector<std::pair<std::string, Container>> children;
};

// {"props":{...},"children":{...}} in the report's order. A property of a type
// the report never uses is left out rather than guessed at.
Json container_to_json(const Container& container);
// The selected top-level containers of `root`, in its order; others are skipped.
Json select(const Container& root);

// Starts the gathering thread once per process.
void start();
// Waits for the gathering on first use (starting it if needed); then the kept
// result at once. Null when the gathering ended without a result.
std::shared_ptr<const Json> get();

// The report of this machine.
Container gather_linux();

}  // namespace orsane_device_info
