#pragma once
// The determinism check: over a series of runs with the same build, settings
// and a run index counting up from 0, the chosen frame's offscreen targets are
// read back, written as raw files under "deterministic_run_output" and
// compared byte by byte with the previous run's; targets that differ fail the
// check. It can also save the frame's final image as a PNG. Called by the
// frame function on the render thread after every frame; it blocks on the GPU
// only on the chosen frame.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_render_backend_api/device.hpp"

namespace orsane_app {

inline constexpr std::string_view kDeterminismLogTarget = "orsane::determinism";

// ec3a3626e72b0b93: a target fails when its share of differing bytes, in percent, is at least this.
extern constinit const tavik_feature_toggles::FeatureToggle<float> kDeterminismTolerance;

struct DeterminismSettings {
  std::optional<std::uint32_t> check_frame = {};  // absent: no check
  std::optional<std::uint32_t> run_index = {};    // present: every offscreen target is compared
  bool save_image = false;
  bool keep_failed = false;
};

// Where the files go and which build wrote them.
struct DeterminismOutput {
  std::filesystem::path root;  // the working directory in the program
  std::string branch;
  std::string commit_hash;
};

struct NamedTexture {
  std::string name;
  std::shared_ptr<tavik_render_backend_api::Texture> texture;
};

struct DeterminismError {
  enum class Kind : std::uint8_t { Io, Readback, NotDeterministic };
  Kind kind;
  std::string message;
};

enum class DeterminismOutcome : std::uint8_t { NotRun, Completed };

// "deterministic_run_output/<branch>/<first six digits of the commit>/<N>-frames".
std::filesystem::path determinism_test_directory(const DeterminismOutput& output, std::uint32_t check_frame);

// A texture name as a file name: characters Windows forbids and control
// characters, reserved device names and trailing dots and spaces removed, at
// most 255 bytes.
std::string safe_file_name(std::string_view name);

// The raw files of run `run_index` written into its directory and, from run 1
// on, compared with those of the run before. Keyed by safe name.
std::expected<DeterminismOutcome, DeterminismError> compare_with_previous_run(
    const std::filesystem::path& test_directory, std::uint32_t run_index,
    const std::map<std::string, std::vector<std::byte>>& current, bool keep_failed, float tolerance);

// Not run while the check is off or before the check frame; otherwise reads
// back (all offscreen targets with a run index, else only the final output),
// saves the PNG when asked, and compares. Two targets with one safe name, a
// final output that is not among the read-back textures when the image is to
// be saved, or a final output that is not 8-bit RGBA or BGRA are errors.
std::expected<DeterminismOutcome, DeterminismError> run_determinism_check(
    tavik_render_backend_api::Device& device, const DeterminismSettings& settings, std::uint32_t rendered_frames,
    std::span<const NamedTexture> offscreen_targets, const NamedTexture& final_output, const DeterminismOutput& output);

}  // namespace orsane_app
