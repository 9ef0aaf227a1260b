/*
 * Pins the text side of the certificate: escaping, line wrapping, the system summary rows, the
 * submission date and the filled SVG. Outside text is first checked on its own through escape_xml,
 * wrap_svg_text and fit_text, then inside whole pages built by filled_certificate_svg from the
 * sample run. Page checks search for fragments such as ">text</text>", so they depend on the exact
 * markup next to a value. Tests that alter a run work on their own copy of it, so they can run in
 * any order.
 */
#include "certificate_text.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string_view>

#include <fmt/format.h>

#include "sample_run.hpp"

namespace orsane_pdf_report {
namespace {

TEST(CertificateText, EscapesXmlOnce) {
  EXPECT_EQ(escape_xml(R"(Tom & "Jerry" <'x'>)"), "Tom &amp; &quot;Jerry&quot; &lt;&apos;x&apos;&gt;");
  EXPECT_EQ(escape_xml("a<b & c"), "a&lt;b &amp; c");
  // Escaping an escaped text escapes it again.
  EXPECT_EQ(escape_xml("&amp;"), "&amp;amp;");
  // The function keeps no memory of earlier escaping: the first pass gives "a&lt;b &amp; c", and
  // the second turns each of its ampersands into "&amp;". A caller must therefore escape a value
  // once.
  EXPECT_EQ(escape_xml(escape_xml("a<b & c")), "a&amp;lt;b &amp;amp; c");
}

// Tab, newline and carriage return each become one space, while other control characters vanish. A
// truncated sequence is replaced byte by byte, so the two bytes left of a three-byte character
// give two U+FFFD. The "Ann\x07" literal is split because a following "e" would be read as part of
// the hex escape, and the NUL case passes its length because the literal would otherwise end at
// the NUL.
TEST(CertificateText, OutsideTextBecomesPrintableXml) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"\xe6\x9d\x8e\xe5\xb0\x8f\xe9\xbe\x99", "\xe6\x9d\x8e\xe5\xb0\x8f\xe9\xbe\x99"},  // kept as it is
      {"Ann\x07"
       "e\x1b[0m",
       "Anne[0m"},  // controls dropped
      {std::string_view("a\0b", 3), "ab"},
      {"tab\there\nnext\r", "tab here next "},
      {"Bad\xff\xfeName", "Bad\xef\xbf\xbd\xef\xbf\xbdName"},  // each stray byte is one U+FFFD
      {"cut \xe6\x9d", "cut \xef\xbf\xbd\xef\xbf\xbd"},
      {"\xc2\x85next line \xc2\xa0nbsp", "next line \xc2\xa0nbsp"},  // C1 control dropped, NBSP kept
      {"<b>&", "&lt;b&gt;&amp;"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_xml(c.in), c.out) << c.in;
}

// The first line stays bare text and the next becomes a tspan that repeats x and moves 13 down,
// since SVG would otherwise go on where the first line ended. "Windows 11 Pro for" is 18 bytes,
// and " Workstations" would make it 31, so it breaks there. A 30-byte word is kept whole instead
// of being split. Runs of blanks shrink to one space, and a value with no words becomes "-" so
// that its field is not left empty.
TEST(CertificateText, WrapsValuesIntoTspans) {
  const struct {
    const char* text;
    float x;
    const char* wrapped;
  } cases[] = {
      // Four words: the last would make the first line 32 bytes.
      {"Debian GNU/Linux 12.0.0 [64-bit]", 49, "Debian GNU/Linux 12.0.0<tspan x=\"49\" dy=\"13\">[64-bit]</tspan>"},
      {"Windows 11 Pro for Workstations x64", 228,
       "Windows 11 Pro for<tspan x=\"228\" dy=\"13\">Workstations x64</tspan>"},
      {"   \t \n", 49, "-"},
      {"", 409, "-"},
      {"  two   words  ", 49, "two words"},
      {"abcdefghijklmnopqrstuvwxyz0123 end", 409,
       "abcdefghijklmnopqrstuvwxyz0123<tspan x=\"409\" dy=\"13\">end</tspan>"},
      // Lengths count the escaped bytes: "&amp;" is five.
      {"aaaaaaaaaaaaaaaaaa & bb", 49, "aaaaaaaaaaaaaaaaaa &amp;<tspan x=\"49\" dy=\"13\">bb</tspan>"},
  };
  for (const auto& c : cases) EXPECT_EQ(wrap_svg_text(c.text, c.x), c.wrapped) << c.text;
}

