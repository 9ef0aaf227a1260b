// The determinism check's files and comparison between runs, on the CPU side.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "orsane_app/determinism.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"

namespace orsane_app {
namespace {

namespace fs = std::filesystem;

// Makes a repeatable pattern. The seed shifts each byte, so buffers of one size made with seeds 1
// and 2 differ everywhere, not just in places.
std::vector<std::byte> bytes(std::size_t size, int seed = 1) {
  std::vector<std::byte> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::byte>((i * 7 + seed) & 0xff);
  return data;
}

// Opened as binary so that no byte is translated. A file that cannot be opened reads as empty.
std::vector<std::byte> read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chars{std::istreambuf_iterator<char>(in), {}};
  std::vector<std::byte> data(chars.size());
  std::ranges::transform(chars, data.begin(), [](char c) { return static_cast<std::byte>(c); });
  return data;
}

TEST(Determinism, SafeFileNames) {
  // 254 bytes plus the two of é make 256, one more than the 255 allowed. Cutting at 255 would
  // leave half a character, so the whole character has to go and 254 bytes remain.
  std::string cut_inside_a_character(254, 'x');
  cut_inside_a_character.push_back('\xc3');  // é does not fit whole
  cut_inside_a_character.push_back('\xa9');
  // Forbidden and control characters are removed, not replaced. Names that Windows reserves for
  // devices give an empty result, in either case and even with an extension, while "console"
  // merely begins like one. Without its slashes, a path that climbs upwards becomes a single plain
  // name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Scene Color", "Scene Color"},
      {"a<b>c:d\"e/f\\g|h?i*j", "abcdefghij"},
      {"tab\tnew\nline\x7f", "tabnewline"},
      {"../../etc/passwd", "....etcpasswd"},
      {"CON", ""},
      {"com1.buffer", ""},
      {"console", "console"},
      {"trailing. . ", "trailing"},
      {std::string(300, 'x'), std::string(255, 'x')},
      {cut_inside_a_character, std::string(254, 'x')},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(safe_file_name(name), expected) << name;
  // The last identifier is shortened to its first six characters, and the frame count is part of
  // the path, so runs of different lengths are not compared with each other.
  EXPECT_EQ(determinism_test_directory({"/out", "main", "0123456789abcdef"}, 120),
            fs::path("/out/deterministic_run_output/main/012345/120-frames"));
}

TEST(Determinism, RunsAreComparedWithThePreviousRun) {
  struct Case {
    const char* what;
    std::vector<std::byte> previous;
    std::vector<std::byte> current;
    float tolerance;
    bool fails;
  };
  std::vector<std::byte> half_percent = bytes(1000);
  // Flips all bits of bytes 0, 100, 200, 300 and 400, which is sure to change them: 5 of 1000 are
  // 0.5 %.
  for (int i = 0; i < 5; ++i) half_percent[i * 100] ^= std::byte{0xff};
  std::vector<std::byte> longer = bytes(1000);
  longer.push_back(std::byte{0});
  // A difference equal to the tolerance already fails, yet identical buffers pass at a tolerance
  // of 0. The tolerance covers changed bytes only; a different length fails even at 100 %.
  const Case cases[] = {
      {"identical", bytes(1000), bytes(1000), 0.0F, false},
      {"0.5 % differs under a 1 % tolerance", bytes(1000), half_percent, 1.0F, false},
      {"0.5 % differs under a 0.5 % tolerance", bytes(1000), half_percent, 0.5F, true},
      {"any difference under a zero tolerance", bytes(1000), bytes(1000, 2), 0.0F, true},
      {"a longer run with an equal common part", bytes(1000), longer, 0.0F, true},
      {"a length mismatch fails whatever the tolerance", bytes(1000), longer, 100.0F, true},
      {"an empty target against a non-empty one", bytes(10), {}, 100.0F, true},
  };
  for (const Case& c : cases) {
    // A new folder for each case, as they all use run numbers 0 and 1.
    const tavik_foundation::testing::TempDir dir("determinism");
    // Run 0 has nothing before it, so it only writes its files and completes.
    auto first = compare_with_previous_run(dir.path(), 0, {{"Scene.Color", c.previous}}, true, c.tolerance);
    ASSERT_TRUE(first) << c.what;
    EXPECT_EQ(*first, DeterminismOutcome::Completed);
    EXPECT_EQ(read(dir.path() / "run-0" / "Scene.Color.buffer"), c.previous) << c.what;

    auto second = compare_with_previous_run(dir.path(), 1, {{"Scene.Color", c.current}}, true, c.tolerance);
    // Checked before the outcome: the current buffer is written even if the comparison fails, so
    // the next run has something to compare with.
    EXPECT_EQ(read(dir.path() / "run-1" / "Scene.Color.buffer"), c.current) << c.what;
    EXPECT_EQ(!second.has_value(), c.fails) << c.what;
    if (c.fails && !second) {
      EXPECT_EQ(second.error().kind, DeterminismError::Kind::NotDeterministic);
      EXPECT_EQ(second.error().message, "Orsane is not deterministic! Diffs: [\"Scene.Color\"]") << c.what;
      // Both sides of a difference are kept, each with its run number after the target's name.
      EXPECT_EQ(read(dir.path() / "failed_runs" / "Scene.Color-1.buffer"), c.current) << c.what;
      EXPECT_EQ(read(dir.path() / "failed_runs" / "Scene.Color-0.buffer"), c.previous) << c.what;
    } else {
      EXPECT_FALSE(fs::exists(dir.path() / "failed_runs")) << c.what;
    }
  }
}

// Targets whose names differ only after their last dot keep a file each, so
// two equal runs agree and a failure keeps both targets' copies apart.
TEST(Determinism, TargetsThatDifferAfterTheirLastDotKeepAFileEach) {
  const tavik_foundation::testing::TempDir dir("determinism");
  // The dot belongs to the target's name. Treating what follows it as an extension to replace
  // would turn both into "Scene.buffer", and one would overwrite the other.
  const std::map<std::string, std::vector<std::byte>> run{{"Scene.Color", bytes(64, 1)}, {"Scene.Depth", bytes(64, 9)}};
  ASSERT_TRUE(compare_with_previous_run(dir.path(), 0, run, true, 0.0F));
  const auto same = compare_with_previous_run(dir.path(), 1, run, true, 0.0F);
  ASSERT_TRUE(same) << same.error().message;
  EXPECT_EQ(read(dir.path() / "run-1" / "Scene.Color.buffer"), bytes(64, 1));
  EXPECT_EQ(read(dir.path() / "run-1" / "Scene.Depth.buffer"), bytes(64, 9));

  const std::map<std::string, std::vector<std::byte>> changed{{"Scene.Color", bytes(64, 2)},
                                                              {"Scene.Depth", bytes(64, 8)}};
  const auto failed = compare_with_previous_run(dir.path(), 2, changed, true, 0.0F);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Orsane is not deterministic! Diffs: [\"Scene.Color\", \"Scene.Depth\"]");
  EXPECT_EQ(read(dir.path() / "failed_runs" / "Scene.Color-2.buffer"), bytes(64, 2));
  EXPECT_EQ(read(dir.path() / "failed_runs" / "Scene.Depth-2.buffer"), bytes(64, 8));
  // Run 2 was compared with run 1, so the older copy carries a 1 and not a 0.
  EXPECT_EQ(read(dir.path() / "failed_runs" / "Scene.Depth-1.buffer"), bytes(64, 9));
}

TEST(Determinism, EveryTargetIsComparedBeforeTheFailureListsThemAll) {
  const tavik_foundation::testing::TempDir dir("determinism");
  const std::map<std::string, std::vector<std::byte>> run0{{"a", bytes(64)}, {"b", bytes(64)}, {"c", bytes(64)}};
  ASSERT_TRUE(compare_with_previous_run(dir.path(), 0, run0, false, 0.0F));
  // The equal target lies between two changed ones, so stopping at the first difference would
  // leave out "c". The names appear in the map's sorted order.
  const std::map<std::string, std::vector<std::byte>> run1{{"a", bytes(64, 3)}, {"b", bytes(64)}, {"c", bytes(64, 5)}};
  const auto result = compare_with_previous_run(dir.path(), 1, run1, false, 0.0F);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Orsane is not deterministic! Diffs: [\"a\", \"c\"]");
  EXPECT_FALSE(fs::exists(dir.path() / "failed_runs"));  // not kept unless asked
}

TEST(Determinism, AMissingPreviousRunIsAnIoError) {
  const tavik_foundation::testing::TempDir dir("determinism");
  // Only run 0 may lack a predecessor. Run 3 looks for run-2, and its absence is an Io error, kept
  // apart from a result that is not deterministic.
  const auto result = compare_with_previous_run(dir.path(), 3, {{"a", bytes(8)}}, false, 0.0F);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, DeterminismError::Kind::Io);
  EXPECT_NE(result.error().message.find("run-2"), std::string::npos) << result.error().message;
}

