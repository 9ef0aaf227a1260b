#pragma once
// The lake's view as the lake tests draw it in the real program: a kind in
// its shipped preset and defaults at 320×180 with fixed timing, the sequence
// sized to five frames over its whole length (or a multiple of five), the
// scene view kept at 24 s into the sequence, where the open water fills the
// lower half of the view below the far shore.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "headless_run.hpp"
#include "tavik_foundation/testing/subprocess.hpp"

namespace orsane_program::testing {

constexpr std::uint32_t kLakeWidth = 320;
constexpr std::uint32_t kLakeHeight = 180;

// Runs `program`'s kind `benchmark` in `work` to the lake's view and saves
// that view there (its scene view and its lit colour before exposure). The
// sequence is sized to `frames`, a multiple of five: after three frames of
// set-up the run draws them evenly over its 30 s from 0 s on, and stops
// after the one four fifths in, 24 s (with five frames: 0, 6, 12, 18 and
// 24 s, stopped after frame 8). Runs with different `frames` draw the same
// view as frames of different numbers.
inline tavik_foundation::testing::ProcessResult run_to_lake_view(
    const std::string& program, const std::filesystem::path& work, const std::string& benchmark,
    const std::map<std::string, std::optional<std::string>>& environment, std::uint32_t frames = 5) {
  std::vector<std::string> command = fixed_timing_run(program, work, benchmark, kLakeWidth, kLakeHeight);
  command.insert(command.end(),
                 {"--frames", std::to_string(frames), "--frame-sampling", "whole-sequence", "--determinism-frame",
                  std::to_string(4 + frames * 4 / 5), "--determinism-run", "0", "--determinism-save-image"});
  return tavik_foundation::testing::run_process(command, {.environment = environment});
}

}  // namespace orsane_program::testing
