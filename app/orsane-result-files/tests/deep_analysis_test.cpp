/*
 * Checks the deep analysis JSON at two levels: one test compares the exact text of a tiny run,
 * while the others parse the output and look at single values. Tests that need the text of one
 * successful loop get it from one_loop; the rest build their own writer, to see a refused run or a
 * sequence of loops. Expected numbers come from fixtures::small_run, so a change there has to be
 * carried over here. The loop count given to the writer matters, because it decides how many loops
 * the document may hold.
 */
#include <orsane_result_files/deep_analysis.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixtures.hpp"

namespace orsane_result_files {
namespace {

using nlohmann::json;

// The string is declared before the writer that fills it, so it outlives the writer. EXPECT is
// used because ASSERT returns without a value, which a function returning a string does not allow.
std::string one_loop(const RunResults& run) {
  std::string text;
  DeepAnalysisWriter writer(std::make_unique<MemoryOutput>(text), 1);
  EXPECT_TRUE(write_deep_analysis(writer, 1, run).has_value());
  return text;
}

TEST(DeepAnalysis, PrettyLayoutOfOneLoop) {
  RunResults run;
  run.frames.frame = {0};
  run.frames.simulation_time_ns = {5};
  run.gpu_scopes.frame = {0};
  run.gpu_scopes.command_buffer = {3};
  // Submit times are signed: a negative one has to come out as a plain negative number.
  run.gpu_scopes.cpu_submit_ns = {-1};
  run.gpu_scopes.gpu_submit_ns = {2};
  run.gpu_scopes.start_ns = {10};
  // The output holds an end, not a length: start 10 plus length 5 gives 15.
  run.gpu_scopes.len_ns = {5};
  // Names are stored once and rows refer to them by index, here row 0 to entry 0. The quotes in
  // the name show that keys are escaped.
  run.gpu_scopes.name = NameDictionary{{"A \"quoted\""}, {0}};
  run.cpu_scopes.frame = {0};
  // No metrics samples are set, which is why the expected text ends the frame with a null.
  run.cpu_scopes.len_ns = {7};
  EXPECT_EQ(one_loop(run), R"([
  {
    "loop_index": 1,
    "per_frame_results": [
      {
        "sequence_time_ns": 5,
        "command_buffer_timings": {
          "Command Buffer 3": {
            "cpu_submit_time": -1,
            "gpu_submit_time": 2,
            "scope_timings": {
              "A \"quoted\"": [
                {
                  "start": 10,
                  "end": 15
                }
              ]
            }
          }
        },
        "cpu_timings": {
          "DriverApiCall": [
            7
          ]
        },
        "metrics": null
      }
    ]
  }
])");
}

TEST(DeepAnalysis, ScopesGroupedByFrameCommandBufferAndName) {
  const auto text = one_loop(fixtures::small_run());
  const auto document = json::parse(text);
  ASSERT_EQ(document.size(), 1U);
  const auto& frames = document[0]["per_frame_results"];
  ASSERT_EQ(frames.size(), 3U);

  // Frame 0 has no scope rows, and its groups are still present as empty objects, not null.
  EXPECT_EQ(frames[0]["command_buffer_timings"], json::object());
  EXPECT_EQ(frames[0]["cpu_timings"], json::object());
  EXPECT_TRUE(frames[0]["metrics"].is_null()) << "frame before the first sample";

  const auto& buffers = frames[1]["command_buffer_timings"];
  ASSERT_EQ(buffers.size(), 2U);
  const auto& first = buffers["Command Buffer 0"];
  // Rows 0, 1 and 3 belong to buffer 0 with CPU submit times -5, -7 and -9; the first one wins.
  EXPECT_EQ(first["cpu_submit_time"], -5) << "the first row of the buffer sets the submit times";
  EXPECT_EQ(first["gpu_submit_time"], 500);
  // Rows 0 and 3 share this name although other rows lie between them: 10 + 1 = 11 and 40 + 4 =
  // 44.
  EXPECT_EQ(first["scope_timings"]["Shadows"], json::parse(R"([{"start":10,"end":11},{"start":40,"end":44}])"));
  EXPECT_EQ(first["scope_timings"]["Lighting"], json::parse(R"([{"start":20,"end":22}])"));
  EXPECT_EQ(buffers["Command Buffer 10"]["scope_timings"]["Shadows"], json::parse(R"([{"start":30,"end":33}])"));

  // Frame 1 is at 200 ns, between the samples at 150 and 300 ns, and takes the earlier one.
  const auto& metrics = frames[1]["metrics"];
  EXPECT_EQ(metrics["simulation_time_ns"], 150);
  EXPECT_EQ(metrics["sample_time_ns"], 9000);
  EXPECT_TRUE(metrics["gpu_power_w"].is_null());
  EXPECT_EQ(metrics["board_power_w"], 87.24);
  // One key per metrics column: a missing reading becomes null and does not drop its key.
  EXPECT_EQ(metrics.size(), 16U);

  EXPECT_EQ(frames[2]["cpu_timings"]["DriverApiCall"], json::parse("[111, 222]"));
  // Searched in the raw text because parsed JSON numbers compare by value, so 300.0 and 300 would
  // look equal.
  EXPECT_NE(text.find(R"("board_power_w": 300.0)"), std::string::npos) << "integral floats keep their .0";
  EXPECT_NE(text.find(R"("fan_percent": 45)"), std::string::npos);
}

TEST(DeepAnalysis, ScopeNamesMustBeADictionary) {
  auto run = fixtures::small_run();
  run.gpu_scopes.name.reset();
  std::string text;
  DeepAnalysisWriter writer(std::make_unique<MemoryOutput>(text), 1);
  const auto written = write_deep_analysis(writer, 1, run);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), (WriteError{WriteError::Kind::Data, "`gpu_scopes.name` isn't a dictionary of strings"}));
  EXPECT_EQ(text, "") << "nothing of the loop reaches the output";
}

