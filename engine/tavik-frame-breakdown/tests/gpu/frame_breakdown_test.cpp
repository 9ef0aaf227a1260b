// The breakdown of a render graph frame executed on the GPU: the profiling
// results the queue files for the frame feed the console report, the window
// and the budgets chart. Validation, synchronization checks included, must
// stay silent.
#include <gtest/gtest.h>

#include <cstdio>

#include "tavik_frame_breakdown/budgets_breakdown.hpp"
#include "tavik_frame_breakdown/frame_breakdown.hpp"
#include "tavik_frame_breakdown/testing/headless_interface.hpp"
#include "tavik_frame_breakdown/toggles.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_frame_breakdown {
namespace {

namespace api = tavik_render_graph::gpu_testing::api;
using tavik_render_graph::PassBuilder;
using tavik_render_graph::RenderGraphBuffer;

constexpr const char* kIncrementShader = R"(#version 460
#include "bindless.glsl"
struct Bindings {
  RwRawBuffer values;
};
TAVIK_DECLARE_BINDINGS()
layout(local_size_x = 4) in;
void main() {
  Bindings b = loadBindings();
  const uint at = gl_GlobalInvocationID.x * 4u;
  rawStore(b.values, at, rawLoad(b.values, at) + 1u);
}
)";

class FrameBreakdownGpuTest : public tavik_render_graph::gpu_testing::GpuFrameTest {
 public:
  // Devices that time every GPU scope; otherwise as the render graph's frames.
  static void SetUpTestSuite() {
    ::setenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 1);
    devices_ = tavik_render_graph::gpu_testing::vk_support::create_test_devices(
        "tavik-frame-breakdown-gpu-tests", tavik_render_graph::gpu_testing::vk_support::GpuScopeTiming::On);
  }

 protected:
  // Runs a frame of three compute passes and takes its timings from the queue.
  std::vector<CommandBufferProfilingResult> profiled_frame() {
    using tavik_render_graph::gpu_testing::vk_support::compile_glsl;
    using tavik_render_graph::gpu_testing::vk_support::spirv_asset;
    const auto pipeline = [&](const char* name) {
      return device().create_compute_pipeline(name, spirv_asset(compile_glsl(name, "comp", kIncrementShader)));
    };
    const auto lighting = pipeline("Lighting");
    const auto post = pipeline("Post");
    const api::BufferCreateDesc storage{api::MemoryLocation::GpuOnly, api::BufferUsage::Storage};
    tavik_render_graph::RenderGraph graph = new_graph();
    RenderGraphBuffer values = graph.create_buffer("values", 1024, storage);
    PassBuilder(graph, "clear").clear_buffer(values, 0);
    PassBuilder(graph, "lighting").write(values).dispatch(lighting, 64, 1, 1);
    PassBuilder(graph, "post").write(values).dispatch(post, 64, 1, 1);
    PassBuilder(graph, "lighting again").write(values).dispatch(lighting, 64, 1, 1);
    // Read back so that the compiler keeps the passes.
    graph.enqueue_readback(std::span(&values, 1), std::span<const tavik_render_graph::RenderGraphTexture>());
    auto token = std::make_shared<const api::FrameToken>(api::FrameToken{41});
    auto queue = device().graphics_queue();
    api::SubmitDesc desc;
    desc.frame_token = token;
    auto submitted = tavik_render_graph::compile(std::move(graph)).execute_and_submit(device(), *queue, desc);
    submitted.fence->wait();
    store_.emplace(std::move(submitted.executed).release_store());
    auto results = queue->take_profiling_results(token, interner_);
    EXPECT_TRUE(results.has_value());
    return results.value_or(std::vector<CommandBufferProfilingResult>{});
  }

  std::shared_ptr<MarkerNameInterner> interner_ = std::make_shared<MarkerNameInterner>();
};

TEST_F(FrameBreakdownGpuTest, AFrameOfTheRenderGraphIsReportedShownAndCategorised) {
  const std::vector<CommandBufferProfilingResult> results = profiled_frame();
  ASSERT_FALSE(results.empty());
  std::size_t markers = 0;
  for (const auto& result : results) markers += result.gpu_scopes.size();
  ASSERT_GT(markers, 0u);
  // The two dispatches of "Lighting" are one marker with two rows and one total.
  std::vector<MarkerTiming> all;
  for (const auto& result : results) all.insert(all.end(), result.gpu_scopes.begin(), result.gpu_scopes.end());
  const std::vector<PassTableRow> lighting = pass_table_rows(all, *interner_, "LIGHT");
  ASSERT_EQ(lighting.size(), 2u);
  EXPECT_EQ(marker_totals(all).at(lighting[0].timing.name_key),
            marker_duration(lighting[0].timing) + marker_duration(lighting[1].timing));
  EXPECT_EQ(pass_table_rows(all, *interner_, "post").size(), 1u);
  const Duration total = frame_time(results);
  EXPECT_GT(total, Duration{});

  // The console lists every timed marker under its resolved name.
  const std::optional<std::string> previous = kBreakdownMarker.get();
  kBreakdownMarker.set(std::nullopt);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  FrameBreakdown::frame_time_report(results, file);
  FrameBreakdown::text_report(*interner_, results, file);
  std::rewind(file);
  std::string text;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text.push_back(static_cast<char>(c));
  std::fclose(file);
  EXPECT_NE(text.find("TOTAL FRAME TIME: (" + duration_text(total) + ")\n"), std::string::npos) << text;
  for (const auto& result : results) {
    for (const MarkerTiming& timing : result.gpu_scopes) {
      const auto name = interner_->resolve(timing.name_key);
      ASSERT_TRUE(name.has_value());
      EXPECT_NE(text.find(fit_to_characters(*name, 40)), std::string::npos) << *name;
    }
  }

  // The window shows one section per command buffer and pushes the frame time.
  testing::HeadlessInterface ui;
  FrameBreakdown breakdown;
  bool open = true;
  const std::string shown = ui.frame([&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1200, 700));
    breakdown.window(*interner_, open, results);
  });
  EXPECT_NE(shown.find(command_buffer_header(0, command_buffer_time(results[0].gpu_scopes))), std::string::npos)
      << shown;
  EXPECT_EQ(breakdown.frame_history, (History{total}));
  kBreakdownMarker.set(previous);

  // Every marker lands in the budgets chart once.
  BudgetsBreakdown<int> budgets(
      {{0, Duration::from_nanoseconds(1'000'000)}}, interner_,
      [](MarkerNameInterner&, std::span<const std::span<const MarkerTiming>> lists) {
        BudgetsBreakdown<int>::Categorised all;
        for (auto list : lists) all[0].insert(all[0].end(), list.begin(), list.end());
        return all;
      },
      [](const int&) { return BudgetsBreakdown<int>::CategoryInfo{0, "Everything"}; });
  budgets.update(results, *interner_);
  const auto items = budgets_breakdown::chart_items(budgets.rows(), *interner_);
  EXPECT_EQ(items.bars.size(), markers);
}

}  // namespace
}  // namespace tavik_frame_breakdown
