/*
 * Exercises the storage of benchmark runs on disk, the listing built from them, and the exchange
 * of runs with a score service that a local fake stands in for. Tests that touch files run in a
 * fixture that points the home and XDG variables at a temporary directory before the results
 * folder is worked out, so that order matters. Log records go to one shared capture, which the
 * fixture clears before each of its tests and which the tests read back to check warnings. The
 * remote tests pair a fake service, loaded with canned replies, with tokens built here, then
 * inspect the requests it recorded. The last group drives both sides together through
 * `RunStorage`, `insert_run` and `list_runs`.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>

#include <orsane_benchmark_storage/run_storage.hpp>
#include <orsane_client_settings/client_settings.hpp>
#include <orsane_datakit/datakit.hpp>
#include <tavik_foundation/testing/hostile_paths.hpp>
#include <tavik_foundation/testing/log_capture.hpp>

#include "orsane_datakit_legacy/testing/legacy_fixtures.hpp"
#include "orsane_score_submission/testing/fake_service.hpp"

namespace orsane_benchmark_storage {
namespace {

using namespace orsane_datakit_legacy::testing;
using orsane_highscore_api::UtcDateTime;
using orsane_highscore_api::Uuid;
using orsane_score_submission::testing::FakeService;
using tavik_foundation::testing::capture_logs;

// Filters the shared log capture down to the texts of warning records, in logged order. Records of
// other levels are ignored, so a test that expects no warnings says nothing about errors.
std::vector<std::string> warnings() {
  std::vector<std::string> texts;
  for (const auto& record : capture_logs().records()) {
    if (record.level == tavik_foundation::log::Level::Warn) texts.push_back(record.message);
  }
  return texts;
}

// Encodes without padding. Bytes are shifted into `buffer` and taken out six bits at a time;
// `bits` counts those not yet written. The single byte 0x4D gives 010011, which is 'T', and leaves
// the two bits 01.
std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const unsigned char c : bytes) {
    // Older bits may fall off the top of the 32-bit buffer without harm: at most 4 bits are left
    // over from the previous byte, so no more than the low 12 are still needed here.
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(buffer >> bits) & 63];
    }
  }
  // The leftover 2 or 4 bits are moved to the top of a last group of six and filled with zeros.
  // For 0x4D, 01 becomes 010000, which is 'Q', so the result is "TQ". Input whose length is a
  // multiple of three leaves nothing over.
  if (bits > 0) out += kAlphabet[(buffer << (6 - bits)) & 63];
  return out;
}

// Joins a fixed first part, the encoded payload and a dummy signature with dots. The payload is
// taken as raw text, so a test can also pass something that is not JSON.
std::string token_with(std::string_view payload) { return "eyJhbGciOiJub25lIn0." + base64url(payload) + ".sig"; }

// Sorted because a directory iterator gives no fixed order, which lets tests compare the result
// with a literal list.
std::vector<std::string> run_files(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Sets environment variables for one test and restores them after.
class EnvOverride {
 public:
  void set(const char* name, std::optional<std::string> value) {
    // The earlier value is saved only on the first call for a name. Setting HOME twice in a test
    // therefore still restores what was there before the test, not the value of the first call.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      // The text is copied at once, since the pointer from getenv may become invalid when the
      // variable is changed below. A null optional records that the variable was not set, so that
      // it is unset again at the end.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvOverride() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Gives each test an empty home of its own. The results folder is only computed here, not created,
// so tests that place files in it by hand have to create it first.
class LocalStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    capture_logs().clear();
    // These variables must be set before `default_results_directory` is called, as it reads them.
    // With XDG_DOCUMENTS_DIR unset and no user-dirs.dirs file in the config folder, the result
    // falls back to "Documents" below HOME; without a HOME there would be no value to dereference.
    env_.set("XDG_DATA_HOME", dir_.path().string());
    env_.set("HOME", dir_.path().string());
    env_.set("XDG_CONFIG_HOME", (dir_.path() / "config").string());
    env_.set("XDG_DOCUMENTS_DIR", std::nullopt);
    results_ = *default_results_directory();
  }

  // The bytes of a run in the current file format. Tests tell runs apart by the GPU name, which
  // comes back in the listing.
  std::vector<std::uint8_t> run(std::string gpu, std::optional<UtcDateTime> time = std::nullopt) {
    return current_kit_bytes(sample_record(BenchmarkKind::PathTracingInline, std::move(gpu), time));
  }

  TempDir dir_;
  // Declared after `dir_` and so destroyed before it: the variables are restored while the
  // temporary directory still exists.
  EnvOverride env_;
  fs::path results_;
};

TEST_F(LocalStorageTest, ResultsLiveInTheDocumentsFolder) {
  EXPECT_EQ(results_, dir_.path() / "Documents" / "Orsane" / "results");
  // The desktop's setting of the folder, as xdg-user-dir reads it.
  fs::create_directories(dir_.path() / "config");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the next call reads it.
  std::ofstream(dir_.path() / "config" / "user-dirs.dirs")
      << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
         "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
  EXPECT_EQ(default_results_directory(), dir_.path() / "Dokumente" / "Orsane" / "results");
  // The settings file from the previous step is still in place, so this also shows that the
  // environment variable takes precedence over it.
  env_.set("XDG_DOCUMENTS_DIR", (dir_.path() / "docs").string());
  EXPECT_EQ(default_results_directory(), dir_.path() / "docs" / "Orsane" / "results");
  // With these four variables gone there is nothing to derive a folder from. The storage must then
  // still be constructible, with its local part missing and one warning logged, rather than fail.
  env_.set("XDG_DOCUMENTS_DIR", std::nullopt);
  env_.set("XDG_CONFIG_HOME", std::nullopt);
  env_.set("XDG_DATA_HOME", std::nullopt);
  env_.set("HOME", std::nullopt);
  EXPECT_EQ(default_results_directory(), std::nullopt);
  const RunStorage storage;
  EXPECT_FALSE(storage.local().has_value());
  EXPECT_EQ(warnings(), std::vector<std::string>{
                            "Default benchmark results directory could not be determined, disabling local benchmark "
                            "storage."});
}

TEST(UserDirs, TheLastQuotedHomeOrAbsoluteValueOfTheNameWins) {
  const fs::path home = "/home/u";
  struct Case {
    std::string_view settings;
    std::optional<fs::path> folder;
  };
  // The value must be quoted and either absolute or start with $HOME followed by a slash or the
  // end of the value. A longer name such as XDG_DOCUMENTS_DIRX and a longer variable such as
  // $HOMEX must not match by their prefix, and a stray quote inside the value rejects the line. Of
  // two valid lines, the later one counts.
  const Case cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", home / "Documents"},
      {"XDG_DOCUMENTS_DIR=\"/srv/docs\"", fs::path("/srv/docs")},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", home},
      {"XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"\n", home / "b"},
      {"XDG_DOCUMENTS_DIRX=\"$HOME/no\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=$HOME/unquoted\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"relative/path\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOMEX/no\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOME/a\"b\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(user_dirs_entry(c.settings, "XDG_DOCUMENTS_DIR", home), c.folder) << c.settings;
  // Without a home directory a $HOME value cannot be resolved, so there must be no result rather
  // than the bare path "/x".
  EXPECT_EQ(user_dirs_entry("XDG_DOCUMENTS_DIR=\"$HOME/x\"", "XDG_DOCUMENTS_DIR", {}), std::nullopt);
}

TEST_F(LocalStorageTest, InsertsAndListsRunsKeepingTwoOfTheSameSecond) {
  const BenchmarkStorageLocal local(results_);
  // A missing results folder counts as an empty history, not as an error.
  auto listed = local.list();
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->empty());
  EXPECT_FALSE(fs::exists(results_)) << "listing must not create the directory";

  // One time point is passed to both inserts, so they are certain to share a stamp even if the
  // clock moves on to the next second between them. The second file must then get the suffix "_2"
  // instead of replacing the first.
  const auto second = std::chrono::system_clock::now();
  const auto first_run = run("GPU A");
  const auto second_run = run("GPU B");
  const auto a = local.insert(first_run, second);
  const auto b = local.insert(second_run, second);
  ASSERT_TRUE(a.has_value()) << a.error().chain();
  ASSERT_TRUE(b.has_value()) << b.error().chain();
  const std::string stamp = run_file_stamp(second);
  EXPECT_EQ(a->filename(), stamp + ".orsane");
  EXPECT_EQ(b->filename(), stamp + "_2.orsane");
  EXPECT_EQ(run_files(results_), (std::vector<std::string>{stamp + ".orsane", stamp + "_2.orsane"}));
  EXPECT_EQ(read_file(*a), first_run);
  EXPECT_EQ(read_file(*b), second_run);

  listed = local.list();
  ASSERT_TRUE(listed.has_value()) << listed.error().chain();
  std::vector<std::string> gpus;
  for (const auto& entry : *listed) {
    gpus.push_back(entry.gpu_name);
    EXPECT_EQ(entry.variant, BenchmarkKind::PathTracingInline);
    EXPECT_FALSE(entry.remote_id.has_value());
    EXPECT_FALSE(entry.scores.values.empty()) << "scores are computed from the stored tables";
  }
  // The two records are told apart by name only, so the names are sorted and the listing's own
  // order is left out of this check.
  std::sort(gpus.begin(), gpus.end());
  EXPECT_EQ(gpus, (std::vector<std::string>{"GPU A", "GPU B"}));
  EXPECT_TRUE(warnings().empty());
}

// Separates two outcomes: a name without the exact lower-case ".orsane" ending is passed over
// silently, while a file with that ending that cannot be read costs a warning. Five files are
// written; one is listed, two are ignored and two are warned about.
TEST_F(LocalStorageTest, ListsOnlyRunFilesAndSkipsUnreadableOnesWithAWarning) {
  fs::create_directories(results_);
  const auto bytes = run("Named");
  write_file(results_ / "run.orsane", bytes);  // not a time stamp, still a run
  write_file(results_ / "run.ORSANE", bytes);
  write_file(results_ / "run.orsane.bak", bytes);
  write_file(results_ / "broken.orsane", std::string_view("not a zip"));
  orsane_datakit::Datakit no_record;
  write_file(results_ / "bare.orsane", *no_record.write());

  const auto listed = BenchmarkStorageLocal(results_).list();
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1U);
  EXPECT_EQ(listed->front().gpu_name, "Named");

  auto logged = warnings();
  // The order of the warnings follows the directory's order, which is not fixed. After sorting,
  // "bare" comes before "broken".
  std::sort(logged.begin(), logged.end());
  ASSERT_EQ(logged.size(), 2U);
  EXPECT_EQ(logged[0], "Could not read the benchmark run in " + (results_ / "bare.orsane").string() +
                           " -> The recording has no client data");
  EXPECT_TRUE(
      logged[1].starts_with("Could not read the benchmark run in " + (results_ / "broken.orsane").string() + " -> "))
      << logged[1];
}

// A history entry that is no run file (a folder, a FIFO nobody writes to, a
// link to an endless device, a huge sparse file) is skipped at once with a
// warning, and the good run beside it is listed.
TEST_F(LocalStorageTest, WhatIsNoRunFileIsSkippedWithAWarningBesideTheGoodRun) {
  fs::create_directories(results_);
  write_file(results_ / "good.orsane", run("Good"));
  const fs::path hostile = results_ / "hostile.orsane";
  for (const auto kind : tavik_foundation::testing::kHostilePaths) {
    const std::string name(tavik_foundation::testing::hostile_path_name(kind));
    tavik_foundation::testing::make_hostile_path(hostile, kind);
    // Each kind starts with an empty log, so the check for exactly one warning below applies to
    // this kind alone.
    capture_logs().clear();
    const auto listed = BenchmarkStorageLocal(results_).list();
    ASSERT_TRUE(listed.has_value()) << name;
    ASSERT_EQ(listed->size(), 1U) << name;
    EXPECT_EQ(listed->front().gpu_name, "Good") << name;
    const auto logged = warnings();
    ASSERT_EQ(logged.size(), 1U) << name;
    // The sparse file is a regular file and passes the check of the type, so its size has to stop
    // it: the limit is 1073741824 bytes, or 1 GiB. The other kinds are refused for not being
    // regular files.
    const std::string why = kind == tavik_foundation::testing::HostilePath::SparseHuge
                                ? "the file is larger than 1073741824 bytes"
                                : "the path is not a regular file";
    EXPECT_EQ(logged[0], "Could not read the benchmark run in " + hostile.string() + " -> could not read " +
                             hostile.string() + ": " + why)
        << name;
  }
  fs::remove(hostile);
}

// A crash between writing a run's temporary file and naming it leaves the
// temporary behind. Listing removes those, and nothing else: not a fresh one
// (another instance may be writing it), not a name of another pattern, and
// never through or of a link.
TEST_F(LocalStorageTest, ListingRemovesStaleTemporariesOfUnfinishedWritesOnly) {
  enum class Kind { File, Link, Folder };
  // `stale` says whether the entry's time is set two hours back, `removed` whether listing is
  // expected to delete it.
  struct Case {
    const char* name;
    Kind kind;
    bool stale;
    bool removed;
  };
  // Only the first entry meets all the conditions: a leading dot, "partial-run-", six letters or
  // digits, ".tmp", an old time and being a plain file. Each later entry breaks one of them: it is
  // fresh, has five characters, a longer ending, a dash among the six, no leading dot, or is a
  // link or a folder.
  const Case cases[] = {
      {".partial-run-a1B2c3.tmp", Kind::File, true, true},  {".partial-run-zzzzzz.tmp", Kind::File, false, false},
      {".partial-run-a1B2c.tmp", Kind::File, true, false},  {".partial-run-a1B2c3.tmpx", Kind::File, true, false},
      {".partial-run-a1-2c3.tmp", Kind::File, true, false}, {"partial-run-a1B2c3.tmp", Kind::File, true, false},
      {".partial-run-L1nk00.tmp", Kind::Link, true, false}, {".partial-run-D1r000.tmp", Kind::Folder, true, false},
  };
  fs::create_directories(results_);
  const fs::path outside = dir_.path() / "outside.tmp";
  write_file(outside, std::string_view("not ours"));
  const auto two_hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
  // The link's target is made old as well. If listing judged or deleted through the link, the
  // target's age would not protect it, and the check that `outside` still exists would fail.
  fs::last_write_time(outside, two_hours_ago);
  const timespec old_times[2] = {{std::time(nullptr) - 7200, 0}, {std::time(nullptr) - 7200, 0}};
  for (const Case& c : cases) {
    const fs::path path = results_ / c.name;
    if (c.kind == Kind::File) write_file(path, std::string_view("half a run"));
    if (c.kind == Kind::Link) fs::create_symlink(outside, path);
    if (c.kind == Kind::Folder) fs::create_directory(path);
    if (c.stale) {
      // Done after the entry is created, as writing would renew its time. AT_SYMLINK_NOFOLLOW sets
      // the time of the link itself; without it the call would change the target and leave the
      // link fresh, and the link case would then prove nothing.
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old_times, AT_SYMLINK_NOFOLLOW), 0) << c.name;
    }
  }
  write_file(results_ / "run.orsane", run("Kept"));

  const auto listed = BenchmarkStorageLocal(results_).list();
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1U);
  for (const Case& c : cases) {
    // `symlink_status` looks at the entry itself, so a link counts as present whatever has
    // happened to its target.
    EXPECT_EQ(fs::exists(fs::symlink_status(results_ / c.name)), !c.removed) << c.name;
  }
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(warnings().empty());
}

// Listing itself does the conversion: the first call moves the old bytes to a file with ".v1"
// added to the full name and writes the new format under the original name. The listing has one
// entry although the folder now holds two files, since the backup's ending is not ".orsane".
TEST_F(LocalStorageTest, UpgradesAnOlderFileOnceAndKeepsItsBytesAsBackup) {
  fs::create_directories(results_);
  const auto record = sample_record(BenchmarkKind::RayTracingPipeline, "Old GPU", std::nullopt);
  const auto legacy = legacy_file_with_tools(dir_.path(), record.to_json(), sample_frametimes().to_bytes());
  const fs::path file = results_ / "2024-01-02_03-04-05.orsane";
  write_file(file, legacy);
  const BenchmarkStorageLocal local(results_);

  auto listed = local.list();
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1U);
  EXPECT_EQ(listed->front().gpu_name, "Old GPU");
  EXPECT_EQ(listed->front().run_id, record.run_id);
  EXPECT_EQ(run_files(results_),
            (std::vector<std::string>{"2024-01-02_03-04-05.orsane", "2024-01-02_03-04-05.orsane.v1"}));
  EXPECT_EQ(read_file(results_ / "2024-01-02_03-04-05.orsane.v1"), legacy);
  // Kept to compare with the file after the second listing, which must find the new format and
  // leave each byte as it is.
  const auto upgraded = read_file(file);
  EXPECT_TRUE(orsane_datakit::DatakitArchive::open(upgraded).has_value());

  listed = local.list();
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->size(), 1U);
  EXPECT_EQ(read_file(file), upgraded) << "a converted file is not converted again";
  EXPECT_TRUE(warnings().empty());
}

// An existing backup blocks the conversion, because writing a new one would destroy the bytes it
// holds. The run must still be listed, read directly from its older format, and both files must
// stay unchanged.
TEST_F(LocalStorageTest, LeavesAnOlderFileAloneWhenItsBackupExists) {
  fs::create_directories(results_);
  const auto legacy = legacy_file_with_tools(
      dir_.path(), sample_record(BenchmarkKind::Nrc, "Stuck", std::nullopt).to_json(), sample_frametimes().to_bytes());
  const fs::path file = results_ / "stuck.orsane";
  const fs::path backup = results_ / "stuck.orsane.v1";
  write_file(file, legacy);
  write_file(backup, std::string_view("older backup"));

  const auto listed = BenchmarkStorageLocal(results_).list();
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1U);
  EXPECT_EQ(listed->front().gpu_name, "Stuck");
  EXPECT_EQ(read_file(file), legacy);
  EXPECT_EQ(read_file(backup), std::vector<std::uint8_t>({'o', 'l', 'd', 'e', 'r', ' ', 'b', 'a', 'c', 'k', 'u', 'p'}));
  EXPECT_EQ(warnings(), std::vector<std::string>{"Not converting " + file.string() + ", as " + backup.string() +
                                                 " already exists"});
}

TEST_F(LocalStorageTest, StorageFailuresReachTheCallerAndTheLog) {
  // A file where the directory should be: neither writing nor listing can work.
  fs::create_directories(results_.parent_path());
  write_file(results_, std::string_view("in the way"));
  // The parent of "inner" is a regular file, so the folder can neither be created nor opened. This
  // differs from a folder that is merely missing, which lists as empty.
  RunStorage storage(results_ / "inner");
  // Offline mode keeps the submission out of the test, so the single warning expected below can
  // only come from the local write.
  storage.set_offline(true);
  const auto inserted = insert_run(storage, run("G"));
  ASSERT_FALSE(inserted.has_value());
  EXPECT_EQ(inserted.error().kind(), StorageError::Kind::CreateDirectory);
  EXPECT_EQ(inserted.error().to_string(),
            "Failed to create local storage directory \"" + (results_ / "inner").string() + "\"");
  ASSERT_EQ(warnings().size(), 1U);
  EXPECT_TRUE(
      warnings()[0].starts_with("Failed to write local benchmark file: " + inserted.error().to_string() + " -> "))
      << warnings()[0];

  const auto listed = list_runs(storage);
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().kind(), StorageError::Kind::ListDirectory);
}

// An existing extension is replaced, not added to: "run.txt" becomes "run.orsane". Missing parent
// folders are created, and a relative path is resolved against the current directory.
TEST_F(LocalStorageTest, ExportPathsGetTheirExtensionAndParents) {
  const auto prepared = prepare_export_path(dir_.path() / "out" / "deep" / "run.txt", "orsane");
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(*prepared, dir_.path() / "out" / "deep" / "run.orsane");
  EXPECT_TRUE(fs::is_directory(dir_.path() / "out" / "deep"));
  const auto relative = prepare_export_path("scores", "csv");
  ASSERT_TRUE(relative.has_value());
  EXPECT_EQ(*relative, fs::current_path() / "scores.csv");
}

// ---- listing -----------------------------------------------------------------

BenchmarkListingEntry entry(std::string name, std::optional<std::int64_t> seconds, Uuid id = Uuid::random_v4()) {
  BenchmarkListingEntry e;
  e.gpu_name = std::move(name);
  e.run_id = id;
  if (seconds) e.run_time = UtcDateTime{*seconds, 0};
  return e;
}

std::vector<std::string> names(const BenchmarkListing& listing) {
  std::vector<std::string> out;
  for (const auto& e : listing.entries) out.push_back(e.gpu_name);
  return out;
}

TEST(BenchmarkListing, MergesByRunIdAndSortsNewestFirst) {
  const Uuid shared = Uuid::random_v4();
  BenchmarkListing local{{entry("undated local", std::nullopt), entry("local old", 100), entry("shared", 300, shared),
                          entry("tie first", 200)}};
  local.entries[2].scores.values[orsane_highscore_api::Score::RayTracing] = 5;
  // Shares its run id with the local entry "shared" but differs in name, run time (999 against
  // 300) and score (7 against 5), so the checks below can tell which side each field was taken
  // from.
  BenchmarkListingEntry remote_twin = entry("remote name", 999, shared);
  remote_twin.remote_id = orsane_highscore_api::ObjectId{"abc"};
  remote_twin.submit_time = UtcDateTime{400, 0};
  remote_twin.invalidated = true;
  remote_twin.scores.values[orsane_highscore_api::Score::RayTracing] = 7;
  BenchmarkListingEntry remote_only = entry("remote only", 200);
  remote_only.remote_id = orsane_highscore_api::ObjectId{"def"};

  // Merging does not sort: local entries keep their places and unmatched remote ones follow in the
  // order given. For the matched pair the local name, run time and scores stay, while the remote
  // id, submit time and invalidation are filled in from the service.
  BenchmarkListing merged = std::move(local).merge({remote_twin, remote_only, entry("undated remote", std::nullopt)});
  EXPECT_EQ(names(merged), (std::vector<std::string>{"undated local", "local old", "shared", "tie first", "remote only",
                                                     "undated remote"}));
  const auto& twin = merged.entries[2];
  EXPECT_EQ(twin.remote_id->oid, "abc");
  EXPECT_EQ(twin.submit_time, (UtcDateTime{400, 0}));
  EXPECT_EQ(twin.invalidated, true);
  EXPECT_EQ(twin.run_time, (UtcDateTime{300, 0}));
  EXPECT_EQ(twin.scores.values.at(orsane_highscore_api::Score::RayTracing), 5U);

  // Run times become 300, 200, 200, 100, then the two undated entries. Equal entries keep their
  // merged order, so "tie first" stays ahead of "remote only" and the undated local run ahead of
  // the undated remote one.
  merged.sort();
  EXPECT_EQ(names(merged), (std::vector<std::string>{"shared", "tie first", "remote only", "local old", "undated local",
                                                     "undated remote"}));
}

// ---- remote ------------------------------------------------------------------

std::string summary_json(std::string_view run_id, std::string_view variant, std::string_view invalidation = "null") {
  return fmt::format(
      R"({{"id":{{"$oid":"oid-{0}"}},"cpu_name":"CPU","gpu_name":"GPU {0}","scores":{{"RayTracing":1200}},)"
      R"("submit_time":"2024-05-01T12:00:00Z","run_time":"2024-05-01T09:59:00Z","invalidation_reason":{2},)"
      R"("invalidation_reason_explanation":null,"run_id":"{0}","variant":{1}}})",
      run_id, variant, invalidation);
}

constexpr std::string_view kRunA = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr std::string_view kRunB = "11111111-10b1-426f-9247-bb680e5fe0c8";

// One rule that answers GET requests below the submissions path, whatever the user id. The extra
// braces around the rule make "rules" an array with one object.
nlohmann::json listing_reply(int status, std::string body) {
  return {{"rules", {{{"method", "GET"}, {"prefix", "/v0/user-submissions/"}, {"status", status}, {"body", body}}}}};
}

TEST(RemoteStorage, TokensGiveTheUserIdOrNothing) {
  struct Case {
    std::string token;
    std::optional<std::string> user;
  };
  // A token needs exactly three parts, and its payload must be unpadded base64url holding a JSON
  // object whose "sub" is a string. The number 12, a padded payload, a character outside the
  // alphabet, and two or four parts are each refused with the same error text.
  const std::vector<Case> cases = {
      {token_with(R"({"sub":"user-1","name":"x","iat":1})"), "user-1"},
      {token_with(R"({"sub":12})"), std::nullopt},
      {token_with(R"({"name":"x"})"), std::nullopt},
      {token_with("not json"), std::nullopt},
      {token_with(R"({"sub":"u"})") + "=", "u"},  // padding on the signature part is not ours to judge
      {"a." + base64url(R"({"sub":"u"})") + "=.c", std::nullopt},
      {"a.b", std::nullopt},
      {token_with(R"({"sub":"u"})") + ".d", std::nullopt},
      {"a.e30!.c", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto user = user_id_from_token(c.token);
    if (c.user) {
      EXPECT_EQ(user.value_or("<error>"), *c.user) << c.token;
    } else {
      ASSERT_FALSE(user.has_value()) << c.token;
      EXPECT_EQ(user.error().to_string(), "Failed to extract user ID from token");
    }
  }
}

// Both calls must fail before they reach the network. The fake service is there to record a
// request, should one be made.
TEST(RemoteStorage, WithoutATokenNothingIsSent) {
  FakeService service;
  const BenchmarkStorageRemote remote;
  EXPECT_EQ(remote.fetch_submissions().error().to_string(), "Not authenticated");
  const std::vector<std::uint8_t> run(10, 1);
  EXPECT_EQ(remote.submit(run).error().to_string(), "Not authenticated");
  EXPECT_TRUE(service.requests().empty());
}

TEST(RemoteStorage, ListsTheUsersSubmissionsWithAVariant) {
  // The second summary has a null variant and must be dropped, which is why one entry is expected
  // from two. The first one's invalidation reason is an object rather than null, and this turns
  // into `invalidated` being true.
  FakeService service(listing_reply(
      200, "[" + summary_json(kRunA, "\"Nrc\"", R"({"Manual":"by hand"})") + "," + summary_json(kRunB, "null") + "]"));
  BenchmarkStorageRemote remote;
  const std::string token = token_with(R"({"sub":"user/1"})");
  remote.set_token(token);
  const auto entries = remote.fetch_submissions();
  ASSERT_TRUE(entries.has_value()) << entries.error().to_string();
  ASSERT_EQ(entries->size(), 1U);
  EXPECT_EQ(entries->front().gpu_name, fmt::format("GPU {}", kRunA));
  EXPECT_EQ(entries->front().remote_id->oid, fmt::format("oid-{}", kRunA));
  EXPECT_EQ(entries->front().invalidated, true);
  EXPECT_EQ(entries->front().variant, BenchmarkKind::Nrc);
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1U);
  // The slash in the user id is escaped, so the id remains one path segment instead of adding a
  // level to the path.
  EXPECT_EQ(requests[0]["path"], "/v0/user-submissions/user%2F1");
  EXPECT_EQ(requests[0]["headers"]["Authorization"], "Bearer " + token);
}

TEST(RemoteStorage, ListingFailuresCarryTheirCause) {
  struct Case {
    nlohmann::json config;
    std::string prefix;
  };
  // An empty `prefix` marks the case that must succeed. The reply "{}" is valid JSON but not the
  // expected array, so it has to fail in parsing and not pass as an empty listing.
  const std::vector<Case> cases = {
      {listing_reply(500, "down"), "Failed to fetch remote submissions -> HTTP status 500"},
      {listing_reply(200, "{}"), "Failed to parse remote response -> "},
      {listing_reply(200, "[]"), ""},
  };
  for (const Case& c : cases) {
    FakeService service(c.config);
    BenchmarkStorageRemote remote;
    remote.set_token(token_with(R"({"sub":"u"})"));
    const auto entries = remote.fetch_submissions();
    if (c.prefix.empty()) {
      ASSERT_TRUE(entries.has_value());
      EXPECT_TRUE(entries->empty());
    } else {
      ASSERT_FALSE(entries.has_value()) << c.prefix;
      EXPECT_TRUE(entries.error().to_string().starts_with(c.prefix)) << entries.error().to_string();
    }
  }
}

TEST(RemoteStorage, SubmitsTheRunAndReportsARefusal) {
  const std::vector<std::uint8_t> run(1000, 7);
  {
    // The block ends the first service before the refusing one is started, so the two never run at
    // the same time.
    FakeService service;
    BenchmarkStorageRemote remote;
    remote.set_token(token_with(R"({"sub":"u"})"));
    const auto response = remote.submit(run);
    ASSERT_TRUE(response.has_value()) << response.error().to_string();
    EXPECT_EQ(response->id, "sub-1");
    EXPECT_EQ(service.requests().front()["path"], "/v0/submit-chunked-start");
  }
  const nlohmann::json refusal = {
      {"rules", {{{"method", "POST"}, {"prefix", "/v0/submit-chunked-start"}, {"status", 409}, {"body", "dup"}}}}};
  FakeService refusing(refusal);
  BenchmarkStorageRemote remote;
  remote.set_token(token_with(R"({"sub":"u"})"));
  // The callback receives a number of seconds and returns at once, so no wait handed to it costs
  // the test real time.
  const auto refused = remote.submit(run, [](std::chrono::seconds) {});
  ASSERT_FALSE(refused.has_value());
  // Status 409 is turned into a fixed sentence about a repeated submission; the reply's body "dup"
  // does not appear in it.
  EXPECT_EQ(refused.error().to_string(), "Failed to submit benchmark -> Results have already been submitted.");
}

// ---- the front ---------------------------------------------------------------

TEST_F(LocalStorageTest, OfflineStoresLocallyAndSendsNothing) {
  FakeService service(listing_reply(200, "[]"));
  const fs::path settings_file = dir_.path() / "client-settings.json";
  write_file(settings_file, std::string_view(R"({"offline": true})"));
  RunStorage storage(results_);
  storage.set_token(token_with(R"({"sub":"u"})"));
  storage.set_offline(orsane_client_settings::ClientSettings::load_from(settings_file).offline);
  ASSERT_TRUE(storage.is_offline());

  const auto inserted = insert_run(storage, run("Offline"));
  ASSERT_TRUE(inserted.has_value()) << inserted.error().chain();
  EXPECT_FALSE(inserted->submitted.has_value());
  ASSERT_TRUE(inserted->file.has_value());
  EXPECT_TRUE(fs::exists(*inserted->file));
  const auto listed = list_runs(storage);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(names(*listed), std::vector<std::string>{"Offline"});
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(LocalStorageTest, OnlineMergesLocalRunsWithSubmissions) {
  // 1714557540 is 2024-05-01T09:59:00Z, the run time that `summary_json` gives its entries. Both
  // listed runs therefore tie when sorted, and the local one must stay first.
  auto record = sample_record(BenchmarkKind::PathTracingInline, "Local twin", UtcDateTime{1714557540, 0});
  // Gives the local run the id of the first remote summary, so the two merge into one entry with
  // the local name and the remote object id.
  record.run_id = *Uuid::parse(kRunA);
  const auto bytes = current_kit_bytes(record);
  FakeService service(listing_reply(
      200, "[" + summary_json(kRunA, "\"PathTracingInline\"") + "," + summary_json(kRunB, "\"Nrc\"") + "]"));
  RunStorage storage(results_);
  storage.set_token(token_with(R"({"sub":"u"})"));

  const auto inserted = insert_run(storage, bytes);
  ASSERT_TRUE(inserted.has_value()) << inserted.error().chain();
  // The configured rule matches GET requests only, so the submission gets the fake service's
  // default answer, the same "sub-1" as in the submission test.
  EXPECT_EQ(inserted->submitted->id, "sub-1");
  const auto listed = list_runs(storage);
  ASSERT_TRUE(listed.has_value()) << listed.error().chain();
  EXPECT_EQ(names(*listed), (std::vector<std::string>{"Local twin", fmt::format("GPU {}", kRunB)}));
  EXPECT_EQ(listed->entries[0].remote_id->oid, fmt::format("oid-{}", kRunA));
  EXPECT_EQ(listed->entries[0].invalidated, false);
}

TEST_F(LocalStorageTest, UnreachableServiceLeavesTheLocalListingWithOneWarning) {
  // Held in a named variable so that the override lasts for the whole test. Nothing listens on the
  // port, so connections to it fail.
  const orsane_score_submission::testing::BaseUrlOverride unreachable(
      "http://127.0.0.1:" + std::to_string(orsane_score_submission::testing::closed_port()));
  RunStorage storage(results_);
  storage.set_token(token_with(R"({"sub":"u"})"));
  // Inserted through the local part directly. `insert_run` would also try to submit the run, and
  // that failure could add a second warning to the one counted below.
  ASSERT_TRUE(storage.local()->insert(run("Local only")).has_value());
  const auto listed = list_runs(storage);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(names(*listed), std::vector<std::string>{"Local only"});
  ASSERT_EQ(warnings().size(), 1U);
  // The phrase appears twice because the first is the log message and the second begins the text
  // of the error itself.
  EXPECT_TRUE(warnings()[0].starts_with("Failed to fetch remote submissions: Failed to fetch remote submissions -> "))
      << warnings()[0];
}

}  // namespace
}  // namespace orsane_benchmark_storage
