// The orsane program started for real on lavapipe under an Xvfb server of the
// test's own, with the validation layer and its synchronization checks: it
// logs the chosen adapter, presents the loading screen and exits 0 when its
// window closes; a second instance shows only a "Warning" box and exits 1; an
// unknown GPU ends with status 1 and its text on standard error; with the
// overlay and the chat presence on, streaming software and the chat client see
// the idle program, and its `orsane://` handler is registered; a challenge
// link opens the challenge screen, which fetches that challenge; the program
// maps its cooked store once and streams through one pool of threads; a run
// of the test build in a window shows its camera moving along the sequence;
// the program opens on the start screen, which keys alone work, and whose
// RUN BENCHMARK shows the loading screen from the press; the test
// build's selection screen shows its grid of cards; offline chosen on the
// client settings screen holds from the next start; the developer menus open
// the neural radiance cache's editor and the irradiance probes' panel.
#include <gtest/gtest.h>
#include <imgui.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "headless_run.hpp"
#include "orsane_program/testing/small_runs.hpp"
#include "tavik_foundation/testing/loopback_script.hpp"
#include "tavik_foundation/testing/machine_lock.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_interface/extended_context.hpp"
#include "tavik_render_backend_vulkan/testing/presentation.hpp"
#include "tavik_render_loop/testing/x11_close_request.hpp"
#include "tavik_source_root.hpp"
#include "validation_reports.hpp"

#include "tavik_foundation/testing/shader_cache.hpp"
#include "tavik_sanitizer_build.hpp"

namespace {

using namespace std::chrono_literals;
using orsane_program::testing::free_port;
using tavik_foundation::testing::run_process;

// The interface palette's "#RRGGBB" as the screen shows it: the interface is
// display-referred, so on this sRGB screen its codes are the palette's own.
std::array<int, 3> on_screen(std::string_view hex) {
  std::array<int, 3> codes{};
  for (std::size_t c = 0; c < 3; ++c) codes[c] = std::stoi(std::string(hex.substr(1 + 2 * c, 2)), nullptr, 16);
  return codes;
}

// Whether each screenshot colour of `seen` ("#RRGGBB") is the palette colour
// of its place as the screen shows it, within one code a channel.
bool shows_palette(const std::vector<std::string>& seen, const std::vector<std::string>& palette) {
  if (seen.size() != palette.size()) return false;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen[i].size() != 7 || seen[i][0] != '#') return false;
    const std::array<int, 3> expected = on_screen(palette[i]);
    for (std::size_t c = 0; c < 3; ++c) {
      if (std::abs(std::stoi(seen[i].substr(1 + 2 * c, 2), nullptr, 16) - expected[c]) > 1) return false;
    }
  }
  return true;
}

::testing::AssertionResult screen_shows(const std::vector<std::string>& seen, const std::vector<std::string>& palette) {
  if (shows_palette(seen, palette)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "seen " << ::testing::PrintToString(seen) << " for the palette's "
                                       << ::testing::PrintToString(palette);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// One running orsane with its own standard output and error files; killed if
// the test ends before it does.
class Program {
 public:
  Program(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
          const std::filesystem::path& output_prefix, const std::filesystem::path& directory = {},
          const std::filesystem::path& executable = ORSANE_PROGRAM)
      : out_(output_prefix.string() + ".out"), err_(output_prefix.string() + ".err") {
    std::vector<std::string> args{executable.string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environment;
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    if (posix_spawn(&pid_, executable.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The exit status, or nothing when it did not exit normally within `limit`.
  std::optional<int> wait(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return std::nullopt;
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }
  std::string standard_output() const { return read_file(out_); }
  std::string standard_error() const { return read_file(err_); }

 private:
  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
};

class ProgramTest : public ::testing::Test {
 protected:
  explicit ProgramTest(std::string screen = "640x480x24") : server_(std::move(screen)) {}

  void SetUp() override {
    ASSERT_FALSE(server_.display().empty()) << "Xvfb did not start";
    // No chat client runs here, and the presence (on by default) logs its
    // absence as an error, which the checks for validation findings would
    // take for one.
    std::filesystem::create_directories(values_directory());
    std::ofstream(values_directory() / "dev.yaml") << "e8c378a1df12793a: false\n";
  }

  // Where the program reads a developer's toggle values ("dev.yaml").
  std::filesystem::path values_directory() const { return home_.path() / "data" / "Vandrel" / "Tavik"; }

  std::vector<std::string> environment(bool with_display) const {
    const std::filesystem::path cache = tavik_foundation::testing::shader_cache_dir();
    std::vector<std::string> env{
        "XDG_DATA_HOME=" + (home_.path() / "data").string(), "XDG_RUNTIME_DIR=" + home_.path().string(),
        "HOME=" + home_.path().string(), "PATH=" + std::string(std::getenv("PATH")),
        "MESA_SHADER_CACHE_DIR=" + cache.string(), "VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation",
        "VK_LAYER_ENABLES=VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", "LANG=C.UTF-8",
        // In sanitizer builds: the validation layer and the display
        // libraries leave state behind that the leak checker can only
        // report against unknown modules (as for the GPU test programs).
        "LSAN_OPTIONS=detect_leaks=0"};
    // The sanitizer stage's settings (its smaller quarantine) reach the program too.
    if (const char* asan = std::getenv("ASAN_OPTIONS")) env.push_back("ASAN_OPTIONS=" + std::string(asan));
    if (with_display) env.push_back("DISPLAY=" + server_.display());
    return env;
  }

  // The X windows titled `title`, by id.
  std::vector<unsigned long> windows(const std::string& title) const {
    const auto tree = run_process({"xwininfo", "-display", server_.display(), "-root", "-tree"});
    EXPECT_TRUE(tree.succeeded()) << "xwininfo (x11-utils, scripts/setup): " << tree.start_error << tree.standard_error;
    std::vector<unsigned long> found;
    std::istringstream lines(tree.standard_output);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("\"" + title + "\"") == std::string::npos) continue;
      found.push_back(std::stoul(line.substr(line.find("0x")), nullptr, 16));
    }
    return found;
  }

  std::vector<unsigned long> wait_for_windows(const std::string& title, std::chrono::seconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (auto found = windows(title); !found.empty()) return found;
      std::this_thread::sleep_for(100ms);
    }
    return {};
  }

  // The colour of one screen pixel, as "#0F3F1D".
  std::string pixel(int x, int y) const { return pixels({{x, y}}).front(); }
  // The colours of several pixels of one screenshot, read by one ImageMagick call.
  std::vector<std::string> pixels(const std::vector<std::pair<int, int>>& points) const {
    return pixels_of(screenshot(), points);
  }
  // A screenshot of the whole screen, replaced by the next one of its name.
  std::string screenshot(const std::string& name = "screen.png") const {
    const auto shot = (home_.path() / name).string();
    const auto taken = run_process({"import", "-display", server_.display(), "-window", "root", shot});
    EXPECT_TRUE(taken.succeeded()) << "import (imagemagick): " << taken.standard_error;
    return shot;
  }
  std::vector<std::string> pixels_of(const std::string& shot, const std::vector<std::pair<int, int>>& points) const {
    std::string format;
    for (const auto& [x, y] : points) format += fmt::format("%[hex:p{{{},{}}}] ", x, y);
    const auto read = run_process({"convert", shot, "-depth", "8", "-format", format, "info:"});
    EXPECT_TRUE(read.succeeded()) << read.standard_error;
    std::istringstream words(read.standard_output);
    std::vector<std::string> colours;
    for (std::size_t i = 0; i < points.size(); ++i) {
      std::string hex;
      words >> hex;
      colours.push_back("#" + hex.substr(0, 6));  // without the alpha of a shot that has one
    }
    return colours;
  }

  // How many colours one screenshot shows in the rectangle at (x, y) of `width` × `height`.
  int colours_in(int x, int y, int width, int height) const {
    const auto shot = (home_.path() / "screen.png").string();
    const auto taken = run_process({"import", "-display", server_.display(), "-window", "root", shot});
    EXPECT_TRUE(taken.succeeded()) << "import (imagemagick): " << taken.standard_error;
    const auto counted = run_process(
        {"convert", shot, "-crop", fmt::format("{}x{}+{}+{}", width, height, x, y), "-format", "%k", "info:"});
    EXPECT_TRUE(counted.succeeded()) << counted.standard_error;
    return std::atoi(counted.standard_output.c_str());
  }

  tavik_render_backend_vulkan::test_support::XvfbServer server_;
  tavik_foundation::testing::TempDir home_{"orsane-program"};
};

// Threads of `pid` whose name starts with `prefix` (the kernel keeps 15 bytes of a name).
int threads_named(pid_t pid, std::string_view prefix) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid))) {
    if (read_file(task.path() / "comm").starts_with(prefix)) ++count;
  }
  return count;
}

TEST_F(ProgramTest, StartsPresentsTheLoadingScreenLocksOutASecondInstanceAndExitsOnClose) {
  Program first({"--size", "320", "200"}, environment(true), home_.path() / "first");
  ASSERT_TRUE(first.started());
  const std::vector<unsigned long> main_windows = wait_for_windows("Orsane", 120s);
  ASSERT_EQ(main_windows.size(), 1u) << first.standard_output() << first.standard_error();

  // The loading screen's background reaches the screen (the window sits at the screen's centre).
  std::string seen;
  for (int attempt = 0; attempt < 200 && seen != "#0F3F1D"; ++attempt) {
    seen = pixel(640 / 2 - 150, 480 / 2 - 90);
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(seen, "#0F3F1D");
  // The window carries the program's 512 × 512 icon.
  const auto icon = run_process(
      {"xprop", "-display", server_.display(), "-len", "8", "-id", std::to_string(main_windows[0]), "_NET_WM_ICON"});
  EXPECT_NE(icon.standard_output.find("Icon (512 x 512)"), std::string::npos)
      << icon.standard_output.substr(0, 200) << icon.standard_error;

  {
    Program second({}, environment(true), home_.path() / "second");
    ASSERT_TRUE(second.started());
    const std::vector<unsigned long> warning = wait_for_windows("Warning", 120s);
    ASSERT_EQ(warning.size(), 1u) << second.standard_output() << second.standard_error();
    // The box opens with the engine gone: SDL forks to show it, and a fork
    // beside running threads can leave the child waiting on a lock they held.
    EXPECT_EQ(threads_named(second.pid(), ""), 1);
    EXPECT_EQ(windows("Orsane").size(), 1u);  // no main window of its own
    EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), warning[0]));
    EXPECT_EQ(second.wait(60s), 1);
    EXPECT_NE(second.standard_error().find("Cannot run multiple Orsane instances at the same time"), std::string::npos)
        << second.standard_error();
  }

  EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), main_windows[0]));
  EXPECT_EQ(first.wait(60s), 0) << first.standard_error();
  const std::string log = first.standard_output();
  EXPECT_NE(log.find("Using `llvmpipe"), std::string::npos) << log;
  EXPECT_NE(log.find("Quitting Orsane..."), std::string::npos);
  // The validation layer's findings are logged as errors: none.
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
  }
}

// How often each file of the cooked store is mapped into `pid`: one LMDB
// environment maps each of its files once.
std::map<std::string, int> store_mappings(pid_t pid) {
  std::map<std::string, int> counts;
  std::ifstream maps(fmt::format("/proc/{}/maps", pid));
  for (std::string line; std::getline(maps, line);) {
    const auto at = line.find("/cooked_data/asset.db/");
    if (at != std::string::npos) ++counts[line.substr(at)];
  }
  return counts;
}

// The default 2560 × 1440 window does not fit the 640 × 480 screen: it opens
// fitted to it with the same shape, centred (at (-960, -480) it was mostly off
// the screen).
TEST_F(ProgramTest, TheDefaultWindowIsFittedToTheScreenAndCentred) {
  Program program({}, environment(true), home_.path() / "default-size");
  ASSERT_TRUE(program.started());
  const std::vector<unsigned long> main_windows = wait_for_windows("Orsane", 120s);
  ASSERT_EQ(main_windows.size(), 1u) << program.standard_output() << program.standard_error();
  const auto info =
      run_process({"xwininfo", "-display", server_.display(), "-id", std::to_string(main_windows[0])}).standard_output;
  const auto value = [&info](const std::string& name) {
    const auto at = info.find(name + ":");
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + name.size() + 1));
  };
  EXPECT_EQ(value("Width"), 640) << info;
  EXPECT_EQ(value("Height"), 360) << info;
  EXPECT_EQ(value("Absolute upper-left X"), 0) << info;
  EXPECT_EQ(value("Absolute upper-left Y"), 60) << info;
  EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), main_windows[0]));
  EXPECT_EQ(program.wait(60s), 0) << program.standard_error();
}

// Under a window manager (openbox) on an 800 × 450 screen. The default window
// fitted to the screen's work area gains the manager's title bar and borders,
// and its frame is fitted in turn: its bottom stays on the screen (it fell 25
// pixels below). A window of the size asked for with `--size` follows a
// resize asked for from outside (its manager had been told it could not).
class WindowManagerProgramTest : public ProgramTest {
 protected:
  WindowManagerProgramTest() : ProgramTest("800x450x24") {}

  void SetUp() override {
    ProgramTest::SetUp();
    manager_.emplace(std::vector<std::string>{}, environment(true), home_.path() / "openbox", std::filesystem::path{},
                     "/usr/bin/openbox");
    ASSERT_TRUE(manager_->started()) << "openbox (scripts/setup)";
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (run_process({"xprop", "-display", server_.display(), "-root", "_NET_SUPPORTING_WM_CHECK"})
                   .standard_output.find("window id") == std::string::npos &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(100ms);
    }
  }

  // The window's left, top, width and height on the screen.
  std::array<int, 4> inner(unsigned long window) const {
    const std::string info =
        run_process({"xwininfo", "-display", server_.display(), "-id", std::to_string(window)}).standard_output;
    const auto value = [&info](const std::string& name) {
      const auto at = info.find(name + ":");
      return at == std::string::npos ? -1 : std::stoi(info.substr(at + name.size() + 1));
    };
    return {value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height")};
  }

  // The same of the manager's frame around it, once the manager has told its
  // extents (left, right, top, bottom); nothing before.
  std::optional<std::array<int, 4>> frame(unsigned long window) const {
    const std::string extents =
        run_process({"xprop", "-display", server_.display(), "-id", std::to_string(window), "_NET_FRAME_EXTENTS"})
            .standard_output;
    const auto equals = extents.find(" = ");
    if (equals == std::string::npos) return std::nullopt;
    std::array<int, 4> e{};
    if (std::sscanf(extents.c_str() + equals + 3, "%d, %d, %d, %d", &e[0], &e[1], &e[2], &e[3]) != 4) {
      return std::nullopt;
    }
    const std::array<int, 4> in = inner(window);
    return std::array<int, 4>{in[0] - e[0], in[1] - e[2], in[2] + e[0] + e[1], in[3] + e[2] + e[3]};
  }

  // Waits until the window is shown in its frame.
  std::optional<std::array<int, 4>> shown_frame(unsigned long window) const {
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < end) {
      const std::string info =
          run_process({"xwininfo", "-display", server_.display(), "-id", std::to_string(window)}).standard_output;
      if (info.find("IsViewable") != std::string::npos) {
        if (auto framed = frame(window)) return framed;
      }
      std::this_thread::sleep_for(250ms);
    }
    return std::nullopt;
  }

  std::optional<Program> manager_;
};

TEST_F(WindowManagerProgramTest, TheDefaultWindowsFrameStaysOnTheScreenAndASizedWindowResizes) {
  {
    Program program({}, environment(true), home_.path() / "default-size");
    ASSERT_TRUE(program.started());
    const std::vector<unsigned long> main_windows = wait_for_windows("Orsane", 120s);
    ASSERT_EQ(main_windows.size(), 1u) << program.standard_output() << program.standard_error();
    ASSERT_TRUE(shown_frame(main_windows[0]).has_value()) << "no frame from the window manager";
    // The frame is fitted once the window shows: the first frames settle it.
    std::array<int, 4> framed = *frame(main_windows[0]);
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (framed[1] + framed[3] > 450 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(250ms);
      framed = frame(main_windows[0]).value_or(framed);
    }
    RecordProperty("default_frame", fmt::format("{}x{}+{}+{}", framed[2], framed[3], framed[0], framed[1]));
    EXPECT_GE(framed[0], 0) << ::testing::PrintToString(framed);
    EXPECT_GE(framed[1], 0) << ::testing::PrintToString(framed);
    EXPECT_LE(framed[0] + framed[2], 800) << ::testing::PrintToString(framed);
    EXPECT_LE(framed[1] + framed[3], 450) << ::testing::PrintToString(framed);
    EXPECT_GT(inner(main_windows[0])[3], 400) << "the window keeps most of the screen";
    EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), main_windows[0]));
    EXPECT_EQ(program.wait(60s), 0) << program.standard_error();
  }
  Program program({"--size", "320", "200"}, environment(true), home_.path() / "sized");
  ASSERT_TRUE(program.started());
  const std::vector<unsigned long> main_windows = wait_for_windows("Orsane", 120s);
  ASSERT_EQ(main_windows.size(), 1u) << program.standard_output() << program.standard_error();
  ASSERT_TRUE(shown_frame(main_windows[0]).has_value()) << "no frame from the window manager";
  // The program's smallest window (1280 × 720 shrunk to the screen) holds
  // from its first frames: the resize asked for is wider than that.
  std::this_thread::sleep_for(3s);
  const std::array<int, 4> before = inner(main_windows[0]);
  const int wider = before[2] + 30;
  const auto resized = run_process(
      {"xdotool", "windowsize", std::to_string(main_windows[0]), std::to_string(wider), std::to_string(before[3])},
      {.environment = {{"DISPLAY", server_.display()}}});
  EXPECT_TRUE(resized.succeeded()) << resized.standard_error;
  std::array<int, 4> after{};
  const auto end = std::chrono::steady_clock::now() + 30s;
  while ((after = inner(main_windows[0]))[2] != wider && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_EQ(after[2], wider) << ::testing::PrintToString(before) << " then " << ::testing::PrintToString(after);
  EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), main_windows[0]));
  EXPECT_EQ(program.wait(60s), 0) << program.standard_error();
}

TEST_F(ProgramTest, TheEngineStreamsEverythingThroughItsOneStoreAndOneThreadPool) {
  Program program({"--size", "320", "200"}, environment(true), home_.path() / "streaming");
  ASSERT_TRUE(program.started());
  const std::vector<unsigned long> main_windows = wait_for_windows("Orsane", 120s);
  ASSERT_EQ(main_windows.size(), 1u) << program.standard_output() << program.standard_error();
  // Start-up has opened the shader database and created the scene by now.
  const auto end = std::chrono::steady_clock::now() + 120s;
  while (program.standard_output().find("Startup took") == std::string::npos &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_NE(program.standard_output().find("Startup took"), std::string::npos) << program.standard_output();

  const std::map<std::string, int> mappings = store_mappings(program.pid());
  EXPECT_FALSE(mappings.empty());
  for (const auto& [file, count] : mappings)
    EXPECT_EQ(count, 1) << file << " is mapped by " << count << " environments";
  // The desktop profile's pool of 8 streaming threads, and the world's
  // texture-tile queue with its own 4 reading and 2 filling threads.
  EXPECT_EQ(threads_named(program.pid(), "Streaming threa"), 8 + 4 + 2);

  EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), main_windows[0]));
  EXPECT_EQ(program.wait(60s), 0) << program.standard_error();
}

TEST_F(ProgramTest, AnUnknownGpuEndsWithItsTextOnStandardError) {
  Program program({"--gpu", "nosuch"}, environment(false), home_.path() / "nosuch");
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.wait(120s), 1);
  EXPECT_NE(program.standard_error().find("Requested device \"nosuch\" could not be found"), std::string::npos)
      << program.standard_error();
  // Once: the log's copy of the message stays in its file.
  EXPECT_EQ(program.standard_output().find("could not be found"), std::string::npos) << program.standard_output();
}

// The toggle that forces the Direct3D 12 back end gives a device the
// SPIR-V-only shader database cannot serve: the start stops before any
// pipeline is made, naming both targets.
TEST_F(ProgramTest, OnADirect3D12DeviceItEndsNamingTheMissingShaderTarget) {
  std::ofstream(values_directory() / "dev.yaml") << "e8c378a1df12793a: false\ndbe933740bb4b272: true\n";
  Program program({"--offline"}, environment(false), home_.path() / "dx12");
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.wait(120s), 1) << program.standard_output() << program.standard_error();
  EXPECT_NE(program.standard_error().find("The shader database holds only the SPIR-V shader target; the device \""),
            std::string::npos)
      << program.standard_error();
  EXPECT_NE(program.standard_error().find("\" needs the DXIL target"), std::string::npos) << program.standard_error();
  EXPECT_NE(program.standard_output().find("Using Dx12 feature level: "), std::string::npos)
      << program.standard_output();
}

TEST_F(ProgramTest, RunsWithFixedTimingAreDeterministicAndAFlippedByteIsFound) {
  const std::filesystem::path work = home_.path() / "work";
  std::filesystem::create_directories(work);
  const auto run = [&](int index) {
    Program program({"--fixed-timing", "--determinism-frame", "4", "--determinism-run", std::to_string(index),
                     "--determinism-keep-failed"},
                    environment(false), home_.path() / fmt::format("run{}", index), work);
    EXPECT_TRUE(program.started());
    const std::optional<int> status = program.wait(600s);  // slow under the sanitizers, with other tests running
    return std::pair(status, program.standard_error());
  };
  const auto [first, first_error] = run(0);
  EXPECT_EQ(first, 0) << first_error;
  const auto [second, second_error] = run(1);
  EXPECT_EQ(second, 0) << second_error;

  // One directory per build below the working directory; run 1's file gets one byte flipped.
  std::vector<std::filesystem::path> runs;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(work / "deterministic_run_output")) {
    if (entry.path().filename() == "run-1") runs.push_back(entry.path());
  }
  ASSERT_EQ(runs.size(), 1u);
  const std::filesystem::path flipped = runs[0] / "Orsane output.buffer";
  ASSERT_TRUE(std::filesystem::exists(flipped));
  {
    std::fstream file(flipped, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(1000);
    const char byte = static_cast<char>(file.get() ^ 0x40);
    file.seekp(1000);
    file.put(byte);
  }
  const auto [third, third_error] = run(2);
  EXPECT_EQ(third, 1);
  EXPECT_NE(third_error.find("Orsane is not deterministic! Diffs: [\"Orsane output\"]"), std::string::npos)
      << third_error;
  const std::filesystem::path failed = runs[0].parent_path() / "failed_runs";
  EXPECT_TRUE(std::filesystem::exists(failed / "Orsane output-2.buffer"));
  EXPECT_TRUE(std::filesystem::exists(failed / "Orsane output-1.buffer"));
}

TEST_F(ProgramTest, TheInspectionServerSeesTheProgramsRenderGraph) {
  // Off unless a developer turns it on in "dev.yaml"; the loading screen is kept
  // (67273dba8cc3c2c4) so that every frame's graph is the loading screen's.
  const std::filesystem::path values = home_.path() / "data" / "Vandrel" / "Tavik";
  std::filesystem::create_directories(values);
  std::ofstream(values / "dev.yaml") << "62829a81daf691fc: true\n67273dba8cc3c2c4: true\n";
  const std::uint16_t port = free_port();
  std::vector<std::string> env = environment(false);
  env.push_back(fmt::format("TAVIK_TOLMAR_PORT={}", port));
  Program program({}, env, home_.path() / "inspected");
  ASSERT_TRUE(program.started());
  std::string summary;
  for (int attempt = 0; attempt < 600 && summary.find("total_passes") == std::string::npos; ++attempt) {
    summary = run_process({"curl", "-s", "-m", "10", fmt::format("http://127.0.0.1:{}/api/render-graph/summary", port)})
                  .standard_output;
    std::this_thread::sleep_for(100ms);
  }
  // The loading screen's three passes: the logo's raster pass, its caption's
  // text raster pass and the resolve.
  EXPECT_NE(summary.find("\"total_passes\":3"), std::string::npos) << summary << program.standard_output();
}

TEST_F(ProgramTest, StartUpLogsItsStepsInOrderAndRefusesAResultFileItCannotCreate) {
  const std::filesystem::path results = home_.path() / "results";
  std::filesystem::create_directories(results);
  {
    // The loading screen is kept, so the close always comes while loading: once
    // loaded, this build refuses the run's kind (it has no renderer for it).
    std::ofstream(values_directory() / "dev.yaml") << "e8c378a1df12793a: false\n67273dba8cc3c2c4: true\n";
    Program program({"--offline", "--size", "320", "200", "run-custom", "--render-resolution", "1920", "1080",
                     "--resolution-scale", "0.5", "--export-scores", (results / "scores.csv").string()},
                    environment(true), home_.path() / "offline");
    ASSERT_TRUE(program.started());
    const std::vector<unsigned long> main_windows = wait_for_windows("Orsane", 120s);
    ASSERT_EQ(main_windows.size(), 1u) << program.standard_output() << program.standard_error();
    EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), main_windows[0]));
    // The window closed before the run left its results: a failure, and why.
    EXPECT_EQ(program.wait(60s), 1) << program.standard_error();
    EXPECT_NE(program.standard_error().find("The benchmark run ended before its results: the window was closed"),
              std::string::npos)
        << program.standard_error();
    EXPECT_FALSE(std::filesystem::exists(results / "scores.csv"));
    const std::string log = program.standard_output();
    std::size_t at = 0;
    for (const char* line : {"Offline: benchmark results are not submitted to the highscore server",
                             "Startup render resolution is 960×540", "Startup took ", "Quitting Orsane..."}) {
      const std::size_t found = log.find(line, at);
      ASSERT_NE(found, std::string::npos) << line << " after offset " << at << "\n" << log;
      at = found;
    }
    EXPECT_EQ(log.find("Online:"), std::string::npos);
    EXPECT_EQ(log.find("api.orsane"), std::string::npos);  // no server address when offline
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      // The one error is the end of the run the window's close cut short.
      if (line.find("[orsane::entry][ERROR]") != std::string::npos) continue;
      EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
    }
  }
  // A folder that cannot be made: below a regular file.
  std::ofstream(home_.path() / "plain") << "a file";
  Program refused(
      {"--offline", "run-custom", "--export-scores", (home_.path() / "plain" / "missing" / "scores.csv").string()},
      environment(false), home_.path() / "refused");
  ASSERT_TRUE(refused.started());
  EXPECT_EQ(refused.wait(120s), 1);
  EXPECT_NE(refused.standard_error().find("Failed exporting results to disk"), std::string::npos)
      << refused.standard_error();
  EXPECT_NE(refused.standard_error().find("missing"), std::string::npos) << refused.standard_error();
  // Start-up ended before the frame loop: the loop's farewell never comes.
  EXPECT_EQ(refused.standard_output().find("Quitting Orsane..."), std::string::npos);
}

