/*
 * Exercises what puts a run's results on disk: the ZIP archive, the separate result files, the PDF
 * report, and the path preparation and error texts they rely on. Written files are mostly read
 * back with outside tools such as zipinfo and Python, so the checks do not lean on the library's
 * own idea of the formats. Each test that touches the disk works in its own ScratchDir. Feature
 * toggles and captured logs are shared by the whole process, so tests that depend on them set the
 * toggles through Visibility or clear the log first.
 */
#include <orsane_result_files/disk_writer.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tavik_foundation/testing/log_capture.hpp>
#include <tavik_foundation/testing/working_directory.hpp>

#include <fstream>

#include "fixtures.hpp"

namespace orsane_result_files {
namespace {

using orsane_pdf_report::ReportError;
using tavik_foundation::testing::WorkingDirectory;
using ::testing::HasSubstr;

// The braces select the vector's iterator-range constructor, because string_view iterators cannot
// be converted to byte elements.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Returns a generator whose bytes name the theme, such as "%PDF light", so a test can tell which
// report landed in a file. With dark_fails only the dark theme fails. The flag is captured by
// value, so the generator may outlive this call.
ReportGenerator fake_reports(bool dark_fails) {
  return [dark_fails](ReportTheme theme) -> std::expected<std::vector<std::uint8_t>, ReportError> {
    if (dark_fails && theme == ReportTheme::Dark) return std::unexpected(ReportError{ReportError::Kind::Pdf, "boom"});
    return bytes_of(fmt::format("%PDF {}", orsane_pdf_report::theme_name(theme)));
  };
}

// Every CSV entry or file: python's csv reader, every row as wide as the header.
constexpr const char* kCsvWidths = R"(import csv, io, json, sys, zipfile
def widths(text):
    rows = list(csv.reader(io.StringIO(text, newline="")))
    assert all(len(r) == len(rows[0]) for r in rows), "ragged rows"
    return [len(rows[0]), len(rows) - 1, [r[0] for r in rows[1:]]]
if sys.argv[1] == "zip":
    z = zipfile.ZipFile(sys.argv[2])
    for name in ["orsane_results.csv", "frametimes.csv", "scores.csv"]:
        print(name, widths(z.read(name).decode("utf-8")))
    print([e["loop_index"] for e in json.loads(z.read("deep_analysis.json"))])
else:
    for path in sys.argv[2:]:
        print(widths(open(path, encoding="utf-8", newline="").read()))
)";

TEST(CombinedResults, ArchiveListsItsEntriesInOrderStoredAndDated1980) {
  // The column counts checked below hold with the scores behind these toggles visible.
  fixtures::Visibility all(true, true);
  fixtures::ScratchDir dir;
  const auto path = dir / "results.zip";
  ASSERT_TRUE(write_combined_results(path, fixtures::small_run(), fake_reports(false)));

  const auto listing = fixtures::run("zipinfo " + path.string());
  ASSERT_EQ(listing.status, 0) << listing.output;
  std::vector<std::string> names;
  std::istringstream lines(listing.output);
  for (std::string line; std::getline(lines, line);) {
    // zipinfo also prints a header and a summary; entry lines are the ones that start with their
    // permissions.
    if (line.rfind("-rw", 0) != 0) continue;
    // "stor" means stored without compression, and 1 January 1980 is the earliest date a ZIP entry
    // can carry. With a fixed date the entries do not depend on the clock.
    EXPECT_THAT(line, HasSubstr(" stor 80-Jan-01 00:00 ")) << line;
    // Takes the text after the last space, which works because no entry name contains one.
    names.push_back(line.substr(line.rfind(' ') + 1));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"orsane_results.csv", "frametimes.csv", "scores.csv", "deep_analysis.json",
                                             "report-dark.pdf", "report-light.pdf"}));

  const auto checked = fixtures::python(dir.path(), kCsvWidths, "zip " + path.string());
  // Each list gives the column count, the number of rows below the header and the first cell of
  // those rows. For orsane_results.csv that is 41 columns and one row for each of the three
  // frames, starting with version 1.4.
  EXPECT_EQ(checked.output,
            "orsane_results.csv [41, 3, ['1.4', '1.4', '1.4']]\n"
            "frametimes.csv [22, 3, ['1', '1', '1']]\n"
            "scores.csv [12, 1, ['1']]\n"
            "[1]\n");
}

