// The command line comes from whoever starts the program, including a desktop
// link handler passing a challenge link: any arguments parse or end in the
// parser's message with status 2 (0 for help), never a crash. The input is the
// argument list, one argument per line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orsane_commandline/commandline.hpp"
#include "tavik_foundation/panic.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> argv{"orsane"};
  for (std::size_t start = 0; start <= input.size() && argv.size() < 64;) {
    const std::size_t end = std::min(input.find('\n', start), input.size());
    argv.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  const auto check_exit = [](const orsane_commandline::CommandlineExit& exit) {
    TAVIK_ASSERT(exit.exit_status == 0 || exit.exit_status == 2, "exit status {}", exit.exit_status);
    TAVIK_ASSERT(!exit.message.empty(), "an exit without a message");
  };
  if (auto parsed = orsane_commandline::parse(argv)) {
    if (const auto& challenge = parsed->app.challenge) {
      for (const char c : *challenge) TAVIK_ASSERT(c > ' ' || c < 0, "a control byte in challenge {:?}", *challenge);
    }
    if (parsed->app.window.size) TAVIK_ASSERT(parsed->app.window.size->size() == 2, "a window size of other than two");
  } else {
    check_exit(parsed.error());
  }
  if (auto kiosk = orsane_commandline::parse_kiosk_mode_opts(argv)) {
    if (kiosk->base_render_resolution) TAVIK_ASSERT(kiosk->base_render_resolution->size() == 2, "not two values");
  } else {
    check_exit(kiosk.error());
  }
  return 0;
}