// The passes of the frame graph the inspection server sees: their count and
// the listing of their names, 3 s after the count first reads `expected` (read
// every 100 ms for at most 180 s: loading takes long under the sanitizers).
std::pair<std::string, std::string> settled_passes(std::uint16_t port, std::string_view expected) {
  const auto count = [port] {
    const std::string seen =
        run_process({"curl", "-s", "-m", "10", fmt::format("http://127.0.0.1:{}/api/render-graph/summary", port)})
            .standard_output;
    const auto at = seen.find("\"total_passes\":");
    if (at == std::string::npos) return seen;
    return seen.substr(at + 15, seen.find_first_not_of("0123456789", at + 15) - at - 15);
  };
  const auto deadline = std::chrono::steady_clock::now() + 180s;
  while (count() != expected && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
  std::this_thread::sleep_for(3s);  // a kept loading screen stays; a finished one does not come back
  const std::string listing =
      run_process({"curl", "-s", "-m", "10", fmt::format("http://127.0.0.1:{}/api/render-graph/passes", port)})
          .standard_output;
  return {count(), listing};
}

// A run in a window follows its sequence's camera: screenshots of the window
// 1.5 s apart, taken while the test renderer draws the run, differ (with the
// preset's fixed pose they were the same picture).
TEST_F(ProgramTest, AWindowedRunShowsItsCameraMovingAlongTheSequence) {
  // Recording never ends on its own: the test closes the window.
  std::ofstream(values_directory() / "dev.yaml")
      << "e8c378a1df12793a: false\n62829a81daf691fc: true\n7afb86677d38d451:\n  recorded-frames: 1000000\n";
  const std::uint16_t port = free_port();
  std::vector<std::string> env = environment(true);
  env.push_back(fmt::format("TAVIK_TOLMAR_PORT={}", port));
  Program program({"--offline", "--size", "320", "200", "run-custom", "--benchmark", "ray-tracing-inline"}, env,
                  home_.path() / "windowed-run", {}, ORSANE_TEST_PROGRAM);
  ASSERT_TRUE(program.started());
  const std::vector<unsigned long> main_windows = wait_for_windows("Orsane", 120s);
  ASSERT_EQ(main_windows.size(), 1u) << program.standard_output() << program.standard_error();
  const auto drawing_the_run = [port] {
    return run_process({"curl", "-s", "-m", "10", fmt::format("http://127.0.0.1:{}/api/render-graph/passes", port)})
               .standard_output.find("\"trace-diffuse-rays\"") != std::string::npos;
  };
  const auto deadline = std::chrono::steady_clock::now() + 300s;  // loading is slow under the sanitizers
  while (!drawing_the_run() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(drawing_the_run()) << program.standard_output() << program.standard_error();

  const auto screenshot = [&](const char* name) {
    const std::string shot = (home_.path() / name).string();
    const auto taken =
        run_process({"import", "-display", server_.display(), "-window", std::to_string(main_windows[0]), shot});
    EXPECT_TRUE(taken.succeeded()) << "import (imagemagick): " << taken.standard_error;
    return shot;
  };
  // ImageMagick's count of pixels that differ between two pictures, on standard error.
  const auto differing = [](const std::string& a, const std::string& b) {
    const auto compared = run_process({"compare", "-metric", "AE", a, b, "null:"});
    EXPECT_TRUE(compared.started) << compared.start_error;
    return std::strtod(compared.standard_error.c_str(), nullptr);
  };
  // A frame of the sanitizer builds can take longer than the interval, so a
  // picture may repeat the last one: the camera must have moved within a few
  // intervals. With the preset's fixed pose every picture stays the same.
  const std::string first = screenshot("first.png");
  double most = 0;
  for (int shot = 0; shot < 8 && most <= 320.0 * 200.0 / 100.0; ++shot) {
    std::this_thread::sleep_for(1500ms);
    most = std::max(most, differing(first, screenshot(fmt::format("later-{}.png", shot).c_str())));
  }
  ASSERT_TRUE(drawing_the_run());  // the pictures show the run, not the screens around it
  EXPECT_GT(most, 320.0 * 200.0 / 100.0) << "most differing pixels: " << most;

  EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), main_windows[0]));
  EXPECT_EQ(program.wait(120s), 1) << program.standard_error();
}

// A run of the command line keeps the window it was launched with: its
// record (and so the score screen's SETTINGS and the PDF) says which.
TEST_F(ProgramTest, ARunsRecordSaysWhetherItsWindowWasFullscreen) {
  for (const bool fullscreen : {true, false}) {
    const std::filesystem::path work = home_.path() / (fullscreen ? "fullscreen" : "windowed");
    std::filesystem::create_directories(work);
    std::vector<std::string> arguments{"--offline"};
    if (fullscreen) {
      arguments.emplace_back("--fullscreen");
    } else {
      arguments.insert(arguments.end(), {"--size", "320", "200"});
    }
    for (const char* argument : {"run-custom", "--benchmark", "ray-tracing-inline", "--render-resolution", "160", "100",
                                 "--fixed-timing", "--frames", "2"}) {
      arguments.emplace_back(argument);
    }
    arguments.push_back("--result");
    arguments.push_back((work / "run").string());
    Program program(arguments, environment(true), work, {}, ORSANE_TEST_PROGRAM);
    ASSERT_TRUE(program.started());
    ASSERT_EQ(program.wait(600s), 0) << program.standard_output() << program.standard_error();
    ASSERT_TRUE(orsane_program::testing::unpack_result(work / "run.orsane", work / "kit"));
    const auto read = run_process({tavik_foundation::testing::kPython3, "-c",
                                   "import json, sys\n"
                                   "print(json.load(open(sys.argv[1]))['run_info']['window_mode'])\n",
                                   (work / "kit" / "documents" / "client_data").string()});
    ASSERT_TRUE(read.succeeded()) << read.start_error << read.standard_error;
    EXPECT_EQ(read.standard_output, fullscreen ? "Fullscreen\n" : "Windowed\n");
  }
}

TEST_F(ProgramTest, AKeptLoadingScreenNeverEndsAndAWindowClosedWhileLoadingEndsWithSuccess) {
  const std::filesystem::path values = home_.path() / "data" / "Vandrel" / "Tavik";
  std::filesystem::create_directories(values);
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "loading screen kept" : "loading screen left");
    std::ofstream(values / "dev.yaml") << "62829a81daf691fc: true\n67273dba8cc3c2c4: " << (keep ? "true" : "false")
                                       << "\n";
    const std::uint16_t port = free_port();
    std::vector<std::string> env = environment(true);
    env.push_back(fmt::format("TAVIK_TOLMAR_PORT={}", port));
    Program program({"--size", "320", "200"}, env, home_.path() / (keep ? "kept" : "left"));
    ASSERT_TRUE(program.started());
    const std::vector<unsigned long> main_windows = wait_for_windows("Orsane", 120s);
    ASSERT_EQ(main_windows.size(), 1u) << program.standard_output() << program.standard_error();
    // The loading screen's two passes stay while it is kept; after loading the
    // start screen hides the scene, so the interface shows the blank output,
    // the cleared target with no scene frame to upscale: two passes too.
    auto [count, listing] = settled_passes(port, "2");
    const auto left_by = std::chrono::steady_clock::now() + 180s;
    while (!keep && listing.find("Resolve msaa_target") != std::string::npos &&
           std::chrono::steady_clock::now() < left_by) {
      std::tie(count, listing) = settled_passes(port, "2");
    }
    EXPECT_EQ(count, "2");
    EXPECT_EQ(listing.find("Resolve msaa_target") != std::string::npos, keep) << listing;
    for (const char* pass : {"Clear Benchmark UI present output", "\"Interface\""}) {
      EXPECT_EQ(listing.find(pass) != std::string::npos, !keep) << pass << "\n" << listing;
    }
    EXPECT_EQ(listing.find("Linear upsample"), std::string::npos) << "an upscale of no scene frame\n" << listing;
    EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), main_windows[0]));
    EXPECT_EQ(program.wait(60s), 0) << program.standard_error();
    EXPECT_NE(program.standard_output().find("Quitting Orsane..."), std::string::npos);
  }
}

TEST_F(ProgramTest, WithoutLeavingTheLoadingPhaseTheFirstGraphIsAFullFrame) {
  const std::filesystem::path values = home_.path() / "data" / "Vandrel" / "Tavik";
  std::filesystem::create_directories(values);
  std::ofstream(values / "dev.yaml") << "62829a81daf691fc: true\n9b3fbd987b4f3ad2: false\n";
  const std::uint16_t port = free_port();
  std::vector<std::string> env = environment(true);
  env.push_back(fmt::format("TAVIK_TOLMAR_PORT={}", port));
  Program program({"--size", "320", "200"}, env, home_.path() / "not-left");
  ASSERT_TRUE(program.started());
  // The first graph the inspection server shows is already the interface's frame.
  std::string listing;
  for (int attempt = 0; attempt < 600 && listing.find("\"name\"") == std::string::npos; ++attempt) {
    listing = run_process({"curl", "-s", "-m", "10", fmt::format("http://127.0.0.1:{}/api/render-graph/passes", port)})
                  .standard_output;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(listing.find("\"Interface\""), std::string::npos) << listing;
  EXPECT_EQ(listing.find("Resolve msaa_target"), std::string::npos) << listing;
  const std::vector<unsigned long> main_windows = wait_for_windows("Orsane", 120s);
  ASSERT_EQ(main_windows.size(), 1u) << program.standard_output() << program.standard_error();
  EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), main_windows[0]));
  EXPECT_EQ(program.wait(60s), 0) << program.standard_error();
}

TEST_F(ProgramTest, ThreeHundredInteractiveFramesLeaveTheValidationLayerSilent) {
  const std::filesystem::path work = home_.path() / "frames";
  std::filesystem::create_directories(work);
  // The determinism check at frame 300 ends the run; before it come the
  // loading phase and the frames after it. The sanitizer build, whose frames
  // take several times as long, checks the first 100; the release build runs
  // all 300.
#if defined(TAVIK_ADDRESS_SANITIZER)
  const char* const last_frame = "100";
#else
  const char* const last_frame = "300";
#endif
  Program program({"--size", "320", "200", "--determinism-frame", last_frame}, environment(true),
                  home_.path() / "frames", work);
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.wait(600s), 0) << program.standard_error();  // slow under the sanitizers
  const std::string log = program.standard_output();
  EXPECT_NE(log.find("Determinism tests succeeded"), std::string::npos) << log;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;  // where the validation layer's findings go
  }
}

TEST_F(ProgramTest, TheOverlayTheChatClientAndTheDesktopSeeTheIdleProgram) {
  // The overlay's ports are fixed: the overlay library's own fixed-port test takes turns with this one.
  const tavik_foundation::testing::MachineLock ports("overlay-ports");
  std::ofstream(values_directory() / "dev.yaml") << "6916d1a6f3355764: true\ne8c378a1df12793a: true\n";
  // The chat client's socket is in the program's runtime directory before it
  // starts; the fake ends when the program hangs up (or after 60 s).
  const std::filesystem::path chat_log = home_.path() / "chat.log";
  std::jthread chat([&] {
    run_process({tavik_foundation::testing::kPython3, ORSANE_FAKE_CHAT_CLIENT,
                 (home_.path() / "discord-ipc-0").string(), chat_log.string()});
  });
  for (int attempt = 0; attempt < 100 && !std::filesystem::exists(home_.path() / "discord-ipc-0"); ++attempt) {
    std::this_thread::sleep_for(50ms);
  }
  Program program({"--size", "320", "200"}, environment(true), home_.path() / "integrated");
  ASSERT_TRUE(program.started());
  const std::vector<unsigned long> main_windows = wait_for_windows("Orsane", 120s);
  ASSERT_EQ(main_windows.size(), 1u) << program.standard_output() << program.standard_error();

  std::string page;
  for (int attempt = 0; attempt < 200 && page != "200 text/html; charset=utf-8"; ++attempt) {
    page = run_process({"curl", "-s", "-m", "10", "-o", "/dev/null", "-w", "%{http_code} %{content_type}",
                        "http://127.0.0.1:9847/overlay"})
               .standard_output;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(page, "200 text/html; charset=utf-8") << program.standard_output();

  // Once the program is past loading, the state is idle with the program's adapter.
  const std::filesystem::path messages = home_.path() / "overlay-messages";
  std::string idle;
  for (int attempt = 0; attempt < 30 && idle.empty(); ++attempt) {
    std::filesystem::remove(messages);
    const auto listened = run_process(
        {tavik_foundation::testing::kPython3, ORSANE_OVERLAY_WS_CLIENT, "listen", "9848", messages.string(), "1"});
    ASSERT_TRUE(listened.succeeded()) << "python3-websockets (scripts/setup): " << listened.standard_error;
    std::istringstream received(read_file(messages));
    std::string line;
    std::getline(received, line);
    EXPECT_EQ(line, "connected");
    while (std::getline(received, line)) {
      if (line.starts_with(R"("{\"state\":\"idle\",\"gpu_name\":\"llvmpipe)")) idle = line;
    }
  }
  EXPECT_NE(idle.find(R"(\"streamer_challenge\":null}")"), std::string::npos) << idle << program.standard_output();

  std::string chat_seen;
  for (int attempt = 0; attempt < 300 && chat_seen.find("In Menu") == std::string::npos; ++attempt) {
    chat_seen = read_file(chat_log);
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_NE(chat_seen.find(R"("cmd": "SET_ACTIVITY")"), std::string::npos) << chat_seen;
  EXPECT_NE(chat_seen.find(R"("state": "In Menu")"), std::string::npos) << chat_seen << program.standard_output();

  // The link handler: this program's desktop entry, the default for orsane:// links.
  const std::string entry = read_file(home_.path() / "data" / "applications" / "orsane.desktop");
  EXPECT_NE(entry.find(std::string("Exec=\"") + ORSANE_PROGRAM.string() + "\" %u"), std::string::npos) << entry;
  const auto handler = run_process({"xdg-mime", "query", "default", "x-scheme-handler/orsane"},
                                   {.environment = {{"XDG_DATA_HOME", (home_.path() / "data").string()},
                                                    {"XDG_CONFIG_HOME", (home_.path() / ".config").string()},
                                                    {"HOME", home_.path().string()}}});
  EXPECT_EQ(handler.standard_output, "orsane.desktop\n") << handler.standard_error;

  EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), main_windows[0]));
  EXPECT_EQ(program.wait(60s), 0) << program.standard_error();
  EXPECT_EQ(run_process({"curl", "-s", "-m", "5", "http://127.0.0.1:9847/overlay"}).exit_code, 7)
      << "the page server stops with the program";
}

// A challenge link given to the shipped program, as the desktop passes an
// orsane:// link to it, opens the challenge screen once loading is done: the
// screen asks the retail score service for that challenge, which cannot be
// reached from here, and shows why.
TEST_F(ProgramTest, AChallengeLinkOpensTheChallengeScreenWhichFetchesThatChallenge) {
  Program program({"orsane://challenge/c0ffee42", "--size", "320", "200"}, environment(true),
                  home_.path() / "challenge-link");
  ASSERT_TRUE(program.started());
  const std::vector<unsigned long> main_windows = wait_for_windows("Orsane", 120s);
  ASSERT_EQ(main_windows.size(), 1u) << program.standard_output() << program.standard_error();
  const auto failed = [&] {
    return program.standard_output().find("Failed to fetch challenge -> Network error: ") != std::string::npos;
  };
  const auto end = std::chrono::steady_clock::now() + 600s;
  while (!failed() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(250ms);
  ASSERT_TRUE(failed()) << "the challenge screen never fetched\n" << program.standard_output().substr(0, 20000);
  EXPECT_EQ(program.standard_output().find("Starting orsane-run"), std::string::npos) << "the link started a run";

  EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), main_windows[0]));
  EXPECT_EQ(program.wait(60s), 0) << program.standard_error();
}

// With --offline the challenge given by --challenge is not asked for: the
// challenge screen says offline mode is on instead of trying the score
// service and showing its network error.
TEST_F(ProgramTest, OfflineTheChallengeGivenIsNotFetchedAndTheScreenSaysWhy) {
  Program program({"--offline", "--challenge", "c0ffee42", "--size", "320", "200"}, environment(true),
                  home_.path() / "offline-challenge");
  ASSERT_TRUE(program.started());
  const std::vector<unsigned long> main_windows = wait_for_windows("Orsane", 120s);
  ASSERT_EQ(main_windows.size(), 1u) << program.standard_output() << program.standard_error();
  const auto shown = [&] {
    const std::string out = program.standard_output();
    return out.find("Offline: the challenge c0ffee42 is not fetched") != std::string::npos ||
           out.find("Failed to fetch challenge") != std::string::npos;
  };
  const auto end = std::chrono::steady_clock::now() + 600s;
  while (!shown() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(250ms);
  // A fetch is logged when it fails; give one started anyway time to fail.
  std::this_thread::sleep_for(5s);
  const std::string out = program.standard_output();
  EXPECT_NE(out.find("Offline: the challenge c0ffee42 is not fetched"), std::string::npos)
      << "the challenge screen never opened offline\n"
      << out.substr(0, 20000);
  EXPECT_EQ(out.find("Failed to fetch challenge"), std::string::npos) << "the challenge was fetched offline\n" << out;
  EXPECT_EQ(out.find("Could not resolve host"), std::string::npos) << out;

  EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), main_windows[0]));
  EXPECT_EQ(program.wait(60s), 0) << program.standard_error();
}

}  // namespace

namespace {

// A rectangle of the screen.
struct ScreenBox {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// The RGB bytes of `box` of a screenshot, row by row.
std::string box_rgb(const std::string& shot, const ScreenBox& box) {
  const auto read =
      run_process({"convert", shot, "-crop", fmt::format("{}x{}+{}+{}", box.width, box.height, box.left, box.top),
                   "+repage", "-depth", "8", "rgb:-"});
  EXPECT_TRUE(read.succeeded()) << read.standard_error;
  EXPECT_EQ(read.standard_output.size(), std::size_t(box.width * box.height * 3));
  return read.standard_output;
}

// The places within `box` of a screenshot whose colour `matches`, in screen coordinates.
std::vector<std::pair<int, int>> pixels_where(const std::string& shot, const ScreenBox& box,
                                              const std::function<bool(const std::array<int, 3>&)>& matches) {
  const std::string bytes = box_rgb(shot, box);
  std::vector<std::pair<int, int>> found;
  for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
    std::array<int, 3> rgb{};
    for (std::size_t c = 0; c < 3; ++c) rgb[c] = static_cast<unsigned char>(bytes[i + c]);
    if (matches(rgb)) found.emplace_back(box.left + int(i / 3) % box.width, box.top + int(i / 3) / box.width);
  }
  return found;
}

// The real program on a 1280 x 720 screen, as a new user meets it.
class StartScreenProgramTest : public ProgramTest {
 protected:
  StartScreenProgramTest() : ProgramTest("1280x720x24") {}

  void xdotool(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), "xdotool");
    const auto done = run_process(arguments, {.environment = {{"DISPLAY", server_.display()}}});
    EXPECT_TRUE(done.succeeded()) << "xdotool: " << done.start_error << done.standard_error;
  }

  // On the start screen: RUN BENCHMARK, the first control, by the keyboard, the pointer out of the way.
  void press_run_benchmark() const {
    xdotool({"mousemove", "1270", "710"});
    xdotool({"key", "Tab"});
    std::this_thread::sleep_for(300ms);
    xdotool({"key", "Return"});
  }
  // A click at (x, y). The interface takes a press and its release within
  // one frame from the window's events, so the click needs no frame of its own.
  void click(int x, int y) const {
    xdotool({"mousemove", std::to_string(x), std::to_string(y)});
    std::this_thread::sleep_for(100ms);
    xdotool({"mousedown", "1"});
    std::this_thread::sleep_for(100ms);
    xdotool({"mouseup", "1"});
  }
  // A click at (x, y), again while `done` does not yet hold: a loaded
  // machine's slow frame can lose a press. The scene goes on behind the
  // screens over a run at the run's resolution, so a press shows a few frames
  // later, and its sequence's switch of cameras (16 s in) streams and slows
  // the frames for a while: each press is looked for four times before the next.
  bool click_until(int x, int y, const std::function<bool()>& done) const {
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < end) {
      click(x, y);
      for (int look = 0; look < 4; ++look) {
        if (done()) return true;
      }
    }
    return done();
  }

  // The test build's runs started from its screens render at 320 × 180
  // (small_runs.hpp): on lavapipe a frame at the default 2560 × 1440 takes
  // seconds, and the scene keeps rendering behind the screens.
  static std::vector<std::string> small_runs(std::vector<std::string> environment) {
    environment.push_back(fmt::format("{}=320x180", orsane_program::testing::kRenderResolutionVariable));
    return environment;
  }
  // The run the screens started was the small one.
  static void expect_small_run(const std::string& log) {
    EXPECT_NE(log.find("Render Resolution: 320x180\n"), std::string::npos) << log.substr(0, 20000);
    EXPECT_EQ(log.find("Render Resolution: 2560x1440"), std::string::npos);
  }

  // Waits until the loading screen has given way to the start screen's background.
  bool wait_for_start_screen(std::chrono::seconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (shows_palette({pixel(10, 710)}, {"#0D3618"})) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // Whether the screen shows `palette` at `probes` within `limit` (a frame of
  // a loaded sanitizer build can take long).
  ::testing::AssertionResult shows_within(const std::vector<std::pair<int, int>>& probes,
                                          const std::vector<std::string>& palette, std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!shows_palette(pixels(probes), palette) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
    }
    return screen_shows(pixels(probes), palette);
  }

  // The top of the start screen's column, found on the screen within
  // `limit`: the first 45 pixels of `face` down x = 470, which only RUN
  // BENCHMARK's face gives (the header's title and lines are thinner).
  std::optional<int> column_top(std::chrono::seconds limit, const char* face = "#0F3F1D") const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      std::vector<std::pair<int, int>> down;
      for (int y = 90; y < 420; ++y) down.emplace_back(470, y);
      const std::vector<std::string> column = pixels(down);
      for (std::size_t i = 0; i + 45 < column.size(); ++i) {
        if (std::all_of(column.begin() + static_cast<std::ptrdiff_t>(i),
                        column.begin() + static_cast<std::ptrdiff_t>(i + 45),
                        [&](const std::string& c) { return shows_palette({c}, {face}); })) {
          return down[i].second;
        }
      }
      std::this_thread::sleep_for(250ms);
    }
    return std::nullopt;
  }
};

