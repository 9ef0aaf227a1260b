// The login token file is read back from the user's data directory at every
// start: any bytes in it must end in a token or an error, never a crash, and
// a token read must survive being stored and read again.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "tavik_foundation/panic.hpp"
#include "tavik_oauth/login_host.hpp"
#include "tavik_oauth/token.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace web_flow = tavik_oauth::web_flow;
  // One directory per process, removed when the process ends.
  struct Directory {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("orsane-token-fuzz-" + std::to_string(::getpid()));
    Directory() { std::filesystem::create_directories(path); }
    ~Directory() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Directory directory;
  const std::filesystem::path path = directory.path / web_flow::kTokenFileName;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const auto loaded = web_flow::load_token_file(path);
  if (loaded && *loaded) {
    TAVIK_ASSERT(web_flow::store_token(path, **loaded).has_value(), "a token read cannot be stored again");
    const auto again = web_flow::load_token_file(path);
    TAVIK_ASSERT(again && *again && **again == **loaded, "a stored token does not read back");
  }
  std::filesystem::remove(path);
  return 0;
}
