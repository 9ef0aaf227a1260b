#pragma once
// What the whole-program GPU tests share to run the program headless: its
// environment under the validation layer, the failure text of a run that did
// not end with success, and a fixed-timing run of the ray-tracing kind that
// stops at a frame and saves that frame's scene view, the unpacking of a
// run's result file and the reading of its per-frame file.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tavik_foundation/testing/shader_cache.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_render_backend_vulkan/testing/png_writer.hpp"

namespace orsane_program::testing {

// A loopback port nobody listens on right now.
inline std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A run with its own home, data folder and Mesa shader cache, no display,
// under the validation layer and its synchronization checks; leaks are not
// reported (the driver's own are not the program's).
inline std::map<std::string, std::optional<std::string>> validated_headless_environment(
    const std::filesystem::path& home, const std::filesystem::path& data, const std::filesystem::path& shader_cache) {
  return {{"XDG_DATA_HOME", data.string()},
          {"XDG_RUNTIME_DIR", home.string()},
          {"HOME", home.string()},
          {"DISPLAY", std::nullopt},
          {"VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation"},
          {"VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT"},
          {"MESA_SHADER_CACHE_DIR", shader_cache.string()},
          {"LANG", "C.UTF-8"},
          {"LSAN_OPTIONS", "detect_leaks=0"}};
}

// Success when the program started and exited 0; else its signal, its
// standard error and the last `tail` characters of its standard output.
inline ::testing::AssertionResult ran_to_success(const tavik_foundation::testing::ProcessResult& ran,
                                                 std::size_t tail = 4000) {
  if (!ran.started) return ::testing::AssertionFailure() << ran.start_error;
  if (ran.exit_code == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "exit " << ran.exit_code << ", signal " << ran.signal << "\n"
                                       << ran.standard_error
                                       << ran.standard_output.substr(ran.standard_output.size() -
                                                                     std::min(ran.standard_output.size(), tail));
}

// The last `tail` characters of a run's log, to show with a failure.
inline std::string end_of_log(const std::string& log, std::size_t tail = 4000) {
  return log.substr(log.size() - std::min(log.size(), tail));
}

// How many times a run drew its first view again while the view's
// virtual-texture pages settled, from its log (clock, camera, animations and
// frame index held meanwhile); 0 for a run that drew no such frames.
inline std::uint32_t first_view_drawings(const std::string& log) {
  for (const std::string said :
       {"The first view's texture pages settled in ", "The first view's texture pages had not settled after "}) {
    if (const std::size_t at = log.find(said); at != std::string::npos) {
      return static_cast<std::uint32_t>(std::stoul(log.substr(at + said.size(), 8)));
    }
  }
  return 0;
}

// A run below `home` (data in "data", the tests' shared Mesa shader cache)
// without the validation layer, logging `log` (a log filter), on four
// lavapipe threads.
inline std::map<std::string, std::optional<std::string>> traced_headless_environment(const std::filesystem::path& home,
                                                                                     const std::string& log) {
  auto environment = validated_headless_environment(home, home / "data", tavik_foundation::testing::shader_cache_dir());
  environment["VK_INSTANCE_LAYERS"] = std::nullopt;
  environment["VK_LAYER_ENABLES"] = std::nullopt;
  environment["TAVIK_LOG"] = log;
  environment["LP_NUM_THREADS"] = "4";
  return environment;
}

// The command of a fixed-timing run of `program` in `work`: the kind
// `benchmark` rendered and shown at `width` x `height`, killed when it runs
// past 900 s. Options go after it.
inline std::vector<std::string> fixed_timing_run(const std::string& program, const std::filesystem::path& work,
                                                 const std::string& benchmark, std::uint32_t width,
                                                 std::uint32_t height) {
  return {"env",
          "-C",
          work.string(),
          "timeout",
          "-k",
          "10",
          "900",
          program,
          "run-custom",
          "--benchmark",
          benchmark,
          "--render-resolution",
          std::to_string(width),
          std::to_string(height),
          "--size",
          std::to_string(width),
          std::to_string(height),
          "--fixed-timing"};
}

// `program` in its shipped preset and defaults, the ray-tracing kind
// `benchmark` at `width` x `height` with fixed timing, stopping at frame
// `stop_frame`, in `work`. Bounded: a run that hangs is killed and fails.
inline tavik_foundation::testing::ProcessResult run_stopping_frame(
    const std::string& program, const std::filesystem::path& work,
    const std::map<std::string, std::optional<std::string>>& environment, std::uint32_t width, std::uint32_t height,
    int stop_frame, const std::string& benchmark = "ray-tracing-inline") {
  std::vector<std::string> command = fixed_timing_run(program, work, benchmark, width, height);
  command.insert(command.end(), {"--determinism-frame", std::to_string(stop_frame), "--determinism-run", "0",
                                 "--determinism-save-image"});
  return tavik_foundation::testing::run_process(command, {.environment = environment});
}

// The scene view such a run saved below `work`: `width` x `height` RGBA8
// texels, top row first; a failure names what is missing.
inline ::testing::AssertionResult read_scene_view(const std::filesystem::path& work, std::uint32_t width,
                                                  std::uint32_t height, std::vector<std::uint8_t>& texels) {
  std::filesystem::path scene_view;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(work)) {
    if (entry.path().filename() == "Orsane scene view.buffer") scene_view = entry.path();
  }
  if (scene_view.empty()) return ::testing::AssertionFailure() << "the run saved no scene view";
  std::ifstream in(scene_view, std::ios::binary);
  texels.assign(std::istreambuf_iterator<char>(in), {});
  if (texels.size() != std::size_t{width} * height * 4) {
    return ::testing::AssertionFailure() << scene_view << " holds " << texels.size() << " bytes";
  }
  return ::testing::AssertionSuccess();
}

// The scene view such a run saved below `work`, as `png`; a failure names what is missing.
inline ::testing::AssertionResult save_scene_view(const std::filesystem::path& work, std::uint32_t width,
                                                  std::uint32_t height, const std::filesystem::path& png,
                                                  std::vector<std::uint8_t>* kept = nullptr) {
  std::vector<std::uint8_t> texels;
  if (::testing::AssertionResult read = read_scene_view(work, width, height, texels); !read) return read;
  std::filesystem::create_directories(png.parent_path());
  if (!tavik_render_backend_vulkan::test_support::write_png(png, width, height, texels)) {
    return ::testing::AssertionFailure() << "cannot write " << png;
  }
  if (kept != nullptr) *kept = std::move(texels);
  return ::testing::AssertionSuccess();
}

// The "Benchmark Time (ns)" column of a run's per-frame file (the sequence
// time of each recorded frame), read by Python's csv module.
inline std::vector<std::uint64_t> per_frame_benchmark_times(const std::filesystem::path& frames) {
  const auto read = tavik_foundation::testing::run_process({tavik_foundation::testing::kPython3, "-c",
                                                            "import csv, sys\n"
                                                            "for row in csv.DictReader(open(sys.argv[1])):\n"
                                                            "    print(row['Benchmark Time (ns)'])\n",
                                                            frames.string()});
  EXPECT_TRUE(read.succeeded()) << read.start_error << read.standard_error;
  std::vector<std::uint64_t> times;
  std::istringstream lines(read.standard_output);
  for (std::string line; std::getline(lines, line);) times.push_back(std::stoull(line));
  return times;
}

// Unpacks a run's result file, a zip archive, into `into` with Python's own
// zip reader; a failure says what the reader reported.
inline ::testing::AssertionResult unpack_result(const std::filesystem::path& result,
                                                const std::filesystem::path& into) {
  const auto unpacked = tavik_foundation::testing::run_process(
      {tavik_foundation::testing::kPython3, "-c",
       "import sys, zipfile\nzipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])\n", result.string(), into.string()});
  if (unpacked.succeeded()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "cannot unpack " << result << ": " << unpacked.start_error
                                       << unpacked.standard_error;
}

}  // namespace orsane_program::testing