TEST_F(StartScreenProgramTest, TheStartScreenShowsItsCardAndKeysAloneAskForARefusedRunThenExitEnds) {
  // The effective kind is forced to the work-graph path tracer, which lavapipe
  // never runs: the start screen's run is refused there, as a new user with
  // such a GPU would see it.
  std::ofstream(values_directory() / "dev.yaml") << "e8c378a1df12793a: false\n326500f21076fab9: true\n";
  Program program({"--offline", "--size", "1280", "720"}, environment(true), home_.path() / "start-screen");
  ASSERT_TRUE(program.started());
  ASSERT_EQ(wait_for_windows("Orsane", 120s).size(), 1u) << program.standard_output() << program.standard_error();
  ASSERT_TRUE(wait_for_start_screen(300s)) << program.standard_output() << program.standard_error();

  // The card in the middle; under its header the column's buttons 225 x 50,
  // 20 apart, from x = 255.
  const std::optional<int> top = column_top(30s);
  ASSERT_TRUE(top.has_value()) << "no RUN BENCHMARK button down x = 470";
  // The product header takes the card's top, so the column starts well below it.
  EXPECT_GT(*top, 200);
  // RUN BENCHMARK under the pointer, PHOTO MODE restricted, EXIT in the fifth slot.
  const auto slot_y = [&](int slot) { return *top + slot * 70 + 25; };
  xdotool({"mousemove", "300", std::to_string(slot_y(0))});
  // A frame of the sanitizer builds can take longer than a fixed wait: the
  // hover shows within a bounded number of frames.
  const auto hover_deadline = std::chrono::steady_clock::now() + 30s;
  while (!shows_palette({pixel(300, slot_y(0))}, {"#FD663A"}) && std::chrono::steady_clock::now() < hover_deadline) {
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_TRUE(screen_shows(pixels({{10, 710}, {640, 360}, {300, slot_y(0)}, {300, slot_y(1)}, {300, slot_y(4)}}),
                           {"#0D3618", "#FFFFFF", "#FD663A", "#696969", "#0F3F1D"}));
  // The version stamp: text on the background in the bottom-right corner, below the card.
  EXPECT_GT(colours_in(1070, 670, 200, 40), 1);

  // Keys only: Tab reaches RUN BENCHMARK and Return asks for the run. It is
  // refused; the start screen says why under its column, and the program goes on.
  press_run_benchmark();
  constexpr std::string_view kRefusal = "Path Tracing - WorkGraph cannot run in this build";
  const auto refused = [&] {
    return program.standard_output().find("The benchmark run did not start: " + std::string(kRefusal)) !=
           std::string::npos;
  };
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!refused() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(refused()) << program.standard_output();
  // The notice: orange text below EXIT, inside the column's width.
  const auto notice_shown = [&] {
    std::vector<std::pair<int, int>> area;
    for (int y = slot_y(4) + 30; y < slot_y(4) + 110; y += 2) {
      for (int x = 258; x < 480; x += 3) area.emplace_back(x, y);
    }
    const std::vector<std::string> seen = pixels(area);
    return std::any_of(seen.begin(), seen.end(), [](const std::string& c) { return shows_palette({c}, {"#FD663A"}); });
  };
  const auto notice_deadline = std::chrono::steady_clock::now() + 30s;
  while (!notice_shown() && std::chrono::steady_clock::now() < notice_deadline) std::this_thread::sleep_for(250ms);
  EXPECT_TRUE(notice_shown()) << "no refusal notice below the column";
  EXPECT_EQ(program.standard_output().find("Starting orsane-run"), std::string::npos) << program.standard_output();
  EXPECT_FALSE(program.wait(1s).has_value()) << "the refused run ended the program";

  // EXIT ends the program with success.
  xdotool({"mousemove", "300", std::to_string(slot_y(4))});
  std::this_thread::sleep_for(300ms);
  xdotool({"click", "1"});
  EXPECT_EQ(program.wait(60s), 0) << program.standard_error();
}

// Keys alone on the test build's screens: Escape leaves the settings screen
// for the selection and that for the start screen, as their back buttons do.
// There the focus shows on RUN BENCHMARK (lit, as under the pointer), and Tab
// and Shift+Tab move it through the five buttons and the settings square,
// wrapping at both ends; Return on EXIT ends the program.
TEST_F(StartScreenProgramTest, EscapeGoesBackAndTabAndShiftTabCycleTheStartScreensControls) {
  std::vector<std::string> env = environment(true);
  env.push_back("ORSANE_TEST_SCREEN=BenchmarkSettingsScreen");
  Program program({"--offline", "--size", "1280", "720"}, env, home_.path() / "keys", {}, ORSANE_TEST_PROGRAM);
  ASSERT_TRUE(program.started());
  ASSERT_EQ(wait_for_windows("Orsane", 120s).size(), 1u) << program.standard_output() << program.standard_error();
  ASSERT_TRUE(wait_for_start_screen(300s)) << program.standard_output() << program.standard_error();
  xdotool({"mousemove", "1270", "710"});
  // The settings screen's two segments and its start button; then the
  // selection: the first card's face below its picture, the card below the
  // grid, and no start button where the settings screen has it.
  ASSERT_TRUE(shows_within({{10, 710}, {300, 125}, {1000, 125}, {810, 585}},
                           {"#0D3618", "#0F3F1D", "#FFFFFF", "#0F3F1D"}, 30s));
  xdotool({"key", "Escape"});
  EXPECT_TRUE(shows_within({{377, 385}, {377, 600}, {810, 585}}, {"#FFFFFF", "#FFFFFF", "#FFFFFF"}, 30s))
      << "Escape did not leave the settings screen for the selection";
  xdotool({"key", "Escape"});
  const std::optional<int> top = column_top(30s, "#FD663A");
  ASSERT_TRUE(top.has_value())
      << "Escape did not leave the selection for the start screen, focused on its first button";
  // RUN BENCHMARK, PHOTO MODE and EXIT down x = 300: lit or idle after each key.
  const std::vector<std::pair<int, int>> probes{{300, *top + 25}, {300, *top + 95}, {300, *top + 305}};
  constexpr const char* kLit = "#FD663A";
  constexpr const char* kIdle = "#0F3F1D";
  const struct {
    const char* key;
    std::vector<std::string> faces;
  } steps[] = {
      {"Tab", {kIdle, kLit, kIdle}},        {"shift+Tab", {kLit, kIdle, kIdle}},
      {"shift+Tab", {kIdle, kIdle, kIdle}},  // the settings square, last
      {"Tab", {kLit, kIdle, kIdle}},        {"shift+Tab", {kIdle, kIdle, kIdle}},
      {"shift+Tab", {kIdle, kIdle, kLit}},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    xdotool({"key", steps[i].key});
    EXPECT_TRUE(shows_within(probes, steps[i].faces, 30s)) << "after key " << i << ", " << steps[i].key;
  }
  xdotool({"key", "Return"});
  EXPECT_EQ(program.wait(60s), 0) << program.standard_error();
}

// The start screen's gear, reached by keys alone, opens the client settings:
// a white card whose "Offline" row shows "No" chosen. Picking "Yes" switches
// the program offline at once and keeps the choice in "client-settings.json",
// so the next start is offline without being told; Escape goes back to the
// start screen.
TEST_F(StartScreenProgramTest, OfflineChosenOnTheClientSettingsScreenHoldsFromTheNextStart) {
  const std::filesystem::path settings = values_directory() / "client-settings.json";
  constexpr std::string_view kOnline = "Online: benchmark results are submitted to ";
  constexpr std::string_view kOffline = "Offline: benchmark results are not submitted to the highscore server";
  // The row's two segments under the card's header, "Yes" left of "No" at
  // its right edge, each probed above its text.
  const std::pair<int, int> yes{940, 268};
  const std::pair<int, int> no{985, 268};
  {
    Program program({"--size", "1280", "720"}, environment(true), home_.path() / "first-start", {},
                    ORSANE_TEST_PROGRAM);
    ASSERT_TRUE(program.started());
    ASSERT_EQ(wait_for_windows("Orsane", 120s).size(), 1u) << program.standard_output() << program.standard_error();
    ASSERT_TRUE(wait_for_start_screen(300s)) << program.standard_output() << program.standard_error();
    EXPECT_NE(program.standard_output().find(kOnline), std::string::npos) << program.standard_output();
    // RUN BENCHMARK first, then back round to the gear, the last control.
    xdotool({"mousemove", "1270", "710"});
    xdotool({"key", "Tab"});
    ASSERT_TRUE(column_top(30s, "#FD663A").has_value()) << "Tab did not reach RUN BENCHMARK";
    xdotool({"key", "shift+Tab"});
    std::this_thread::sleep_for(300ms);
    xdotool({"key", "Return"});
    // "Yes" may show lit: the keys' focus may have landed on it.
    ASSERT_TRUE(shows_within({{10, 710}, {640, 360}, no}, {"#0D3618", "#FFFFFF", "#0F3F1D"}, 30s))
        << "the gear did not open the client settings with \"No\" chosen";

    const auto kept_offline = [&] { return read_file(settings).find("\"offline\": true") != std::string::npos; };
    ASSERT_TRUE(click_until(yes.first, yes.second, kept_offline)) << read_file(settings);
    EXPECT_TRUE(shows_within({yes, no}, {"#0F3F1D", "#FFFFFF"}, 30s)) << "the row does not show \"Yes\" chosen";
    EXPECT_NE(program.standard_output().find("Switching to offline mode"), std::string::npos);

    xdotool({"mousemove", "1270", "710"});
    xdotool({"key", "Escape"});
    EXPECT_TRUE(column_top(30s).has_value()) << "Escape did not go back to the start screen";
    EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), windows("Orsane").at(0)));
    EXPECT_EQ(program.wait(60s), 0) << program.standard_error();
  }
  // The next start, told nothing, is offline.
  Program program({"--size", "1280", "720"}, environment(true), home_.path() / "next-start", {}, ORSANE_TEST_PROGRAM);
  ASSERT_TRUE(program.started());
  ASSERT_EQ(wait_for_windows("Orsane", 120s).size(), 1u) << program.standard_output() << program.standard_error();
  ASSERT_TRUE(wait_for_start_screen(300s)) << program.standard_output() << program.standard_error();
  EXPECT_NE(program.standard_output().find(kOffline), std::string::npos) << program.standard_output();
  EXPECT_EQ(program.standard_output().find(kOnline), std::string::npos);
  EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), windows("Orsane").at(0)));
  EXPECT_EQ(program.wait(60s), 0) << program.standard_error();
}

// The handheld toggle in "dev.yaml": the start screen's column of 170 × 32
// point buttons, 14 apart, at the handheld interface's own scale, so
// measured as ratios. Down x = 480, inside the column right of its texts, a button is a run of
// its fill (the header's logo above it is a longer one): RUN BENCHMARK and
// EXIT dark green, the three restricted ones grey between.
TEST_F(StartScreenProgramTest, TheHandheldToggleGivesTheStartScreensColumnItsSmallerButtons) {
  std::ofstream(values_directory() / "dev.yaml") << "e8c378a1df12793a: false\n0dee67b8c788566f: true\n";
  Program program({"--offline", "--size", "1280", "720"}, environment(true), home_.path() / "handheld");
  ASSERT_TRUE(program.started());
  const std::vector<unsigned long> main_windows = wait_for_windows("Orsane", 120s);
  ASSERT_EQ(main_windows.size(), 1u) << program.standard_output() << program.standard_error();
  ASSERT_TRUE(wait_for_start_screen(300s)) << program.standard_output() << program.standard_error();
  struct Run {
    int start = 0;
    int length = 0;
  };
  // The runs of 20 to 90 pixels of `colour` in `line`.
  const auto button_runs = [&](const std::vector<std::string>& line, const char* colour) {
    std::vector<Run> runs;
    int length = 0;
    for (std::size_t i = 0; i <= line.size(); ++i) {
      if (i < line.size() && shows_palette({line[i]}, {colour})) {
        ++length;
        continue;
      }
      if (length >= 20 && length <= 90) runs.push_back({static_cast<int>(i) - length, length});
      length = 0;
    }
    return runs;
  };
  std::vector<Run> green;
  std::vector<Run> grey;
  std::string shot;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<std::pair<int, int>> down;
    for (int y = 0; y < 720; ++y) down.emplace_back(480, y);
    shot = screenshot();
    const std::vector<std::string> column = pixels_of(shot, down);
    green = button_runs(column, "#0F3F1D");
    grey = button_runs(column, "#696969");
    if (green.size() == 2 && grey.size() == 3) break;
    std::this_thread::sleep_for(250ms);
  }
  ASSERT_EQ(green.size(), 2u);
  ASSERT_EQ(grey.size(), 3u);
  // Height to the step from one button to the next: 32 to 46; all five steps alike.
  const double step = (green[1].start - green[0].start) / 4.0;
  // (The run loses a pixel of blended edge at each end; the desktop's 50 to 70 is 0.714.)
  EXPECT_NEAR((green[0].length + 2) / step, 32.0 / 46.0, 0.01);
  for (std::size_t slot = 0; slot < 3; ++slot) EXPECT_NEAR(grey[slot].start, green[0].start + step * (slot + 1), 1.5);
  // Width to height: 170 to 32, the longest dark-green run across RUN BENCHMARK's top rows.
  std::vector<std::pair<int, int>> across;
  for (int x = 0; x < 640; ++x) across.emplace_back(x, green[0].start + 3);
  const std::vector<std::string> row = pixels_of(shot, across);
  int width = 0;
  for (std::size_t x = 0, length = 0; x <= row.size(); ++x) {
    if (x < row.size() && shows_palette({row[x]}, {"#0F3F1D"})) {
      ++length;
      continue;
    }
    width = std::max(width, static_cast<int>(length));
    length = 0;
  }
  EXPECT_NEAR(static_cast<double>(width) / green[0].length, 170.0 / 32.0, 0.2);
  EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), main_windows[0]));
  EXPECT_EQ(program.wait(60s), 0) << program.standard_error();
}

// Screen colours and picture texels as channel values.
std::array<int, 3> channels(const std::string& hex) {
  return {std::stoi(hex.substr(1, 2), nullptr, 16), std::stoi(hex.substr(3, 2), nullptr, 16),
          std::stoi(hex.substr(5, 2), nullptr, 16)};
}

// The mean difference per channel between two lists of colours.
double mean_difference(const std::vector<std::array<int, 3>>& a, const std::vector<std::array<int, 3>>& b) {
  double sum = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (int c = 0; c < 3; ++c) sum += std::abs(a[i][c] - b[i][c]);
  }
  return sum / static_cast<double>(3 * a.size());
}

// The test build opened on the selection screen: its cards probed where the
// grid puts them, under the panel's header from y = 263, three to a row of
// (770 - 2 × 18) / 3 points each, 13 / 22 as high, 18 apart. Kind 0
// has this build's renderer and shows the ray-tracing thumbnail over its
// upper 62 %, cut about its middle to that shape; the others are kinds that
// cannot be picked, the second showing the same thumbnail grey. The pointer
// over the second card's cut line shows the whole line in a readable tooltip.
TEST_F(StartScreenProgramTest, TheSelectionScreenShowsItsGridOfCardsWithTheirThumbnails) {
  std::vector<std::string> env = environment(true);
  env.push_back("ORSANE_TEST_SCREEN=BenchmarkOptionsScreen");
  Program program({"--offline", "--size", "1280", "720"}, env, home_.path() / "selection", {}, ORSANE_TEST_PROGRAM);
  ASSERT_TRUE(program.started());
  const std::vector<unsigned long> main_windows = wait_for_windows("Orsane", 120s);
  ASSERT_EQ(main_windows.size(), 1u) << program.standard_output() << program.standard_error();
  ASSERT_TRUE(wait_for_start_screen(300s)) << program.standard_output() << program.standard_error();
  // The face of the first card below its picture, and past the grid,
  // within a bounded number of frames (a loaded sanitizer build's frame can take long).
  const std::vector<std::pair<int, int>> probes{{377, 385}, {377, 600}};
  const std::vector<std::string> grid{"#FFFFFF", "#FFFFFF"};
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!shows_palette(pixels(probes), grid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_TRUE(screen_shows(pixels(probes), grid));

  // A grid of points over the pictures of the first two cards, clear of the
  // rounded corners, and the thumbnail's texels under them: the band is
  // 2.73 times as wide as high, so 17.5 % of the picture's height is cut off
  // at the top and at the bottom.
  constexpr double kCardWidth = (770.0 - 2 * 18.0) / 3.0;
  constexpr double kBandHeight = kCardWidth * 13.0 / 22.0 * 0.62;
  constexpr double kTop = 263.0;
  const double cut = 0.5 * (1.0 - (440.0 / 248.0) / (kCardWidth / kBandHeight));
  std::vector<std::pair<int, int>> first_card;
  std::vector<std::pair<int, int>> second_card;
  std::vector<std::pair<double, double>> texels;
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 6; ++column) {
      const double x = 20.0 + column * (kCardWidth - 40.0) / 5.0;
      const double y = 14.0 + row * (kBandHeight - 24.0) / 3.0;
      first_card.emplace_back(static_cast<int>(255.0 + x), static_cast<int>(kTop + y));
      second_card.emplace_back(static_cast<int>(255.0 + kCardWidth + 18.0 + x), static_cast<int>(kTop + y));
      // Screen pixel centres, picture texel centres.
      const double u = (std::floor(x) + 0.5) / kCardWidth;
      const double v = cut + (std::floor(kTop + y) + 0.5 - kTop) / kBandHeight * (1.0 - 2.0 * cut);
      texels.emplace_back(u * 440.0 - 0.5, v * 248.0 - 0.5);
    }
  }
  const std::filesystem::path thumbnail = tavik_source_root::source_root() / "assets/thumbnails/raytracing.png";
  std::string format;
  for (const auto& [x, y] : texels) format += fmt::format("%[hex:p{{{:.3f},{:.3f}}}] ", x, y);
  const auto read = run_process(
      {"convert", thumbnail.string(), "-interpolate", "bilinear", "-depth", "8", "-format", format, "info:"});
  ASSERT_TRUE(read.succeeded()) << read.standard_error;
  std::istringstream words(read.standard_output);
  std::vector<std::array<int, 3>> picture;
  std::vector<std::array<int, 3>> grey_picture;
  for (std::size_t i = 0; i < texels.size(); ++i) {
    std::string hex;
    words >> hex;
    const auto c = channels("#" + hex.substr(0, 6));
    picture.push_back(c);
    const float luma = 0.299F * c[0] + 0.587F * c[1] + 0.114F * c[2];
    std::array<int, 3> grey{};
    for (int k = 0; k < 3; ++k) grey[k] = static_cast<int>(0.2F * c[k] + 0.8F * luma);
    grey_picture.push_back(grey);
  }

  // Not one flat colour: the thumbnail's own contrast shows.
  const auto spread = [](const std::vector<std::array<int, 3>>& colours) {
    int lowest = 255 * 3;
    int highest = 0;
    for (const auto& c : colours) {
      lowest = std::min(lowest, c[0] + c[1] + c[2]);
      highest = std::max(highest, c[0] + c[1] + c[2]);
    }
    return highest - lowest;
  };
  ASSERT_GT(spread(picture), 90) << "the thumbnail is too flat to tell from a band";

  // The screenshot is kept beside the test's output for a reviewer; the
  // pictures may reach the screen a few frames after the cards.
  const std::filesystem::path kept = std::filesystem::current_path() / "selection-screen";
  std::filesystem::create_directories(kept);
  const std::string shot = (kept / "cards.png").string();
  std::vector<std::array<int, 3>> first;
  std::vector<std::array<int, 3>> second;
  const auto look = [&] {
    std::filesystem::copy_file(screenshot(), shot, std::filesystem::copy_options::overwrite_existing);
    first.clear();
    second.clear();
    for (const std::string& hex : pixels_of(shot, first_card)) first.push_back(channels(hex));
    for (const std::string& hex : pixels_of(shot, second_card)) second.push_back(channels(hex));
    return mean_difference(first, picture) < 16.0 && mean_difference(second, grey_picture) < 16.0;
  };
  const auto shown_deadline = std::chrono::steady_clock::now() + 30s;
  while (!look() && std::chrono::steady_clock::now() < shown_deadline) std::this_thread::sleep_for(250ms);
  std::cout << shot << ": mean differences " << mean_difference(first, picture) << " (first card), "
            << mean_difference(second, grey_picture) << " (second card, grey)\n";
  EXPECT_GT(spread(first), spread(picture) / 2) << shot;
  // The thumbnail's texels, and the grey copy's on the card that cannot run.
  EXPECT_LT(mean_difference(first, picture), 16.0) << shot;
  EXPECT_LT(mean_difference(second, grey_picture), 16.0) << shot;
  EXPECT_GT(mean_difference(second, picture), mean_difference(second, grey_picture)) << shot;

  // The second card's line is cut; over it the whole line shows beside the
  // pointer in a box of the background's green (no such green on the cards),
  // its letters light on it (dark green on near-black before), and the box
  // ends inside the card's panel (it ran to the screen's edge).
  xdotool({"mousemove", "620", "381"});
  constexpr ScreenBox kCards{255, 262, 1040 - 255, 572 - 262};
  const std::string tooltip_shot = (kept / "tooltip.png").string();
  std::vector<std::pair<int, int>> fill;
  const auto tip_deadline = std::chrono::steady_clock::now() + 30s;
  while (fill.size() < 2000 && std::chrono::steady_clock::now() < tip_deadline) {
    std::this_thread::sleep_for(250ms);
    std::filesystem::copy_file(screenshot(), tooltip_shot, std::filesystem::copy_options::overwrite_existing);
    fill = pixels_where(tooltip_shot, kCards,
                        [](const std::array<int, 3>& c) { return c == std::array<int, 3>{0x0D, 0x36, 0x18}; });
  }
  ASSERT_GE(fill.size(), 2000u) << "no tooltip box in " << tooltip_shot;
  ScreenBox box{fill.front().first, fill.front().second, 1, 1};
  int right = box.left, bottom = box.top;
  for (const auto& [x, y] : fill) {
    box.left = std::min(box.left, x);
    box.top = std::min(box.top, y);
    right = std::max(right, x);
    bottom = std::max(bottom, y);
  }
  box.width = right - box.left + 1;
  box.height = bottom - box.top + 1;
  const std::size_t letters = pixels_where(tooltip_shot, box, [](const std::array<int, 3>& c) {
                                return std::min({c[0], c[1], c[2]}) > 180;
                              }).size();
  EXPECT_GE(letters, 100u) << "light letters in the tooltip of " << tooltip_shot;
  EXPECT_LT(right, 1040) << "the tooltip runs past the panel in " << tooltip_shot;
  RecordProperty("tooltip_box", fmt::format("{}x{}+{}+{}", box.width, box.height, box.left, box.top));
  EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), main_windows[0]));
  EXPECT_EQ(program.wait(60s), 0) << program.standard_error();
}

// The About screen of the test build, its legal pages fetched from a loopback
// stand-in of the legal-documents host set in "dev.yaml": each of the four
// pages shows the white card with the picked tab filled dark green and rows
// of text in its scroll area; a legal page shows its fetched heading and two
// paragraphs, three rows. The screenshots stay in the build folder.
TEST_F(StartScreenProgramTest, EachAboutPageShowsTheWhiteCardWithItsRowsOfText) {
  const auto hex = [](std::string_view text) {
    std::string out;
    for (const unsigned char c : text) out += fmt::format("{:02x}", c);
    return out;
  };
  tavik_foundation::testing::LoopbackScript legal(
      (ORSANE_LEGAL_PAGES_SERVER).string(),
      fmt::format(R"({{"/terms-of-use": {{"status": 200, "body_hex": "{}"}},)"
                  R"( "/privacy-policy": {{"status": 200, "body_hex": "{}"}}}})",
                  hex("# Terms of Use\n\nThe first paragraph of the terms.\n\nThe second paragraph."),
                  hex("# Privacy Policy\n\nWe keep nothing.\n\nNothing at all.")),
      "legal-pages");
  std::ofstream(values_directory() / "dev.yaml", std::ios::app)
      << "004b13a91ab726bf: " << legal.base_url() << "/terms-of-use\n01bad47724b0669d: " << legal.base_url()
      << "/privacy-policy\n";
  std::vector<std::string> env = environment(true);
  env.push_back("ORSANE_TEST_SCREEN=AboutScreen");
  Program program({"--offline", "--size", "1280", "720"}, env, home_.path() / "about", {}, ORSANE_TEST_PROGRAM);
  ASSERT_TRUE(program.started());
  const std::vector<unsigned long> main_windows = wait_for_windows("Orsane", 120s);
  ASSERT_EQ(main_windows.size(), 1u) << program.standard_output() << program.standard_error();
  ASSERT_TRUE(wait_for_start_screen(300s)) << program.standard_output() << program.standard_error();
  // The card: 850 × 600 centred, its body 40 in from the sides.
  constexpr int kLeft = 215, kRight = 1065, kTop = 60, kBottom = 660, kBodyLeft = 255, kBodyRight = 1025;
  // The tab row: the first dark-green run down the credits tab, which starts
  // selected, right of the header's logo and line and left of its title.
  // Read once the About screen has replaced the start screen, whose first
  // button is a taller run of the same green there, and has settled: the
  // same top in two screenshots.
  std::optional<int> tab_top, last_top;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<std::pair<int, int>> down;
    for (int y = kTop; y < 360; ++y) down.emplace_back(kBodyLeft + 185, y);
    const std::vector<std::string> column = pixels(down);
    std::optional<int> found;
    const auto green = [](const std::string& c) { return shows_palette({c}, {"#0F3F1D"}); };
    for (std::size_t i = 0; i + 20 < column.size() && !found; ++i) {
      if (!green(column[i])) continue;
      std::size_t end = i;
      while (end < column.size() && green(column[end])) ++end;
      if (end - i >= 30 && end - i <= 40) found = down[i].second;  // a 35-point tab
      i = end;
    }
    if (found && found == last_top) {
      tab_top = found;
      break;
    }
    last_top = found;
    std::this_thread::sleep_for(250ms);
  }
  ASSERT_TRUE(tab_top.has_value()) << "no selected tab in the card";
  const int tab_middle = *tab_top + 17;
  SCOPED_TRACE(fmt::format("the tabs' middle at y = {}", tab_middle));
  const int rows_top = *tab_top + 35 + 37;  // below the tabs, their 14-point space and the separator
  const int rows_bottom = kBottom - 100;    // above the footer's Back button
  const double share = (kBodyRight - kBodyLeft) / 4.0;
  // Runs of rows holding ink between `rows_top` and `rows_bottom`, left of
  // where a scroll bar runs: the text rows.
  const auto text_rows = [&](const std::string& shot) {
    const auto read = run_process(
        {"convert", shot, "-crop",
         fmt::format("{}x{}+{}+{}", kBodyRight - kBodyLeft - 40, rows_bottom - rows_top, kBodyLeft, rows_top),
         "+repage", "-colorspace", "gray", "-threshold", "80%", "-negate", "-scale",
         fmt::format("1x{}!", rows_bottom - rows_top), "-depth", "8", "txt:-"});
    EXPECT_TRUE(read.succeeded()) << read.standard_error;
    int runs = 0;
    bool inked = false;
    std::istringstream lines(read.standard_output);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("#")) continue;
      const bool ink = line.find("gray(0)") == std::string::npos && line.find("#000000") == std::string::npos;
      if (ink && !inked) ++runs;
      inked = ink;
    }
    return runs;
  };
  const struct {
    const char* name;
    int fewest_rows;
    int most_rows;
  } pages[] = {{"credits", 6, 1000}, {"licenses", 6, 1000}, {"privacy_policy", 3, 3}, {"terms_of_use", 3, 3}};
  for (std::size_t page = 0; page < std::size(pages); ++page) {
    SCOPED_TRACE(pages[page].name);
    const int tab_x = kBodyLeft + static_cast<int>(share * (static_cast<double>(page) + 0.5));
    // The card's white margins left and right of its body, the screen's green outside it, and the picked tab.
    const std::vector<std::pair<int, int>> probes{
        {kLeft + 10, tab_middle},
        {kRight - 10, tab_middle},
        {kLeft + 10, rows_bottom},
        {kLeft - 10, tab_middle},
        {kBodyLeft + static_cast<int>(share * static_cast<double>(page)) + 12, tab_middle}};
    const std::vector<std::string> picked{"#FFFFFF", "#FFFFFF", "#FFFFFF", "#0D3618", "#0F3F1D"};
    // A press on the tab, with a frame of hover before it, and again while a
    // loaded machine's slow frame lost it; then the pointer goes away from the
    // tabs, so the picked one shows its own fill, not the pointer's.
    const auto press_deadline = std::chrono::steady_clock::now() + 60s;
    do {
      xdotool({"mousemove", std::to_string(tab_x), std::to_string(tab_middle)});
      std::this_thread::sleep_for(300ms);
      xdotool({"mousedown", "1"});
      std::this_thread::sleep_for(100ms);
      xdotool({"mouseup", "1"});
      // The release is taken over the tab, in a frame before the pointer leaves.
      std::this_thread::sleep_for(1s);
      xdotool({"mousemove", "1270", "710"});
    } while (!shows_within(probes, picked, 5s) && std::chrono::steady_clock::now() < press_deadline);
    EXPECT_TRUE(shows_within(probes, picked, 1s));
    int rows = 0;
    std::string shot;
    const auto rows_deadline = std::chrono::steady_clock::now() + 30s;
    do {
      shot = screenshot();
      rows = text_rows(shot);
    } while ((rows < pages[page].fewest_rows || rows > pages[page].most_rows) &&
             std::chrono::steady_clock::now() < rows_deadline);
    std::filesystem::copy_file(shot, std::filesystem::current_path() / fmt::format("about-{}.png", pages[page].name),
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_GE(rows, pages[page].fewest_rows);
    EXPECT_LE(rows, pages[page].most_rows);
  }
  EXPECT_EQ(legal.logged_lines(), (std::vector<std::string>{"GET /terms-of-use", "GET /privacy-policy"}))
      << "one fetch for the one showing";
  EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), main_windows[0]));
  EXPECT_EQ(program.wait(60s), 0) << program.standard_error();
}

