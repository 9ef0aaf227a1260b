// TAVIK_LOG comes from the environment: any text must parse into some filter.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tavik_logging/env_filter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto filter = tavik_logging::EnvFilter::parse(text);
  (void)filter.enabled(tavik_foundation::log::Level::Info, "tavik_global_time");
  (void)filter.enabled(tavik_foundation::log::Level::Trace, text);
  return 0;
}
