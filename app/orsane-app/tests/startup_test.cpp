// Choosing the GPU adapter, the driver gate and the single-instance lock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "orsane_app/build.hpp"
#include "orsane_app/startup.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"

namespace orsane_app {
namespace {

namespace init = orsane_core::init_error;
using Kind = tavik_render_backend_api::Vendor::Kind;

// select_gpu answers with an index into this list, so inserting or reordering entries shifts the
// numbers expected below. Either of the two flags satisfies a request for ray tracing; the GTX
// 1060 has neither.
const std::vector<AdapterInfo> kAdapters{
    {"NVIDIA GeForce RTX 4070", 12, true, true},           // 0
    {"NVIDIA GeForce RTX 4090", 24, true, true},           // 1
    {"NVIDIA GeForce GTX 1060", 6, false, false},          // 2
    {"llvmpipe (LLVM 15.0.6, 256 bits)", 0, false, true},  // 3
    {"Other RTX Card", 24, true, false},                   // 4: ties with 1 on memory
};

// True only for a failure of the expected kind. The result is tested first because reading the
// error of a successful result is undefined.
template <typename Expected>
bool is(const std::expected<std::size_t, orsane_core::InitError>& result) {
  return !result && std::holds_alternative<Expected>(result.error().value());
}

// Partial names match regardless of case. "RTX 40" fits adapters 0 and 1, and 24 beats 12, giving
// 1; "rtx" fits 0, 1 and 4, where 1 and 4 tie at 24 and the later one is taken.
TEST(SelectGpu, ExactNameThenLargestMemoryAmongMatches) {
  const struct {
    const char* request;
    bool ray_tracing;
    std::optional<std::size_t> chosen;
  } cases[] = {
      {"NVIDIA GeForce RTX 4070", true, 0},  // an exact name wins over more memory
      {"rtx", true, 4},                      // most memory, the later adapter on a tie
      {"RTX 40", true, 1},
      {"LLVMPIPE", true, 3},  // inline ray tracing is enough
      {"", true, 4},          // an empty request matches every adapter
  };
  for (const auto& c : cases) {
    const auto result = select_gpu(kAdapters, c.request, c.ray_tracing);
    ASSERT_TRUE(result) << c.request << ": " << result.error().to_string();
    EXPECT_EQ(*result, c.chosen) << c.request;
  }
  // The two errors are kept apart: no name contains "radeon", while "GTX 1060" finds adapter 2 but
  // fails on ray tracing. The same request without ray tracing succeeds.
  EXPECT_TRUE(is<init::RequestedDeviceNotFound>(select_gpu(kAdapters, "radeon", true)));
  EXPECT_TRUE(is<init::RequestedDeviceUnsupported>(select_gpu(kAdapters, "GTX 1060", true)));
  EXPECT_EQ(select_gpu(kAdapters, "GTX 1060", false), 2u);
  EXPECT_EQ(select_gpu(kAdapters, "nosuch", true).error().to_string(),
            "Requested device \"nosuch\" could not be found");
}

TEST(CheckDriver, OldNvidiaDriversAndOneBrenholdDeviceAreRefused) {
  const auto driver = [](Kind vendor, std::optional<tavik_build_info::Version> version, std::uint32_t device_id = 0) {
    tavik_render_backend_api::DriverInfo info;
    info.vendor = tavik_render_backend_api::Vendor::named(vendor);
    info.version = version;
    info.device_id = device_id;
    return info;
  };
  const struct {
    tavik_render_backend_api::DriverInfo info;
    bool passes;
  } cases[] = {
      {driver(Kind::Nvidia, tavik_build_info::Version{576, 79, 0}), false},
      {driver(Kind::Nvidia, tavik_build_info::Version{575, 99, 9}), false},
      {driver(Kind::Nvidia, tavik_build_info::Version{576, 80, 0}), true},
      {driver(Kind::Nvidia, tavik_build_info::Version{577, 0, 0}), true},
      {driver(Kind::Nvidia, std::nullopt), true},  // an unknown version is not judged
      {driver(Kind::LLVMpipe, tavik_build_info::Version{1, 0, 0}), true},
      {driver(Kind::Brenhold, tavik_build_info::Version{1, 0, 0}, 0x43050A01), false},
      {driver(Kind::Brenhold, tavik_build_info::Version{1, 0, 0}, 0x43050A02), true},
  };
  for (const auto& c : cases) EXPECT_EQ(check_driver(c.info).has_value(), c.passes) << c.info.device_id;
  // The message names the lowest version that passes, the same 576.80.0 as in the table, so the
  // two must change together.
  const auto old = check_driver(driver(Kind::Nvidia, tavik_build_info::Version{576, 79, 0}));
  EXPECT_EQ(old.error().to_string(), "Nvidia driver 576.80.0 or newer is required");
}

// Both holders live in this one process, so the lock has to conflict within a process too. POSIX
// record locks taken with fcntl would not, as they belong to the process as a whole.
TEST(SingleInstanceLock, ASecondHolderIsRefusedUntilTheFirstIsGone) {
  const tavik_foundation::testing::TempDir dir("single-instance");
  // An optional lets the test release the lock at a chosen point, before the end of the scope.
  std::optional<SingleInstanceLock> first;
  {
    auto taken = SingleInstanceLock::acquire(dir.path());
    ASSERT_TRUE(taken);
    // The lock moves out and the emptied result is destroyed at the end of this block. The refusal
    // below therefore also shows that destroying a moved-from lock does not release it.
    first.emplace(std::move(*taken));
  }
  const auto second = SingleInstanceLock::acquire(dir.path());
  ASSERT_FALSE(second);
  EXPECT_TRUE(std::holds_alternative<init::MultipleInstances>(second.error().value()));
  EXPECT_EQ(second.error().to_string(), "Cannot run multiple Orsane instances at the same time");
  first.reset();
  // The lock taken here is a temporary and is released again at the end of the statement.
  EXPECT_TRUE(SingleInstanceLock::acquire(dir.path()));
  // A lock that cannot be made at all says what failed, not that another instance runs.
  const auto unmade = SingleInstanceLock::acquire(dir.path() / "missing");
  ASSERT_FALSE(unmade);
  EXPECT_FALSE(std::holds_alternative<init::MultipleInstances>(unmade.error().value()));
  // The folder is not created by acquire, so the system's own error text ends the message, after
  // the full path of the lock file.
  EXPECT_EQ(unmade.error().to_string(), "Cannot create the single-instance lock file " +
                                            (dir.path() / "missing" / "orsane.lock").string() +
                                            ": No such file or directory");
}

TEST(SingleInstanceLock, LivesInTheUsersOwnFoldersAndIsGoneWithItsHolder) {
  const tavik_foundation::testing::TempDir home("single-instance");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* data = std::getenv("XDG_DATA_HOME");
  // Copied into strings because the setenv and unsetenv calls below may invalidate the pointers
  // from getenv.
  const std::optional<std::string> saved_runtime = runtime ? std::optional<std::string>(runtime) : std::nullopt;
  const std::optional<std::string> saved_data = data ? std::optional<std::string>(data) : std::nullopt;
  ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (home.path() / "run").c_str(), 1);
  // The runtime directory is used as it stands, whereas the fallback below gets two subfolders
  // under the data directory.
  EXPECT_EQ(SingleInstanceLock::runtime_directory(), home.path() / "run");
  // Without a runtime directory: the per-user data directory, never the shared /tmp.
  ::unsetenv("XDG_RUNTIME_DIR");
  const std::filesystem::path fallback = SingleInstanceLock::runtime_directory();
  EXPECT_EQ(fallback, home.path() / "data" / "Vandrel" / "Tavik");
  {
    // The inner scope ends the lock's life, so the file can be checked once while it is held and
    // once after its release.
    auto lock = SingleInstanceLock::acquire(fallback);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(std::filesystem::exists(fallback / "orsane.lock"));
  }
  EXPECT_FALSE(std::filesystem::exists(fallback / "orsane.lock")) << "left behind";
  // No else branch is needed, since the variable is already unset at this point; XDG_DATA_HOME is
  // still set and needs one.
  if (saved_runtime) ::setenv("XDG_RUNTIME_DIR", saved_runtime->c_str(), 1);
  if (saved_data) {
    ::setenv("XDG_DATA_HOME", saved_data->c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

}  // namespace
}  // namespace orsane_app

namespace orsane_app {
namespace {

// The record's build dates are RFC 2822 date-times in UTC, as the score
// service and the start-up log read them.
TEST(ProgramBuildInfo, DatesAreRfc2822InUtc) {
  // Checks the shape only, not whether the weekday fits the date. The day needs two digits, "05"
  // and not "5", and the zone must be written "+0000": "GMT" does not match.
  const std::regex rfc2822(R"(^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d{2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) )"
                           R"(\d{4} \d{2}:\d{2}:\d{2} \+0000$)");
  const tavik_build_info::BuildInfo& info = program_build_info();
  EXPECT_TRUE(std::regex_match(info.datetime, rfc2822)) << info.datetime;
  // A build outside a git checkout has no commit date at all.
  if (!info.commit_datetime.empty()) {
    EXPECT_TRUE(std::regex_match(info.commit_datetime, rfc2822)) << info.commit_datetime;
  }
}

}  // namespace
}  // namespace orsane_app