// The white lines of the running benchmark's counter ("Frame N", "Main")
// below its frame-rate row in a screenshot's top-left corner: the first and
// last row of each run of rows with white ink (the scene behind is greyer).
std::vector<std::pair<int, int>> counter_lines_seen(const std::string& shot) {
  constexpr int kLeft = 10, kTop = 40, kWidth = 100, kHeight = 70;
  const auto read = run_process({"convert", shot, "-crop", fmt::format("{}x{}+{}+{}", kWidth, kHeight, kLeft, kTop),
                                 "+repage", "-depth", "8", "rgb:-"});
  const std::string& rgb = read.standard_output;
  std::vector<std::pair<int, int>> lines;
  if (rgb.size() != static_cast<std::size_t>(kWidth * kHeight * 3)) return lines;
  int first = -1;
  for (int y = 0; y <= kHeight; ++y) {
    bool ink = false;
    for (int x = 0; x < kWidth && y < kHeight && !ink; ++x) {
      const std::size_t i = static_cast<std::size_t>((y * kWidth + x) * 3);
      ink = std::min({static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
                      static_cast<unsigned char>(rgb[i + 2])}) >= 225;
    }
    if (ink && first < 0) first = y;
    if (!ink && first >= 0) {
      lines.emplace_back(kTop + first, kTop + y - 1);
      first = -1;
    }
  }
  return lines;
}

// The test build opened on the settings screen of kind 0: the official
// settings chosen (the dark-green segment) beside the white custom one, the
// start button in the card's bottom-right corner. Picking Custom with the
// pointer and pressing "Start custom" starts the kind-0 run with the custom
// settings.
// The test build's kind-0 run, started from the start screen with keys only
// and cut to a few frames, shows its counter with its small lines apart, and
// ends on the score screen: the side panel over the left 60 % with the
// selected tab's white fill, the disabled POWER tab dimmed, a frame-time line
// once FRAME TIMES is picked, Tab's focus ringed, and Escape returning to the
// start screen's card,
// whose BENCHMARK HISTORY lists the run under a readable header row (the
// screenshots kept under "score-screen").
// Behind the results the run's last frame stands still: the frame draws no
// scene (at the run's resolution a slow device took 25 s a frame, and a click
// was answered a minute later), so a click shows within a second.
// The validation layer stays silent over the run and the screens after it.
TEST_F(StartScreenProgramTest, AFinishedRunShowsTheScoreScreenAndBackToStartLeavesIt) {
  // Two recorded frames, enough for the frame-time plot's lines; each
  // dispatch waits for the one before (parallel compute encoders off), which
  // spares the synchronization checker the hazards it reports between the
  // independent dispatches of one group; debug utilities on, so that the
  // layer's reports name the pass and the resource each is about. The
  // inspection server shows which passes the score screen's frames draw.
  std::ofstream(values_directory() / "dev.yaml") << "e8c378a1df12793a: false\n7afb86677d38d451:\n  recorded-frames: "
                                                    "2\naa0d9eb913470cb8: false\na4aeedd4d5be773b: false\n"
                                                    "62829a81daf691fc: true\n";
  const std::uint16_t port = free_port();
  std::vector<std::string> env = small_runs(environment(true));
  env.push_back(fmt::format("TAVIK_TOLMAR_PORT={}", port));
  Program program({"--offline", "--size", "1280", "720"}, env, home_.path() / "score-screen", {}, ORSANE_TEST_PROGRAM);
  ASSERT_TRUE(program.started());
  const std::vector<unsigned long> main_windows = wait_for_windows("Orsane", 120s);
  ASSERT_EQ(main_windows.size(), 1u) << program.standard_output() << program.standard_error();
  ASSERT_TRUE(wait_for_start_screen(300s)) << program.standard_output() << program.standard_error();
  press_run_benchmark();

  // The screens over a finished run pass through the run's display transform,
  // which dims them: colours are told apart by their channels, not matched.
  const auto rgb = [](const std::string& hex) {
    return std::array<int, 3>{std::stoi(hex.substr(1, 2), nullptr, 16), std::stoi(hex.substr(3, 2), nullptr, 16),
                              std::stoi(hex.substr(5, 2), nullptr, 16)};
  };
  const auto light = [&](const std::string& hex) {
    const auto c = rgb(hex);
    return c[0] > 150 && c[1] > 150 && c[2] > 150;
  };
  const auto panel_green = [&](const std::string& hex) {
    const auto c = rgb(hex);
    return c[1] > c[0] && c[1] > c[2] && c[1] < 80;
  };
  // The selected tab's light fill is the first run of light pixels, 18 points
  // tall, down the panel's left column: the device lines above it have light
  // letters too, which the display transform's exposure can lift over the
  // threshold.
  const auto tab_row = [&](const std::string& shot) -> std::optional<int> {
    std::vector<std::pair<int, int>> points;
    for (int y = 40; y < 260; y += 2) points.emplace_back(64, y);
    const std::vector<std::string> column = pixels_of(shot, points);
    if (!panel_green(column.front())) return std::nullopt;
    for (std::size_t i = 0; i + 9 < column.size(); ++i) {
      if (light(column[i]) && light(column[i + 3]) && light(column[i + 6]) && light(column[i + 9])) {
        return points[i].second;
      }
    }
    return std::nullopt;
  };
  // FRAME TIMES follows SCORES in the bar and takes the light fill from it.
  // The fills are compared with each other, not with a fixed level: the
  // display transform's exposure follows the scene behind the screen, so a
  // dimmed frame can take a selected fill below any fixed threshold.
  const auto brightness = [&](const std::string& hex) {
    const auto c = rgb(hex);
    return c[0] + c[1] + c[2];
  };
  std::optional<int> row;
  const auto frame_times_picked = [&](const std::string& shot) {
    const std::vector<std::string> fills = pixels_of(shot, {{64, *row + 3}, {160, *row + 3}});
    return brightness(fills[1]) > brightness(fills[0]) + 200;
  };
  // A sanitizer build's run beside the other program tests takes minutes.
  // Until the score screen shows, the top-left corner of each screenshot of
  // the run's frames (not the loading screen's or the panel's green) is kept,
  // to read the run's counter in once the run is over.
  const auto deadline = std::chrono::steady_clock::now() + 300s;
  const std::filesystem::path kept = std::filesystem::current_path() / "score-screen";
  std::filesystem::create_directories(kept);
  std::vector<std::string> corners;
  std::string shot = screenshot();
  while (!(row = tab_row(shot)) && std::chrono::steady_clock::now() < deadline) {
    if (corners.size() < 400 && !panel_green(pixels_of(shot, {{10, 710}}).front())) {
      corners.push_back((home_.path() / fmt::format("counter-{}.png", corners.size())).string());
      run_process({"convert", shot, "-crop", "240x150+0+0", "+repage", corners.back()});
    }
    shot = screenshot();
  }
  ASSERT_TRUE(row.has_value()) << program.standard_output() << program.standard_error();
  // The run's counter: its small white lines apart, a few clear rows
  // between "Frame N" and "Main" (they touched). A line of 10 points has 6 or
  // 7 rows of ink here; two lines that touch give one run of 12 or more. The
  // spacing is the layout's, the same in every frame; bright scene behind the
  // counter can only join rows of ink, so the widest gap seen is the
  // layout's (the narrowest corner is kept beside it to look at).
  {
    std::optional<std::size_t> widest_at;
    std::optional<std::size_t> narrowest_at;
    std::optional<int> widest_gap;
    std::optional<int> narrowest_gap;
    for (std::size_t i = 0; i < corners.size(); ++i) {
      const std::vector<std::pair<int, int>> lines = counter_lines_seen(corners[i]);
      std::optional<int> gap;
      if (lines.size() == 1 && lines[0].second - lines[0].first >= 11) gap = 0;
      for (std::size_t line = 1; line < lines.size(); ++line) {
        gap = std::min(gap.value_or(lines[line].first - lines[line - 1].second - 1),
                       lines[line].first - lines[line - 1].second - 1);
      }
      if (gap && (!widest_gap || *gap > *widest_gap)) {
        widest_gap = gap;
        widest_at = i;
      }
      if (gap && (!narrowest_gap || *gap < *narrowest_gap)) {
        narrowest_gap = gap;
        narrowest_at = i;
      }
    }
    EXPECT_TRUE(widest_gap.has_value()) << "no screenshot of " << corners.size() << " showed the run's counter";
    if (widest_gap) {
      std::filesystem::copy_file(corners[*widest_at], kept / "counter.png",
                                 std::filesystem::copy_options::overwrite_existing);
      std::filesystem::copy_file(corners[*narrowest_at], kept / "counter-narrowest.png",
                                 std::filesystem::copy_options::overwrite_existing);
      RecordProperty("counter_line_gap_pixels", std::to_string(*widest_gap));
      RecordProperty("counter_narrowest_line_gap_pixels", std::to_string(*narrowest_gap));
      EXPECT_GE(*widest_gap, 4) << "clear rows between the counter's small lines";
    }
  }
  // The same screenshot: the side panel covers the left 60 % of the width,
  // the scene shows beside it, and SCORES is the tab picked first.
  const std::vector<std::string> sides = pixels_of(shot, {{10, 710}, {760, 600}, {780, 600}});
  EXPECT_TRUE(panel_green(sides[0]) && panel_green(sides[1])) << sides[0] << " " << sides[1];
  EXPECT_FALSE(panel_green(sides[2])) << sides[2];
  EXPECT_FALSE(frame_times_picked(shot)) << "SCORES is the first tab shown";
  // A warm colour (red over blue and green) in the `crop` ("WxH+X+Y") of `image`.
  const auto warm_in = [&](const std::string& image, const std::string& crop) {
    std::istringstream histogram(
        run_process({"convert", image, "-crop", crop, "-format", "%c", "histogram:info:"}).standard_output);
    for (std::string line; std::getline(histogram, line);) {
      const auto hash = line.find('#');
      if (hash == std::string::npos) continue;
      const auto c = rgb(line.substr(hash, 7));
      if (c[0] > 100 && c[0] - c[2] > 60) return true;
    }
    return false;
  };
  // The header's picture stands at the right end of the title's row, the
  // orange of its rising line over the panel's green.
  EXPECT_TRUE(warm_in(shot, "40x40+672+16")) << "no header picture in the score screen's top-right corner";
  // The screen is kept for a reviewer under "score-screen", with the history after it.
  std::filesystem::copy_file(shot, kept / "score-screen.png", std::filesystem::copy_options::overwrite_existing);
  // This device reports no power, so POWER, the tab after FRAME TIMES, is
  // drawn disabled: its outline and label dimmed beside FRAME TIMES' white.
  const auto brightest = [&](int x, int width) {
    return std::atof(run_process({"convert", shot, "-crop", fmt::format("{}x26+{}+{}", width, x, *row), "-colorspace",
                                  "Gray", "-format", "%[fx:maxima]", "info:"})
                         .standard_output.c_str());
  };
  const double frame_times_light = brightest(130, 80);
  const double power_light = brightest(221, 50);
  EXPECT_LT(power_light, 0.75 * frame_times_light) << "POWER " << power_light << ", FRAME TIMES " << frame_times_light;

  // The first dial, the run's first score, under the tabs: across the rows
  // of its score and of the scale's ends, the light ink stands in three
  // groups with clear columns between them, "0", the score and the whole of
  // "15000", five digits as wide as four "0"s at least (the end labels sat
  // on the score's line here and the score's box was painted over the
  // maximum: "0 1 )000"). The dials' tracks, the unfilled parts of their
  // bands, stand out from the panel in a green of their own (they were the
  // panel's colour within 9 codes).
  {
    const ScreenBox dial_line{200, *row + 104, 160, 36};
    const std::string line = box_rgb(shot, dial_line);
    std::vector<int> groups_of_ink;  // first and last column of each group, in turn
    int last_inked = -100;
    for (int x = 0; x < dial_line.width; ++x) {
      bool ink = false;
      for (int y = 0; y < dial_line.height && !ink; ++y) {
        const std::size_t i = static_cast<std::size_t>((y * dial_line.width + x) * 3);
        ink = std::min({static_cast<unsigned char>(line[i]), static_cast<unsigned char>(line[i + 1]),
                        static_cast<unsigned char>(line[i + 2])}) > 150;
      }
      if (!ink) continue;
      // Four clear columns part two groups: the digits of one number stand closer.
      if (x - last_inked > 4) {
        groups_of_ink.push_back(dial_line.left + x);
        groups_of_ink.push_back(dial_line.left + x);
      }
      groups_of_ink.back() = dial_line.left + x;
      last_inked = x;
    }
    RecordProperty("first_dial_ink_groups", ::testing::PrintToString(groups_of_ink));
    EXPECT_EQ(groups_of_ink.size(), 6u) << "the first dial's scale and score in " << (kept / "score-screen.png")
                                        << ", columns of each group of ink: "
                                        << ::testing::PrintToString(groups_of_ink);
    if (groups_of_ink.size() == 6) {
      EXPECT_GE(groups_of_ink[5] - groups_of_ink[4] + 1, 4 * (groups_of_ink[1] - groups_of_ink[0] + 1))
          << "the maximum is cut: columns of each group of ink " << ::testing::PrintToString(groups_of_ink);
    }
    // The track's mid green leads its red and blue by 50 codes; the edges of
    // white text on the panel by 30 at most, the panel itself by 30.
    const std::array<int, 3> panel = channels(pixels_of(shot, {{100, *row + 112}}).front());
    const std::size_t track =
        pixels_where(shot, ScreenBox{200, *row + 80, 460, 220}, [&](const std::array<int, 3>& c) {
          const int apart = std::max({std::abs(c[0] - panel[0]), std::abs(c[1] - panel[1]), std::abs(c[2] - panel[2])});
          return c[1] - std::max(c[0], c[2]) >= 40 && apart >= 32;
        }).size();
    RecordProperty("dial_track_pixels", std::to_string(track));
    EXPECT_GE(track, 1000u) << "the dials' tracks against the panel " << ::testing::PrintToString(panel);
  }

  // The backdrop beside the panel is the run's last frame, not a blank one,
  // and it stands still: the score screen's frames draw the interface alone.
  const auto passes = [port] {
    return run_process({"curl", "-s", "-m", "10", fmt::format("http://127.0.0.1:{}/api/render-graph/passes", port)})
        .standard_output;
  };
  const auto backdrop = [&](const std::string& image) {
    return run_process({"convert", image, "-crop", "480x640+790+40", "-format", "%#", "info:"}).standard_output;
  };
  const std::string first_backdrop = backdrop(shot);
  EXPECT_GT(colours_in(790, 40, 480, 640), 16) << "a blank backdrop";
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(backdrop(screenshot()), first_backdrop) << "the backdrop moved behind the results";
  // An idle screen draws nothing new, and the server's view of the graph
  // comes with the next drawing: the pointer's moves over the backdrop bring one.
  std::string listing;
  for (int move = 0; move < 20 && listing.find("\"Interface\"") == std::string::npos; ++move) {
    xdotool({"mousemove", std::to_string(1000 + move % 2 * 20), "400"});
    listing = passes();
  }
  EXPECT_NE(listing.find("\"Interface\""), std::string::npos) << listing;
  EXPECT_EQ(listing.find("\"trace-diffuse-rays\""), std::string::npos) << "the scene is drawn behind the results";

  // A warm line (the categories' reds, browns and the dials' orange) in the tab frame of `image`.
  const auto warm_in_frame = [&](const std::string& image) {
    return warm_in(image, fmt::format("600x230+70+{}", *row + 40));
  };
  // The plot draws the stacked category lines once the tab shows (the scores
  // tab's dials are warm too: the fills tell the tabs apart), within a second
  // of the click's release, screenshots included.
  std::optional<std::chrono::steady_clock::time_point> clicked;
  EXPECT_TRUE(click_until(160, *row + 12,
                          [&] {
                            if (!clicked) clicked = std::chrono::steady_clock::now();
                            const std::string now = screenshot();
                            return frame_times_picked(now) && warm_in_frame(now);
                          }))
      << "FRAME TIMES picked: " << frame_times_picked(screenshot())
      << ", a frame-time line: " << warm_in_frame(screenshot());
  const auto answered = std::chrono::duration<double>(std::chrono::steady_clock::now() - *clicked).count();
  RecordProperty("frame_times_answer_seconds", fmt::format("{:.2f}", answered));
  EXPECT_LT(answered, 1.0) << "FRAME TIMES showed " << answered << " s after the click";

  // Tab moves the keyboard's focus on, and the control it reaches is ringed
  // in the accent orange: pixels of the ring's colour appear on the panel
  // where none were.
  const auto ring_pixels = [&](const std::string& image) {
    const auto read = run_process({"convert", image, "-crop", "768x720+0+0", "-depth", "8", "rgb:-"});
    std::set<int> ring;
    const std::string& rgb = read.standard_output;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
      const int r = static_cast<unsigned char>(rgb[i]), g = static_cast<unsigned char>(rgb[i + 1]),
                b = static_cast<unsigned char>(rgb[i + 2]);
      if (std::abs(r - 0xFD) <= 8 && std::abs(g - 0x66) <= 8 && std::abs(b - 0x3A) <= 8) {
        ring.insert(static_cast<int>(i / 3));
      }
    }
    return ring;
  };
  const std::set<int> before_tab = ring_pixels(screenshot("before-tab.png"));
  std::size_t newly_ringed = 0;
  for (int press = 0; press < 3 && newly_ringed < 100; ++press) {
    xdotool({"key", "Tab"});
    for (int look = 0; look < 4 && newly_ringed < 100; ++look) {
      newly_ringed = 0;
      for (const int at : ring_pixels(screenshot())) newly_ringed += before_tab.contains(at) ? 0 : 1;
    }
  }
  RecordProperty("focus_ring_pixels_after_tab", std::to_string(newly_ringed));
  EXPECT_GE(newly_ringed, 100u) << "no focus ring after Tab";
  std::filesystem::copy_file(screenshot(), kept / "after-tab.png", std::filesystem::copy_options::overwrite_existing);

  // Escape goes back to the start screen (it did nothing here), as Back to
  // start does (ScoreScreen.ExportAndBackToStartPostTheirEvents).
  bool started_again = false;
  for (int press = 0; press < 3 && !started_again; ++press) {
    xdotool({"key", "Escape"});
    for (int look = 0; look < 4 && !started_again; ++look) started_again = light(pixel(640, 360));
  }
  EXPECT_TRUE(started_again) << "Escape left the score screen for the start screen's card";

  // BENCHMARK HISTORY lists the run: the table's header row is the first fill
  // below the kind selector in its empty last column (the body rows are
  // white), and its dark-green headings read on it: a contrast of at least
  // 4.5 (on the default dark-grey fill they had 1.4).
  const std::filesystem::path history_shot = kept / "history.png";
  const auto header_fill = [&]() -> std::optional<std::array<int, 3>> {
    std::filesystem::copy_file(screenshot(), history_shot, std::filesystem::copy_options::overwrite_existing);
    // The history screen: neither EXIT nor RUN BENCHMARK of the start screen where they stood.
    for (const std::string& hex : pixels_of(history_shot.string(), {{300, 545}, {300, 265}})) {
      if (hex == "#0F3F1D") return std::nullopt;
    }
    std::vector<std::pair<int, int>> column;
    for (int y = 292; y < 460; y += 2) column.emplace_back(1000, y);
    for (const std::string& hex : pixels_of(history_shot.string(), column)) {
      if (hex != "#FFFFFF") return rgb(hex);
    }
    return std::nullopt;
  };
  std::optional<std::array<int, 3>> header;
  EXPECT_TRUE(click_until(367, 475, [&] { return (header = header_fill()).has_value(); }))
      << "no history table in " << history_shot.string();
  if (header) {
    const auto luminance = [](const std::array<int, 3>& c) {
      double sum = 0.0;
      constexpr std::array<double, 3> kWeights{0.2126, 0.7152, 0.0722};
      for (std::size_t i = 0; i < 3; ++i) {
        const double v = c[i] / 255.0;
        sum += kWeights[i] * (v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
      }
      return sum;
    };
    const double fill = luminance(*header), ink = luminance({15, 63, 29});
    const double contrast = (std::max(fill, ink) + 0.05) / (std::min(fill, ink) + 0.05);
    RecordProperty("history_header_contrast", fmt::format("{:.2f}", contrast));
    EXPECT_GE(contrast, 4.5) << "the header fill " << ::testing::PrintToString(*header) << " in "
                             << history_shot.string();
  }
  EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), main_windows[0]));
  EXPECT_TRUE(program.wait(60s).has_value()) << program.standard_error();
  // Nothing but the synchronization checker's reading of the bindless arrays
  // (validation_reports.hpp), and no error of the program's own.
  orsane_program::testing::expect_silent_program_log(program.standard_output() + program.standard_error());
  expect_small_run(program.standard_output());
}

// The test build's photo mode, reached as a user does (PHOTO MODE, the first
// card, Start custom), on its camera tab: the panel's switches and sliders end
// 50 points inside the card's right edge (they ran past it and were cut), and
// while the camera plays no empty help box darkens the top-right corner (its
// shadow showed with nothing in it): the sky there is the sky on the left.
// Paused, the help box shows its rows. The screenshots stay under "photo-mode".
TEST_F(StartScreenProgramTest, ThePhotoModePanelKeepsItsControlsOnTheCardAndNoEmptyHelpShowsWhilePlaying) {
  Program program({"--offline", "--size", "1280", "720"}, small_runs(environment(true)), home_.path() / "photo-mode",
                  {}, ORSANE_TEST_PROGRAM);
  ASSERT_TRUE(program.started());
  const std::vector<unsigned long> main_windows = wait_for_windows("Orsane", 120s);
  ASSERT_EQ(main_windows.size(), 1u) << program.standard_output() << program.standard_error();
  ASSERT_TRUE(wait_for_start_screen(300s)) << program.standard_output() << program.standard_error();
  // The selection screen's grey second card, then the settings' orange start button.
  ASSERT_TRUE(click_until(367, 335, [&] { return shows_palette({pixel(640, 360)}, {"#696969"}); }));
  ASSERT_TRUE(click_until(377, 330, [&] { return shows_palette({pixel(1000, 600)}, {"#FD663A"}); }));
  // The panel's white card in the bottom-right corner once the run shows.
  click(1000, 600);
  xdotool({"mousemove", "640", "40"});
  const auto panel_shown = [&] { return shows_palette(pixels({{1240, 480}, {1240, 690}}), {"#FFFFFF", "#FFFFFF"}); };
  const auto shown_by = std::chrono::steady_clock::now() + 300s;
  while (!panel_shown() && std::chrono::steady_clock::now() < shown_by) std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(panel_shown()) << program.standard_output().substr(0, 20000);
  std::this_thread::sleep_for(3s);  // the streamed scene settles
  const std::filesystem::path kept = std::filesystem::current_path() / "photo-mode";
  std::filesystem::create_directories(kept);
  const std::string playing = (kept / "playing.png").string();
  std::filesystem::copy_file(screenshot(), playing, std::filesystem::copy_options::overwrite_existing);
  constexpr ScreenBox kCardEdge{1225, 470, 38, 150};
  const std::size_t marked = pixels_where(playing, kCardEdge, [](const std::array<int, 3>& c) {
                               return c != std::array<int, 3>{255, 255, 255};
                             }).size();
  EXPECT_EQ(marked, 0u) << "controls at the card's right edge in " << playing;
  const auto mean = [](const std::string& shot, const ScreenBox& box) {
    return std::atof(
        run_process({"convert", shot, "-crop", fmt::format("{}x{}+{}+{}", box.width, box.height, box.left, box.top),
                     "-format", "%[fx:255*mean]", "info:"})
            .standard_output.c_str());
  };
  constexpr ScreenBox kHelpCorner{950, 30, 300, 160};
  constexpr ScreenBox kLeftSky{100, 30, 300, 160};
  const double corner = mean(playing, kHelpCorner), sky = mean(playing, kLeftSky);
  RecordProperty("playing_corner_minus_sky", fmt::format("{:.1f}", corner - sky));
  EXPECT_NEAR(corner, sky, 8.0) << "the top-right corner against the sky on the left in " << playing;
  // Paused (the middle playback button), the free camera's rows show there.
  const std::string paused = (kept / "paused.png").string();
  const auto help_rows = [&] {
    std::filesystem::copy_file(screenshot(), paused, std::filesystem::copy_options::overwrite_existing);
    return pixels_where(paused, kHelpCorner, [](const std::array<int, 3>& c) {
             return std::min({c[0], c[1], c[2]}) > 220;
           }).size() >= 100;
  };
  // One press: a second would play again.
  click(128, 671);
  xdotool({"mousemove", "640", "40"});
  const auto paused_by = std::chrono::steady_clock::now() + 60s;
  bool rows = help_rows();
  while (!rows && std::chrono::steady_clock::now() < paused_by) {
    std::this_thread::sleep_for(500ms);
    rows = help_rows();
  }
  EXPECT_TRUE(rows) << "no help rows while paused in " << paused;
  EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), main_windows[0]));
  EXPECT_TRUE(program.wait(60s).has_value()) << program.standard_error();
  expect_small_run(program.standard_output());
}

