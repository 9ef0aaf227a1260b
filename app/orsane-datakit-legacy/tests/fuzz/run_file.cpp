// Run files come from disk, written by any earlier program version or by
// something else entirely: any bytes must give a run or an error, never a
// crash, a hang or an unbounded allocation. A run that reads is always a data
// kit that opens.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <orsane_datakit/datakit.hpp>
#include <orsane_datakit_legacy/run_file.hpp>
#include <tavik_foundation/panic.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  const auto run = orsane_datakit_legacy::read_run_bytes(std::move(bytes));
  if (run && run->converted) {
    TAVIK_ASSERT(orsane_datakit::DatakitArchive::open(run->bytes).has_value(), "a converted run does not open");
  }
  return 0;
}