// The previous run's files are read from disk as any outside file is: what is
// not a regular file, or is far larger than this run's buffer, is refused at
// once with the path named, without blocking on a FIFO or reading without end.
TEST(Determinism, APreviousBufferThatIsNoRegularFileOrFarTooLargeIsRefusedUnread) {
  struct Case {
    const char* name;
    void (*make)(const fs::path&);
    const char* reason;
  };
  // Opening a FIFO without a writer would block, and /dev/zero never ends, so the kind of file has
  // to be checked before it is read. The link is followed: what counts is the device behind it.
  const Case cases[] = {
      {"folder", [](const fs::path& path) { fs::create_directories(path); }, "not a regular file"},
      {"fifo", [](const fs::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
      {"device", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); }, "not a regular file"},
      {"huge",
       [](const fs::path& path) {
         {
           std::ofstream created(path);
         }
         // The stream above is closed by its own scope first. Growing the file by size alone
         // writes no data, and the ULL keeps 8 << 30 from overflowing an int.
         fs::resize_file(path, 8ULL << 30);
       },
       "larger than"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    const tavik_foundation::testing::TempDir dir(std::string("determinism-") + each.name);
    // The previous run's folder is made by hand so that its one buffer can be something a real run
    // would not write.
    fs::create_directories(dir.path() / "run-0");
    each.make(dir.path() / "run-0" / "a.buffer");
    const auto result = compare_with_previous_run(dir.path(), 1, {{"a", bytes(64)}}, false, 0.0F);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, DeterminismError::Kind::Io);
    EXPECT_NE(result.error().message.find(each.reason), std::string::npos) << result.error().message;
    EXPECT_NE(result.error().message.find("a.buffer"), std::string::npos) << result.error().message;
  }
}

}  // namespace
}  // namespace orsane_app