// The order of the vendor checks matters, not the position in the name: "Intel-compatible AMD
// part" gives AMD although Intel stands first. Lower-case "amd" matches nothing and falls through
// to Unknown.
TEST(CertificateText, CpuVendorIsACaseSensitiveSearch) {
  const std::pair<const char*, const char*> cases[] = {
      {"AMD Ryzen 9 7950X", "AMD"},        {"Intel(R) Core(TM) i9-13900K", "Intel"},
      {"amd ryzen 5", "Unknown"},          {"Apple M2", "Apple"},
      {"Brenhold X1", "Brenhold"},         {"Unknown", "Unknown"},
      {"Intel-compatible AMD part", "AMD"}};
  for (const auto& [name, vendor] : cases) EXPECT_EQ(cpu_vendor(name), vendor) << name;
}

TEST(CertificateText, SystemSummaryFormatsAndFallsBack) {
  auto run = testing::sample_run();
  // The missing middle sample must not count as 0: a mean would then drop to about 1675 MHz, while
  // 2513 MHz is expected below.
  run.metrics.gpu_clock_mhz = {2512.0, std::nullopt, 2513.2};
  auto summary = system_summary(run, "2026/12/17");
  // Whole vectors are compared, so the order and the labels of the rows are fixed as well as their
  // values.
  EXPECT_EQ(summary.general, (std::vector<InfoRow>{{"Submission Date", "2026/12/17"},
                                                   {"OS", "Debian 12.0.0 [64-bit]"},
                                                   {"Motherboard", "X670E AORUS MASTER"},
                                                   {"Memory", "64.0 GiB"},
                                                   {"Orsane Version", "1.4"}}));
  EXPECT_EQ(summary.gpu, (std::vector<InfoRow>{{"Graphics Card", "llvmpipe (LLVM 15.0.6, 256 bits)"},
                                               {"Memory", "8192 MB"},
                                               {"Clock speed", "2513 MHz"},
                                               {"Memory clock speed", "1250 MHz"},
                                               {"Driver Version", "25.0.7"}}));
  EXPECT_EQ(summary.processors, (std::vector<InfoRow>{{"CPU Name", "AMD Ryzen 9 7950X 16-Core Processor"},
                                                      {"CPU Vendor", "AMD"},
                                                      {"Clock speed", "4500 MHz"},
                                                      {"Physical Cores", "16"},
                                                      {"Logical Cores", "32"}}));

  // Takes away the optional sources to reach the fallbacks. The rows themselves must stay, because
  // the checks below pick them by index.
  run.record.machine_info.reset();
  run.record.system_info.cpu_name.reset();
  run.record.orsane_version.reset();
  run.record.driver_info.version.reset();
  run.dedicated_memory_bytes.reset();
  run.metrics = {};
  summary = system_summary(run, "2026/12/17");
  // The fallback text differs by row: "N/A" for the motherboard, "Unknown" for versions and CPU
  // names, "-" for measured figures and core counts.
  EXPECT_EQ(summary.general[2].second, "N/A");
  EXPECT_EQ(summary.general[4].second, "Unknown");
  // Covers the memory size and both clock rows. The driver version has a different fallback and is
  // checked after the loop.
  for (const auto& row : summary.gpu) {
    if (row.first != "Graphics Card" && row.first != "Driver Version") {
      EXPECT_EQ(row.second, "-") << row.first;
    }
  }
  EXPECT_EQ(summary.gpu[4].second, "Unknown");
  EXPECT_EQ(summary.processors, (std::vector<InfoRow>{{"CPU Name", "Unknown"},
                                                      {"CPU Vendor", "Unknown"},
                                                      {"Clock speed", "-"},
                                                      {"Physical Cores", "-"},
                                                      {"Logical Cores", "-"}}));
}

