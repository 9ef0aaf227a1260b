/*
 * Runs whole sessions against a temporary folder, from start() through simulated frames to the
 * files left on disk. A pass is started, driven until its record exists, and handed to finished(),
 * which writes the exports and answers what comes next; left() answers instead for a pass that
 * ended without a record. The `--result` file and the stored copy are written by a submission
 * thread, so their outcome can be read only after quit() has joined it. The fixture supplies the
 * renderers, the offline storage and the pass names that the sessions share.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <orsane_benchmark_run/run_session.hpp>
#include <orsane_benchmark_run/testing/run_driver.hpp>
#include <orsane_commandline/benchmark_kind.hpp>
#include <tavik_foundation/testing/log_capture.hpp>
#include <tavik_foundation/testing/subprocess.hpp>
#include <tavik_foundation/testing/temp_dir.hpp>

namespace orsane_benchmark_run {
namespace {

namespace fs = std::filesystem;
using tavik_foundation::log::Level;
using tavik_foundation::testing::capture_logs;
using tavik_foundation::testing::kPython3;
using tavik_foundation::testing::run_process;
using tavik_foundation::testing::TempDir;

// Matches the start of a message, so a caller can leave out a varying tail such as a path or a
// system error. It searches everything captured since the last clear, which is why tests that
// repeat a case clear the log in between.
bool logged(Level level, std::string_view text) {
  for (const auto& record : capture_logs().records()) {
    if (record.level == level && record.message.starts_with(text)) return true;
  }
  return false;
}

// A generator that fails whenever it is called. Sessions created without a PDF export still finish
// successfully with it, which shows that they do not ask for a report.
orsane_result_files::ReportGenerator no_report() {
  return
      [](orsane_pdf_report::ReportTheme) -> std::expected<std::vector<std::uint8_t>, orsane_pdf_report::ReportError> {
        return std::unexpected(orsane_pdf_report::ReportError{});
      };
}

// Each test gets a new fixture object and so its own folder, storage and names. The renderer
// registry is the one thing shared across tests, which is why it is filled and emptied around each
// of them.
class RunSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const BenchmarkKind kind : orsane_commandline::kAllBenchmarkKinds) RendererRegistry::instance().provide(kind);
    auto storage = std::make_shared<RunStorage>(dir_.path() / "runs");
    storage->set_offline(true);
    // The member points to a const RunStorage, so the offline switch has to be set through the
    // local pointer before this assignment.
    storage_ = storage;
    capture_logs().clear();
  }
  // The registry outlives the test. A kind that a test has already withdrawn, as happens with Nrc,
  // is simply withdrawn again here.
  void TearDown() override {
    for (const BenchmarkKind kind : orsane_commandline::kAllBenchmarkKinds) RendererRegistry::instance().withdraw(kind);
  }

  // Prepares a start that records three frames. It also keeps the pass's name table, because
  // drive() has to use the names of the pass that is running: call this, start the session with
  // the result, then drive, before preparing another pass.
  BenchmarkStart pass(BenchmarkKind kind = BenchmarkKind::RayTracingInline) {
    BenchmarkStart start = testing::run_start(kind, {orsane_core::BenchmarkDuration::RecordedFrames{3}}, storage_);
    names_ = start.bucketing.names;
    return start;
  }

  // Updates the session's run until it finishes or is left.
  void drive(RunSession& session) {
    testing::RunDriver driver(*session.benchmark(), *names_, 1);
    // The limit of 20 updates turns a run that never finishes into a failed expectation instead of
    // a test that hangs.
    for (int i = 0; i < 20 && session.benchmark()->finished() == nullptr; ++i) driver.update();
  }

  // Declared first and therefore destroyed last, so the folder is removed only after the fixture
  // has let go of its storage.
  TempDir dir_{"orsane-run-session"};
  std::shared_ptr<const RunStorage> storage_;
  std::shared_ptr<orsane_frame_bucketing::PassNameInterner> names_;
};

TEST_F(RunSessionTest, ALoopOfThreeWritesEachPassAndQuits) {
  orsane_result_files::ResultFileRequest request;
  request.deep_analysis = dir_.path() / "deep_analysis.json";
  request.scores = dir_.path() / "scores.csv";
  request.loop_count = 3;
  auto exports = orsane_result_files::ResultFileExports::create(request);
  ASSERT_TRUE(exports.has_value());
  // The loop count is given twice, to the export request above and to the session, and the two are
  // kept equal.
  RunSession session({.command_line_run = true, .loop_count = 3}, ResultFiles(std::move(*exports), std::nullopt));

  std::vector<RunSession::Next> next;
  std::vector<std::uint32_t> counters;
  // The session outlives the passes: each round starts a fresh benchmark in it, and the counter
  // goes up by one with each start, from 1 to 3. The first two answers ask for another loop and
  // the third, having reached the loop count, asks to quit.
  for (int pass_index = 0; pass_index < 3; ++pass_index) {
    ASSERT_TRUE(session.start(pass(), SignIn::SignedIn).has_value());
    counters.push_back(session.run_counter());
    drive(session);
    auto answer = session.finished(no_report());
    ASSERT_TRUE(answer.has_value()) << answer.error();
    next.push_back(*answer);
  }
  // Joins the submission threads. Counting the stored runs or asking for a result file failure
  // before this would race with them.
  session.quit();
  EXPECT_EQ(counters, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(next, (std::vector<RunSession::Next>{RunSession::Next::StartNextLoop, RunSession::Next::StartNextLoop,
                                                 RunSession::Next::Quit}));
  EXPECT_FALSE(session.check_result_files());
  EXPECT_TRUE(session.complete());
  EXPECT_FALSE(session.result_file_failure());
  // The frame loop says it once, when it ends; the session does not repeat it.
  EXPECT_FALSE(logged(Level::Info, "Quitting Orsane..."));
  // Three passes stored locally by their submission threads, joined at quit.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() / "runs"), fs::directory_iterator()), 3);

  // Reads the files with Python's own parsers, independently of the code that wrote them. Three
  // loop indices in the JSON show that a later pass keeps the entries of the earlier ones and does
  // not leave only its own; the CSV has grown to four rows by then.
  const auto loops = run_process({kPython3, "-c",
                                  "import csv,json,sys\n"
                                  "print([e['loop_index'] for e in json.load(open(sys.argv[1]))])\n"
                                  "print(len(list(csv.reader(open(sys.argv[2])))))\n",
                                  request.deep_analysis->string(), request.scores->string()});
  ASSERT_TRUE(loops.succeeded()) << loops.start_error << loops.standard_error;
  EXPECT_EQ(loops.standard_output, "[1, 2, 3]\n4\n");
}

TEST_F(RunSessionTest, ThePdfReportIsReplacedWithTheOtherFilesAndItsFailureEndsTheProgram) {
  // Four bytes are enough, since the document is written as it comes from the generator and
  // compared byte for byte.
  const std::vector<std::uint8_t> document = {'%', 'P', 'D', 'F'};
  // Both rounds use the same folder, so each has its own file names. With shared names, the scores
  // file of the successful round would still exist in the failing one and break the expectations
  // about missing files.
  for (const bool fails : {false, true}) {
    const fs::path pdf_path = dir_.path() / (fails ? "failing.pdf" : "report.pdf");
    auto pdf = orsane_result_files::PdfReportExport::create(pdf_path, orsane_pdf_report::ReportTheme::Print);
    ASSERT_TRUE(pdf.has_value());
    orsane_result_files::ResultFileRequest request;
    request.scores = dir_.path() / (fails ? "failing.csv" : "scores.csv");
    auto exports = orsane_result_files::ResultFileExports::create(request);
    ASSERT_TRUE(exports.has_value());
    RunSession session({.command_line_run = true, .loop_count = 1}, ResultFiles(std::move(*exports), std::move(*pdf)));
    ASSERT_TRUE(session.start(pass(), SignIn::SignedIn).has_value());
    drive(session);
    std::vector<orsane_pdf_report::ReportTheme> themes;
    const orsane_result_files::ReportGenerator report = [&](orsane_pdf_report::ReportTheme theme)
        -> std::expected<std::vector<std::uint8_t>, orsane_pdf_report::ReportError> {
      // Recorded to show that the generator runs exactly once, with the theme the export was
      // created with.
      themes.push_back(theme);
      EXPECT_FALSE(fs::exists(*request.scores));  // made before any file is replaced
      if (fails) {
        return std::unexpected(orsane_pdf_report::ReportError{orsane_pdf_report::ReportError::Kind::Font,
                                                              "the report font could not be loaded"});
      }
      return document;
    };
    const auto next = session.finished(report);
    EXPECT_EQ(themes, std::vector<orsane_pdf_report::ReportTheme>{orsane_pdf_report::ReportTheme::Print});
    EXPECT_EQ(next.has_value(), !fails);
    // The error the program ends with names its cause.
    if (fails && !next) {
      EXPECT_EQ(next.error(), "Failed generating PDF report -> the report font could not be loaded");
    }
    // Returns true when it has warned. In the failing round the scores were asked for but the
    // report failed first, so no file was replaced.
    EXPECT_EQ(session.check_result_files(), fails);  // a failed loop wrote no complete set
    EXPECT_EQ(fs::exists(*request.scores), !fails);
    if (!fails) {
      std::ifstream in(pdf_path, std::ios::binary);
      EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                document);
    }
    session.quit();
  }
}

// Follows one session through a reason that is ignored, one that stops it, and the calls that may
// still arrive afterwards. Those later calls have to be harmless, each with its own answer:
// Ignored, Nothing or false.
TEST_F(RunSessionTest, InterruptionsOfACommandLineRun) {
  orsane_result_files::ResultFileRequest request;
  request.scores = dir_.path() / "scores.csv";
  auto exports = orsane_result_files::ResultFileExports::create(request);
  ASSERT_TRUE(exports.has_value());
  RunSession session({.command_line_run = true, .loop_count = 1}, ResultFiles(std::move(*exports), std::nullopt));
  ASSERT_TRUE(session.start(pass(), SignIn::SignedIn).has_value());

  // A pause does not stop a command-line run.
  EXPECT_EQ(session.interrupt(BenchmarkInterruption::Pause, false), InterruptionOutcome::Ignored);
  // The answer alone would not show that the run goes on, so its state is checked too.
  EXPECT_TRUE(std::holds_alternative<Benchmark::Running>(session.benchmark()->state()));

  // Forced vertical synchronisation stops it, and the program ends with failure.
  const auto stopped = session.interrupt(BenchmarkInterruption::Vsync, false);
  // For a command-line run the stop comes back as an error and not as an outcome, so the caller
  // gets the text to end with in the same step.
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), "The benchmark run was interrupted: V-Sync is enabled. Disable it for accurate results.");
  EXPECT_FALSE(session.complete());
  EXPECT_TRUE(logged(Level::Warn, "V-Sync is enabled. Disable it for accurate results."));
  EXPECT_TRUE(std::holds_alternative<Benchmark::Interrupted>(session.benchmark()->state()));
  // Nothing more to interrupt, finish or submit.
  EXPECT_EQ(session.interrupt(BenchmarkInterruption::Vsync, false), InterruptionOutcome::Ignored);
  EXPECT_EQ(session.finished(no_report()), RunSession::Next::Nothing);
  EXPECT_FALSE(session.submit(storage_));
  EXPECT_TRUE(logged(Level::Error, "Attempting to submit without any available benchmark data"));

  // The scores file was requested when the session was made, and an interrupted pass never reaches
  // the writing step, so this is the case the warning exists for.
  EXPECT_TRUE(session.check_result_files());
  EXPECT_TRUE(logged(Level::Warn, "No result files were written: "));
  EXPECT_FALSE(fs::exists(*request.scores));
}

// The `--result` file arrives whole under its name, or its failure is what
// the program ends with once the submission thread is joined.
TEST_F(RunSessionTest, TheResultFileIsWrittenWholeOrItsFailureIsKept) {
  for (const bool folder_removed : {false, true}) {
    SCOPED_TRACE(folder_removed ? "folder removed" : "folder kept");
    const fs::path folder = dir_.path() / (folder_removed ? "removed" : "kept");
    fs::create_directories(folder);
    RunSession session({.command_line_run = true, .loop_count = 1}, std::nullopt);
    BenchmarkStart start = pass();
    // The path travels with the start and not with the session, so it has to be set before the
    // start is moved in below.
    start.result_path = folder / "run.orsane";
    ASSERT_TRUE(session.start(std::move(start), SignIn::SignedIn).has_value());
    // Removed only after start() has accepted the run. The write then fails later, on the
    // submission thread, which is the path under test.
    if (folder_removed) fs::remove_all(folder);
    drive(session);
    // Succeeds in both rounds: a failure of the result file is not reported here but kept until
    // the thread has been joined.
    ASSERT_TRUE(session.finished(no_report()).has_value());
    session.quit();
    // A finished run counts as complete even when its file could not be written. The two answers
    // are separate, so a caller needs both to know how the run ended.
    EXPECT_TRUE(session.complete());
    const auto failure = session.result_file_failure();
    ASSERT_EQ(failure.has_value(), folder_removed);
    if (folder_removed) {
      EXPECT_TRUE(failure->starts_with("Could not write results to " + (folder / "run.orsane").string() + " -> "))
          << *failure;
      // The writer must not bring back a folder that has disappeared.
      EXPECT_FALSE(fs::exists(folder));
    } else {
      // The result file is a zip archive under another extension, so a standard reader can tell
      // whether it arrived whole.
      const auto listed = run_process({kPython3, "-c", "import sys,zipfile\nprint(zipfile.is_zipfile(sys.argv[1]))\n",
                                       (folder / "run.orsane").string()});
      EXPECT_EQ(listed.standard_output, "True\n") << listed.standard_error;
      // Nothing but the file: its temporary name is gone.
      EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    }
  }
}

// A file system of 64 KiB, filled to its last byte: every write there ends
// in "No space left on device". Mounting needs the right to mount; without it
// the test is skipped.
class FullFileSystem {
 public:
  explicit FullFileSystem(fs::path at) : at_(std::move(at)) {
    fs::create_directories(at_);
    mounted_ = run_process({"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", at_.string()}).succeeded();
    if (!mounted_) return;
    // Made while there is still room; the history case needs an existing folder in which only the
    // writing of files fails.
    fs::create_directories(at_ / "history");
    std::ofstream filler(at_ / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    // Each round writes 4 KiB, so at most 16 fit into the 64 KiB. The flush belongs to the
    // condition: without it the stream could hold a block back in its buffer and report the full
    // disk late. The loop ends when either step fails.
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }
  // The object is a local of the test and the temporary folder a member of the fixture, so the
  // unmount comes before the folder is deleted. It is skipped when the mount failed, as there is
  // nothing to undo.
  ~FullFileSystem() {
    if (mounted_) run_process({"umount", at_.string()});
  }
  // A copy would unmount the same folder a second time.
  FullFileSystem(const FullFileSystem&) = delete;
  FullFileSystem& operator=(const FullFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  const fs::path& path() const { return at_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// On a full disk the run's files are replaced together or not at all, and
// the error the program ends with says which were and which were not: an
// export that fails leaves the other exports and the `--result` file as they
// were; a `--result` file that fails names the exports replaced without it;
// a lost copy in the history is named too.
TEST_F(RunSessionTest, OnAFullDiskTheErrorSaysWhatWasWrittenAndWhatWasNot) {
  const FullFileSystem full(dir_.path() / "full");
  if (!full.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  // On the ordinary disk, so in the first and third case this file could be written and what
  // happens to it depends on the other failure.
  const fs::path result = dir_.path() / "run.orsane";
  {
    SCOPED_TRACE("an export on the full disk");
    orsane_result_files::ResultFileRequest request;
    request.scores = dir_.path() / "scores.csv";
    // Only this export lies on the full disk. The other two could be written, so their absence
    // afterwards shows that one failure holds back the whole set.
    request.per_frame = full.path() / "frames.csv";
    request.deep_analysis = dir_.path() / "deep.json";
    auto exports = orsane_result_files::ResultFileExports::create(request);
    ASSERT_TRUE(exports.has_value());
    RunSession session({.command_line_run = true, .loop_count = 1}, ResultFiles(std::move(*exports), std::nullopt));
    BenchmarkStart start = pass();
    start.result_path = result;
    ASSERT_TRUE(session.start(std::move(start), SignIn::SignedIn).has_value());
    drive(session);
    // Export failures come back from finished() itself, unlike those of the result file in the
    // next case, which appear only after quit().
    const auto next = session.finished(no_report());
    ASSERT_FALSE(next.has_value());
    EXPECT_TRUE(
        next.error().starts_with(fmt::format("Failed writing \"{}\" -> ", (full.path() / "frames.csv").string())))
        << next.error();
    EXPECT_NE(next.error().find("No space left on device"), std::string::npos) << next.error();
    // The files are listed in the order scores, per-frame, deep analysis. The one that failed
    // stands among those left as they were, and "none" takes the place of an empty list.
    EXPECT_NE(
        next.error().find(fmt::format("(loop 1; replaced: none; left as they were: \"{}\", \"{}\", \"{}\")",
                                      (dir_.path() / "scores.csv").string(), (full.path() / "frames.csv").string(),
                                      (dir_.path() / "deep.json").string())),
        std::string::npos)
        << next.error();
    // The result file was never attempted, although its disk has room: it must not describe a run
    // whose exports are missing. The message still tells the user that the run itself is kept.
    EXPECT_TRUE(next.error().ends_with(
        fmt::format("; Did not replace {}: the run's other result files could not be written; the benchmark run is "
                    "kept on this machine",
                    result.string())))
        << next.error();
    EXPECT_FALSE(fs::exists(dir_.path() / "scores.csv"));
    EXPECT_FALSE(fs::exists(full.path() / "frames.csv"));
    EXPECT_FALSE(fs::exists(dir_.path() / "deep.json"));
    EXPECT_FALSE(fs::exists(result));
  }
  {
    SCOPED_TRACE("the result file on the full disk");
    orsane_result_files::ResultFileRequest request;
    request.scores = dir_.path() / "scores.csv";
    auto exports = orsane_result_files::ResultFileExports::create(request);
    ASSERT_TRUE(exports.has_value());
    RunSession session({.command_line_run = true, .loop_count = 1}, ResultFiles(std::move(*exports), std::nullopt));
    const fs::path full_result = full.path() / "run.orsane";
    BenchmarkStart start = pass();
    // The reverse of the case above: the exports go to the ordinary disk and are replaced first,
    // then the result file fails.
    start.result_path = full_result;
    ASSERT_TRUE(session.start(std::move(start), SignIn::SignedIn).has_value());
    drive(session);
    ASSERT_TRUE(session.finished(no_report()).has_value());
    session.quit();
    const auto failure = session.result_file_failure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->starts_with(fmt::format("Could not write results to {} -> ", full_result.string())))
        << *failure;
    // The exports are not rolled back at this point, so the error has to name them; otherwise the
    // user could not tell that scores.csv already belongs to this run.
    EXPECT_TRUE(
        failure->ends_with(fmt::format("; the run's other result files were replaced: \"{}\"; the benchmark "
                                       "run is kept on this machine",
                                       (dir_.path() / "scores.csv").string())))
        << *failure;
    EXPECT_TRUE(fs::exists(dir_.path() / "scores.csv"));
    EXPECT_FALSE(fs::exists(full_result));
  }
  {
    SCOPED_TRACE("the history folder on the full disk");
    auto history = std::make_shared<RunStorage>(full.path() / "history");
    history->set_offline(true);
    // Replaced before pass() is called, because pass() hands the current storage to the start it
    // builds.
    storage_ = history;
    RunSession session({.command_line_run = true, .loop_count = 1}, std::nullopt);
    BenchmarkStart start = pass();
    start.result_path = result;
    ASSERT_TRUE(session.start(std::move(start), SignIn::SignedIn).has_value());
    drive(session);
    ASSERT_TRUE(session.finished(no_report()).has_value());
    session.quit();
    const auto failure = session.result_file_failure();
    // The requested file was written, yet the lost history copy still counts as a failure. That is
    // why the message begins with what succeeded and only then names what did not.
    ASSERT_TRUE(failure.has_value()) << "a lost local copy ended the run as a success";
    EXPECT_TRUE(failure->starts_with(fmt::format(
        "Written results to {}, but: Could not keep a copy of the benchmark run on this machine -> ", result.string())))
        << *failure;
    EXPECT_EQ(failure->find("submission"), std::string::npos) << *failure;
    // The failed copy must leave no partial file behind, under a temporary name or its own.
    EXPECT_TRUE(fs::is_empty(full.path() / "history"));
  }
}

TEST_F(RunSessionTest, AnInteractiveRunStopsAndStays) {
  RunSession session({.command_line_run = false, .loop_count = 1}, std::nullopt);
  ASSERT_TRUE(session.start(pass(), SignIn::NoLoginFlow).has_value());
  // The same pause that a command-line run ignores stops this one, and the stop is an ordinary
  // outcome here, not an error.
  EXPECT_EQ(session.interrupt(BenchmarkInterruption::Pause, false), InterruptionOutcome::Stopped);
  EXPECT_FALSE(session.check_result_files());  // none were asked for
}

// A pass that ends without a record: nobody waits at the start screen of a
// command-line run, so it goes on as after a finished pass. The toggle demo
// discards its passes by design: each counts as run, and the last ends the
// program with success. Any other kind that ends without its record ends the
// command-line run without its results. A user at the screens leaves the run.
TEST_F(RunSessionTest, APassThatEndsWithoutARecordGoesOnOrEndsTheCommandLineRun) {
  using Next = RunSession::Next;
  struct Case {
    const char* name;
    bool command_line_run;
    std::uint32_t loops;
    BenchmarkKind kind;
    std::vector<Next> answers;  // one per pass
    bool complete;
  };
  // The length of the answers decides how many passes are run. The third row asks for two loops
  // but expects Quit after the first: a kind that should have kept a record lost it, so the loop
  // is cut short and the session is not complete. The demo with two loops goes on to its second
  // pass and completes.
  const Case cases[] = {
      {"the toggle demo, once", true, 1, BenchmarkKind::UpscalingBrenholdToggleMode, {Next::Quit}, true},
      {"the toggle demo, looped",
       true,
       2,
       BenchmarkKind::UpscalingBrenholdToggleMode,
       {Next::StartNextLoop, Next::Quit},
       true},
      {"a kind that keeps its record", true, 2, BenchmarkKind::RayTracingInline, {Next::Quit}, false},
      {"at the screens", false, 1, BenchmarkKind::UpscalingBrenholdToggleMode, {Next::Nothing}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunSession session({.command_line_run = c.command_line_run, .loop_count = c.loops}, std::nullopt);
    std::vector<Next> answers;
    for (std::size_t pass_index = 0; pass_index < c.answers.size(); ++pass_index) {
      ASSERT_TRUE(session.start(pass(c.kind), SignIn::NoLoginFlow).has_value());
      // Only the demo is driven to its end. For the other kind left() is called right after the
      // start, while no record exists.
      if (c.kind == BenchmarkKind::UpscalingBrenholdToggleMode) {
        // The demo's own end: its finish check posts the event and keeps no record.
        testing::RunDriver driver(*session.benchmark(), *names_, 1);
        std::vector<RunEvent> events;
        // Stops at the first update that returns events, again with a limit of 20, so that the
        // comparison below sees just the events of that update.
        for (int i = 0; i < 20 && events.empty(); ++i) events = driver.update();
        ASSERT_EQ(events, std::vector<RunEvent>{RunEvent::ReturnToStartScreen});
        EXPECT_EQ(session.benchmark()->finished(), nullptr);
      }
      answers.push_back(session.left());
    }
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(session.complete(), c.complete);
    // A command-line session still holds its last benchmark after left(), while at the screens it
    // is dropped and the pointer becomes null.
    EXPECT_EQ(session.benchmark() == nullptr, !c.command_line_run) << "only the screens leave the run";
  }
}

TEST_F(RunSessionTest, AWaitingOrFailedLoginIsANoticeAndAMissingRendererTheEnd) {
  // A login that is waiting or has failed must not hold up a run: start() succeeds, with a warning
  // next to the usual starting message.
  for (const SignIn sign_in : {SignIn::Pending, SignIn::Failed}) {
    // Without this, the second round could pass on the messages of the first.
    capture_logs().clear();
    RunSession session({.command_line_run = true, .loop_count = 1}, std::nullopt);
    ASSERT_TRUE(session.start(pass(), sign_in).has_value());
    EXPECT_NE(session.benchmark(), nullptr);
    EXPECT_TRUE(logged(Level::Warn, "The login "));
    EXPECT_TRUE(logged(Level::Info, "Starting orsane-run-inline-hybrid"));
  }
  RunSession session({.command_line_run = true, .loop_count = 1}, std::nullopt);
  // SetUp registered this kind along with the others, so it has to be taken away to get the
  // refusal. The session then holds no benchmark at all, not one that is half started.
  RendererRegistry::instance().withdraw(BenchmarkKind::Nrc);
  const auto refused = session.start(pass(BenchmarkKind::Nrc), SignIn::SignedIn);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "Benchmark \"NRC\" needs the neural radiance cache, which this build does not include yet");
  EXPECT_EQ(session.benchmark(), nullptr);
}

TEST_F(RunSessionTest, ExportOfTheFinishedRun) {
  RunSession session({.command_line_run = false, .loop_count = 1}, std::nullopt);
  ASSERT_TRUE(session.start(pass(), SignIn::SignedIn).has_value());

  std::vector<std::string> proposed;
  // The dialog has three possible outcomes: an error, an empty optional when the user cancels, and
  // a path. The lambda captures this variable by reference, so the loop below can change the
  // outcome without building a new dialog.
  std::expected<std::optional<fs::path>, std::string> answer = std::nullopt;
  const SaveDialog dialog = [&](std::string_view title, std::string_view name, std::string_view type,
                                std::string_view extension) {
    proposed.push_back(fmt::format("{}|{}|{}", title, type, extension));
    EXPECT_TRUE(name.starts_with("orsane_results_") && name.ends_with(".zip")) << name;
    return answer;
  };
  // The run has started but has no record yet, so the export stops before the dialog opens and
  // nothing is proposed.
  export_results(session.benchmark(), dialog, no_report());
  EXPECT_TRUE(logged(Level::Error, "No benchmark data available for export"));
  EXPECT_TRUE(proposed.empty());

  // The export reads the record from the benchmark, so driving the run is enough;
  // session.finished() is not called in this test.
  drive(session);
  ASSERT_NE(session.benchmark()->finished(), nullptr);
  struct Case {
    std::expected<std::optional<fs::path>, std::string> answer;
    Level level;
    std::string message;
  };
  const fs::path zip = dir_.path() / "export.zip";
  // A folder that does not exist: the failure names the archive and, after it, its cause.
  const fs::path unwritable = dir_.path() / "missing" / "x" / "export.zip";
  // One row for each outcome of the dialog, and a second path whose folder is missing. Its
  // expected text breaks off after the folder, since only the start of a message is compared.
  const std::vector<Case> cases = {
      {std::nullopt, Level::Info, "Export cancelled by user"},
      {std::unexpected(std::string("no portal")), Level::Error, "Export dialog error -> no portal"},
      {zip, Level::Info, "Successfully exported results to " + zip.string()},
      {unwritable, Level::Error,
       fmt::format("Failed to export results -> Failed writing \"{}\" -> Could not create \"{}", unwritable.string(),
                   unwritable.parent_path().string())},
  };
  for (const Case& c : cases) {
    capture_logs().clear();
    answer = c.answer;
    export_results(session.benchmark(), dialog, no_report());
    EXPECT_TRUE(logged(c.level, c.message)) << c.message;
  }
  // One dialog for each case and none from the early attempt, which was turned away before it
  // could ask.
  EXPECT_EQ(proposed.size(), cases.size());
  EXPECT_EQ(proposed.front(), "Export benchmark results|Orsane Benchmark Results|zip");
  // Tests the archive with an outside tool, which reads the entries and checks their checksums, so
  // a truncated file would not pass.
  const auto listed = run_process({"unzip", "-t", zip.string()});
  EXPECT_TRUE(listed.succeeded()) << listed.start_error << listed.standard_output;
  session.quit();
}

}  // namespace
}  // namespace orsane_benchmark_run