// The handheld interface's score screen over a finished run: the whole page,
// the run's score cards in its first frame; a press on a card opens its
// detail view (the close control at the frame's top-left, the score's name
// and description beside it), and the close control brings the cards back.
TEST_F(StartScreenProgramTest, TheHandheldScoreScreenShowsTheCardsAndACardItsDetailView) {
  std::ofstream(values_directory() / "dev.yaml") << "e8c378a1df12793a: false\n0dee67b8c788566f: true\n"
                                                    "7afb86677d38d451:\n  recorded-frames: 2\n"
                                                    "aa0d9eb913470cb8: false\na4aeedd4d5be773b: false\n";
  Program program({"--offline", "--size", "1280", "720"}, small_runs(environment(true)),
                  home_.path() / "handheld-scores", {}, ORSANE_TEST_PROGRAM);
  ASSERT_TRUE(program.started());
  const std::vector<unsigned long> main_windows = wait_for_windows("Orsane", 120s);
  ASSERT_EQ(main_windows.size(), 1u) << program.standard_output() << program.standard_error();
  ASSERT_TRUE(wait_for_start_screen(300s)) << program.standard_output() << program.standard_error();
  press_run_benchmark();
  const auto deadline = std::chrono::steady_clock::now() + 300s;
  while (program.standard_output().find("Score screen becoming visible") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(250ms);
  }
  ASSERT_NE(program.standard_output().find("Score screen becoming visible"), std::string::npos)
      << program.standard_output() << program.standard_error();
  // The screens over a finished run pass through the run's display transform,
  // which dims them: colours are told apart by their channels, not matched.
  const auto panel_green = [](const std::string& hex) {
    const std::array<int, 3> c = channels(hex);
    return c[1] > c[0] && c[1] > c[2] && c[1] < 80;
  };
  // The handheld page covers the whole width: the desktop's panel ends at 60 %, the scene beside it.
  std::string shot;
  bool whole_page = false;
  while (!whole_page && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(250ms);
    shot = screenshot();
    const std::vector<std::string> sides = pixels_of(shot, {{20, 360}, {1260, 360}, {1260, 650}});
    whole_page = std::all_of(sides.begin(), sides.end(), panel_green);
  }
  ASSERT_TRUE(whole_page) << program.standard_output() << program.standard_error();
  // The share of light pixels (grey level over 60 %) in a rectangle of `image`.
  const auto light_share = [&](const std::string& image, int x, int y, int width, int height) {
    const auto read = run_process({"convert", image, "-crop", fmt::format("{}x{}+{}+{}", width, height, x, y),
                                   "-colorspace", "Gray", "-threshold", "60%", "-format", "%[fx:mean]", "info:"});
    EXPECT_TRUE(read.succeeded()) << read.standard_error;
    return std::atof(read.standard_output.c_str());
  };
  // Right of the summary frame's top-left corner: the top of the first
  // card's dial ring (no light pixels) with the cards, the score's name and
  // description in white with the detail view.
  const auto header_light = [&](const std::string& image) { return light_share(image, 100, 70, 300, 60); };
  const auto kept = [&](const char* name) {
    const std::filesystem::path to = home_.path() / name;
    std::filesystem::copy_file(screenshot(), to, std::filesystem::copy_options::overwrite_existing);
    return to.string();
  };
  const std::string cards = kept("cards.png");
  const double with_cards = header_light(cards);
  // The first card, two to a row a quarter of the width beside one gap: the
  // top of its dial, which the frame shows above the plots.
  double with_detail = 0;
  EXPECT_TRUE(click_until(200, 150,
                          [&] {
                            with_detail = header_light(screenshot());
                            return with_detail > with_cards + 0.01;
                          }))
      << "light share with the cards " << with_cards << ", after the press " << with_detail << "; " << cards;
  const std::string detail = kept("detail.png");
  // The close control, the frame's first item, brings the cards back.
  double closed = 1;
  EXPECT_TRUE(click_until(125, 137,
                          [&] {
                            closed = header_light(screenshot());
                            return closed < with_detail - 0.01;
                          }))
      << "with the detail view " << with_detail << ", after closing " << closed << "; " << detail;
  EXPECT_NEAR(closed, with_cards, 0.01) << kept("closed.png");
  EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), main_windows[0]));
  EXPECT_TRUE(program.wait(60s).has_value()) << program.standard_error();
  expect_small_run(program.standard_output());
}

// RUN BENCHMARK on the real program starts its default run, whose first frames
// at 2560 x 1440 take lavapipe tens of seconds: from the press the screen is
// the loading screen's (its background in the corner where the start screen
// has its darker one, the logo's orange where the card was white), not the start screen with
// the pressed button, and a few seconds later it still is.
TEST_F(StartScreenProgramTest, RunBenchmarkShowsTheLoadingScreenFromThePress) {
  // The test scene's first frames are short: only the benchmark scene's are
  // long enough to show what the press leaves on the screen meanwhile.
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  Program program({"--offline", "--size", "1280", "720"}, environment(true), home_.path() / "run-loading");
  ASSERT_TRUE(program.started());
  ASSERT_EQ(wait_for_windows("Orsane", 120s).size(), 1u) << program.standard_output() << program.standard_error();
  ASSERT_TRUE(wait_for_start_screen(300s)) << program.standard_output() << program.standard_error();
  press_run_benchmark();
  const auto pressed = std::chrono::steady_clock::now();
  // Within the first seconds of the press the loading screen's background
  // replaces the start screen's, and its logo moves: a grid over the logo's
  // 571 x 360 box at the screen's centre shows more than one picture before
  // the finished logo stays while the run's first frame takes the GPU. On a
  // loaded machine each screenshot takes a good part of a second, so while
  // the logo moves the screen is only taken, and the shots are read after.
  std::vector<std::pair<std::string, std::chrono::steady_clock::duration>> shots;
  while (std::chrono::steady_clock::now() < pressed + 4s) {
    const auto started = std::chrono::steady_clock::now() - pressed;
    shots.emplace_back(screenshot(fmt::format("loading-{}.png", shots.size())), started);
  }
  std::vector<std::pair<int, int>> logo_grid{{10, 710}};
  for (int y = 190; y < 540; y += 25) {
    for (int x = 364; x < 926; x += 25) logo_grid.emplace_back(x, y);
  }
  bool shown = false;
  std::vector<std::vector<std::string>> logo_pictures;
  for (const auto& [shot, started] : shots) {
    const std::vector<std::string> seen = pixels_of(shot, logo_grid);
    if (!shows_palette({seen.front()}, {"#0F3F1D"})) continue;
    // The start screen with the pressed button stayed for the tens of
    // seconds of the run's first frames when the run's start came first.
    shown = shown || started < 2s;
    if (std::find(logo_pictures.begin(), logo_pictures.end(), seen) == logo_pictures.end()) {
      logo_pictures.push_back(seen);
    }
  }
  EXPECT_TRUE(shown) << "the loading screen within two seconds of the press, in " << shots.size() << " screenshots";
  EXPECT_GE(logo_pictures.size(), 2u) << "the loading screen's logo did not move after the press, in " << shots.size()
                                      << " screenshots";
  std::this_thread::sleep_for(pressed + 6s - std::chrono::steady_clock::now());
  const std::vector<std::string> late = pixels({{10, 710}, {640, 360}});
  const auto late_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed).count();
  // Six seconds on, the screen is never the start screen again. It is still
  // the loading screen unless the shot itself slipped well past its time on a
  // loaded machine, when the run's first frame may have come (it took 9 s
  // there once): only then is another picture than the loading screen's fine.
  EXPECT_FALSE(shows_palette({late[0]}, {"#0D3618"}))
      << "the start screen six seconds after the press, at " << late_ms << " ms\n"
      << program.standard_output();
  if (late_ms < 7000) {
    EXPECT_TRUE(shows_palette(late, {"#0F3F1D", "#FD663A"}))
        << "the loading screen six seconds after the press: " << late[0] << " and " << late[1] << " at " << late_ms
        << " ms, after " << shots.size() << " screenshots\n"
        << program.standard_output();
  }
  EXPECT_NE(program.standard_output().find("Starting orsane-run-inline-hybrid"), std::string::npos)
      << program.standard_output();
}

// The processor time (user and system, all threads) a process or one of its
// threads has used, from its "stat" file: the name in field 2 may hold
// spaces, so the fields are counted from its closing parenthesis.
std::chrono::duration<double> processor_time(const std::filesystem::path& stat) {
  const std::string text = read_file(stat);
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return {};
  std::istringstream fields(text.substr(name_end + 2));
  std::vector<std::string> values{std::istream_iterator<std::string>(fields), {}};
  // utime and stime are the stat file's fields 14 and 15, the 12th and 13th after the name.
  if (values.size() < 13) return {};
  const double ticks = std::stod(values[11]) + std::stod(values[12]);
  return std::chrono::duration<double>(ticks / static_cast<double>(sysconf(_SC_CLK_TCK)));
}

// Each thread's processor time since `since`, busiest first, as "name 1.23 s" lines.
std::string thread_times(pid_t pid, const std::map<std::string, double>& since) {
  std::vector<std::pair<double, std::string>> rows;
  for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid))) {
    const std::string id = task.path().filename().string();
    const auto start = since.find(id);
    const double used = processor_time(task.path() / "stat").count() - (start != since.end() ? start->second : 0.0);
    std::string name = read_file(task.path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    rows.emplace_back(used, name);
  }
  std::sort(rows.rbegin(), rows.rend());
  std::string lines;
  for (std::size_t i = 0; i < std::min<std::size_t>(rows.size(), 8); ++i) {
    lines += fmt::format("{} {:.2f} s\n", rows[i].second, rows[i].first);
  }
  return lines;
}

std::map<std::string, double> thread_start_times(pid_t pid) {
  std::map<std::string, double> times;
  for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid))) {
    times[task.path().filename().string()] = processor_time(task.path() / "stat").count();
  }
  return times;
}

// Left alone on the start screen, the program draws only what changes: with
// the validation layer and its synchronization checks on, the whole process
// takes well under half a core of the CPU driver and the rest of the program.
TEST_F(StartScreenProgramTest, TheIdleStartScreenTakesAFractionOfACore) {
  // The sanitizers' frames cost several times a release frame's.
#if defined(TAVIK_ADDRESS_SANITIZER) || defined(TAVIK_THREAD_SANITIZER)
  GTEST_SKIP() << "processor time is measured on the release build";
#endif
  // Drawing every idle frame anew took 0.76 of a core here.
  constexpr double kIdleStartScreenCores = 0.45;
  Program program({"--offline", "--size", "1280", "720"}, environment(true), home_.path() / "idle");
  ASSERT_TRUE(program.started());
  ASSERT_EQ(wait_for_windows("Orsane", 120s).size(), 1u) << program.standard_output() << program.standard_error();
  ASSERT_TRUE(wait_for_start_screen(300s)) << program.standard_output() << program.standard_error();
  // The pointer rests in a corner, and the screens are past their idle delay
  // of two seconds before the measurement starts.
  xdotool({"mousemove", "1270", "710"});
  std::this_thread::sleep_for(4s);
  const std::filesystem::path stat = fmt::format("/proc/{}/stat", program.pid());
  const std::map<std::string, double> threads_before = thread_start_times(program.pid());
  const auto used_before = processor_time(stat);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(8s);
  const double cores =
      (processor_time(stat) - used_before) / std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
  EXPECT_LT(cores, kIdleStartScreenCores) << thread_times(program.pid(), threads_before);
  EXPECT_TRUE(shows_palette({pixel(10, 710)}, {"#0D3618"})) << "the start screen is still shown";
}

TEST_F(StartScreenProgramTest, TheSettingsScreenStartsTheCustomRunOfItsKind) {
  // As for the finished run above: each dispatch waits for the one before
  // (parallel compute encoders off), debug utilities on so that the layer's
  // reports name the pass and the resource each is about. In the parallel
  // form the checker takes a dispatch's bindless arrays as touching every
  // entry, so a pass can be reported on what it binds against another dispatch of
  // its group that never binds it.
  std::ofstream(values_directory() / "dev.yaml")
      << "e8c378a1df12793a: false\naa0d9eb913470cb8: false\na4aeedd4d5be773b: false\n";
  std::vector<std::string> env = small_runs(environment(true));
  env.push_back("ORSANE_TEST_SCREEN=BenchmarkSettingsScreen");
  Program program({"--offline", "--size", "1280", "720"}, env, home_.path() / "settings", {}, ORSANE_TEST_PROGRAM);
  ASSERT_TRUE(program.started());
  const std::vector<unsigned long> main_windows = wait_for_windows("Orsane", 120s);
  ASSERT_EQ(main_windows.size(), 1u) << program.standard_output() << program.standard_error();
  ASSERT_TRUE(wait_for_start_screen(300s)) << program.standard_output() << program.standard_error();
  xdotool({"mousemove", "1270", "710"});
  // Outside the card, the two segments 770 / 2 points wide from (255, 112), and the start button.
  const std::vector<std::pair<int, int>> probes{{10, 710}, {300, 125}, {1000, 125}, {810, 585}};
  const auto shows = [&](const std::vector<std::string>& palette) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!shows_palette(pixels(probes), palette) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
    }
    return screen_shows(pixels(probes), palette);
  };
  EXPECT_TRUE(shows({"#0D3618", "#0F3F1D", "#FFFFFF", "#0F3F1D"}));
  // The interface takes a press and its release within one frame from the
  // window's events, so the click needs no frame of its own.
  const auto click = [&](const char* x, const char* y) {
    xdotool({"mousemove", x, y});
    std::this_thread::sleep_for(100ms);
    xdotool({"mousedown", "1"});
    std::this_thread::sleep_for(100ms);
    xdotool({"mouseup", "1"});
  };
  // Keys to Custom: Tab reaches the first segment, Right the second, Return picks it.
  for (const char* key : {"Tab", "Right", "Return"}) {
    xdotool({"key", key});
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_TRUE(shows({"#0D3618", "#FFFFFF", "#0F3F1D", "#0F3F1D"}));
  // The render resolution's list, opened from its field (x 893 to 1015 on
  // the row at y 231), starts with a value in its first row: no empty row
  // stands above it. A strip from the list's left border (x 893) across its
  // values, clear of its scroll bar, is read row by row from the field's
  // bottom line: the line, the list's top, and the list's rows of text, each
  // a band of pixels 100 levels off the list's fill. The list is open once
  // its border runs 100 rows down from its top.
  click("950", "231");
  const ScreenBox strip{893, 236, 97, 160};
  constexpr int kValuesFrom = 7;
  struct ListRows {
    bool open = false;
    int top = -1;                             // the first row of the list's fill
    std::vector<std::pair<int, int>> values;  // each line of text, first and last row
  };
  const auto list_rows = [&](const std::string& shot) {
    const std::string rgb = box_rgb(shot, strip);
    std::vector<int> grey(rgb.size() / 3);
    for (std::size_t i = 0; i < grey.size(); ++i) {
      grey[i] = (2126 * static_cast<unsigned char>(rgb[i * 3]) + 7152 * static_cast<unsigned char>(rgb[i * 3 + 1]) +
                 722 * static_cast<unsigned char>(rgb[i * 3 + 2])) /
                10000;
    }
    ListRows rows;
    if (grey.size() != std::size_t(strip.width * strip.height)) return rows;
    const auto at = [&](int x, int y) { return grey[std::size_t(y * strip.width + x)]; };
    // The field's bottom line and the list's top border: rows dark all across.
    int y = 0;
    const auto line = [&](int row) {
      int dark = 0;
      for (int x = 0; x < strip.width; ++x) dark += at(x, row) < 128 ? 1 : 0;
      return dark >= strip.width * 9 / 10;
    };
    while (y < strip.height && !line(y)) ++y;
    while (y < strip.height && line(y)) ++y;
    if (y >= strip.height) return rows;
    rows.top = y;
    rows.open = y + 100 < strip.height;
    for (int down = y; rows.open && down < y + 100; ++down) rows.open = at(0, down) < 128;
    const int fill = at(strip.width / 2, y);
    for (; y < strip.height; ++y) {
      int ink = 0;
      for (int x = kValuesFrom; x < strip.width; ++x) ink += std::abs(at(x, y) - fill) > 100 ? 1 : 0;
      if (ink < 3) continue;
      if (!rows.values.empty() && rows.values.back().second == y - 1) {
        rows.values.back().second = y;
      } else {
        rows.values.emplace_back(y, y);
      }
    }
    return rows;
  };
  ListRows open_list;
  const auto list_deadline = std::chrono::steady_clock::now() + 30s;
  do {
    std::this_thread::sleep_for(200ms);
    open_list = list_rows(screenshot());
  } while ((!open_list.open || open_list.values.size() < 3) && std::chrono::steady_clock::now() < list_deadline);
  const std::string open_shot = (std::filesystem::current_path() / "render-resolution-list.png").string();
  std::filesystem::copy_file(screenshot(), open_shot, std::filesystem::copy_options::overwrite_existing);
  ASSERT_TRUE(open_list.open) << "the list did not open: " << open_shot;
  ASSERT_GE(open_list.values.size(), 3u) << "the list shows no rows of values: " << open_shot;
  // The rows' pitch is the distance between two lines of text: the first
  // line's top stands less than one row below the list's top.
  const int pitch = open_list.values[1].first - open_list.values[0].first;
  EXPECT_GT(pitch, 0);
  EXPECT_LT(open_list.values[0].first - open_list.top, pitch)
      << "an empty band of " << open_list.values[0].first - open_list.top << " pixels above the first value (" << pitch
      << " a row): " << open_shot;
  // Escape closes the list and leaves the settings screen as it was.
  xdotool({"key", "Escape"});
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(shows({"#0D3618", "#FFFFFF", "#0F3F1D", "#0F3F1D"}));
  click("900", "605");
  const auto started = [&] {
    const std::string out = program.standard_output();
    return out.find("Benchmark: Ray Tracing - Inline") != std::string::npos &&
           out.find("Kind: Custom") != std::string::npos;
  };
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!started() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(started()) << program.standard_output();
  // The running benchmark's hardware overlay: a white card 10 points in from the
  // scene view's bottom-right corner, probed 8 pixels inside its own corner.
  const auto overlay_deadline = std::chrono::steady_clock::now() + 180s;
  while (!shows_palette({pixel(1262, 702)}, {"#FFFFFF"}) && std::chrono::steady_clock::now() < overlay_deadline) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(screen_shows({pixel(1262, 702)}, {"#FFFFFF"}));
  EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), main_windows[0]));
  EXPECT_TRUE(program.wait(60s).has_value()) << program.standard_error();
  // Nothing but the synchronization checker's reading of the bindless arrays
  // (validation_reports.hpp), and no error of the program's own.
  orsane_program::testing::expect_silent_program_log(program.standard_output() + program.standard_error());
  expect_small_run(program.standard_output());
}

}  // namespace

namespace {

// How much of each pixel of one line of text the interface's default font
// covers, 0 to 1, for `text` drawn from the line's top-left pixel: the font
// atlas is built as the program builds it (the interface context's own
// fonts, at scale 1, the scale of a 1280 × 720 window) and sampled
// bilinearly at each pixel's centre, as the interface pass samples it.
struct TextCoverage {
  int width = 0;
  int height = 0;
  std::vector<float> cells;  // rows top to bottom
  float at(int x, int y) const { return cells[static_cast<std::size_t>(y * width + x)]; }
};

TextCoverage text_coverage(std::string_view text) {
  ImGuiContext* const previous = ImGui::GetCurrentContext();
  const tavik_interface::ExtendedContext context = tavik_interface::ExtendedContext::create();
  ImGui::SetCurrentContext(context.context());
  ImGuiIO& io = ImGui::GetIO();
  unsigned char* atlas = nullptr;
  int atlas_width = 0;
  int atlas_height = 0;
  io.Fonts->GetTexDataAsRGBA32(&atlas, &atlas_width, &atlas_height);
  const ImFont* font = io.FontDefault != nullptr ? io.FontDefault : io.Fonts->Fonts[0];
  const auto alpha = [&](int x, int y) -> float {
    if (x < 0 || y < 0 || x >= atlas_width || y >= atlas_height) return 0.0F;
    return static_cast<float>(atlas[(static_cast<std::size_t>(y) * atlas_width + x) * 4 + 3]) / 255.0F;
  };
  // Texel centres sit at half coordinates, as in the sampler.
  const auto sample = [&](float u, float v) {
    const float x = u - 0.5F;
    const float y = v - 0.5F;
    const int x0 = static_cast<int>(std::floor(x));
    const int y0 = static_cast<int>(std::floor(y));
    const float fx = x - static_cast<float>(x0);
    const float fy = y - static_cast<float>(y0);
    return (alpha(x0, y0) * (1 - fx) + alpha(x0 + 1, y0) * fx) * (1 - fy) +
           (alpha(x0, y0 + 1) * (1 - fx) + alpha(x0 + 1, y0 + 1) * fx) * fy;
  };
  struct Quad {
    float x0, y0, x1, y1, u0, v0, u1, v1;
  };
  std::vector<Quad> quads;
  float pen = 0.0F;
  for (const char c : text) {
    const ImFontGlyph* glyph = font->FindGlyph(static_cast<ImWchar>(c));
    if (glyph == nullptr) continue;
    if (glyph->Visible) {
      quads.push_back({pen + glyph->X0, glyph->Y0, pen + glyph->X1, glyph->Y1, glyph->U0 * atlas_width,
                       glyph->V0 * atlas_height, glyph->U1 * atlas_width, glyph->V1 * atlas_height});
    }
    pen += glyph->AdvanceX;
  }
  TextCoverage coverage;
  coverage.width = static_cast<int>(std::ceil(pen)) + 1;
  coverage.height = static_cast<int>(std::ceil(font->FontSize)) + 1;
  coverage.cells.assign(static_cast<std::size_t>(coverage.width * coverage.height), 0.0F);
  for (int y = 0; y < coverage.height; ++y) {
    for (int x = 0; x < coverage.width; ++x) {
      const float cx = static_cast<float>(x) + 0.5F;
      const float cy = static_cast<float>(y) + 0.5F;
      float& cell = coverage.cells[static_cast<std::size_t>(y * coverage.width + x)];
      for (const Quad& q : quads) {
        if (cx < q.x0 || cx >= q.x1 || cy < q.y0 || cy >= q.y1) continue;
        const float u = q.u0 + (cx - q.x0) * (q.u1 - q.u0) / (q.x1 - q.x0);
        const float v = q.v0 + (cy - q.y0) * (q.v1 - q.v0) / (q.y1 - q.y0);
        cell = std::max(cell, sample(u, v));
      }
    }
  }
  ImGui::SetCurrentContext(previous);
  return coverage;
}

// The luminance (0 to 255) of each pixel of a screenshot, rows top to bottom.
struct Luminance {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> cells;
};

Luminance screenshot_luminance(const std::filesystem::path& shot, int width, int height) {
  const std::filesystem::path raw = shot.string() + ".rgb";
  const auto converted = run_process({"convert", shot.string(), "-depth", "8", "rgb:" + raw.string()});
  EXPECT_TRUE(converted.succeeded()) << "convert (imagemagick): " << converted.standard_error;
  const std::string bytes = read_file(raw);
  std::filesystem::remove(raw);
  Luminance luminance{width, height, {}};
  if (bytes.size() != static_cast<std::size_t>(width) * height * 3) return luminance;
  luminance.cells.resize(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < luminance.cells.size(); ++i) {
    const auto channel = [&](std::size_t c) { return static_cast<unsigned char>(bytes[i * 3 + c]); };
    luminance.cells[i] = static_cast<std::uint8_t>((2126 * channel(0) + 7152 * channel(1) + 722 * channel(2)) / 10000);
  }
  return luminance;
}

// Where the screenshot shows `coverage` as light text on a darker ground, as
// the developer windows draw their titles, headers and labels: the top-left
// pixel of the first place at which every pixel the glyphs cover by 40 % or
// more is at least 90 levels bright and 40 levels brighter than every pixel
// of the line they leave (all but) uncovered. None when no place does.
std::optional<std::pair<int, int>> find_text(const Luminance& screen, const TextCoverage& coverage) {
  std::vector<std::pair<int, int>> inked;
  std::vector<std::pair<int, int>> bare;
  for (int y = 0; y < coverage.height; ++y) {
    for (int x = 0; x < coverage.width; ++x) {
      if (coverage.at(x, y) >= 0.4F) inked.emplace_back(x, y);
      if (coverage.at(x, y) <= 0.02F) bare.emplace_back(x, y);
    }
  }
  if (inked.empty() || screen.cells.empty()) return std::nullopt;
  const auto at = [&](int x, int y) { return screen.cells[static_cast<std::size_t>(y * screen.width + x)]; };
  for (int top = 0; top + coverage.height <= screen.height; ++top) {
    for (int left = 0; left + coverage.width <= screen.width; ++left) {
      int darkest_ink = 255;
      for (const auto& [x, y] : inked) {
        darkest_ink = std::min<int>(darkest_ink, at(left + x, top + y));
        if (darkest_ink < 90) break;
      }
      if (darkest_ink < 90) continue;
      bool apart = true;
      for (const auto& [x, y] : bare) {
        if (at(left + x, top + y) + 40 > darkest_ink) {
          apart = false;
          break;
        }
      }
      if (apart) return std::pair{left, top};
    }
  }
  return std::nullopt;
}

// The real program's developer windows, reached as a developer reaches them:
// the interface shown (toggle "0071e4c97af4b944"), the free scene drawn by
// the hybrid renderer, whose backing cache is the standalone neural radiance
// cache and which keeps an irradiance probe volume. Menus and entries are
// found on the screen by their texts and clicked with the pointer; each
// window's screenshot is kept under "developer-windows" in the test's
// working folder.
class DeveloperWindowsProgramTest : public ProgramTest {
 protected:
  DeveloperWindowsProgramTest() : ProgramTest("1280x720x24") {}

  void SetUp() override {
    ProgramTest::SetUp();
    std::ofstream(values_directory() / "dev.yaml") << "e8c378a1df12793a: false\n"
                                                      "0071e4c97af4b944: Show\n"
                                                      "0f9a300b98acd091: false\n"
                                                      "fe784dae667f1ce1: nrc\n"
                                                      "9c95119aa46bebf6: true\n";
    std::filesystem::create_directories(kept_);
  }