TEST(CombinedResults, FailedThemeIsLeftOutWithAWarning) {
  auto& logs = tavik_foundation::testing::capture_logs();
  // The captured log is shared with other tests, so records from earlier ones must go before this
  // test looks for its warning.
  logs.clear();
  fixtures::ScratchDir dir;
  const auto path = dir / "results.zip";
  // A failing theme does not fail the archive: the call succeeds and only that entry is absent.
  ASSERT_TRUE(write_combined_results(path, fixtures::small_run(), fake_reports(true)));
  const auto listing = fixtures::run("zipinfo -1 " + path.string());
  EXPECT_EQ(listing.output, "orsane_results.csv\nframetimes.csv\nscores.csv\ndeep_analysis.json\nreport-light.pdf\n");
  const auto records = logs.records();
  // Searches all records, since the order and number of other messages do not matter here.
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const auto& r) {
    return r.level == tavik_foundation::log::Level::Warn && r.target == "orsane::benchmark::disk_writer" &&
           r.message == "Failed to generate PDF report (dark): boom";
  }));
}

// The real report generator with a name XML would refuse: both themes stay in the archive.
TEST(CombinedResults, ReportsOfANameWithControlCharactersAndBadBytesStayInTheArchive) {
  fixtures::ScratchDir dir;
  const auto path = dir / "results.zip";
  orsane_pdf_report::ReportInput input;
  input.definition.display_name = "Ray Tracing - Inline";
  const ReportGenerator reports = [&input](ReportTheme theme) {
    // The name is split into two literals because a hex escape takes every hex digit that follows:
    // "\x07e" would be read as one escape and swallow the letter e.
    return orsane_pdf_report::render_certificate(input, theme,
                                                 "Ann\x07"
                                                 "e\xff");
  };
  ASSERT_TRUE(write_combined_results(path, fixtures::small_run(), reports));
  const auto listing = fixtures::run("zipinfo -1 " + path.string());
  EXPECT_THAT(listing.output, HasSubstr("report-dark.pdf\nreport-light.pdf\n"));
  const auto text = fixtures::run("unzip -p " + path.string() + " report-light.pdf | pdftotext - -");
  // The control character is dropped, while the invalid byte 0xff becomes U+FFFD, which is EF BF
  // BD in UTF-8.
  EXPECT_THAT(text.output, HasSubstr("Anne\xef\xbf\xbd"));
}

TEST(CombinedResults, FailureLeavesNoFileAndNamesThePath) {
  fixtures::ScratchDir dir;
  // The parent folder does not exist, and write_combined_results must not create it; the last
  // check of this part confirms that.
  const auto path = dir / "missing" / "results.zip";
  const auto written = write_combined_results(path, fixtures::small_run(), fake_reports(false));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, DiskWriterError::Kind::Io);
  EXPECT_EQ(written.error().message(), fmt::format("Failed writing \"{}\"", path.string()));
  EXPECT_THAT(written.error().chain(), HasSubstr("No such file or directory"));
  EXPECT_FALSE(std::filesystem::exists(path.parent_path()));

  // An existing archive stays whole when the new one cannot be written.
  const auto existing = dir / "results.zip";
  std::ofstream(existing) << "previous";
  // Without write permission on the folder no file can be created or renamed in it, although the
  // existing archive itself is still readable.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const bool enforced = ::access(dir.path().c_str(), W_OK) != 0;  // root ignores permissions
  const auto refused = write_combined_results(existing, fixtures::small_run(), fake_reports(false));
  // Permissions come back before any check runs, so the scratch directory can be removed whatever
  // the outcome.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  // Where permissions are not enforced the write may succeed, so nothing is expected of it.
  if (enforced) {
    EXPECT_FALSE(refused);
    EXPECT_EQ(fixtures::read_file(existing), "previous");
  }
}