TEST(DeepAnalysis, ScopeRowsOfUnknownFramesAreSkipped) {
  auto run = fixtures::small_run();
  // Row 4 is the only GPU row of frame 2, so moving it to a frame that does not exist empties that
  // frame's buffers. On the CPU side row 1 goes the same way and only 111 remains.
  run.gpu_scopes.frame[4] = 99;
  run.cpu_scopes.frame[1] = 99;
  const auto document = json::parse(one_loop(run));
  EXPECT_EQ(document[0]["per_frame_results"][2]["command_buffer_timings"], json::object());
  EXPECT_EQ(document[0]["per_frame_results"][2]["cpu_timings"]["DriverApiCall"], json::parse("[111]"));
}

TEST(DeepAnalysis, LoopsAppendToOneFileAndTheLastClosesIt) {
  fixtures::ScratchDir dir;
  const auto path = dir / "d.json";
  const auto run = fixtures::small_run();
  // Python's parser rejects an unclosed array or trailing text, so a printed list also proves that
  // the document is complete.
  const char* check = R"(import json, sys
print([e["loop_index"] for e in json.load(open(sys.argv[1]))])
)";
  {
    // The inner scope destroys the writer before the file is read below.
    DeepAnalysisWriter writer(std::make_unique<LazyFile>(path), 3);
    EXPECT_FALSE(std::filesystem::exists(path)) << "no file before data reach it";
    for (std::uint64_t loop = 1; loop <= 3; ++loop) ASSERT_TRUE(write_deep_analysis(writer, loop, run));
  }
  const auto result = fixtures::python(dir.path(), check, path.string());
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output, "[1, 2, 3]\n");
  const auto text = fixtures::read_file(path);
  EXPECT_EQ(text.substr(text.size() - 3), "}\n]") << "no line break after the closing bracket";

  // A loop beyond the count the writer was made for cannot corrupt the document.
  std::string closed;
  // The writer is made for one loop, so the second call must fail and leave the closed array
  // parseable.
  DeepAnalysisWriter one(std::make_unique<MemoryOutput>(closed), 1);
  ASSERT_TRUE(write_deep_analysis(one, 1, run));
  EXPECT_FALSE(write_deep_analysis(one, 2, run));
  EXPECT_EQ(json::parse(closed).size(), 1U);

  // A run stopped after its first or second loop leaves a complete document of
  // the loops it finished, also while the writer is still open.
  for (const std::uint64_t stopped_after : {1U, 2U}) {
    SCOPED_TRACE(stopped_after);
    {
      // The path still holds the document written before. The size check after this scope shows
      // that a new writer replaces it instead of appending to it.
      DeepAnalysisWriter writer(std::make_unique<LazyFile>(path), 3);
      for (std::uint64_t loop = 1; loop <= stopped_after; ++loop) {
        ASSERT_TRUE(write_deep_analysis(writer, loop, run));
        const auto read = fixtures::python(dir.path(), check, path.string());
        EXPECT_EQ(read.status, 0) << read.output;
      }
    }
    const auto stopped = fixtures::python(dir.path(), check, path.string());
    EXPECT_EQ(stopped.output, stopped_after == 1 ? "[1]\n" : "[1, 2]\n");
    EXPECT_EQ(json::parse(fixtures::read_file(path)).size(), stopped_after);
  }
  // In memory too: two loops of three read as two elements.
  std::string open_document;
  // The writer stays open while the string is parsed, so the array has to be closed after each
  // loop, not only by the destructor.
  DeepAnalysisWriter in_memory(std::make_unique<MemoryOutput>(open_document), 3);
  ASSERT_TRUE(write_deep_analysis(in_memory, 1, run));
  ASSERT_TRUE(write_deep_analysis(in_memory, 2, run));
  EXPECT_EQ(json::parse(open_document).size(), 2U);
}

}  // namespace
}  // namespace orsane_result_files
