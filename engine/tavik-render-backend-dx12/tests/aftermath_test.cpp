// GPU crash dumps through a fake Aftermath library built by these tests: what
// loading demands, the calls device creation makes (on vkd3d devices for
// real), and the files a dump becomes.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <tavik_foundation/testing/log_capture.hpp>
#include <tavik_foundation/testing/temp_dir.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "aftermath.hpp"
#include "dx12_test_device.hpp"
#include "settings.hpp"
#include "tavik_render_backend_dx12/device_factory.hpp"
#include "tavik_source_root.hpp"

namespace tavik_render_backend_dx12 {
namespace {

namespace testing_support = tavik_foundation::testing;

// The fake's own controls, reached through the same loaded image the back end uses.
class FakeAftermath : public ::testing::Test {
 protected:
  // Runs before each test: opens the fake, clears what it recorded and points XDG_DATA_HOME at
  // this test's own folder, so dumps land where dump_folder() looks and not in the user's data
  // folder.
  void SetUp() override {
    // dlopen of a file that is already loaded gives the same image again, so calls_ and crash_ see
    // the very state the back end's own handle to this path works on.
    handle_ = ::dlopen(TAVIK_FAKE_AFTERMATH_PATH.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
    calls_ = reinterpret_cast<const char* (*)()>(::dlsym(handle_, "fakeAftermathCalls"));
    crash_ = reinterpret_cast<bool (*)(const void*, std::uint32_t)>(::dlsym(handle_, "fakeAftermathCrash"));
    // The image can outlive a test, as the first test below demands, so calls recorded by an
    // earlier test of the same process would still be there without this.
    reinterpret_cast<void (*)()>(::dlsym(handle_, "fakeAftermathClear"))();
    // Copied into a string because setenv may invalidate the pointer getenv returned. An empty
    // optional means the variable was unset, which TearDown tells apart from set but empty.
    if (const char* previous = std::getenv("XDG_DATA_HOME")) previous_data_home_ = previous;
    ::setenv("XDG_DATA_HOME", home_.path().c_str(), 1);
    testing_support::capture_logs().clear();
  }
  void TearDown() override {
    expect_no_validation_errors();
    // The toggle is global and outlives the fixture, so a test that turned it on would otherwise
    // leave it on for the next one.
    kAftermath.set(false);
    if (previous_data_home_) {
      ::setenv("XDG_DATA_HOME", previous_data_home_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    // Null when opening failed in SetUp, since TearDown runs even then, and when a test has closed
    // the handle itself.
    if (handle_ != nullptr) ::dlclose(handle_);
  }

  static std::vector<std::shared_ptr<api::Device>> devices_with(std::filesystem::path library) {
    return create_devices({.application_name = "dx12-aftermath-tests",
                           .enable_validation = true,
                           .enable_stable_power_state = false,
                           .aftermath_library = std::move(library)});
  }

  std::filesystem::path dump_folder() const {
    return home_.path() / "Vandrel" / "Tavik" / std::string(aftermath::kDumpFolderName);
  }

  std::vector<std::filesystem::path> dumps() const {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // With the error_code form a folder that does not exist gives an empty list, so a test sees a
    // wrong count and not an exception.
    for (const auto& entry : std::filesystem::directory_iterator(dump_folder(), error)) files.push_back(entry.path());
    // Directory order is unspecified; sorting makes the list repeatable.
    std::sort(files.begin(), files.end());
    return files;
  }

  testing_support::TempDir home_{"tavik-aftermath"};
  std::optional<std::string> previous_data_home_;
  void* handle_ = nullptr;
  const char* (*calls_)() = nullptr;
  bool (*crash_)(const void*, std::uint32_t) = nullptr;
};

std::string contents(const std::filesystem::path& path) {
  // Opened as binary so every byte comes through unchanged; a file that cannot be opened reads as
  // an empty string.
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST_F(FakeAftermath, LoadingTakesOnlyAnAbsolutePathWithEverySixEntryPoints) {
  struct Case {
    std::filesystem::path library;
    std::string error;  // empty: loads
  };
  // An absolute path to nothing: it passes the path check and fails only when the loader tries to
  // open it.
  const std::filesystem::path missing = home_.path() / std::string(aftermath::kLibraryFileName);
  const Case cases[] = {
      {std::string(aftermath::kLibraryFileName), "`libGFSDK_Aftermath_Lib.x64.so` is not an absolute path"},
      {missing, "Failed to load `" + missing.string() + "`"},
      {TAVIK_FAKE_AFTERMATH_INCOMPLETE_PATH,
       "`" + TAVIK_FAKE_AFTERMATH_INCOMPLETE_PATH.string() + "` has no GFSDK_Aftermath_DX12_UnregisterResource"},
      {TAVIK_FAKE_AFTERMATH_PATH, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library.string());
    const auto loaded = aftermath::Aftermath::load(c.library);
    if (c.error.empty()) {
      // The message after << is evaluated only on failure, so error() is not asked of a library
      // that loaded.
      EXPECT_TRUE(loaded.has_value()) << loaded.error();
    } else {
      ASSERT_FALSE(loaded.has_value());
      // Compared by prefix, so text that follows the expected part does not matter.
      EXPECT_TRUE(loaded.error().starts_with(c.error)) << loaded.error();
    }
  }
  EXPECT_EQ(std::string(calls_()), "") << "loading calls nothing";
  // The library calls back whenever a device fails, so it stays loaded after
  // the record that loaded it is gone, and after this test's own handle too.
  ::dlclose(handle_);
  // Keeps TearDown from closing the same handle twice.
  handle_ = nullptr;
  // RTLD_NOLOAD loads nothing: it returns a handle only if the image is still resident. That
  // handle counts as a reference too, hence the dlclose below.
  void* still_loaded = ::dlopen(TAVIK_FAKE_AFTERMATH_PATH.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(still_loaded, nullptr);
  if (still_loaded != nullptr) ::dlclose(still_loaded);
}

TEST_F(FakeAftermath, WithTheToggleOffNothingIsCalled) {
  kAftermath.set(false);
  EXPECT_FALSE(devices_with(TAVIK_FAKE_AFTERMATH_PATH).empty());
  EXPECT_EQ(std::string(calls_()), "");
}

TEST_F(FakeAftermath, DumpsAreEnabledBeforeAnyDeviceAndEveryDeviceIsInitialised) {
  kAftermath.set(true);
  const auto devices = devices_with(TAVIK_FAKE_AFTERMATH_PATH);
  // Pinned to one device because the expected log below holds a single initialise line.
  ASSERT_EQ(devices.size(), 1u);
  // The log is in call order, so this one comparison checks the arguments and also that dumps are
  // enabled first.
  EXPECT_EQ(std::string(calls_()),
            "EnableGpuCrashDumps(0x20b, 1, 1, dump set)\n"
            "DX12_Initialize(0x20b, 0x4000000b, device set)\n");
}

TEST_F(FakeAftermath, EachDumpBecomesANewFileOnlyTheUserCanRead) {
  kAftermath.set(true);
  const auto devices = devices_with(TAVIK_FAKE_AFTERMATH_PATH);
  // The length is given because the data starts with a zero byte; without it the string would end
  // there and be empty. 2 + 8 + 1 bytes make 11.
  const std::string first("\x00\x01GPU dump\xff", 11);
  const std::string second = "second dump";
  // Two dumps straight after each other: the second must get a name of its own, or it would
  // replace the first and the count below would be 1.
  ASSERT_TRUE(crash_(first.data(), static_cast<std::uint32_t>(first.size())));
  ASSERT_TRUE(crash_(second.data(), static_cast<std::uint32_t>(second.size())));
  const auto files = dumps();
  ASSERT_EQ(files.size(), 2u);
  std::vector<std::string> written{contents(files[0]), contents(files[1])};
  // Sorted by content, since the order of the file names need not be the order of the crashes.
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{first, second}));
  for (const auto& file : files) {
    EXPECT_EQ(file.extension(), ".nv-gpudmp");
    struct stat status{};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // The mask drops the file type bits and keeps the permissions: 0600 is read and write for the
    // owner, nothing for group and others.
    EXPECT_EQ(status.st_mode & 0777, 0600u) << file;
  }
  const auto records = testing_support::capture_logs().records();
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [](const auto& record) {
                            return record.target == aftermath::kLogTarget && record.message == "Writing crash dump" &&
                                   record.level == tavik_foundation::log::Level::Error;
                          }),
            2);
}

TEST_F(FakeAftermath, ADumpFolderThatCannotBeMadeGivesAnErrorNotACrash) {
  // A regular file stands where the folder should go, which makes creating it fail whatever rights
  // the test runs with.
  const std::filesystem::path blocked = home_.path() / "a file";
  std::ofstream(blocked) << "not a folder";
  const auto written = aftermath::write_gpu_crash_dump(blocked, {});
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().starts_with("cannot make `" + blocked.string() + "`")) << written.error();
}

TEST_F(FakeAftermath, AMissingLibraryStopsTheStartUp) {
  kAftermath.set(true);
  const std::filesystem::path missing = home_.path() / std::string(aftermath::kLibraryFileName);
  // The statement runs in a child process, so the exit does not end the test run. The expectation
  // is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(devices_with(missing), "GPU crash dumps \\(`dx12-aftermath`\\) need Aftermath: Failed to load");
}

}  // namespace
}  // namespace tavik_render_backend_dx12
