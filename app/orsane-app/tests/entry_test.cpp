// How each kind of failure ends: user texts, dialog, report, standard error and exit status.
#include <gtest/gtest.h>

#include <cstdio>

#include "orsane_app/entry.hpp"
#include "tavik_foundation/panic.hpp"

namespace orsane_app {
namespace {

namespace init = orsane_core::init_error;
namespace runtime = orsane_core::runtime_error;
using orsane_core::AppError;
using orsane_core::ChainedError;
using orsane_core::InitError;
using orsane_core::RunError;
using orsane_core::RuntimeError;

// Everything one failing run leaves behind, collected by end_with so that a test can check the
// exit status, the windows, the reports and the log text together.
struct Outcome {
  int status = 0;
  std::vector<ErrorDialog> dialogs;
  std::vector<std::string> reports;
  std::string standard_error;
  int pictures = 0;
};

Outcome end_with(const RunError& error, bool show_dialogs, bool headless, bool reporting = true) {
  Outcome outcome;
  char* text = nullptr;
  std::size_t size = 0;
  // The stream allocates and grows its own buffer. text and size are only dependable after a flush
  // or close, and the buffer belongs to the caller.
  std::FILE* err = open_memstream(&text, &size);
  EntryServices services;
  // The service lambdas write to the local outcome by reference, so services must not be used once
  // this function has returned.
  services.show_dialog = [&](const ErrorDialog& dialog) { outcome.dialogs.push_back(dialog); };
  // An empty expected means the picture window was shown successfully; the count tells it apart
  // from an ordinary dialog.
  services.show_unsupported_gpu = [&]() -> std::expected<void, std::string> {
    ++outcome.pictures;
    return {};
  };
  if (reporting) services.report = [&](std::string_view report) { outcome.reports.emplace_back(report); };
  services.standard_error = err;
  outcome.status = run_entry(error, show_dialogs, headless, services);
  // Closing comes before reading: it flushes what is still buffered and sets the final text and
  // size. Only then can the text be copied and the buffer freed.
  std::fclose(err);
  outcome.standard_error.assign(text, size);
  std::free(text);
  return outcome;
}

TEST(Entry, UserTexts) {
  // The expected text for this case is fixed: neither the vendor nor the required 576.80.0 appears
  // in it.
  const auto driver = AppError(InitError(init::MinimalDriverVersion{
      tavik_render_backend_api_types::Vendor::named(tavik_render_backend_api_types::Vendor::Kind::Nvidia),
      {576, 80, 0}}));
  // An expected nullopt means the failure has no text meant for the user. The next test shows what
  // follows from that: MultipleInstances, which has a text, ends in a warning, while ExportError,
  // which has none, ends in an error dialog and a report.
  const struct {
    RunError error;
    std::optional<std::string> expected;
  } cases[] = {
      {AppError(InitError(init::MultipleInstances{})), "Cannot run multiple Orsane instances at the same time"},
      {AppError(InitError(init::RequestedDeviceNotFound{"x"})), "Requested device \"x\" could not be found"},
      {driver, "Please update GPU drivers to latest version."},
      {AppError(InitError(init::Other{ChainedError("boom")})), std::nullopt},
      {AppError(InitError(init::Tavik{ChainedError("Event loop failed to initialize")})), std::nullopt},
      {RuntimeError(runtime::Auth{}), "User must authenticate in the start menu before running a benchmark"},
      {RuntimeError(runtime::ExportError{ChainedError("disk full")}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(user_message(c.error), c.expected) << c.error.app_error().debug_string();
}

TEST(Entry, HowEachFailureEnds) {
  // A user's problem: a warning, nothing reported, status 1.
  const Outcome second = end_with(AppError(InitError(init::MultipleInstances{})), true, false);
  EXPECT_EQ(second.status, 1);
  // ASSERT rather than EXPECT, because the lines below index dialogs[0] and would read past an
  // empty vector.
  ASSERT_EQ(second.dialogs.size(), 1u);
  EXPECT_EQ(second.dialogs[0].title, "Warning");
  EXPECT_EQ(second.dialogs[0].message, "Cannot run multiple Orsane instances at the same time");
  EXPECT_FALSE(second.dialogs[0].is_error);
  EXPECT_TRUE(second.dialogs[0].show);
  EXPECT_TRUE(second.reports.empty());
  EXPECT_NE(second.standard_error.find("Error: "), std::string::npos);

  // A real fault: an error with the apology, reported after the dialog.
  const Outcome export_failed = end_with(RuntimeError(runtime::ExportError{ChainedError("disk full")}), true, false);
  EXPECT_EQ(export_failed.status, 1);
  ASSERT_EQ(export_failed.dialogs.size(), 1u);
  EXPECT_EQ(export_failed.dialogs[0].title, "Error");
  EXPECT_TRUE(export_failed.dialogs[0].is_error);
  EXPECT_TRUE(export_failed.dialogs[0].message.starts_with(
      "We apologize for the inconvenience. An error report has been submitted to our support team.\n\nError: "))
      << export_failed.dialogs[0].message;
  // The outer description has to survive in the message, not only the inner "disk full" cause.
  EXPECT_NE(export_failed.dialogs[0].message.find("Failed exporting results to disk"), std::string::npos);
  ASSERT_EQ(export_failed.reports.size(), 1u);

  // Without a crash reporter the dialog does not claim a report was sent.
  const Outcome unreported =
      end_with(RuntimeError(runtime::ExportError{ChainedError("disk full")}), true, false, false);
  // Only the sentence about the submitted report is dropped; the apology and the "Error: " part
  // keep their places.
  EXPECT_TRUE(unreported.dialogs[0].message.starts_with("We apologize for the inconvenience.\n\nError: "));

  // Command-line runs and headless loops show nothing; logging, reporting and status stay.
  for (const auto& [show, headless] : {std::pair{false, false}, std::pair{true, true}}) {
    const Outcome quiet = end_with(RuntimeError(runtime::ExportError{ChainedError("disk full")}), show, headless);
    ASSERT_EQ(quiet.dialogs.size(), 1u);
    // The dialog service is still called for a quiet run, with show set to false, so an
    // implementation has to check that field before opening a window. Either condition is enough:
    // dialogs switched off, or a headless loop.
    EXPECT_FALSE(quiet.dialogs[0].show);
    EXPECT_EQ(quiet.reports.size(), 1u);
    EXPECT_EQ(quiet.status, 1);
  }

  // No adapter with ray tracing: the picture window instead of a dialog, nothing reported.
  for (const auto& [show, headless, pictures] :
       {std::tuple{true, false, 1}, std::tuple{false, false, 0}, std::tuple{true, true, 0}}) {
    const Outcome unsupported = end_with(AppError(InitError(init::UnsupportedDevices{})), show, headless);
    EXPECT_EQ(unsupported.status, 1);
    EXPECT_EQ(unsupported.pictures, pictures);
    // Unlike the quiet runs above, this failure never reaches the dialog service, not even with
    // show set to false.
    EXPECT_TRUE(unsupported.dialogs.empty());
    EXPECT_TRUE(unsupported.reports.empty());
  }

  // Arguments the kiosk-mode parser refused: a warning with the parser's text, status 2.
  const std::vector<std::string_view> argv{"orsane", "--preset", "nosuch"};
  const Outcome refused =
      end_with(AppError(InitError::invalid_cli_args("invalid value for --preset", argv)), true, false);
  EXPECT_EQ(refused.status, 2);
  ASSERT_EQ(refused.dialogs.size(), 1u);
  EXPECT_EQ(refused.dialogs[0].title, "Warning");
  // The parser's text is passed on unchanged, without the apology or an "Error: " prefix.
  EXPECT_EQ(refused.dialogs[0].message, "invalid value for --preset");
  EXPECT_TRUE(refused.reports.empty());
}

// EXPECT_DEATH runs its statement in a child process, so the hook installed there does not stay
// behind in the test program. googletest runs suites whose names end in DeathTest before the
// others.
TEST(EntryDeathTest, APanicShowsTheCrashDialogThenRunsTheEarlierHook) {
  const auto panic_with = [](const char* message) {
    install_panic_hook(true, [](const ErrorDialog& dialog) {
      // Printed to standard error because that is the stream EXPECT_DEATH matches. The bracket
      // holds title, is_error and show, so a crash gives [Application Crash|1|1].
      std::fprintf(stderr, "[%s|%d|%d] %s\n", dialog.title.c_str(), dialog.is_error, dialog.show,
                   dialog.message.c_str());
    });
    TAVIK_PANIC("{}", message);
  };
  // The pattern also fixes the order: the dialog's line must come before "panicked at", with
  // (.|\n)* spanning any lines between them.
  EXPECT_DEATH(panic_with("lost the device"),
               "\\[Application Crash\\|1\\|1\\] We apologize for the inconvenience. An error report has been "
               "submitted to our support team.\n\nError: lost the device(.|\n)*panicked at");
  EXPECT_DEATH(panic_with(""), "Error: <no message>");
}

TEST(Entry, DialogText) {
  EXPECT_EQ(error_report_text(false, "x"), "We apologize for the inconvenience.\n\nError: x");
  tavik_build_info::BuildInfo build;
  build.version = {0, 1, 0};
  // The footer shortens the 40-digit commit to its first eight digits, 01234567.
  build.commit = "0123456789abcdef0123456789abcdef01234567";
  const std::string footer = dialog_footer(build);
  EXPECT_TRUE(footer.starts_with("Version 0.1.0 (01234567) | ")) << footer;
  const std::string text = dialog_text({"Warning", "the message", false, true}, "", footer);
  // Only the two ends of the text are fixed: the introduction with the message first, the footer
  // last.
  EXPECT_TRUE(text.starts_with("The application has encountered a warning and needs to close.\n\nthe message"));
  EXPECT_TRUE(text.ends_with(footer));
}

// The log section shows this process's own records from memory, not the tail
// of the log file that other runs and instances share.
TEST(Entry, DialogLogComesFromTheInMemoryRecords) {
  tavik_logging::LogHistory history(8);
  EXPECT_EQ(dialog_log(history), "");
  history.append({1, "Requested device \"x\" could not be found", "orsane::entry", "2026-12-19 09:42:51"});
  // A line break inside a record is kept as it is. Records are joined by single line breaks, with
  // none after the last.
  history.append({2, "two\nlines", "orsane", "2026-12-19 09:42:52"});
  history.append({3, "Quitting Orsane...", "orsane", "2026-12-19 09:42:53"});
  EXPECT_EQ(dialog_log(history),
            "[2026-12-19 09:42:51] orsane::entry ERROR: Requested device \"x\" could not be found\n"
            "[2026-12-19 09:42:52] orsane WARN: two\nlines\n"
            "[2026-12-19 09:42:53] orsane INFO: Quitting Orsane...");
  // With a limit of 1 the newest record is kept, not the oldest.
  EXPECT_EQ(dialog_log(history, 1), "[2026-12-19 09:42:53] orsane INFO: Quitting Orsane...");
}

}  // namespace
}  // namespace orsane_app
