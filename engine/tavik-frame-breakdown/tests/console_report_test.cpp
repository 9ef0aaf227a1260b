// The console reports, read back byte for byte from the stream they write to.
#include <gtest/gtest.h>

#include <cstdio>

#include "tavik_frame_breakdown/frame_breakdown.hpp"
#include "tavik_frame_breakdown/testing/headless_interface.hpp"
#include "tavik_frame_breakdown/toggles.hpp"

namespace tavik_frame_breakdown {
namespace {

using testing::command_buffer;
using testing::timing;

const std::string kRuler(64, '=');

// Runs `write` against a temporary stream and returns every byte it wrote.
template <class Write>
std::string captured(Write write) {
  // The temporary file is removed when it is closed, so nothing is left behind.
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  write(file);
  // Going back to the start is needed to read the bytes, and a stream must be repositioned between
  // writing and reading.
  std::rewind(file);
  std::string text;
  // c is an int so that EOF stays distinct from the byte 0xFF; the cast is made only after that
  // test.
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text.push_back(static_cast<char>(c));
  std::fclose(file);
  return text;
}

// The toggle is global to the process, so its value is saved before each test and put back
// afterwards, which leaves the tests free to set it.
class ConsoleReport : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = kBreakdownMarker.get(); }
  void TearDown() override { kBreakdownMarker.set(previous_); }

  MarkerKey key(std::string_view name) { return *interner_.get_or_intern(name); }
  // Both reports go to one stream, frame time first, so a test sees them joined as a single text.
  std::string both_reports(ProfilingResults results) {
    return captured([&](std::FILE* out) {
      FrameBreakdown::frame_time_report(results, out);
      FrameBreakdown::text_report(interner_, results, out);
    });
  }

  MarkerNameInterner interner_;
  std::optional<std::string> previous_;
};

// Pads to the forty characters of the name column. It counts bytes and subtracts unsigned sizes,
// so it is meant for ASCII names of at most forty characters.
std::string padded(std::string_view name) { return std::string(name) + std::string(40 - name.size(), ' '); }

TEST_F(ConsoleReport, ListsEveryCommandBufferAndMarker) {
  kBreakdownMarker.set(std::nullopt);
  const std::vector results = {
      command_buffer({timing(key("Clear"), 0, 100'000), timing(key("GBuffer"), 100'000, 1'350'000)}),
      command_buffer({timing(key("Post"), 1'500'000, 2'000'000)})};
  // The frame time runs from the first start to the last end, gaps included: 0 to 2'000'000 ns is
  // 2.000ms, although the two command buffers add up to 1.850ms. Marker numbers start again at 0
  // in each command buffer.
  EXPECT_EQ(both_reports(results), kRuler + "\n" +
                                       "TOTAL FRAME TIME: (2.000ms)\n"
                                       "\tCmd Buffer 0 (1.350ms)\n"
                                       "\t\t0\t- " +
                                       padded("Clear") +
                                       "\t- 100.000\u00b5s\n"
                                       "\t\t1\t- " +
                                       padded("GBuffer") +
                                       "\t- 1.250ms\n"
                                       "\tCmd Buffer 1 (500.000\u00b5s)\n"
                                       "\t\t0\t- " +
                                       padded("Post") + "\t- 500.000\u00b5s\n" + kRuler + "\n\n");
}

TEST_F(ConsoleReport, AnEmptyListPrintsTheZeroTotalAndTheRulers) {
  kBreakdownMarker.set(std::nullopt);
  // The closing ruler comes from text_report, which prints it even without any command buffer.
  EXPECT_EQ(both_reports({}), kRuler + "\nTOTAL FRAME TIME: (0.000ns)\n" + kRuler + "\n\n");
}

TEST_F(ConsoleReport, LongNamesAreCutAfterTheirFortiethCharacter) {
  kBreakdownMarker.set(std::nullopt);
  std::string name;  // 45 characters, the first ten of them two bytes long
  for (int i = 0; i < 10; ++i) name += "\u00df";
  name += "abcdefghijklmnopqrstuvwxyz012345678";
  const std::vector results = {command_buffer({timing(key(name), 0, 999)})};
  const std::string text = captured([&](std::FILE* out) { FrameBreakdown::text_report(interner_, results, out); });
  // The cut counts characters, not bytes: ten two-byte characters take 20 bytes and the thirty
  // letters after them 30, so forty characters are the first 50 bytes.
  EXPECT_EQ(text,
            "\tCmd Buffer 0 (999.000ns)\n\t\t0\t- " + name.substr(0, 20 + 30) + "\t- 999.000ns\n" + kRuler + "\n\n");
}

TEST_F(ConsoleReport, TheBreakdownMarkerPrintsOnlyItsFirstOccurrenceNumberedByCommandBuffer) {
  const MarkerKey gbuffer = key("GBuffer");
  const MarkerKey post = key("Post");
  const std::vector results = {command_buffer({timing(post, 0, 10)}), command_buffer({timing(post, 10, 20)}),
                               command_buffer({timing(post, 20, 30), timing(gbuffer, 30, 1'030)}),
                               command_buffer({timing(gbuffer, 2'000, 2'500)})};
  // GBuffer first occurs in command buffer 2, as the second marker there; the number printed is
  // the buffer's 2, not the marker's 1. Its time is 1'030 - 30 = 1'000 ns, and the later
  // occurrence in buffer 3 is left out. A name that matches nothing leaves the ruler alone.
  const struct {
    std::optional<std::string> marker;
    std::string expected;
  } cases[] = {
      {"GBuffer", "\t\t2\t- " + padded("GBuffer") + "\t- 1.000\u00b5s\n" + kRuler + "\n\n"},
      {"Post", "\t\t0\t- " + padded("Post") + "\t- 10.000ns\n" + kRuler + "\n\n"},
      {"gbuffer", kRuler + "\n\n"},  // names compare byte for byte
      {"Absent", kRuler + "\n\n"},
  };
  for (const auto& c : cases) {
    kBreakdownMarker.set(c.marker);
    EXPECT_EQ(captured([&](std::FILE* out) { FrameBreakdown::text_report(interner_, results, out); }), c.expected)
        << *c.marker;
    // The frame time lines are the same whatever the toggle holds.
    EXPECT_EQ(captured([&](std::FILE* out) { FrameBreakdown::frame_time_report(results, out); }),
              kRuler + "\nTOTAL FRAME TIME: (2.500\u00b5s)\n");
  }
}

}  // namespace
}  // namespace tavik_frame_breakdown
