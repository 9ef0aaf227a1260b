/*
 * Runs submission jobs against a fake score service and checks what each leaves behind: the
 * status, the stored runs, the result file, the log and the error reports. The fixture first makes
 * a finished record from a real run, then starts capturing reports and clears the log, so a test
 * sees only what its own jobs caused. Two tests, the offline one and the resubmitting one, go
 * through submission threads and join them before reading their outcome; the others call
 * submit_run on the test thread. Logs and reports gather over a test, so later checks also see
 * what earlier jobs left.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <orsane_benchmark/error_report.hpp>
#include <orsane_benchmark_run/submission.hpp>
#include <orsane_benchmark_run/testing/run_driver.hpp>
#include <tavik_foundation/testing/log_capture.hpp>
#include <tavik_foundation/testing/temp_dir.hpp>

#include "orsane_score_submission/testing/fake_service.hpp"

namespace orsane_benchmark_run {
namespace {

namespace fs = std::filesystem;
using orsane_score_submission::testing::FakeService;
using tavik_foundation::log::Level;
using tavik_foundation::testing::capture_logs;
using tavik_foundation::testing::TempDir;

// The service reads the user from the token only to list runs; uploads take any.
constexpr const char* kToken = "eyJhbGciOiJub25lIn0.eyJzdWIiOiJ1In0.sig";

// A record made by a real run of three frames.
std::shared_ptr<const BenchmarkRunRecord> finished_record() {
  RendererRegistry::instance().provide(BenchmarkKind::UpscalingBrenholdBackToBack);
  BenchmarkStart start = testing::run_start(BenchmarkKind::UpscalingBrenholdBackToBack,
                                            {orsane_core::BenchmarkDuration::RecordedFrames{3}}, nullptr);
  // Taken out before start is moved from on the next line; the driver needs the same names
  // afterwards.
  auto names = start.bucketing.names;
  auto benchmark = Benchmark::start(std::move(start));
  if (!benchmark) return nullptr;
  testing::RunDriver driver(**benchmark, *names, 2);
  // At most 20 updates, so a run that never finishes yields a null record, which SetUp turns into
  // a failure, instead of a hang.
  for (int i = 0; i < 20 && (*benchmark)->finished() == nullptr; ++i) driver.update();
  return (*benchmark)->finished() ? (*benchmark)->finished()->record : nullptr;
}

std::vector<std::string> run_files(const fs::path& folder) {
  std::vector<std::string> names;
  // directory_iterator throws on a missing folder. A job that stored nothing may not have made it,
  // so a missing folder counts as empty.
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool submission_logged(Level level, std::string_view prefix) {
  for (const auto& record : capture_logs().records()) {
    // Matches only the start of the message, because details such as a path or an error text
    // follow it.
    if (record.level == level && record.message.starts_with(prefix)) return true;
  }
  return false;
}

class SubmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = finished_record();
    ASSERT_NE(record_, nullptr);
    // Installed after the record is made, so reports from that run are not counted. The callback
    // writes into this fixture, which is why TearDown has to remove it before the fixture is
    // destroyed.
    orsane_benchmark::set_error_report_capture(
        [this](const orsane_benchmark::ErrorReport& report) { reports_.push_back(report.message); });
    capture_logs().clear();
  }
  void TearDown() override { orsane_benchmark::set_error_report_capture({}); }

  // Without a folder the storage has no place for local copies. The offline flag set here belongs
  // to the storage and is separate from the one given to run_job, so a test can make the two
  // disagree.
  std::shared_ptr<RunStorage> storage(bool offline, std::optional<fs::path> folder) {
    auto storage = std::make_shared<RunStorage>(std::move(folder));
    storage->set_token(kToken);
    storage->set_offline(offline);
    return storage;
  }

  SubmissionStatus::State run_job(std::shared_ptr<const RunStorage> storage, bool offline,
                                  std::shared_ptr<const BenchmarkRunRecord> record,
                                  std::optional<fs::path> result_path = std::nullopt) {
    auto status = std::make_shared<SubmissionStatus>();
    // Called directly rather than on a thread, so the job is over when it returns and the state
    // can be read without waiting.
    submit_run({std::move(result_path), std::make_shared<ResultFileReport>(), std::move(record), std::move(storage),
                status, offline});
    return status->state();
  }

  TempDir dir_{"orsane-submission"};
  // Initialized from dir_, so it must stay declared after it.
  fs::path results_ = dir_.path() / "results";
  std::shared_ptr<const BenchmarkRunRecord> record_;
  std::vector<std::string> reports_;
};

TEST_F(SubmissionTest, OutcomesOfTheStorageStep) {
  {
    FakeService service(nlohmann::json{{"achievements", {"FirstSteps", "NoSuchAchievement", "Rasterizer"}}});
    const auto state = run_job(storage(false, results_), false, record_);
    const auto* submitted = std::get_if<SubmissionStatus::Submitted>(&state);
    ASSERT_NE(submitted, nullptr);
    EXPECT_EQ(submitted->submission_id, "sub-1");
    // The reply named three achievements; the unknown one in the middle is dropped and the other
    // two keep their order.
    EXPECT_EQ(submitted->achievements, (std::vector<std::uint32_t>{1, 22}));
    // A run that was submitted is stored locally as well.
    EXPECT_EQ(run_files(results_).size(), 1U);
    EXPECT_TRUE(submission_logged(Level::Info, "Submitted results to highscore server"));
  }
  {
    // The storage went offline after the thread started: it stores locally and
    // gives no reply.
    FakeService service;
    const auto state = run_job(storage(true, results_), false, record_);
    const auto* failed = std::get_if<SubmissionStatus::Failed>(&state);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->error, "No remote response");
    EXPECT_TRUE(service.requests().empty());
  }
  {
    FakeService service;
    auto signed_out = storage(false, std::nullopt);
    // storage() always sets a token, so it is taken away again here.
    signed_out->set_token(std::nullopt);
    const auto state = run_job(signed_out, false, record_);
    const auto* failed = std::get_if<SubmissionStatus::Failed>(&state);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->error, "Not authenticated");
    EXPECT_TRUE(submission_logged(Level::Error, "Benchmark submission failed -> Not authenticated"));
    // Compares the whole list gathered over the three jobs, so it also shows that neither the
    // submitted run nor the one without a remote response was reported.
    EXPECT_EQ(reports_, std::vector<std::string>{"Benchmark submission failed"});
  }
}

TEST_F(SubmissionTest, AnEncodingFailureEndsFailedInsteadOfPending) {
  FakeService service;
  // Works on a copy, because record_ is shared with the fixture and must stay encodable.
  auto broken = std::make_shared<BenchmarkRunRecord>(*record_);
  // A frame column one row short: the tables cannot be written.
  broken->frames.frame = orsane_datakit::ColumnArray(std::vector<std::uint32_t>{0});
  const auto state = run_job(storage(false, results_), false, broken);
  const auto* failed = std::get_if<SubmissionStatus::Failed>(&state);
  ASSERT_NE(failed, nullptr);
  EXPECT_TRUE(failed->error.starts_with("Could not encode the benchmark run -> ")) << failed->error;
  EXPECT_TRUE(submission_logged(Level::Error, "Could not encode the benchmark run -> "));
  // The status and the log carry the cause after the arrow, while the report holds the fixed text
  // alone.
  EXPECT_EQ(reports_, std::vector<std::string>{"Could not encode the benchmark run"});
  // Encoding comes before both storing and sending, so a failure there leaves no file and no
  // request.
  EXPECT_TRUE(run_files(results_).empty());
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(SubmissionTest, OfflineStoresLocallyWithoutStatusAndReportsALocalFailure) {
  FakeService service;
  SubmissionHandle handle = spawn_submission_thread(storage(true, results_), record_, std::nullopt);
  // The handle's failure text and the results folder are read below, so the thread has to be done
  // with them first.
  handle.thread.join();
  // An offline run has no submission to follow, so there is no status object; a local failure is
  // told through result_file instead.
  EXPECT_EQ(handle.status, nullptr);
  EXPECT_EQ(run_files(results_).size(), 1U);
  EXPECT_TRUE(reports_.empty());

  EXPECT_FALSE(handle.result_file->failure);

  // A results folder that cannot be made: the run is stored nowhere, which is
  // logged, reported and told to the user rather than dropped; nothing was
  // submitted, so nothing says it was.
  const fs::path blocked = dir_.path() / "a-file";
  // A regular file stands where the parent folder would be, so "results" cannot be created under
  // it. The temporary stream closes at the end of the statement, before the thread starts.
  std::ofstream(blocked) << "x";
  SubmissionHandle failing = spawn_submission_thread(storage(true, blocked / "results"), record_, std::nullopt);
  failing.thread.join();
  EXPECT_EQ(failing.status, nullptr);
  EXPECT_TRUE(submission_logged(Level::Error, "Could not keep a copy of the benchmark run on this machine -> "));
  EXPECT_FALSE(submission_logged(Level::Error, "Benchmark submission failed"));
  EXPECT_EQ(reports_, std::vector<std::string>{"Could not keep a copy of the benchmark run on this machine"});
  ASSERT_TRUE(failing.result_file->failure);
  EXPECT_TRUE(
      failing.result_file->failure->starts_with("Could not keep a copy of the benchmark run on this machine -> "))
      << *failing.result_file->failure;
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(SubmissionTest, AResultFileIsWrittenAndStoredLocallyButNotSubmitted) {
  FakeService service;
  const fs::path result = dir_.path() / "run.orsane";
  const auto state = run_job(storage(false, results_), false, record_, result);
  const auto* submitted = std::get_if<SubmissionStatus::Submitted>(&state);
  ASSERT_NE(submitted, nullptr);
  // With a result file the job ends as Submitted although nothing was sent; the empty id is what
  // tells the two apart.
  EXPECT_EQ(submitted->submission_id, "");
  EXPECT_EQ(read_bytes(result), record_->encode().value());
  EXPECT_EQ(run_files(results_).size(), 1U);
  EXPECT_TRUE(service.requests().empty());
  EXPECT_TRUE(submission_logged(Level::Info, "Written results to "));

  // A result file that cannot be written is logged; the run is still stored.
  capture_logs().clear();
  // The folder "missing" is never made, so opening the result file fails.
  const auto unwritable = run_job(storage(false, results_), false, record_, dir_.path() / "missing" / "run.orsane");
  EXPECT_TRUE(std::holds_alternative<SubmissionStatus::Submitted>(unwritable));
  EXPECT_TRUE(submission_logged(Level::Error, "Could not write results to "));
  // One run from the first job and one from this one: the second file must get a name of its own
  // rather than replace the first.
  EXPECT_EQ(run_files(results_).size(), 2U);
}

// The result file replaces the earlier one only once the run's other result
// files replaced theirs: when they failed, or the program ended before it
// wrote them, it keeps the earlier run's bytes too, and says so; the run is
// still stored on this machine.
TEST_F(SubmissionTest, AResultFileIsReplacedOnlyWithTheRunsOtherResultFiles) {
  FakeService service;
  const fs::path result = dir_.path() / "run.orsane";
  const std::vector<std::uint8_t> earlier{'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  enum class Others { Replaced, Failed, NeverWritten };
  const struct {
    Others others;
    const char* failure;  // the start of what the user is told, null for none
  } cases[] = {
      {Others::Replaced, nullptr},
      {Others::Failed, "Did not replace"},
      {Others::NeverWritten, "Did not replace"},
  };
  // The three cases share one results folder, so the expected count grows 1, 2, 3 whether or not
  // the result file was replaced.
  std::size_t stored = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.others));
    // Written anew for each case, since the Replaced case overwrites it with the encoded run.
    std::ofstream(result, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(earlier.data()), static_cast<std::streamsize>(earlier.size()));
    auto [sender, receiver] = tavik_foundation::channel<CompanionFiles>();
    if (c.others != Others::NeverWritten) {
      CompanionFiles others;
      if (c.others == Others::Replaced) others.replaced = "\"scores.csv\"";
      if (c.others == Others::Failed) others.failure = "disk full";
      ASSERT_TRUE(sender.send(std::move(others)).has_value());
    }
    {
      // The sender moves into a local that dies at the closing brace, before submit_run starts. In
      // the NeverWritten case nothing was sent, so the vanished sender is the only sign the
      // receiver gets; submit_run runs on this thread, so nothing could be sent later.
      [[maybe_unused]] const auto dropped = std::move(sender);
    }
    auto report = std::make_shared<ResultFileReport>();
    auto status = std::make_shared<SubmissionStatus>();
    submit_run({result, report, record_, storage(false, results_), status, false, std::move(receiver)});
    // Holds for all three cases: a result file that was kept back is told through the report and
    // does not make the status Failed.
    EXPECT_TRUE(std::holds_alternative<SubmissionStatus::Submitted>(status->state()));
    EXPECT_EQ(run_files(results_).size(), ++stored);
    if (c.failure == nullptr) {
      EXPECT_EQ(read_bytes(result), record_->encode().value());
      EXPECT_EQ(report->failure, std::nullopt);
      continue;
    }
    EXPECT_EQ(read_bytes(result), earlier);
    ASSERT_TRUE(report->failure.has_value());
    EXPECT_TRUE(report->failure->starts_with(c.failure)) << *report->failure;
    EXPECT_NE(report->failure->find("the benchmark run is kept on this machine"), std::string::npos)
        << *report->failure;
    if (c.others == Others::NeverWritten) {
      EXPECT_NE(report->failure->find("the program ended before the run's other result files were written"),
                std::string::npos)
          << *report->failure;
    }
  }
  // No temporary is left beside the result file.
  std::vector<std::string> beside = run_files(dir_.path());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::ranges::sort(beside);
  EXPECT_EQ(beside, (std::vector<std::string>{"results", "run.orsane"}));
}

TEST_F(SubmissionTest, ResubmittingGivesTheFinishedRunANewStatus) {
  FakeService service;
  RendererRegistry::instance().provide(BenchmarkKind::RayTracingInline);
  auto shared_storage = storage(false, results_);
  BenchmarkStart start = testing::run_start(BenchmarkKind::RayTracingInline,
                                            {orsane_core::BenchmarkDuration::RecordedFrames{2}}, shared_storage);
  auto names = start.bucketing.names;
  auto benchmark = Benchmark::start(std::move(start));
  ASSERT_TRUE(benchmark.has_value());
  EXPECT_FALSE((*benchmark)->submit(shared_storage));  // not finished yet
  testing::RunDriver driver(**benchmark, *names, 1);
  // Bounded like the loop in finished_record; a run that does not end leaves finished null and
  // stops at the assertion below.
  for (int i = 0; i < 20 && (*benchmark)->finished() == nullptr; ++i) driver.update();
  FinishedBenchmark* finished = (*benchmark)->finished();
  ASSERT_NE(finished, nullptr);
  ASSERT_NE(finished->submission_status, nullptr);
  ASSERT_TRUE(finished->submission_thread.has_value());
  // Joining settles the first status before it is read, and the reset leaves the field empty for
  // the thread of the second submission.
  finished->submission_thread->join();
  finished->submission_thread.reset();
  // Copied now because the second submit puts a new status in this field, and the two are compared
  // below.
  const auto first = finished->submission_status;
  EXPECT_TRUE(std::holds_alternative<SubmissionStatus::Submitted>(first->state()));

  ASSERT_TRUE((*benchmark)->submit(shared_storage));
  ASSERT_NE(finished->submission_status, first);
  finished->submission_thread->join();
  EXPECT_TRUE(std::holds_alternative<SubmissionStatus::Submitted>(finished->submission_status->state()));
  // A lower bound: both submissions must reach the service, however many requests one of them
  // takes.
  EXPECT_GE(service.requests().size(), 2U);
}

}  // namespace
}  // namespace orsane_benchmark_run