TEST(CertificateText, SubmissionDateIsTodaysLocalDate) {
  // Only the shape can be fixed, as the value follows the clock. regex_match needs the whole
  // string to fit, so a trailing time or newline would fail.
  EXPECT_TRUE(std::regex_match(local_date_today(), std::regex(R"(\d{4}/\d{2}/\d{2})"))) << local_date_today();
}

TEST(CertificateText, FillsEveryPlaceholderOfEveryTheme) {
  const auto run = testing::sample_run();
  for (const auto theme : {ReportTheme::Dark, ReportTheme::Light, ReportTheme::Print}) {
    // "{{PLACEHOLDER}}" is text of the template that filling must leave alone. Finding it here
    // first gives the single leftover expected below its meaning.
    ASSERT_NE(certificate_template(theme).find("{{PLACEHOLDER}}"), std::string_view::npos);
    const auto svg = filled_certificate_svg(run, theme, "Ana & <Bo>", "2026/12/17");
    const std::regex placeholder(R"(\{\{[A-Z_0-9]+\}\})");
    std::vector<std::string> left;
    // Collects each leftover marker instead of stopping at the first, so a failure lists all the
    // names that were not filled.
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), placeholder); it != std::sregex_iterator(); ++it) {
      left.push_back(it->str());
    }
    EXPECT_EQ(left, std::vector<std::string>{"{{PLACEHOLDER}}"}) << theme_name(theme);
    EXPECT_NE(svg.find(">Ana &amp; &lt;Bo&gt;</text>"), std::string::npos);
    EXPECT_NE(svg.find(">Ray Tracing - Inline</text>"), std::string::npos);
    EXPECT_NE(svg.find(">Desktop</text>"), std::string::npos);
    EXPECT_NE(svg.find(">2026/12/17</text>"), std::string::npos);
    EXPECT_NE(svg.find("  <!-- LEFT COLUMN -->"), std::string::npos);
  }
}

// Only a run the score service stored is marked verified and dated: the
// badge with its VERIFIED outlines (each letter a path placed from x 429.4)
// stands in every theme of a submitted run and in none of a run kept here.
TEST(CertificateText, OnlyASubmittedRunIsMarkedVerifiedAndDated) {
  for (const bool submitted : {false, true}) {
    auto run = testing::sample_run();
    run.submitted = submitted;
    const std::string date = submission_date_text(run);
    EXPECT_EQ(date, submitted ? local_date_today() : "Not submitted");
    for (const auto theme : {ReportTheme::Dark, ReportTheme::Light, ReportTheme::Print}) {
      SCOPED_TRACE(fmt::format("{} {}", submitted ? "submitted" : "not submitted", theme_name(theme)));
      // The template itself holds the badge, so its absence from an unsubmitted page comes from
      // the filling step.
      ASSERT_NE(certificate_template(theme).find("translate(429.4 99.76)"), std::string_view::npos);
      const auto svg = filled_certificate_svg(run, theme, "Ana", date);
      EXPECT_EQ(svg.find("<g id=\"badge\"") != std::string::npos, submitted);
      EXPECT_EQ(svg.find("translate(429.4 99.76)") != std::string::npos, submitted);
      EXPECT_NE(svg.find(">" + date + "</text>"), std::string::npos);
      // The rest of the page stays whole: the divider after the badge and the summary card.
      EXPECT_NE(svg.find("url(#divider_fade)"), std::string::npos);
      EXPECT_NE(svg.find("{{PLACEHOLDER}}"), std::string::npos);
      // Counts occurrences, moving on one byte after each hit. Asking for "<g " and "<g>"
      // separately keeps other elements whose names begin with g out of the count.
      const auto count = [&](std::string_view piece) {
        std::size_t n = 0;
        for (auto at = svg.find(piece); at != std::string::npos; at = svg.find(piece, at + 1)) ++n;
        return n;
      };
      // Removing the badge has to take its opening and closing tags together. Ending the cut at
      // the wrong "</g>" would leave the two counts unequal.
      EXPECT_EQ(count("<g ") + count("<g>"), count("</g>")) << "every group closed";
    }
  }
}

