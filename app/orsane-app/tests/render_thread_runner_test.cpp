// The runner's start-up helpers: the duration text of the start-up log, the
// render size of the launch and the result-file check before the first frame.
#include <gtest/gtest.h>

#include <fstream>

#include "orsane_app/render_thread_runner.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"

namespace orsane_app {
namespace {

using std::chrono::nanoseconds;

TEST(RenderThreadRunner, DurationTextHasTheUnitOfItsSize) {
  struct Case {
    nanoseconds duration;
    const char* expected;
  };
  const Case cases[] = {
      {nanoseconds(0), "0ns"},
      {nanoseconds(999), "999ns"},
      {nanoseconds(1'500), "1.5µs"},
      {nanoseconds(72'588'844), "72.588844ms"},
      {nanoseconds(2'000'000), "2ms"},
      {nanoseconds(1'000'000'001), "1.000000001s"},
      {nanoseconds(12'250'000'000), "12.25s"},
  };
  for (const Case& c : cases) EXPECT_EQ(duration_debug_text(c.duration), c.expected) << c.duration.count();
}

TEST(RenderThreadRunner, ResultFilesMustBeCreatableBeforeTheFirstFrame) {
  tavik_foundation::testing::TempDir dir{"runner-results"};
  const auto options_with = [](std::filesystem::path scores, std::optional<std::filesystem::path> pdf) {
    orsane_commandline::AppOpts options;
    orsane_commandline::OfficialRunCommand command;
    command.shared.export_scores = std::move(scores);
    command.shared.export_pdf = std::move(pdf);
    options.command = orsane_commandline::RunCommand{command};
    return options;
  };
  EXPECT_TRUE(check_result_files(orsane_commandline::AppOpts{}));
  EXPECT_TRUE(check_result_files(options_with(dir.path() / "scores.csv", std::nullopt)));
  const auto missing = check_result_files(options_with(dir.path() / "missing" / "scores.csv", std::nullopt));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(std::holds_alternative<orsane_core::init_error::ExportError>(missing.error().value()));
  // Any one of the files is enough to stop, here the last one.
  std::ofstream(dir.path() / "plain") << "x";
  EXPECT_FALSE(check_result_files(options_with(dir.path() / "scores.csv", dir.path() / "plain" / "report.pdf")));
}

}  // namespace
}  // namespace orsane_app