// The three texts differ in detail: message() leaves out the cause, chain() appends it after " ->
// ", and debug() shows kind, path and source. Pdf is the exception in that its texts carry no
// path.
TEST(DiskWriterError, Texts) {
  struct Case {
    DiskWriterError error;
    std::string message, debug;
  };
  using K = DiskWriterError::Kind;
  for (const auto& c : {
           Case{{K::Io, "out/a.csv", "disk full"},
                "Failed writing \"out/a.csv\"",
                "Io { path: \"out/a.csv\", source: \"disk full\" }"},
           Case{{K::Csv, "a.csv", "bad"}, "Failed writing \"a.csv\"", "Csv { path: \"a.csv\", source: \"bad\" }"},
           Case{{K::Zip, "scores.csv", "duplicate"},
                "Failed writing ZIP archive to \"scores.csv\"",
                "Zip { path: \"scores.csv\", source: \"duplicate\" }"},
           Case{{K::Pdf, "", "no font"}, "Failed generating PDF report", "Pdf(\"no font\")"},
           // A path is written verbatim between the quotes, spaces and non-ASCII letters too.
           Case{{K::Io, "my runs/r\u00E9sultat 1.csv", "denied"},
                "Failed writing \"my runs/r\u00E9sultat 1.csv\"",
                "Io { path: \"my runs/r\u00E9sultat 1.csv\", source: \"denied\" }"},
       }) {
    EXPECT_EQ(c.error.message(), c.message);
    // Built from the expected message and the source, so the cases need no separate column for it.
    EXPECT_EQ(c.error.chain(), c.message + " -> " + c.error.source);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
  // Csv and Io share their message; only the cause tells them apart.
  const DiskWriterError csv{K::Csv, "out.csv", "bad field"};
  const DiskWriterError io{K::Io, "out.csv", "disk full"};
  EXPECT_EQ(csv.message(), io.message());
  EXPECT_NE(csv.chain(), io.chain());
}

TEST(PrepareOutputPath, ExtensionAndParents) {
  fixtures::ScratchDir dir;
  // The relative paths below resolve against the scratch directory. Being declared after dir, this
  // object is destroyed before the directory is.
  WorkingDirectory cwd(dir.path());
  struct Case {
    std::string given, extension, prepared;
  };
  // Only the last extension is replaced, so "scores.tar.gz" becomes "scores.tar.csv". A name that
  // merely starts with a dot has no extension and gains one: ".scores" becomes ".scores.csv".
  // Relative paths get a leading "./", so even a bare file name has a parent path that is not
  // empty.
  for (const auto& c : {Case{"results/run1", "csv", "./results/run1.csv"}, Case{"report.txt", "json", "./report.json"},
                        Case{"scores.tar.gz", "csv", "./scores.tar.csv"}, Case{".scores", "csv", "./.scores.csv"},
                        Case{"out/report.txt", "pdf", "./out/report.pdf"}}) {
    std::filesystem::path path = c.given;
    ASSERT_TRUE(prepare_output_path(path, c.extension)) << c.given;
    EXPECT_EQ(path, c.prepared);
    EXPECT_TRUE(std::filesystem::is_directory(path.parent_path()));
  }
  // An absolute path gets no "./" in front, only the new extension.
  std::filesystem::path absolute = dir / "abs" / "x.txt";
  ASSERT_TRUE(prepare_output_path(absolute, "csv"));
  EXPECT_EQ(absolute, dir / "abs" / "x.csv");

  std::ofstream(dir / "plain") << "a file";
  // The parent "plain/sub" cannot be made because "plain" is a regular file.
  std::filesystem::path below_file = "plain/sub/x";
  EXPECT_FALSE(prepare_output_path(below_file, "csv"));

  // A directory keeps the path given and is refused; nothing appears beside it.
  std::filesystem::create_directories(dir / "results");
  std::filesystem::path directory = "results";
  const auto refused = prepare_output_path(directory, "csv");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::errc::is_a_directory);
  // The path has its "./" but no extension, so an error built from it names the directory the
  // caller asked for.
  EXPECT_EQ(directory, "./results");
  EXPECT_FALSE(std::filesystem::exists(dir / "results.csv"));
  // ResultFileExports::create has to pass the same refusal on, with the directory in its message.
  const auto exports = ResultFileExports::create({dir / "results", std::nullopt, std::nullopt, std::nullopt, 1});
  ASSERT_FALSE(exports);
  EXPECT_EQ(exports.error().message(), fmt::format("Failed writing \"{}\"", (dir / "results").string()));
}