  void xdotool(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), "xdotool");
    const auto done = run_process(arguments, {.environment = {{"DISPLAY", server_.display()}}});
    EXPECT_TRUE(done.succeeded()) << "xdotool: " << done.start_error << done.standard_error;
  }

  // Where `text` shows on the screen within `limit`, with the screenshot it was found in.
  std::optional<std::pair<int, int>> wait_for_text(std::string_view text, std::chrono::seconds limit) const {
    const TextCoverage coverage = text_coverage(text);
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (auto found = find_text(screenshot_luminance(screenshot(), 1280, 720), coverage)) return found;
      std::this_thread::sleep_for(500ms);
    }
    return std::nullopt;
  }

  // Clicks the middle of `text` once it shows; false when it never does.
  bool click_text(std::string_view text) const {
    const auto found = wait_for_text(text, 60s);
    if (!found) return false;
    const TextCoverage coverage = text_coverage(text);
    xdotool({"mousemove", std::to_string(found->first + coverage.width / 2),
             std::to_string(found->second + coverage.height / 2)});
    std::this_thread::sleep_for(300ms);
    xdotool({"click", "1"});
    return true;
  }

  // Keeps the current screen as `name` and answers whether it shows each of `texts`.
  ::testing::AssertionResult kept_screen_shows(const std::string& name, const std::vector<std::string>& texts) const {
    const std::filesystem::path kept = kept_ / name;
    std::filesystem::copy_file(screenshot(), kept, std::filesystem::copy_options::overwrite_existing);
    const Luminance screen = screenshot_luminance(kept, 1280, 720);
    for (const std::string& text : texts) {
      if (!find_text(screen, text_coverage(text))) {
        return ::testing::AssertionFailure() << "\"" << text << "\" is not on " << kept.string();
      }
    }
    return ::testing::AssertionSuccess() << kept.string();
  }

  const std::filesystem::path kept_ = std::filesystem::current_path() / "developer-windows";
};

// Each window shows from its menu entry, its title found in the kept
// screenshot; before it is opened its title is on no screenshot.
TEST_F(DeveloperWindowsProgramTest, TheRenderingMenuOpensTheNrcEditorAndTheHybridRendererWindowTheProbePanel) {
  Program program({"--offline", "--size", "1280", "720"}, environment(true), home_.path() / "developer-windows");
  ASSERT_TRUE(program.started());
  const auto main_windows = wait_for_windows("Orsane", 120s);
  ASSERT_EQ(main_windows.size(), 1u) << program.standard_output() << program.standard_error();
  // The hybrid renderer made its standalone cache in its first frame of the free scene.
  const auto cache_made = [&] { return program.standard_output().find("NRC runs ") != std::string::npos; };
  const auto made_deadline = std::chrono::steady_clock::now() + 300s;
  while (!cache_made() && std::chrono::steady_clock::now() < made_deadline) std::this_thread::sleep_for(250ms);
  ASSERT_TRUE(cache_made()) << program.standard_output() << program.standard_error();
  ASSERT_TRUE(wait_for_text("Rendering", 60s).has_value()) << "no menu bar";
  EXPECT_FALSE(kept_screen_shows("idle.png", {"Nrc Editor"})) << "the editor is shown before it is opened";

  // Rendering > Neural radiance cache: the "Nrc Editor" of the standalone cache.
  ASSERT_TRUE(click_text("Rendering"));
  ASSERT_TRUE(click_text("Neural radiance cache")) << "no entry in the Rendering menu";
  ASSERT_TRUE(wait_for_text("Nrc Editor", 60s).has_value());
  EXPECT_TRUE(kept_screen_shows("nrc-editor.png", {"Nrc Editor", "Reset All Parameters", "Export"}));

  // Debug > Hybrid renderer: its "Irradiance Probes" header opens the volume's panel.
  ASSERT_TRUE(click_text("Debug"));
  ASSERT_TRUE(click_text("Hybrid renderer")) << "no entry in the Debug menu";
  // The section is the window's last: the panel opens below its bottom edge
  // until the wheel, over the header, scrolls it into view. A notch at a
  // time, each looked for on the screen before the next. Under the
  // sanitizers a frame takes seconds: a notch that comes before the panel
  // has opened scrolls nothing, and a click while the new window still
  // settles can miss its header, which is then clicked again.
  std::optional<std::pair<int, int>> panel;
  for (int click = 0; click < 3 && !panel; ++click) {
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(click_text("Irradiance Probes")) << "no probe section in the Hybrid renderer window";
    const auto scroll_deadline = std::chrono::steady_clock::now() + 40s;
    while (!panel && std::chrono::steady_clock::now() < scroll_deadline) {
      xdotool({"click", "5"});
      panel = wait_for_text("Probe counts:", 4s);
    }
  }
  ASSERT_TRUE(panel.has_value()) << "the header did not open the probes' panel: "
                                 << kept_screen_shows("irradiance-probes.png", {}).message();
  EXPECT_TRUE(kept_screen_shows("irradiance-probes.png", {"Hybrid renderer", "Irradiance Probes", "Probe counts:"}));

  EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), main_windows[0]));
  EXPECT_EQ(program.wait(60s), 0) << program.standard_error();
}

// Performance > Profiler: the named-scope profiler's viewer over the program's
// own frames, the render thread's scopes in its flame graph.
TEST_F(DeveloperWindowsProgramTest, ThePerformanceMenuOpensTheProfilerOverTheProgramsFrames) {
  Program program({"--offline", "--size", "1280", "720"}, environment(true), home_.path() / "developer-windows");
  ASSERT_TRUE(program.started());
  const auto main_windows = wait_for_windows("Orsane", 120s);
  ASSERT_EQ(main_windows.size(), 1u) << program.standard_output() << program.standard_error();
  ASSERT_TRUE(wait_for_text("Performance", 300s).has_value()) << "no Performance menu";
  EXPECT_FALSE(kept_screen_shows("before-profiler.png", {"RenderLoop Render Thread"}))
      << "the viewer is shown before it is opened";

  ASSERT_TRUE(click_text("Performance"));
  ASSERT_TRUE(click_text("Profiler")) << "no entry in the Performance menu";
  ASSERT_TRUE(wait_for_text("RenderLoop Render Thread", 60s).has_value())
      << "no frame of the render thread: " << kept_screen_shows("profiler.png", {}).message();
  EXPECT_TRUE(kept_screen_shows("profiler.png", {"Profiler", "RenderLoop Render Thread"}));

  EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), main_windows[0]));
  EXPECT_EQ(program.wait(60s), 0) << program.standard_error();
}

// With the shipped settings (benchmark mode's preset, named profiler scopes
// off) and only the menu bar shown, the Profiler records nothing and says so
// in its window, with the toggle that starts it.
TEST_F(DeveloperWindowsProgramTest, WithTheShippedSettingsTheProfilerSaysRecordingIsOff) {
  std::ofstream(values_directory() / "dev.yaml") << "e8c378a1df12793a: false\n"
                                                    "0071e4c97af4b944: Show\n";
  Program program({"--offline", "--size", "1280", "720"}, environment(true), home_.path() / "shipped-profiler");
  ASSERT_TRUE(program.started());
  const auto main_windows = wait_for_windows("Orsane", 120s);
  ASSERT_EQ(main_windows.size(), 1u) << program.standard_output() << program.standard_error();
  ASSERT_TRUE(wait_for_text("Performance", 300s).has_value()) << "no Performance menu";
  EXPECT_FALSE(kept_screen_shows("before-shipped-profiler.png", {"Recording is off"}));

  ASSERT_TRUE(click_text("Performance"));
  ASSERT_TRUE(click_text("Profiler")) << "no entry in the Performance menu";
  ASSERT_TRUE(wait_for_text("Recording is off", 60s).has_value())
      << "the Profiler does not say it records nothing: " << kept_screen_shows("shipped-profiler.png", {}).message();
  EXPECT_TRUE(kept_screen_shows("shipped-profiler.png", {"Profiler", "Recording is off", "7c5de11be9981996"}));
  EXPECT_FALSE(kept_screen_shows("shipped-profiler.png", {"RenderLoop Render Thread"})) << "it records";

  EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), main_windows[0]));
  EXPECT_EQ(program.wait(60s), 0) << program.standard_error();
}

// Debug > Camera, "Copy as YAML": the text the interface copies on the render
// thread reaches the X clipboard, owned by the program's window, where
// another client (xclip) reads it.
TEST_F(DeveloperWindowsProgramTest, CopiedInterfaceTextReachesTheSystemClipboard) {
  Program program({"--offline", "--size", "1280", "720"}, environment(true), home_.path() / "clipboard");
  ASSERT_TRUE(program.started());
  const auto main_windows = wait_for_windows("Orsane", 120s);
  ASSERT_EQ(main_windows.size(), 1u) << program.standard_output() << program.standard_error();
  ASSERT_TRUE(wait_for_text("Rendering", 300s).has_value()) << "no menu bar";
  const auto clipboard = [&] {
    return run_process({"xclip", "-o", "-selection", "clipboard"}, {.environment = {{"DISPLAY", server_.display()}}})
        .standard_output;
  };
  ASSERT_EQ(clipboard().find("camera-initial-position"), std::string::npos) << "copied before the click";
  ASSERT_TRUE(click_text("Debug"));
  ASSERT_TRUE(click_text("Camera"));
  ASSERT_TRUE(click_text("Copy as YAML")) << kept_screen_shows("camera.png", {}).message();
  EXPECT_TRUE(kept_screen_shows("camera.png", {"Camera Pos:", "Copy as YAML"}));
  std::string copied;
  const auto copied_by = std::chrono::steady_clock::now() + 60s;
  while (copied.find("look-at") == std::string::npos && std::chrono::steady_clock::now() < copied_by) {
    std::this_thread::sleep_for(500ms);
    copied = clipboard();
  }
  EXPECT_TRUE(copied.starts_with("camera-initial-position: [")) << copied;
  EXPECT_NE(copied.find("\ncamera-initial-rotation:\n  look-at: ["), std::string::npos) << copied;

  EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), main_windows[0]));
  EXPECT_EQ(program.wait(60s), 0) << program.standard_error();
}

// The PNG files of `folder`, oldest name first (the names are time stamps).
std::vector<std::filesystem::path> pictures_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".png") found.push_back(entry.path());
  }
  std::ranges::sort(found);
  return found;
}

// What ImageMagick reads of a picture: its size, mean and largest channel
// code (0 to 255), and the largest difference between two channels of one
// pixel (0 for a grey picture).
struct PictureFacts {
  int width = 0;
  int height = 0;
  double mean = 0.0;
  double maximum = 0.0;
  double colourfulness = 0.0;
};

PictureFacts picture_facts(const std::filesystem::path& picture) {
  const auto read =
      run_process({"convert", picture.string(), "-format", "%w %h %[fx:255*mean] %[fx:255*maxima]\n", "-write",
                   "info:", "-fx", "max(abs(r-g),abs(g-b))", "-format", "%[fx:255*maxima]", "info:"});
  EXPECT_TRUE(read.succeeded()) << "convert (imagemagick): " << read.standard_error;
  PictureFacts facts;
  std::istringstream words(read.standard_output);
  words >> facts.width >> facts.height >> facts.mean >> facts.maximum >> facts.colourfulness;
  return facts;
}

// Debug > Debug Composer: the "Debug Texture Viewer" over the frame's
// textures. Its "Save" writes what the scene view shows under "images/" of
// the working folder; set to inspect the main output for NaN, infinite and
// negative texels, the scene view shows the composed image instead, a dimmed
// grey of the scene (a quarter of its luminance), which the next save holds.
TEST_F(DeveloperWindowsProgramTest, TheDebugTextureViewerComposesTheSceneViewAndSavesIt) {
  Program program({"--offline", "--size", "1280", "720"}, environment(true), home_.path() / "texture-viewer",
                  home_.path());
  ASSERT_TRUE(program.started());
  const auto main_windows = wait_for_windows("Orsane", 120s);
  ASSERT_EQ(main_windows.size(), 1u) << program.standard_output() << program.standard_error();
  ASSERT_TRUE(wait_for_text("Rendering", 300s).has_value()) << "no menu bar";
  const std::filesystem::path images = home_.path() / "images";
  // A picture is whole once the program says where it stored it.
  const auto stored = [&] {
    const std::string log = program.standard_output();
    std::size_t count = 0;
    for (std::size_t at = log.find("Image stored as `images/"); at != std::string::npos;
         at = log.find("Image stored as `images/", at + 1)) {
      ++count;
    }
    return count;
  };
  const auto save = [&](std::size_t count) {
    EXPECT_TRUE(click_text("Save"));
    xdotool({"mousemove", "1270", "710"});
    const auto saved_by = std::chrono::steady_clock::now() + 60s;
    while (stored() < count && std::chrono::steady_clock::now() < saved_by) std::this_thread::sleep_for(250ms);
    const std::vector<std::filesystem::path> saved = pictures_in(images);
    return saved.size() == count ? std::optional(saved.back()) : std::nullopt;
  };

  ASSERT_TRUE(click_text("Debug"));
  ASSERT_TRUE(click_text("Debug Composer")) << "no entry in the Debug menu";
  ASSERT_TRUE(wait_for_text("Debug Texture Viewer", 60s).has_value())
      << kept_screen_shows("texture-viewer.png", {}).message();
  EXPECT_TRUE(kept_screen_shows("texture-viewer.png", {"Debug Texture Viewer", "Debug Mode", "Main Output", "Save"}));
  const std::optional<std::filesystem::path> scene = save(1);
  ASSERT_TRUE(scene.has_value()) << "no picture was saved in " << images.string() << "\n" << program.standard_output();
  const PictureFacts shown = picture_facts(*scene);
  EXPECT_EQ(shown.width, 1280);
  EXPECT_EQ(shown.height, 720);
  ASSERT_GT(shown.colourfulness, 20.0) << "the saved scene has no colour: " << scene->string();

  // The mode's combo box shows "Main Output"; its list the six modes.
  ASSERT_TRUE(click_text("Main Output"));
  ASSERT_TRUE(click_text("Inspect Nan, Inf & Neg in Texture")) << kept_screen_shows("modes.png", {}).message();
  ASSERT_TRUE(wait_for_text("Red indicates a NaN", 60s).has_value())
      << kept_screen_shows("inspection.png", {}).message();
  EXPECT_TRUE(kept_screen_shows("inspection.png", {"Selected Texture", "Red indicates a NaN"}));
  const std::optional<std::filesystem::path> inspected = save(2);
  ASSERT_TRUE(inspected.has_value()) << program.standard_output();
  const PictureFacts composed = picture_facts(*inspected);
  EXPECT_EQ(composed.width, 1280);
  EXPECT_EQ(composed.height, 720);
  // Grey, at most a quarter of full scale, and about a quarter of the scene's brightness.
  EXPECT_LE(composed.colourfulness, 1.0) << inspected->string();
  EXPECT_LE(composed.maximum, 65.0) << inspected->string();
  EXPECT_GT(composed.mean, 0.1 * shown.mean) << inspected->string();
  EXPECT_LT(composed.mean, 0.4 * shown.mean) << inspected->string();

  EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), main_windows[0]));
  EXPECT_EQ(program.wait(60s), 0) << program.standard_error();
}

// One developer window reached from its menu entry: what it must show once
// open, and, when `hover` is set, the text the pointer resting on that label
// brings up.
struct MenuWindowCase {
  std::string menu;
  std::string entry;
  std::string screenshot;
  std::vector<std::string> shown;
  std::optional<std::pair<std::string, std::string>> hover = std::nullopt;
  // A collapsed section of the window, clicked open before its texts are looked for.
  std::optional<std::string> section = std::nullopt;
};

// Each window opens from its entry with its contents, not only its title:
// the render-pass list names passes of the frame the program just compiled
// (the hybrid renderer's visibility buffer among them), the About window the render
// settings and the build's version, the luminance sliders their ranges'
// labels and their unit on hover, the hybrid renderer's "Vbuffer Rendering"
// section the visibility buffer's two switches. Each window opens over the
// last ones.
TEST_F(DeveloperWindowsProgramTest, EachMenuEntryOpensItsWindowWithItsContents) {
  const std::vector<MenuWindowCase> cases{
      {"Debug",
       "Render Graph - Render Passes",
       "render-passes.png",
       {"Render Graph Render Passes", "Pass Group [0]", "VBuffer Raster Main Pass"}},
      {"Debug", "About", "about.png", {"About", "Render Resolution", "Version:", "Commit:"}},
      {"Rendering", "Gtao", "gtao.png", {"Gtao", "Ao Radius"}},
      {"Rendering",
       "Display luminance Editor",
       "display-luminance.png",
       {"Display luminance", "Min luminance", "Max luminance"},
       std::pair<std::string, std::string>{"Max luminance", "This value is specified in Nits."}},
      {"Debug",
       "Hybrid renderer",
       "vbuffer-settings.png",
       {"Hybrid renderer", "Ray trace vbuffer primaries", "Wboit"},
       std::nullopt,
       "Vbuffer Rendering"},
  };
  Program program({"--offline", "--size", "1280", "720"}, environment(true), home_.path() / "developer-windows");
  ASSERT_TRUE(program.started());
  const auto main_windows = wait_for_windows("Orsane", 120s);
  ASSERT_EQ(main_windows.size(), 1u) << program.standard_output() << program.standard_error();
  ASSERT_TRUE(wait_for_text("Rendering", 300s).has_value()) << "no menu bar";
  for (const MenuWindowCase& row : cases) {
    SCOPED_TRACE(row.entry);
    EXPECT_FALSE(kept_screen_shows("before-" + row.screenshot, {row.shown.back()})) << "shown before it was opened";
    ASSERT_TRUE(click_text(row.menu));
    ASSERT_TRUE(click_text(row.entry)) << "no entry in the " << row.menu << " menu";
    ASSERT_TRUE(wait_for_text(row.shown.front(), 60s).has_value()) << kept_screen_shows(row.screenshot, {}).message();
    if (row.section) {
      ASSERT_TRUE(click_text(*row.section)) << kept_screen_shows(row.screenshot, {}).message();
    }
    // The contents come with the frame after the title.
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(kept_screen_shows(row.screenshot, row.shown));
    if (row.hover) {
      const auto label = wait_for_text(row.hover->first, 10s);
      ASSERT_TRUE(label.has_value());
      xdotool({"mousemove", std::to_string(label->first + 10), std::to_string(label->second + 6)});
      EXPECT_TRUE(wait_for_text(row.hover->second, 30s).has_value())
          << kept_screen_shows("hover-" + row.screenshot, {}).message();
      EXPECT_TRUE(kept_screen_shows("hover-" + row.screenshot, {row.hover->second}));
    }
    xdotool({"mousemove", "1270", "710"});
  }

  EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), main_windows[0]));
  EXPECT_EQ(program.wait(60s), 0) << program.standard_error();
}

// The colours of each pixel of a screenshot, rows top to bottom.
struct ScreenColours {
  int width = 0;
  int height = 0;
  std::string bytes;  // three codes a pixel
  std::array<int, 3> at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {static_cast<unsigned char>(bytes[i]), static_cast<unsigned char>(bytes[i + 1]),
            static_cast<unsigned char>(bytes[i + 2])};
  }
};

ScreenColours screenshot_colours(const std::filesystem::path& shot, int width, int height) {
  const std::filesystem::path raw = shot.string() + ".colours.rgb";
  const auto converted = run_process({"convert", shot.string(), "-depth", "8", "rgb:" + raw.string()});
  EXPECT_TRUE(converted.succeeded()) << "convert (imagemagick): " << converted.standard_error;
  ScreenColours colours{width, height, read_file(raw)};
  std::filesystem::remove(raw);
  if (colours.bytes.size() != static_cast<std::size_t>(width) * height * 3) colours.bytes.clear();
  return colours;
}

// A rectangle of the screen, edges included.
struct ScreenRect {
  int left = 0, top = 0, right = -1, bottom = -1;
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
  bool overlaps(const ScreenRect& other) const {
    return left <= other.right && other.left <= right && top <= other.bottom && other.top <= bottom;
  }
};

// Where `text` shows within `area` of the screen, as `find_text` finds it.
std::optional<std::pair<int, int>> find_text_in(const Luminance& screen, const TextCoverage& coverage,
                                                const ScreenRect& area) {
  Luminance part{area.width(), area.height(), {}};
  if (screen.cells.empty() || area.left < 0 || area.top < 0 || area.right >= screen.width ||
      area.bottom >= screen.height) {
    return std::nullopt;
  }
  for (int y = area.top; y <= area.bottom; ++y) {
    const auto row = screen.cells.begin() + static_cast<std::ptrdiff_t>(y) * screen.width;
    part.cells.insert(part.cells.end(), row + area.left, row + area.right + 1);
  }
  const auto found = find_text(part, coverage);
  if (!found) return std::nullopt;
  return std::pair{found->first + area.left, found->second + area.top};
}

// How many times `text` shows within `area`: each place found is blanked before the next search.
int count_text_in(Luminance screen, const TextCoverage& coverage, const ScreenRect& area) {
  int count = 0;
  while (const auto found = find_text_in(screen, coverage, area)) {
    ++count;
    for (int y = 0; y < coverage.height; ++y) {
      for (int x = 0; x < coverage.width; ++x) {
        screen.cells[static_cast<std::size_t>((found->second + y) * screen.width + found->first + x)] = 0;
      }
    }
  }
  return count;
}

// A developer window's border as the screen shows it: the style's border
// colour (half transparent) over the focused window's title bar, or over a
// dark title bar or body.
bool is_window_border(const std::array<int, 3>& c) {
  const auto near = [&](int r, int g, int b) {
    return std::abs(c[0] - r) <= 6 && std::abs(c[1] - g) <= 6 && std::abs(c[2] - b) <= 6;
  };
  return near(75, 92, 125) ||
         (c[0] >= 52 && c[0] <= 72 && std::abs(c[1] - c[0]) <= 3 && c[2] - c[0] >= 5 && c[2] - c[0] <= 13);
}

// The rectangle of the window whose title starts at `title` (as found),
// traced along its border: left and right of the title on its line, then up
// and down the left edge. None when no border is found there.
std::optional<ScreenRect> window_rect(const ScreenColours& screen, std::pair<int, int> title,
                                      const TextCoverage& coverage) {
  if (screen.bytes.empty()) return std::nullopt;
  const int line = title.second + coverage.height / 2;
  ScreenRect rect;
  int x = title.first;
  while (x > 0 && title.first - x < 48 && !is_window_border(screen.at(x, line))) --x;
  if (!is_window_border(screen.at(x, line))) return std::nullopt;
  rect.left = x;
  for (x = title.first + coverage.width; x < screen.width && !is_window_border(screen.at(x, line)); ++x) {
  }
  if (x >= screen.width) return std::nullopt;
  rect.right = x;
  int y = line;
  while (y > 0 && is_window_border(screen.at(rect.left, y - 1))) --y;
  rect.top = y;
  for (y = line; y + 1 < screen.height && is_window_border(screen.at(rect.left, y + 1)); ++y) {
  }
  rect.bottom = y;
  return rect;
}

// One entry of the developer menus and the windows it opens, each titled,
// at its first size, with the labels that must show whole in it.
struct OpenedWindow {
  std::string title;
  int width = 0;
  int height = 0;
  std::vector<std::string> whole = {};
};

struct EntryWindowsCase {
  std::string menu;
  std::string entry;
  std::string screenshot;
  std::vector<OpenedWindow> windows;
  // Texts that show on no screenshot once the windows are open.
  std::vector<std::string> absent = {};
  // Typed into the window's filter field (of the entries' targets) before
  // its labels are looked for below the field and the table's header.
  std::optional<std::string> filter = std::nullopt;
};

// The developer windows opened by their menu entries: an entry is clicked
// again while its window does not show (a click the program's frame missed
// opens nothing; one that reached it would close the window again).
class MenuEntryWindowsProgramTest : public DeveloperWindowsProgramTest {
 protected:
  // Whether `title` shows after `entry` of `menu` was clicked, at most three times.
  bool open_entry(const std::string& menu, const std::string& entry, const std::string& title) const {
    for (int click = 0; click < 3; ++click) {
      if (!click_text(menu) || !click_text(entry)) return false;
      xdotool({"mousemove", "1270", "710"});
      if (wait_for_text(title, 20s)) return true;
    }
    return false;
  }
};

