// The Pictures folder comes from another program's output, which the user's
// settings control: any bytes give one absolute path or a refusal.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "orsane_benchmark_camera/photo_mode.hpp"
#include "tavik_foundation/panic.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  if (const auto path = orsane_benchmark_camera::parse_user_dir_output(output)) {
    TAVIK_ASSERT(path->is_absolute(), "a relative path was accepted");
    TAVIK_ASSERT(path->native().find('\n') == std::string::npos, "a path of several lines was accepted");
  }
  return 0;
}