TEST(ResultFileExports, ThreeLoopsAppendToEveryRequestedFile) {
  fixtures::Visibility all(true, true);
  fixtures::ScratchDir dir;
  // The paths stand for scores, frame times, deep analysis and combined CSV, in that order,
  // followed by the loop count. Some have a wrong extension or none, which create() corrects:
  // "s.txt" becomes "s.csv".
  const ResultFileRequest request{dir / "s.txt", dir / "frames" / "per_frame", dir / "d", dir / "all.csv", 3};
  auto exports = ResultFileExports::create(request);
  ASSERT_TRUE(exports) << exports.error().chain();
  EXPECT_TRUE(std::filesystem::is_directory(dir / "frames")) << "parents exist from the start";
  // create() makes folders only, so a run stopped before its first loop ends leaves no empty
  // result files.
  EXPECT_FALSE(std::filesystem::exists(dir / "frames" / "per_frame.csv")) << "files only after the first loop";

  const auto run = fixtures::small_run();
  for (std::uint64_t loop = 1; loop <= 3; ++loop) ASSERT_TRUE(exports->write_loop(loop, run));

  const auto files = fmt::format("{} {} {}", (dir / "s.csv").string(), (dir / "frames" / "per_frame.csv").string(),
                                 (dir / "all.csv").string());
  const auto checked = fixtures::python(dir.path(), kCsvWidths, "files " + files);
  // Scores gain one row per loop, giving 3; the other two files gain one row per frame, giving 3 x
  // 3 = 9. A header repeated by a later loop would show up as an extra row.
  EXPECT_EQ(checked.output,
            "[12, 3, ['1', '2', '3']]\n"
            "[22, 9, ['1', '1', '1', '2', '2', '2', '3', '3', '3']]\n"
            "[41, 9, ['1.4', '1.4', '1.4', '1.4', '1.4', '1.4', '1.4', '1.4', '1.4']]\n");
  const auto deep =
      fixtures::python(dir.path(), "import json,sys\nprint([e['loop_index'] for e in json.load(open(sys.argv[1]))])\n",
                       (dir / "d.json").string());
  EXPECT_EQ(deep.output, "[1, 2, 3]\n");
}

TEST(ResultFileExports, SetUpStopsAtAParentThatCannotBeMade) {
  fixtures::ScratchDir dir;
  std::ofstream(dir / "plain") << "a file";
  // The second path lies below a plain file, so its folder cannot be made, while the first path is
  // usable.
  const ResultFileRequest request{dir / "s.csv", dir / "plain" / "x", std::nullopt, dir / "all.csv", 1};
  const auto exports = ResultFileExports::create(request);
  ASSERT_FALSE(exports);
  // The message names the prepared path, with the extension that the request left out.
  EXPECT_EQ(exports.error().message(), fmt::format("Failed writing \"{}\"", (dir / "plain" / "x.csv").string()));
  // The earlier, usable path has no file either, since nothing is written during set-up.
  EXPECT_FALSE(std::filesystem::exists(dir / "s.csv"));
}

