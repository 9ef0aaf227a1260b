#pragma once
// The deep analysis file: a JSON array with one element per loop, giving for
// every frame its time on the benchmark timeline, the GPU scope timings per
// command buffer, the CPU time of driver API calls and the hardware sample
// current at that frame. `write_deep_analysis` appends one loop and closes the
// array after every loop (taking the bracket back when the next loop comes),
// so the file the command line asks for grows loop by loop and is a complete
// document after each, and the archive entry is a one-element array. Render thread; a
// writer has one owner.

#include <cstdint>
#include <expected>
#include <memory>

#include "orsane_result_files/output.hpp"
#include "orsane_result_files/run_results.hpp"

namespace orsane_result_files {

// Pretty JSON, two-space indent, over an 8 KiB buffer.
class DeepAnalysisWriter {
 public:
  // `total_loops`: the loop index whose call closes the array.
  DeepAnalysisWriter(std::unique_ptr<Output> output, std::uint32_t total_loops);

  bool started() const { return started_; }
  std::uint32_t total_loops() const { return total_loops_; }

 private:
  friend std::expected<void, WriteError> write_deep_analysis(DeepAnalysisWriter&, std::uint64_t, const RunResults&);

  BufferedOutput output_;
  std::uint32_t total_loops_;
  bool started_ = false;
  bool closed_ = false;
  bool provisionally_closed_ = false;  // the "]" written after a loop that was not the last
  int depth_ = 0;
};

// Appends the element of loop `loop_index` (1-based). A "name" column of
// "gpu_scopes" that is not a dictionary of texts is a `Data` error
// ("`gpu_scopes.name` isn't a dictionary of strings"), and nothing of the
// loop is written. Scope rows whose frame is not a row of "frames" are
// skipped. A loop after the closing one is refused (`Data`) rather than
// appended behind the "]".
std::expected<void, WriteError> write_deep_analysis(DeepAnalysisWriter& writer, std::uint64_t loop_index,
                                                    const RunResults& run);

}  // namespace orsane_result_files