// Both values look like placeholders of the template. Replacing placeholders one after another
// over the whole text would expand a name that had just been inserted, so inserted text must not
// be scanned again.
TEST(CertificateText, OutsideTextsAreNeverExpanded) {
  auto run = testing::sample_run();
  run.definition.display_name = "{{USER_NAME}}";
  const auto svg = filled_certificate_svg(run, ReportTheme::Dark, "{{SCORES_SECTION}}", "2026/12/17");
  EXPECT_NE(svg.find(">{{SCORES_SECTION}}</text>"), std::string::npos);
  EXPECT_NE(svg.find(">{{USER_NAME}}</text>"), std::string::npos);
  // The first and last hits coincide when the marker is not repeated. Expanding the user name into
  // the scores section would bring its content in a second time.
  EXPECT_EQ(svg.find("<!-- LEFT COLUMN -->"), svg.rfind("<!-- LEFT COLUMN -->"));
}

TEST(CertificateText, HostNameStandsInForAMissingUserName) {
  const auto svg = filled_certificate_svg(testing::sample_run(), ReportTheme::Light, std::nullopt, "2026/12/17");
  EXPECT_NE(svg.find(">bench-host</text>"), std::string::npos);
}

// With a measure of one unit per byte at size 1: shrink first, cut last, and a
// cut ends on a whole character.
TEST(CertificateText, FittingShrinksThenCutsWithAnEllipsis) {
  // Width is size times bytes, so the cases below work out by hand within 500 units. Forty letters
  // need 640 at size 16 and fit at 500 / 40 = 12.5. Sixty would need size 8.33, below the minimum
  // of 10, so the text is cut to 50 bytes: 47 letters and the three-byte ellipsis. In the accented
  // case 47 bytes remain before the ellipsis; 45 letters and the space take 46, a two-byte letter
  // no longer fits, and the trailing space is dropped.
  const TextMeasure measure = [](const std::string& text, double size) { return size * text.size(); };
  const struct {
    std::string text;
    FittedText fitted;
  } cases[] = {
      {"abcd", {"abcd", 16}},
      {std::string(40, 'a'), {std::string(40, 'a'), 12.5}},
      {std::string(60, 'a'), {std::string(47, 'a') + "\u2026", 10}},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa \u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
       {std::string(45, 'a') + "\u2026", 10}},
      {"a\tb", {"a b", 16}},
  };
  for (const auto& c : cases) {
    // The arguments after the text are the preferred size, the smallest size and the available
    // width.
    const FittedText fitted = fit_text(c.text, 16, 10, 500, measure);
    EXPECT_EQ(fitted.text, c.fitted.text) << c.text;
    EXPECT_DOUBLE_EQ(fitted.size, c.fitted.size) << c.text;
  }
  // A size passed as the last argument wraps the name in a tspan with two decimals. Without it, as
  // in the tests above, the name stands directly in its text element.
  const auto svg = filled_certificate_svg(testing::sample_run(), ReportTheme::Dark, "Ana", "2026/12/17", 12.5);
  EXPECT_NE(svg.find("><tspan font-size=\"12.50\">Ana</tspan></text>"), std::string::npos);
}

}  // namespace
}  // namespace orsane_pdf_report