TEST(ResultFileExports, WriteFailureReachesTheCallerAndLeavesNoPartialFile) {
  fixtures::ScratchDir dir;
  const ResultFileRequest request{std::nullopt, dir / "gone" / "f.csv", std::nullopt, std::nullopt, 1};
  auto exports = ResultFileExports::create(request);
  ASSERT_TRUE(exports);
  // Removes the folder that create() has just made, so the failure first appears when the loop is
  // written.
  std::filesystem::remove_all(dir / "gone");
  const auto written = exports->write_loop(1, fixtures::small_run());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), fmt::format("Failed writing \"{}\"", (dir / "gone" / "f.csv").string()));
  EXPECT_THAT(written.error().source, HasSubstr("Could not create"));

  auto& logs = tavik_foundation::testing::capture_logs();
  logs.clear();
  // The error is logged as one record: the given context, then " -> ", then the whole chain.
  log_disk_writer_error("Failed exporting results to disk", written.error());
  ASSERT_EQ(logs.records().size(), 1U);
  EXPECT_EQ(logs.records()[0].message, "Failed exporting results to disk -> " + written.error().chain());
}

// Every file of a loop is written before any is replaced: a file that cannot
// be written (a plain file where its folder was) leaves all of them, and the
// report published with them, as they were; a rename that fails part of the
// way (a folder at a target) says which were replaced and which were not.
TEST(ResultFileExports, AFailedLoopLeavesTheFilesAsTheyWereOrNamesWhatWasReplaced) {
  fixtures::Visibility all(true, true);
  const auto run = fixtures::small_run();
  const struct {
    const char* name;
    std::uint64_t failing_loop;
    // Applied between the last good loop and the failing one. The first case swaps a folder for a
    // plain file, so the last CSV cannot even be written. The second puts a folder that is not
    // empty at d.json, so the data can be written but a rename cannot replace the target.
    void (*damage)(const std::filesystem::path& dir);
    const char* failed;  // under the scratch folder
    // Files already renamed when the failure occurs, in publishing order. The list is empty when
    // the failure comes before the first rename.
    std::vector<const char*> replaced;
  } cases[] = {
      {"the last file's folder became a file before loop 2",
       2,
       [](const std::filesystem::path& dir) {
         std::filesystem::remove_all(dir / "late");
         std::ofstream(dir / "late") << "a file";
       },
       "late/all.csv",
       {}},
      {"a folder at the deep analysis before loop 1",
       1,
       [](const std::filesystem::path& dir) { std::filesystem::create_directories(dir / "d.json" / "inside"); },
       "d.json",
       {"s.csv", "f.csv"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::ScratchDir dir;
    // The same order as in the error text, which lists the files in publishing order with the
    // extra report last.
    const std::vector<std::string> names = {"s.csv", "f.csv", "d.json", "late/all.csv", "report.pdf"};
    auto exports = ResultFileExports::create({dir / "s", dir / "f", dir / "d", dir / "late" / "all", 2});
    ASSERT_TRUE(exports) << exports.error().chain();
    // Each call stages a report with the loop number in its bytes and hands it over to be
    // published together with the result files. The report lives until the lambda returns, so the
    // pointer stays valid during write_loop.
    const auto write_loop = [&](std::uint64_t loop) {
      auto report = PendingFile::stage(dir / "report.pdf", bytes_of(fmt::format("%PDF loop {}", loop)));
      EXPECT_TRUE(report);
      Publishable* with[] = {&*report};
      return exports->write_loop(loop, run, with);
    };
    const auto contents = [&] {
      std::vector<std::string> held;
      for (const auto& name : names) {
        std::error_code error;
        // "-" marks a missing file as well as a folder at that name. The overload with an error
        // code does not throw when a parent has turned into a plain file.
        held.push_back(std::filesystem::is_regular_file(dir / name, error) ? fixtures::read_file(dir / name) : "-");
      }
      return held;
    };
    for (std::uint64_t loop = 1; loop < c.failing_loop; ++loop) ASSERT_TRUE(write_loop(loop));
    // Taken before the damage. When loop 1 is the failing one no loop has run yet, and every entry
    // is "-".
    const std::vector<std::string> before = contents();
    c.damage(dir.path());
    const auto failed = write_loop(c.failing_loop);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().path, (dir / c.failed).string());
    std::vector<std::string> replaced, kept;
    for (const auto& name : names) {
      // The string_view makes this a comparison of text; two const char pointers would compare
      // addresses.
      const bool was_replaced = std::ranges::find(c.replaced, std::string_view(name)) != c.replaced.end();
      (was_replaced ? replaced : kept).push_back(fmt::format("\"{}\"", (dir / name).string()));
    }
    // For the second case this reads: loop 1; replaced: s.csv, f.csv; left as they were: d.json,
    // late/all.csv, report.pdf, each as a quoted full path.
    EXPECT_THAT(failed.error().source,
                HasSubstr(fmt::format("(loop {}; replaced: {}; left as they were: {})", c.failing_loop,
                                      replaced.empty() ? "none" : fmt::format("{}", fmt::join(replaced, ", ")),
                                      fmt::join(kept, ", "))));
    const std::vector<std::string> after = contents();
    for (std::size_t i = 0; i < names.size(); ++i) {
      const bool was_replaced = std::ranges::find(c.replaced, std::string_view(names[i])) != c.replaced.end();
      // The failing path is skipped because the damage itself changed what is there; replaced
      // files are checked separately below.
      if (names[i] == c.failed || was_replaced) continue;
      EXPECT_EQ(after[i], before[i]) << names[i] << " changed";
    }
    for (const char* name : c.replaced) EXPECT_TRUE(std::filesystem::is_regular_file(dir / name)) << name;
    // No temporary is left behind, and the failure stays for later loops.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      EXPECT_FALSE(entry.path().filename().string().ends_with(".partial")) << entry.path();
    }
    // The next loop is refused too, although it was within the requested count in the second case.
    EXPECT_FALSE(exports->write_loop(c.failing_loop + 1, run));
  }
}