// Windows opened from their menu entries one after another, in one run: each
// opens apart from those before (every earlier title stays in sight, so no
// window opened over another's title bar, and the two windows of one entry
// open side by side, neither over the other), at least at its first size,
// with its labels whole: the water, waves and path-tracer sliders' labels,
// bloom's at its smaller size, the log's message column (a message filtered
// into its first row shows whole), the camera's recording line without a
// doubled word. The frame budgets chart names its "Uncategorized" row once,
// left of the row's bars.
TEST_F(MenuEntryWindowsProgramTest, WindowsOpenedOneAfterAnotherOpenApartAtTheirSizeWithTheirLabelsWhole) {
  const std::vector<EntryWindowsCase> cases{
      {"Scene",
       "Water Settings Editor",
       "water-settings.png",
       {{"Water Settings Editor", 560, 420, {"water shore reflection clamp depth"}},
        {"Water Transmittance Editor", 560, 420, {"Transmittance color", "At distance"}}}},
      {"Scene",
       "Water Waves Settings Editor",
       "water-waves.png",
       {{"Water waves Settings Editor", 560, 420, {"Water wave complexity", "Water wave roughness"}}}},
      {"Rendering",
       "Path tracer Settings",
       "path-tracer.png",
       {{"Path tracer Settings", 560, 420, {"Number of bounces", "Russian roulette"}}}},
      {"Rendering", "Bloom", "bloom.png", {{"Bloom", 320, 140, {"Luminance threshold", "Bloom strength"}}}},
      {"Debug",
       "Log",
       "log.png",
       {{"Log", 560, 420, {"Starting Event Loop"}}},
       {},
       std::string("tavik_render_loop::v2")},
      {"Debug",
       "Camera",
       "camera.png",
       {{"Camera", 560, 420, {"Camera recording button is currently disabled."}}},
       {"button button"}},
      {"Performance", "Frame budgets breakdown", "frame-budgets.png", {{"Frame budgets breakdown", 560, 420}}},
  };
  Program program({"--offline", "--size", "1280", "720"}, environment(true), home_.path() / "windows-apart");
  ASSERT_TRUE(program.started());
  const auto main_windows = wait_for_windows("Orsane", 120s);
  ASSERT_EQ(main_windows.size(), 1u) << program.standard_output() << program.standard_error();
  ASSERT_TRUE(wait_for_text("Rendering", 300s).has_value()) << "no menu bar";
  std::vector<std::string> earlier_titles;
  std::optional<ScreenRect> budgets;
  for (const EntryWindowsCase& row : cases) {
    SCOPED_TRACE(row.entry);
    ASSERT_TRUE(open_entry(row.menu, row.entry, row.windows.back().title))
        << "the " << row.menu << " menu's entry opens nothing: " << kept_screen_shows(row.screenshot, {}).message();
    // The contents come with the frame after the title.
    std::this_thread::sleep_for(2s);
    const std::filesystem::path kept = kept_ / row.screenshot;
    std::filesystem::copy_file(screenshot(), kept, std::filesystem::copy_options::overwrite_existing);
    Luminance screen = screenshot_luminance(kept, 1280, 720);
    ScreenColours colours = screenshot_colours(kept, 1280, 720);
    std::vector<ScreenRect> rects;
    for (const OpenedWindow& window : row.windows) {
      const TextCoverage title = text_coverage(window.title);
      const auto at = find_text(screen, title);
      const std::optional<ScreenRect> rect = at ? window_rect(colours, *at, title) : std::nullopt;
      if (!rect) {
        ADD_FAILURE() << "no window titled \"" << window.title << "\" on " << kept.string();
        rects.emplace_back();
        continue;
      }
      EXPECT_GE(rect->width(), window.width - 2) << window.title << " on " << kept.string();
      EXPECT_GE(rect->height(), window.height - 2) << window.title << " on " << kept.string();
      for (const ScreenRect& beside : rects) {
        EXPECT_FALSE(rect->overlaps(beside))
            << window.title << " opens over the window opened with it on " << kept.string();
      }
      rects.push_back(*rect);
    }
    if (row.filter) {
      // The filter field is the first row of the window's contents.
      const ScreenRect& log = rects.front();
      xdotool({"mousemove", std::to_string(log.left + 150), std::to_string(log.top + 40)});
      std::this_thread::sleep_for(300ms);
      xdotool({"click", "1"});
      std::this_thread::sleep_for(500ms);
      xdotool({"type", "--delay", "50", *row.filter});
      xdotool({"mousemove", "1270", "710"});
      std::this_thread::sleep_for(3s);
      std::filesystem::copy_file(screenshot(), kept, std::filesystem::copy_options::overwrite_existing);
      screen = screenshot_luminance(kept, 1280, 720);
      rects.front().top += 80;  // the table's rows, below the field and the header
    }
    for (std::size_t w = 0; w < row.windows.size(); ++w) {
      for (const std::string& label : row.windows[w].whole) {
        EXPECT_TRUE(find_text_in(screen, text_coverage(label), rects[w]).has_value())
            << "\"" << label << "\" is not whole in \"" << row.windows[w].title << "\" on " << kept.string();
      }
    }
    for (const std::string& text : row.absent) {
      EXPECT_FALSE(find_text(screen, text_coverage(text)).has_value()) << "\"" << text << "\" on " << kept.string();
    }
    // Every window opened before still shows its title.
    for (const std::string& title : earlier_titles) {
      EXPECT_TRUE(find_text(screen, text_coverage(title)).has_value())
          << "a window opened over the title bar of \"" << title << "\" on " << kept.string();
    }
    for (const OpenedWindow& window : row.windows) earlier_titles.push_back(window.title);
    if (row.windows.front().title == "Frame budgets breakdown") budgets = rects.front();
  }

  // The budgets chart's "Uncategorized" row: its name drawn once, and the
  // row's bars (the charts' colours) start right of it.
  ASSERT_TRUE(budgets.has_value());
  const std::filesystem::path kept = kept_ / "frame-budgets.png";
  const Luminance screen = screenshot_luminance(kept, 1280, 720);
  const ScreenColours colours = screenshot_colours(kept, 1280, 720);
  const TextCoverage name = text_coverage("Uncategorized");
  EXPECT_EQ(count_text_in(screen, name, *budgets), 1) << kept.string();
  const auto at = find_text_in(screen, name, *budgets);
  ASSERT_TRUE(at.has_value()) << "no \"Uncategorized\" row clear of bars on " << kept.string();
  std::optional<int> first_bar;
  for (int x = budgets->left + 1; x < budgets->right && !first_bar; ++x) {
    for (int y = at->second; y < at->second + name.height; ++y) {
      const std::array<int, 3> c = colours.at(x, y);
      if (std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}) > 80) {
        first_bar = x;
        break;
      }
    }
  }
  ASSERT_TRUE(first_bar.has_value()) << "the row has no bars on " << kept.string();
  EXPECT_GT(*first_bar, at->first + name.width) << "a bar starts under the row's name on " << kept.string();

  EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), main_windows[0]));
  EXPECT_EQ(program.wait(60s), 0) << program.standard_error();
}

// With the shipped settings the menus' renderer settings entries have no
// renderer outside a run: each opens its window, which says so.
TEST_F(MenuEntryWindowsProgramTest, RendererSettingsWithoutTheirRendererSaySoInTheirWindow) {
  std::ofstream(values_directory() / "dev.yaml") << "e8c378a1df12793a: false\n"
                                                    "0071e4c97af4b944: Show\n";
  Program program({"--offline", "--size", "1280", "720"}, environment(true), home_.path() / "no-renderer");
  ASSERT_TRUE(program.started());
  const auto main_windows = wait_for_windows("Orsane", 120s);
  ASSERT_EQ(main_windows.size(), 1u) << program.standard_output() << program.standard_error();
  ASSERT_TRUE(wait_for_text("Rendering", 300s).has_value()) << "no menu bar";
  const TextCoverage said = text_coverage("Nothing to edit here: the renderer drawing the scene");
  const std::vector<std::pair<std::string, std::string>> entries{{"Bloom", "no-bloom.png"},
                                                                 {"Neural radiance cache", "no-nrc.png"},
                                                                 {"Subsurface Scattering", "no-sss.png"},
                                                                 {"Wavefront PT", "no-wavefront.png"}};
  for (const auto& [entry, name] : entries) {
    SCOPED_TRACE(entry);
    if (!open_entry("Rendering", entry, entry)) {
      ADD_FAILURE() << "no window: " << kept_screen_shows(name, {}).message();
      continue;
    }
    std::this_thread::sleep_for(2s);
    const std::filesystem::path kept = kept_ / name;
    std::filesystem::copy_file(screenshot(), kept, std::filesystem::copy_options::overwrite_existing);
    const TextCoverage titled = text_coverage(entry);
    const auto at = find_text(screenshot_luminance(kept, 1280, 720), titled);
    ASSERT_TRUE(at.has_value()) << kept.string();
    const std::optional<ScreenRect> rect = window_rect(screenshot_colours(kept, 1280, 720), *at, titled);
    ASSERT_TRUE(rect.has_value()) << "no border around \"" << entry << "\" on " << kept.string();
    EXPECT_TRUE(find_text_in(screenshot_luminance(kept, 1280, 720), said, *rect).has_value())
        << "the window does not say it has no renderer: " << kept.string();
  }

  EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), main_windows[0]));
  EXPECT_EQ(program.wait(60s), 0) << program.standard_error();
}

}  // namespace

namespace {

// Kiosk mode on a 640 × 480 screen with no window manager: the program opens
// straight into photo mode, its window covering the screen, at the kiosk
// command line's small render resolution.
class KioskPhotoModeProgramTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    std::ofstream(values_directory() / "dev.yaml", std::ios::app) << "2fa3eadc1d2306d9: true\n";
  }

  void xdotool(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), "xdotool");
    const auto done = run_process(arguments, {.environment = {{"DISPLAY", server_.display()}}});
    EXPECT_TRUE(done.succeeded()) << "xdotool: " << done.start_error << done.standard_error;
  }
  // A click at (x, y), each step given a few of the slow frames: a button
  // takes its press when the release comes over it.
  void click(int x, int y) const {
    xdotool({"mousemove", std::to_string(x), std::to_string(y)});
    std::this_thread::sleep_for(500ms);
    xdotool({"mousedown", "1"});
    std::this_thread::sleep_for(500ms);
    xdotool({"mouseup", "1"});
    std::this_thread::sleep_for(500ms);
    // Off every overlay, so that no button stays lit under the pointer.
    xdotool({"mousemove", "250", "60"});
    std::this_thread::sleep_for(500ms);
  }
  // A click into the scene, the pointer left where it clicked: a slow frame
  // reads a press where the pointer stands when the frame begins.
  void click_in_scene(int x, int y) const {
    xdotool({"mousemove", std::to_string(x), std::to_string(y)});
    std::this_thread::sleep_for(500ms);
    xdotool({"click", "1"});
  }
  // How white each point is: the largest smallest channel code of the 3 × 3
  // pixels around it, in one screenshot.
  std::vector<int> whitest_near(const std::vector<std::pair<int, int>>& points) const {
    std::vector<std::pair<int, int>> around;
    for (const auto& [x, y] : points) {
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) around.emplace_back(x + dx, y + dy);
      }
    }
    const std::vector<std::string> seen = pixels(around);
    std::vector<int> whitest(points.size(), 0);
    for (std::size_t i = 0; i < seen.size(); ++i) {
      const std::array<int, 3> code = channels_of(seen[i]);
      whitest[i / 9] = std::max(whitest[i / 9], std::min({code[0], code[1], code[2]}));
    }
    return whitest;
  }
  static std::array<int, 3> channels_of(const std::string& hex) {
    return {std::stoi(hex.substr(1, 2), nullptr, 16), std::stoi(hex.substr(3, 2), nullptr, 16),
            std::stoi(hex.substr(5, 2), nullptr, 16)};
  }
};

// The world times of the wind passes the program's trace logged from `from` on.
std::vector<float> wind_times(const std::string& log, std::size_t from) {
  std::vector<float> times;
  std::istringstream lines(log.substr(std::min(from, log.size())));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find("wind pass: ");
    if (at == std::string::npos) continue;
    std::size_t active = 0, deformed = 0;
    float time = 0.0F;
    if (std::sscanf(line.c_str() + at, "wind pass: %zu active instances, %zu deformed, time %f s", &active, &deformed,
                    &time) == 3) {
      times.push_back(time);
    }
  }
  return times;
}

TEST_F(KioskPhotoModeProgramTest, AClickIntoThePausedSceneShowsTheFocusMarkerAndFocusesThere) {
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  std::vector<std::string> traced = environment(true);
  traced.push_back("TAVIK_LOG=info,tavik_scene_runtime::procedural_mesh=trace");
  Program program({"--offline", "--render-resolution", "320", "180"}, traced, home_.path() / "kiosk");
  ASSERT_TRUE(program.started());
  const std::vector<unsigned long> main_windows = wait_for_windows("Orsane", 120s);
  ASSERT_EQ(main_windows.size(), 1u) << program.standard_output() << program.standard_error();
  // The interface scale at 640 × 480 is 0.75: the play button (70 points)
  // stands 12 points from the bottom-left corner after the rewind button, so
  // its disc spans x 70 to 123 and y 418 to 471.
  constexpr int kPlayX = 97, kPlayY = 445;
  const auto play_shown = [&] { return shows_palette(pixels({{kPlayX - 18, kPlayY}}), {"#0D3618"}); };
  // Beside other GPU work the first photo-mode frames can take minutes.
  const auto shown_by = std::chrono::steady_clock::now() + 600s;
  while (!play_shown() && std::chrono::steady_clock::now() < shown_by) std::this_thread::sleep_for(250ms);
  ASSERT_TRUE(play_shown()) << "no playback buttons at the bottom-left corner of the screen\n"
                            << program.standard_output().substr(0, 20000);

  // The play button's glyph, which turns from pause to play when the button is pressed.
  std::vector<std::pair<int, int>> glyph;
  for (int y = kPlayY - 10; y <= kPlayY + 10; y += 2) {
    for (int x = kPlayX - 10; x <= kPlayX + 10; x += 2) glyph.emplace_back(x, y);
  }
  const std::vector<std::string> playing = pixels(glyph);
  const auto paused = [&] {
    const std::vector<std::string> now = pixels(glyph);
    int changed = 0;
    for (std::size_t i = 0; i < now.size(); ++i) changed += now[i] != playing[i] ? 1 : 0;
    return changed >= 10;
  };
  // Paused, the user holds a free camera; the next click into the scene picks.
  // A frame takes seconds here and a click's press and release take a frame
  // each: the button is clicked again only when its glyph has not turned long after.
  const auto wind_held = [&] {
    const std::vector<float> times = wind_times(program.standard_output(), 0);
    return times.size() >= 2 && times[times.size() - 1] == times[times.size() - 2];
  };
  bool pressed = false;
  for (int attempt = 0; attempt < 2 && !pressed; ++attempt) {
    click(kPlayX, kPlayY);
    const auto turn_by = std::chrono::steady_clock::now() + 90s;
    while (!pressed && std::chrono::steady_clock::now() < turn_by) {
      std::this_thread::sleep_for(250ms);
      pressed = paused();
    }
  }
  ASSERT_TRUE(pressed) << "the play button did not pause the sequence";
  // Paused, the scene's animations stand too: the trees in the wind, whose
  // passes then run at one world time.
  const auto held_by = std::chrono::steady_clock::now() + 90s;
  while (!wind_held() && std::chrono::steady_clock::now() < held_by) std::this_thread::sleep_for(250ms);
  ASSERT_TRUE(wind_held()) << "the wind went on in the paused scene";
  // The marker's white ring: 20 points (15 pixels) around the picked point,
  // which lies under the click; eight places on it, a pixel's slack each.
  const auto ring_at = [](int x, int y) {
    return std::vector<std::pair<int, int>>{{x + 15, y},      {x - 15, y},      {x, y + 15},      {x, y - 15},
                                            {x + 11, y + 11}, {x - 11, y + 11}, {x + 11, y - 11}, {x - 11, y - 11}};
  };
  // As a user would, the test clicks on something dark enough to show the
  // ring: where the pause lands varies, and bright sky (which gives no pick)
  // or a lit wall cannot show it. The place is the darkest of a grid over the
  // scene left of the panels, judged on one look.
  constexpr int kRoom = 160;
  std::vector<std::pair<int, int>> places;
  std::vector<std::pair<int, int>> grid;
  for (int y = 110; y <= 370; y += 40) {
    for (int x = 100; x <= 300; x += 40) {
      grid.emplace_back(x, y);
      const auto around = ring_at(x, y);
      places.insert(places.end(), around.begin(), around.end());
    }
  }
  const std::vector<int> looked = whitest_near(places);
  std::size_t darkest = 0;
  int darkest_value = 256;
  for (std::size_t c = 0; c < grid.size(); ++c) {
    const int brightest = *std::max_element(looked.begin() + c * 8, looked.begin() + c * 8 + 8);
    if (brightest < darkest_value) darkest = c, darkest_value = brightest;
  }
  ASSERT_LE(darkest_value, kRoom) << "the paused view shows nothing dark enough to click on";
  const auto [at_x, at_y] = grid[darkest];
  const std::vector<std::pair<int, int>> ring = ring_at(at_x, at_y);
  // The paused scene changes only by the renderer's noise: the whiter of two
  // looks is what the ring's places show without a marker.
  std::this_thread::sleep_for(2s);
  std::vector<int> before = whitest_near(ring);
  std::this_thread::sleep_for(1s);
  const std::vector<int> again = whitest_near(ring);
  for (std::size_t i = 0; i < ring.size(); ++i) before[i] = std::max(before[i], again[i]);
  ASSERT_GE(std::count_if(before.begin(), before.end(), [](int v) { return v <= kRoom; }), 6)
      << "the paused view changed at " << at_x << ", " << at_y << ": " << ::testing::PrintToString(before);
  const auto picked = [&] { return program.standard_output().find("Focus point picked at") != std::string::npos; };
  bool marker_seen = false;
  const auto pick_by = std::chrono::steady_clock::now() + 240s;
  while (!(marker_seen && picked()) && std::chrono::steady_clock::now() < pick_by) {
    // A click before the free camera's first frame finds no pick awaited; a
    // later one does. The answer comes back frames after its click, which on
    // this machine take seconds each; a click while it is on its way asks
    // nothing.
    click_in_scene(at_x, at_y);
    const auto look_by = std::chrono::steady_clock::now() + 45s;
    while (!(marker_seen && picked()) && std::chrono::steady_clock::now() < look_by) {
      const std::vector<int> now = whitest_near(ring);
      int whiter = 0;
      for (std::size_t i = 0; i < ring.size(); ++i) {
        whiter += before[i] <= kRoom && now[i] >= 200 && now[i] >= before[i] + 40 ? 1 : 0;
      }
      marker_seen = marker_seen || whiter >= 3;
    }
  }
  // The wind stays where it stood: the wind passes of the frames after the
  // pick all ran at one world time, while the playing sequence's passes
  // before had moved it on.
  const auto held_passes = [&] {
    const std::string log = program.standard_output();
    return wind_times(log, log.find("Focus point picked at")).size();
  };
  const auto passes_by = std::chrono::steady_clock::now() + 60s;
  while (picked() && held_passes() < 3 && std::chrono::steady_clock::now() < passes_by) {
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_TRUE(marker_seen) << "before the click the ring's places showed " << ::testing::PrintToString(before);
  EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), main_windows[0]));
  EXPECT_EQ(program.wait(60s), 0) << program.standard_error();

  // The focus distance became the picked point's distance from the camera.
  const std::string log = program.standard_output();
  EXPECT_NE(log.find("Render Resolution: 320x180"), std::string::npos);
  const std::size_t at = log.find("Focus point picked at");
  ASSERT_NE(at, std::string::npos) << log.substr(0, 20000);
  const std::size_t from = log.find("), ", at);
  ASSERT_NE(from, std::string::npos);
  EXPECT_EQ(log.substr(from + 3).find(" m from the camera"), log.substr(from + 3).find(' '));
  const double distance = std::stod(log.substr(from + 3));
  // Where the camera stands when the pause comes depends on how far the
  // sequence ran, which on a loaded machine varies: the click's place is
  // ground ahead of it, 203 m away in one run under load, and the sky gives
  // no pick at all. The bounds refuse a point at the camera or beyond the
  // ground a 320 x 180 view of the scene shows.
  EXPECT_GT(distance, 0.6) << log.substr(at, 200);
  EXPECT_LT(distance, 1000.0) << log.substr(at, 200);

  const std::vector<float> all = wind_times(log, 0);
  ASSERT_FALSE(all.empty()) << "no wind pass was traced";
  EXPECT_NE(*std::ranges::min_element(all), *std::ranges::max_element(all)) << "the wind never moved";
  const std::vector<float> held = wind_times(log, at);
  ASSERT_GE(held.size(), 3u);
  for (const float time : held) EXPECT_EQ(time, held.front()) << "the wind went on in the paused scene";
}

}  // namespace

namespace {

// Photo mode of the shipped program, as the kiosk opens it (straight into
// photo mode on the benchmark scene, at the kiosk command line's small
// render resolution), on a 1280 × 720 screen with the menu bar shown. A
// frame there takes a second or more, so keys pressed and released within a
// few milliseconds all fall between two frames.
class PhotoModeInputProgramTest : public DeveloperWindowsProgramTest {
 protected:
  void SetUp() override {
    DeveloperWindowsProgramTest::SetUp();
    std::ofstream(values_directory() / "dev.yaml") << "e8c378a1df12793a: false\n"
                                                      "0071e4c97af4b944: Show\n"
                                                      "2fa3eadc1d2306d9: true\n";
    std::filesystem::create_directories(kept_here_);
  }

  // Taps of `key`, each pressed and released 5 ms apart, 5 ms between taps:
  // far quicker than one frame.
  void tap(const std::string& key, int taps) const {
    std::vector<std::string> steps;
    for (int i = 0; i < taps; ++i) {
      for (const char* step : {"keydown", "keyup"}) {
        steps.insert(steps.end(), {step, key, "sleep", "0.005"});
      }
    }
    xdotool(steps);
  }

  // The RGB codes of `box` in a screenshot, pixel by pixel.
  static std::vector<std::array<int, 3>> codes(const std::string& shot, const ScreenBox& box) {
    const std::string bytes = box_rgb(shot, box);
    std::vector<std::array<int, 3>> out(bytes.size() / 3);
    for (std::size_t i = 0; i < out.size(); ++i) {
      for (std::size_t c = 0; c < 3; ++c) out[i][c] = static_cast<unsigned char>(bytes[3 * i + c]);
    }
    return out;
  }

  const std::filesystem::path kept_here_ = std::filesystem::current_path() / "photo-mode-input";
};

// Escape tapped four times between two frames pauses and resumes twice, so
// the pause menu is closed after them, and tapped once it opens the menu and
// tapped once more closes it (key taps were sampled once a frame, so quick
// taps were lost). With the sequence paused (the play button), the menu
// bar's Rendering > Post Settings: "Enable Wireframe" draws the triangles'
// edges light over the scene, "Enable Color Grading" switched off leaves the
// benchmark scene's grade out: the scene's mean chroma moves far more than
// between two frames. Then W tapped once takes the camera over and, tapped
// again, moves it: the still view changes far beyond the renderer's noise.
// The screenshots stay under "photo-mode-input".
TEST_F(PhotoModeInputProgramTest, KeyTapsQuickerThanAFrameEachCountAndPostSettingsChangeTheFrame) {
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  std::vector<std::string> traced = environment(true);
  traced.push_back("TAVIK_LOG=info,tavik_scene_runtime::procedural_mesh=trace");
  Program program({"--offline", "--render-resolution", "320", "180"}, traced, home_.path() / "photo-mode-input");
  ASSERT_TRUE(program.started());
  const std::vector<unsigned long> main_windows = wait_for_windows("Orsane", 120s);
  ASSERT_EQ(main_windows.size(), 1u) << program.standard_output() << program.standard_error();
  // The play button's disc, 12 points from the bottom-left corner after the rewind button.
  constexpr int kPlayX = 129, kPlayY = 672;
  const auto play_shown = [&] { return shows_palette(pixels({{kPlayX - 24, kPlayY}}), {"#0D3618"}); };
  const auto shown_by = std::chrono::steady_clock::now() + 600s;
  while (!play_shown() && std::chrono::steady_clock::now() < shown_by) std::this_thread::sleep_for(250ms);
  ASSERT_TRUE(play_shown()) << "no playback buttons at the bottom-left corner of the screen\n"
                            << program.standard_output().substr(0, 20000);
  // Each frame traces its wind pass once: the frames drawn so far.
  const auto frames = [&] { return wind_times(program.standard_output(), 0).size(); };
  const auto wait_frames = [&](std::size_t count) {
    const std::size_t from = frames();
    const auto by = std::chrono::steady_clock::now() + 180s;
    while (frames() < from + count && std::chrono::steady_clock::now() < by) std::this_thread::sleep_for(100ms);
    return frames() >= from + count;
  };
  const auto keep = [&](const std::string& name) {
    const std::string shot = (kept_here_ / name).string();
    std::filesystem::copy_file(screenshot(), shot, std::filesystem::copy_options::overwrite_existing);
    return shot;
  };

  // The pause menu: a white panel of 600 × 300 points at the screen's
  // centre, its middle white but for its dark-green text.
  constexpr ScreenBox kMenuMiddle{500, 330, 280, 60};
  const auto white_share = [&](const std::string& shot) {
    const std::vector<std::array<int, 3>> seen = codes(shot, kMenuMiddle);
    const auto white = std::ranges::count(seen, std::array<int, 3>{255, 255, 255});
    return static_cast<double>(white) / static_cast<double>(seen.size());
  };
  const auto menu_open = [&](const std::string& name) { return white_share(keep(name)) >= 0.5; };
  ASSERT_TRUE(wait_frames(2));
  ASSERT_FALSE(menu_open("before-taps.png")) << "the pause menu shows before any key";
  tap("Escape", 4);
  ASSERT_TRUE(wait_frames(3));
  EXPECT_FALSE(menu_open("after-four-taps.png")) << "four taps of Escape left the pause menu open";
  tap("Escape", 1);
  bool opened = false;
  for (int frame = 0; frame < 4 && !opened; ++frame) {
    ASSERT_TRUE(wait_frames(1));
    opened = menu_open("after-one-tap.png");
  }
  EXPECT_TRUE(opened) << "one tap of Escape did not open the pause menu";
  tap("Escape", 1);
  bool closed = false;
  for (int frame = 0; frame < 4 && !closed; ++frame) {
    ASSERT_TRUE(wait_frames(1));
    closed = !menu_open("after-another-tap.png");
  }
  EXPECT_TRUE(closed) << "a second tap of Escape did not close the pause menu";

  // The play button pauses the sequence: the free camera holds the view,
  // and the scene's animations stand (the wind passes at one world time).
  // The button takes its press in one frame and its release in a later one.
  const auto wind_held = [&] {
    const std::vector<float> times = wind_times(program.standard_output(), 0);
    return times.size() >= 3 && times[times.size() - 1] == times[times.size() - 2] &&
           times[times.size() - 2] == times[times.size() - 3];
  };
  for (int attempt = 0; attempt < 2 && !wind_held(); ++attempt) {
    xdotool({"mousemove", std::to_string(kPlayX), std::to_string(kPlayY)});
    ASSERT_TRUE(wait_frames(1));
    xdotool({"mousedown", "1"});
    ASSERT_TRUE(wait_frames(1));
    xdotool({"mouseup", "1"});
    ASSERT_TRUE(wait_frames(1));
    xdotool({"mousemove", "640", "30"});
    const auto held_by = std::chrono::steady_clock::now() + 60s;
    while (!wind_held() && std::chrono::steady_clock::now() < held_by) std::this_thread::sleep_for(250ms);
  }
  ASSERT_TRUE(wind_held()) << "the play button did not pause the sequence: " << keep("play-pressed.png");

  // The scene left of the panels and below the menu bar.
  constexpr ScreenBox kScene{100, 40, 740, 560};
  // How many pixels of the scene changed from `a` to `b` as `changed` says.
  const auto changed_pixels =
      [&](const std::string& a, const std::string& b,
          const std::function<bool(const std::array<int, 3>&, const std::array<int, 3>&)>& changed) {
        const std::vector<std::array<int, 3>> from = codes(a, kScene), to = codes(b, kScene);
        std::size_t count = 0;
        for (std::size_t i = 0; i < std::min(from.size(), to.size()); ++i) count += changed(from[i], to[i]) ? 1 : 0;
        return count;
      };
  const auto differs = [](const std::array<int, 3>& a, const std::array<int, 3>& b) {
    return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])}) >= 12;
  };
  const auto lit_up = [](const std::array<int, 3>& a, const std::array<int, 3>& b) {
    return std::min({b[0] - a[0], b[1] - a[1], b[2] - a[2]}) >= 60;
  };
  // The mean distance of the scene's channels from their grey, in codes.
  const auto chroma = [&](const std::string& shot) {
    double sum = 0.0;
    const std::vector<std::array<int, 3>> seen = codes(shot, kScene);
    for (const std::array<int, 3>& c : seen) {
      const double mean = (c[0] + c[1] + c[2]) / 3.0;
      sum += (std::abs(c[0] - mean) + std::abs(c[1] - mean) + std::abs(c[2] - mean)) / 3.0;
    }
    return sum / static_cast<double>(std::max<std::size_t>(seen.size(), 1));
  };

  ASSERT_TRUE(click_text("Rendering"));
  ASSERT_TRUE(click_text("Post Settings")) << "no entry in the Rendering menu";
  ASSERT_TRUE(wait_for_text("Enable Wireframe", 60s).has_value())
      << kept_screen_shows("post-settings.png", {}).message();
  xdotool({"mousemove", "640", "30"});
  // The still view, two frames apart: what the renderer's noise changes.
  ASSERT_TRUE(wait_frames(3));
  const std::string still = keep("still.png");
  ASSERT_TRUE(wait_frames(2));
  const std::string still_again = keep("still-again.png");
  const std::size_t noise = changed_pixels(still, still_again, differs);
  const std::size_t noise_lit = changed_pixels(still, still_again, lit_up);
  const double graded = chroma(still_again);
  const double graded_noise = std::abs(graded - chroma(still));
  RecordProperty("still_changed_pixels", std::to_string(noise));
  RecordProperty("still_lit_up_pixels", std::to_string(noise_lit));

  ASSERT_TRUE(click_text("Enable Wireframe"));
  xdotool({"mousemove", "640", "30"});
  ASSERT_TRUE(wait_frames(3));
  const std::string wireframe = keep("wireframe.png");
  const std::size_t lit = changed_pixels(still_again, wireframe, lit_up);
  RecordProperty("wireframe_lit_up_pixels", std::to_string(lit));
  EXPECT_GT(lit, 10 * noise_lit + 2000) << "Wireframe lit " << lit << " pixels, the still view's noise " << noise_lit
                                        << "; " << wireframe;
  ASSERT_TRUE(click_text("Enable Wireframe"));
  xdotool({"mousemove", "640", "30"});
  ASSERT_TRUE(wait_frames(3));
  const std::string plain = keep("wireframe-off.png");
  EXPECT_LT(changed_pixels(still_again, plain, lit_up), lit / 4) << "the wireframe stayed after it was switched off";

  ASSERT_TRUE(click_text("Enable Color Grading"));
  xdotool({"mousemove", "640", "30"});
  ASSERT_TRUE(wait_frames(3));
  const std::string ungraded = keep("ungraded.png");
  // The grade shifts each colour by a few codes, less than the renderer's
  // noise moves single pixels, but the mean over the scene far more.
  const double ungraded_chroma = chroma(ungraded);
  RecordProperty("chroma_still_graded_ungraded",
                 fmt::format("{:.3f} {:.3f} {:.3f}", chroma(still), graded, ungraded_chroma));
  EXPECT_GT(std::abs(ungraded_chroma - graded), std::max(0.05 * graded, 5 * graded_noise))
      << "chroma graded " << graded << " (between two frames " << graded_noise << "), ungraded " << ungraded_chroma
      << "; " << ungraded;
  ASSERT_TRUE(click_text("Enable Color Grading"));
  xdotool({"mousemove", "640", "30"});

  // W tapped: the first tap takes the camera over (and moves it), the
  // second, in the manual state, only moves it.
  tap("w", 1);
  ASSERT_TRUE(wait_frames(4));
  const std::string taken = keep("camera-taken.png");
  ASSERT_TRUE(wait_frames(2));
  const std::string taken_again = keep("camera-taken-again.png");
  const std::size_t manual_noise = changed_pixels(taken, taken_again, differs);
  tap("w", 1);
  ASSERT_TRUE(wait_frames(3));
  const std::string moved = keep("camera-moved.png");
  const std::size_t moved_pixels = changed_pixels(taken_again, moved, differs);
  RecordProperty("camera_still_changed_pixels", std::to_string(manual_noise));
  RecordProperty("camera_moved_changed_pixels", std::to_string(moved_pixels));
  EXPECT_GT(moved_pixels, 5 * manual_noise + 2000)
      << "a tap of W changed " << moved_pixels << " pixels, the still view's noise " << manual_noise << "; " << moved;

  EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), main_windows[0]));
  EXPECT_EQ(program.wait(60s), 0) << program.standard_error();
  EXPECT_NE(program.standard_output().find("Render Resolution: 320x180"), std::string::npos);
}

}  // namespace