TEST(LazyFile, DiscardedBeforeItsFirstFlushLeavesNothing) {
  fixtures::ScratchDir dir;
  {
    LazyFile file(dir / "x.csv");
    ASSERT_TRUE(file.write("half a loop"));
    EXPECT_FALSE(std::filesystem::exists(dir / "x.csv")) << "the name appears only with the first flush";
  }
  // The whole directory is empty, so no temporary file stays behind either.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  {
    // A second object on the same name: text from both flushes must end up in one file, in order.
    LazyFile file(dir / "x.csv");
    ASSERT_TRUE(file.write("loop 1\n"));
    ASSERT_TRUE(file.flush());
    ASSERT_TRUE(file.write("loop 2\n"));
    ASSERT_TRUE(file.flush());
  }
  EXPECT_EQ(fixtures::read_file(dir / "x.csv"), "loop 1\nloop 2\n");
  // Exactly one directory entry means that no temporary is left next to the finished file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(PdfReportExport, WritesThePreparedPathOrReportsTheGenerator) {
  fixtures::ScratchDir dir;
  // create() swaps the extension and makes the "out" folder, so write() can go straight to path().
  auto report = PdfReportExport::create(dir / "out" / "report.txt", ReportTheme::Light);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->path(), dir / "out" / "report.pdf");
  ASSERT_TRUE(report->write(fake_reports(false)));
  EXPECT_EQ(fixtures::read_file(dir / "out" / "report.pdf"), "%PDF light");

  // Aims at the report written above, to show that a failing generator leaves the existing file as
  // it was.
  auto dark = PdfReportExport::create(dir / "out" / "report.pdf", ReportTheme::Dark);
  ASSERT_TRUE(dark);
  const auto failed = dark->write(fake_reports(true));
  ASSERT_FALSE(failed);
  // A generator failure carries no path, since it happened before any file was involved.
  EXPECT_EQ(failed.error(), (DiskWriterError{DiskWriterError::Kind::Pdf, "", "boom"}));
  EXPECT_EQ(fixtures::read_file(dir / "out" / "report.pdf"), "%PDF light");
}

}  // namespace
}  // namespace orsane_result_files