namespace {

// The places within `box` whose colour is `colour` within two codes a channel.
std::vector<std::pair<int, int>> pixels_coloured(const std::string& shot, const ScreenBox& box,
                                                 const std::array<int, 3>& colour) {
  return pixels_where(shot, box, [&](const std::array<int, 3>& rgb) {
    for (std::size_t c = 0; c < 3; ++c) {
      if (std::abs(rgb[c] - colour[c]) > 2) return false;
    }
    return true;
  });
}

// How many colours `box` of a screenshot shows: a few on the loading screen, hundreds on the scene.
std::size_t colour_count(const std::string& shot, const ScreenBox& box) {
  const std::string bytes = box_rgb(shot, box);
  std::set<std::string> colours;
  for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) colours.insert(bytes.substr(i, 3));
  return colours.size();
}

double mean_row(const std::vector<std::pair<int, int>>& places) {
  double sum = 0;
  for (const auto& place : places) sum += place.second;
  return places.empty() ? 0.0 : sum / double(places.size());
}

// The rock the held camera shows in the foreground, on the 1280 x 720 screen.
constexpr std::pair<int, int> kRock{416, 562};
constexpr ScreenBox kAroundRock{kRock.first - 120, kRock.second - 120, 240, 240};
constexpr std::array<int, 3> kOutlineColour{0xFF, 0xEE, 0x0B};
constexpr std::array<int, 3> kVerticalHandle{0x00, 0xFF, 0x00};

// The editor's tools in the real program: a developer with the interface
// shown, mesh picking and the selection outline on and the camera sequence
// held at its first key runs the ray-tracing kind at 320 x 180 in a
// 1280 x 720 window; each test starts once the scene shows, and keeps its
// screenshots under "developer-windows". The program's log ends without a
// validation error.
class EditorToolsProgramTest : public DeveloperWindowsProgramTest {
 protected:
  void SetUp() override {
    DeveloperWindowsProgramTest::SetUp();
    std::ofstream(values_directory() / "dev.yaml") << "e8c378a1df12793a: false\n"
                                                      "0071e4c97af4b944: Show\n"
                                                      "34f408a8d37acd47: true\n"
                                                      "d41baba51b1fd151: true\n"
                                                      "43e57067fd006f6a: true\n";
    program_.emplace(std::vector<std::string>{"--offline", "--size", "1280", "720", "run-custom", "--benchmark",
                                              "ray-tracing-inline", "--render-resolution", "320", "180"},
                     environment(true), home_.path() / "editor-tools");
    ASSERT_TRUE(program_->started());
    main_windows_ = wait_for_windows("Orsane", 120s);
    ASSERT_EQ(main_windows_.size(), 1u) << program_->standard_output() << program_->standard_error();
    ASSERT_TRUE(wait_for_text("Rendering", 300s).has_value()) << "no menu bar";
    // The scene shows once the first frame was traced: the ground by the rock is no longer the loading screen's.
    const auto drawn_deadline = std::chrono::steady_clock::now() + 300s;
    while (colour_count(screenshot(), kAroundRock) < 300 && std::chrono::steady_clock::now() < drawn_deadline) {
      std::this_thread::sleep_for(1s);
    }
    // A few frames more, so the streamed textures and the exposure settle.
    std::this_thread::sleep_for(10s);
  }

  void TearDown() override {
    if (!program_ || main_windows_.empty()) return;
    EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), main_windows_[0]));
    EXPECT_TRUE(program_->wait(120s).has_value()) << program_->standard_error();
    orsane_program::testing::expect_silent_program_log(program_->standard_output() + program_->standard_error());
  }

  // Keeps the current screen as `name` and returns its path.
  std::string keep(const std::string& name) const {
    const std::filesystem::path kept = kept_ / name;
    std::filesystem::copy_file(screenshot(), kept, std::filesystem::copy_options::overwrite_existing);
    return kept.string();
  }

  // Waits until the program's standard output holds `text` after `from`; its place, or npos.
  std::size_t wait_for_line(std::string_view text, std::chrono::seconds limit, std::size_t from = 0) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      const std::string log = program_->standard_output();
      if (const std::size_t at = log.find(text, from); at != std::string::npos) return at;
      std::this_thread::sleep_for(250ms);
    }
    return std::string::npos;
  }

  std::optional<Program> program_;
  std::vector<unsigned long> main_windows_;
};

// A click on the rock in the foreground picks its node (the program names
// it), the outline's colour (0xFFEE0B, the default) rings the rock in the
// next frames where none was before, and dragging the manipulator's vertical
// handle upwards moves that node up in the world; the outline follows the
// moved rock.
TEST_F(EditorToolsProgramTest, AClickPicksTheRockItsOutlineShowsAndTheManipulatorLiftsIt) {
  // The rock and the trees it looks at stand in the benchmark scene only.
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  const std::string before = keep("before-pick.png");
  ASSERT_GE(colour_count(before, kAroundRock), 300u) << "no scene: " << before;
  EXPECT_TRUE(pixels_coloured(before, kAroundRock, kOutlineColour).empty()) << "an outline before the pick: " << before;

  xdotool({"mousemove", std::to_string(kRock.first), std::to_string(kRock.second)});
  std::this_thread::sleep_for(1s);
  xdotool({"click", "1"});
  const std::size_t picked = wait_for_line("Picked mesh part ", 120s);
  ASSERT_NE(picked, std::string::npos) << program_->standard_output();
  const std::string log = program_->standard_output();
  const std::size_t node_at = log.find(" of node ", picked);
  ASSERT_NE(node_at, std::string::npos);
  const std::string node = log.substr(node_at + 9, log.find('\n', node_at) - node_at - 9);
  EXPECT_EQ(log.find("Picked nothing"), std::string::npos);

  // The outline comes with the frames after the pick's read-back. The
  // pointer leaves the handles, which it would light up in one colour.
  xdotool({"mousemove", "1270", "710"});
  std::vector<std::pair<int, int>> outline;
  const auto outline_deadline = std::chrono::steady_clock::now() + 60s;
  std::string picked_shot;
  while (outline.size() < 100 && std::chrono::steady_clock::now() < outline_deadline) {
    picked_shot = keep("picked.png");
    outline = pixels_coloured(picked_shot, kAroundRock, kOutlineColour);
  }
  ASSERT_GE(outline.size(), 100u) << "no outline around the picked rock: " << picked_shot;

  // The vertical handle: the green column through the rock, grabbed above the rotation ring.
  const std::vector<std::pair<int, int>> handle = pixels_coloured(picked_shot, kAroundRock, kVerticalHandle);
  ASSERT_GE(handle.size(), 40u) << "no vertical handle over the picked rock: " << picked_shot;
  std::map<int, int> per_column;
  for (const auto& [x, y] : handle) ++per_column[x];
  const int column = std::ranges::max_element(per_column, {}, &std::pair<const int, int>::second)->first;
  const int grab = kRock.second - 160;
  xdotool({"mousemove", std::to_string(column), std::to_string(grab)});
  // The handle under the pointer is known from the read-back of a frame
  // drawn after the move, and is then drawn highlighted: press only once the
  // green of the vertical handle is gone, however long the frames take.
  const auto hover_deadline = std::chrono::steady_clock::now() + 60s;
  std::string hovered_shot = keep("hovered.png");
  while (pixels_coloured(hovered_shot, kAroundRock, kVerticalHandle).size() >= 10 &&
         std::chrono::steady_clock::now() < hover_deadline) {
    hovered_shot = keep("hovered.png");
  }
  ASSERT_LT(pixels_coloured(hovered_shot, kAroundRock, kVerticalHandle).size(), 10u)
      << "the vertical handle under the pointer is not highlighted: " << hovered_shot;
  xdotool({"mousedown", "1"});
  for (int step = 1; step <= 4; ++step) {
    std::this_thread::sleep_for(3s);
    xdotool({"mousemove", std::to_string(column), std::to_string(grab - 35 * step)});
  }
  std::this_thread::sleep_for(3s);
  xdotool({"mouseup", "1"});
  const std::size_t moved = wait_for_line("The manipulator moved node " + node + " from (", 60s, picked);
  ASSERT_NE(moved, std::string::npos) << program_->standard_output().substr(picked);
  float from[3]{}, to[3]{};
  ASSERT_EQ(std::sscanf(program_->standard_output().c_str() + moved + 27 + node.size(),
                        " from (%f, %f, %f) to (%f, %f, %f)", &from[0], &from[1], &from[2], &to[0], &to[1], &to[2]),
            6)
      << program_->standard_output().substr(moved, 200);
  EXPECT_GT(to[1], from[1] + 1.0F) << "the node did not rise";

  // The outline stays on the moved rock, higher on the screen.
  xdotool({"mousemove", "1270", "710"});
  std::this_thread::sleep_for(10s);
  const std::string lifted = keep("lifted.png");
  const ScreenBox above_rock{kRock.first - 150, kRock.second - 250, 300, 300};
  const std::vector<std::pair<int, int>> moved_outline = pixels_coloured(lifted, above_rock, kOutlineColour);
  ASSERT_GE(moved_outline.size(), 100u) << "the outline vanished after the move: " << lifted;
  EXPECT_LT(mean_row(moved_outline), mean_row(outline) - 20.0) << lifted;
}

// Scene > Scene Group > World Editor: ticking "Visualize nodes" draws the
// hierarchy over the next frames, the node markers in their magenta, which
// the forest never shows; they are counted in the scene below the editor's
// window, whose colour button shows that magenta too.
TEST_F(EditorToolsProgramTest, VisualizeNodesDrawsTheHierarchyOverTheNextFrames) {
  // The rock and the trees it looks at stand in the benchmark scene only.
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  const ScreenBox below_editor{0, 480, 1000, 240};
  const auto markers = [&](const std::string& shot) {
    return pixels_where(shot, below_editor,
                        [](const std::array<int, 3>& rgb) {
                          return rgb[0] > 120 && rgb[2] > 120 && rgb[1] * 2 < rgb[0] && rgb[1] * 2 < rgb[2];
                        })
        .size();
  };
  ASSERT_TRUE(click_text("Scene"));
  ASSERT_TRUE(click_text("Scene Group")) << "no entry in the Scene menu";
  ASSERT_TRUE(click_text("World Editor")) << kept_screen_shows("scene-group.png", {}).message();
  // The "Model Loader" window opens over the "World Editor" window's top
  // left: a click on the editor's free part below brings it to the front.
  std::this_thread::sleep_for(3s);
  xdotool({"mousemove", "700", "400"});
  xdotool({"click", "1"});
  ASSERT_TRUE(wait_for_text("Visualize nodes", 60s).has_value()) << kept_screen_shows("world-editor.png", {}).message();
  const std::string unticked = keep("nodes-unticked.png");
  const std::size_t before = markers(unticked);
  EXPECT_LT(before, 20u) << unticked;

  ASSERT_TRUE(click_text("Visualize nodes"));
  std::string ticked;
  std::size_t after = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (after < before + 200 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1s);
    ticked = keep("nodes-visualized.png");
    after = markers(ticked);
  }
  EXPECT_GE(after, before + 200) << "no node markers: " << ticked;
}

// Debug > Hybrid renderer > Vbuffer Rendering: ticking "Ray trace vbuffer
// primaries" makes the next frames trace their primary visibility in place
// of rasterizing it, as the "Render Graph - Render Passes" window of those
// frames lists, searched for "VBuffer" and moved aside first.
TEST_F(EditorToolsProgramTest, RayTracedPrimariesReplaceTheRasterPassInTheNextFrames) {
  ASSERT_TRUE(click_text("Debug"));
  ASSERT_TRUE(click_text("Render Graph - Render Passes")) << "no entry in the Debug menu";
  const auto title = wait_for_text("Render Graph Render Passes", 60s);
  ASSERT_TRUE(title.has_value()) << kept_screen_shows("render-passes.png", {}).message();
  xdotool({"mousemove", std::to_string(title->first + 80), std::to_string(title->second + 26)});
  xdotool({"click", "1"});
  std::this_thread::sleep_for(2s);
  xdotool({"type", "--delay", "200", "VBuffer"});
  ASSERT_TRUE(wait_for_text("VBuffer Raster Opaque Pass", 60s).has_value())
      << kept_screen_shows("raster-primaries.png", {}).message();
  EXPECT_FALSE(kept_screen_shows("raster-primaries.png", {"Trace VBuffer Primaries"}));
  xdotool({"mousemove", std::to_string(title->first + 120), std::to_string(title->second + 6)});
  xdotool({"mousedown", "1"});
  for (const auto& [x, y] : {std::pair{400, 300}, std::pair{600, 460}}) {
    std::this_thread::sleep_for(2s);
    xdotool({"mousemove", std::to_string(x), std::to_string(y)});
  }
  std::this_thread::sleep_for(2s);
  xdotool({"mouseup", "1"});

  ASSERT_TRUE(click_text("Debug"));
  ASSERT_TRUE(click_text("Hybrid renderer")) << "no entry in the Debug menu";
  ASSERT_TRUE(click_text("Vbuffer Rendering")) << kept_screen_shows("hybrid-renderer.png", {}).message();
  ASSERT_TRUE(click_text("Ray trace vbuffer primaries")) << kept_screen_shows("vbuffer-settings.png", {}).message();
  xdotool({"mousemove", "1270", "710"});
  EXPECT_TRUE(wait_for_text("Trace VBuffer Primaries", 60s).has_value())
      << kept_screen_shows("traced-primaries.png", {}).message();
  EXPECT_FALSE(kept_screen_shows("traced-primaries.png", {"VBuffer Raster Opaque Pass"}));
}

// The mean difference of two screenshots within `box`, in 8-bit codes.
double mean_difference(const std::string& a, const std::string& b, const ScreenBox& box) {
  const std::string first = box_rgb(a, box);
  const std::string second = box_rgb(b, box);
  if (first.empty() || first.size() != second.size()) return 0.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < first.size(); ++i) {
    sum += std::abs(int(static_cast<unsigned char>(first[i])) - int(static_cast<unsigned char>(second[i])));
  }
  return sum / double(first.size());
}

// Debug > Split View: the central panel under the menu bar becomes four
// quadrants, the scene in the top-left one and the renderer's own textures
// in the other three, where the scene showed before; unticked, the scene
// fills the panel again.
TEST_F(EditorToolsProgramTest, TheSplitViewShowsTheSceneTopLeftAndTheRenderersTexturesBesideIt) {
  // Inside each quadrant of the 1280 x 720 screen, clear of the menu bar and the quadrants' edges.
  constexpr ScreenBox kTopLeft{40, 60, 560, 280};
  const ScreenBox others[] = {{680, 60, 560, 280}, {40, 420, 560, 260}, {680, 420, 560, 260}};
  // The scene settling between two screenshots moves a box by about 10 codes, another picture by 40 or more.
  constexpr double kOtherPicture = 20.0;
  const std::string before = keep("before-split.png");
  ASSERT_GE(colour_count(before, kTopLeft), 300u) << "no scene: " << before;
  // Ticks or unticks the entry, then waits (a traced frame takes seconds)
  // until a screenshot differs from `before` in every box other than the top
  // left one (`differs`) or in none; returns that screenshot, kept as `name`.
  const auto toggle = [&](bool differs, const std::string& name) {
    EXPECT_TRUE(click_text("Debug"));
    EXPECT_TRUE(click_text("Split View")) << "no entry in the Debug menu";
    xdotool({"mousemove", "1270", "710"});
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    std::string shot;
    do {
      std::this_thread::sleep_for(2s);
      shot = keep(name);
    } while (std::chrono::steady_clock::now() < deadline && !std::ranges::all_of(others, [&](const ScreenBox& box) {
               return (mean_difference(before, shot, box) > kOtherPicture) == differs;
             }));
    return shot;
  };
  const std::string split = toggle(true, "split-view.png");
  EXPECT_GE(colour_count(split, kTopLeft), 300u) << "no scene top left: " << split;
  for (const ScreenBox& box : others) {
    EXPECT_GT(mean_difference(before, split, box), kOtherPicture)
        << "the scene still shows at " << box.left << ", " << box.top << ": " << split;
  }
  const std::string whole = toggle(false, "after-split.png");
  for (const ScreenBox& box : others) {
    EXPECT_LT(mean_difference(before, whole, box), kOtherPicture)
        << "no scene at " << box.left << ", " << box.top << ": " << whole;
  }
}

// The tall tree right of the path, its trunk; the canopies above the path,
// right of where the "Wind Settings Editor" window opens; the ground below it.
constexpr std::pair<int, int> kTreeTrunk{842, 420};
constexpr ScreenBox kCanopies{640, 30, 360, 250};
constexpr ScreenBox kGround{100, 500, 300, 200};

// Scene > Wind Settings Editor: the window shows the wind's controls and its
// "Debug" part. Ten times the default "Wind Strength" bends the canopies in
// the next frames by far more than frames differ by themselves, and the
// default typed back puts them back where they stood. With the tall tree
// picked the window shows the wind instance it shows, and "Lock camera
// transform" turns into "Unlock camera transform".
TEST_F(EditorToolsProgramTest, TheWindEditorsStrengthBendsTheTreesAndItShowsThePickedTreesInstance) {
  // The trees stand in the benchmark scene only.
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  ASSERT_TRUE(click_text("Scene"));
  ASSERT_TRUE(click_text("Wind Settings Editor")) << "no entry in the Scene menu";
  ASSERT_TRUE(wait_for_text("Wind Strength", 60s).has_value()) << kept_screen_shows("wind-editor.png", {}).message();
  xdotool({"mousemove", "1270", "710"});
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(kept_screen_shows("wind-editor.png", {"Wind Direction Angle", "Directional bias", "Wind Strength",
                                                    "Noise Scroll Speed", "Debug", "Lock camera transform"}));

  // Types `value` into the strength's field, left of its label. A frame
  // takes a second or more: the field takes the keys from the frame after the
  // click.
  const auto type_strength = [&](const std::string& value) {
    const auto label = wait_for_text("Wind Strength", 10s);
    ASSERT_TRUE(label.has_value());
    xdotool({"mousemove", std::to_string(label->first - 40), std::to_string(label->second + 6)});
    std::this_thread::sleep_for(1s);
    xdotool({"click", "1"});
    std::this_thread::sleep_for(4s);
    xdotool({"key", "ctrl+a"});
    std::this_thread::sleep_for(3s);
    xdotool({"type", "--delay", "600", value});
    std::this_thread::sleep_for(3s);
    xdotool({"key", "Return"});
    xdotool({"mousemove", "1270", "710"});
  };
  // The canopies' difference from `from` in the screenshots of the next
  // frames, until it is below `below` (the frames blend their history in
  // over some frames) or a minute and a half went by; the last screenshot is kept as `name`.
  const auto settle = [&](const std::string& from, const std::string& name, double below) {
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    double difference = 0.0;
    do {
      std::this_thread::sleep_for(3s);
      difference = mean_difference(from, keep(name), kCanopies);
    } while (difference >= below && std::chrono::steady_clock::now() < deadline);
    return difference;
  };
  // The frames settle first (streamed textures, exposure, the lighting):
  // until two screenshots five seconds apart show the same canopies and ground.
  std::string second = keep("wind-default-0.png");
  for (int shot = 1; shot <= 36; ++shot) {
    std::this_thread::sleep_for(5s);
    const std::string first = std::exchange(second, keep(fmt::format("wind-default-{}.png", shot % 2)));
    if (mean_difference(first, second, kCanopies) < 6.0 && mean_difference(first, second, kGround) < 2.0) break;
  }
  type_strength("40");
  // Bent as far as the strength bends them, once the blended history is
  // gone. The ground, which the wind does not move, shows how far the frames
  // changed by themselves meanwhile (and the bent trees' moved shadows).
  std::this_thread::sleep_for(45s);
  const std::string strong = keep("wind-strong.png");
  const double bent = mean_difference(second, strong, kCanopies);
  const double by_themselves = mean_difference(second, strong, kGround);
  EXPECT_GT(bent, std::max(2.0 * by_themselves, 10.0)) << "the canopies did not bend: " << kept_.string();
  type_strength("4");
  const double back = settle(second, "wind-default-again.png", bent / 2.0);
  EXPECT_LT(back, bent / 2.0) << "the canopies stayed bent: " << kept_.string();

  xdotool({"mousemove", std::to_string(kTreeTrunk.first), std::to_string(kTreeTrunk.second)});
  std::this_thread::sleep_for(1s);
  xdotool({"click", "1"});
  ASSERT_NE(wait_for_line("Picked mesh part ", 120s), std::string::npos) << program_->standard_output();
  xdotool({"mousemove", "1270", "710"});
  EXPECT_TRUE(wait_for_text("Buffer index:", 60s).has_value()) << kept_screen_shows("wind-picked.png", {}).message();
  EXPECT_TRUE(kept_screen_shows("wind-picked.png",
                                {"Distance", "Current mesh:", "Procedural mesh:", "Base mesh:", "Buffer index:"}));

  ASSERT_TRUE(click_text("Lock camera transform"));
  xdotool({"mousemove", "1270", "710"});
  EXPECT_TRUE(wait_for_text("Unlock camera transform", 30s).has_value())
      << kept_screen_shows("wind-locked.png", {}).message();
}

}  // namespace
