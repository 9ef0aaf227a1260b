// One interface frame of 10,000 widgets (a textured quad each) through
// `Renderer::render` on the first Vulkan device: gathering the vertex and
// index buffers, creating them and recording the draws. The counter
// `render_over_copy` divides that time by a plain copy of the same vertex
// bytes in the same process.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <chrono>
#include <cstring>

#include "gpu_bench_support.hpp"
#include "tavik_interface/renderer.hpp"
#include "tavik_render_backend_api/queue.hpp"

namespace {

namespace api = tavik_render_backend_api;
using namespace tavik_interface;

// widgets() lays these out 100 to a row, so 10,000 make 100 rows. The last quad ends at x = 99 *
// 19 + 16 = 1897 and y = 99 * 10 + 8 = 998, inside the 1920 by 1080 target; a larger count adds
// rows and would soon run past the bottom.
constexpr int kWidgets = 10'000;
constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

using tavik_bench::Gpu;
Gpu* gpu() { return tavik_bench::gpu("interface_render_bench"); }

// One quad per widget on a grid, all sampling the white font texel.
std::vector<ClippedPrimitive> widgets() {
  std::vector<ClippedPrimitive> primitives;
  primitives.reserve(kWidgets);
  for (int i = 0; i < kWidgets; ++i) {
    // Widget 250 lands in column 50, row 2, at (950, 20). Steps of 19 and 10 around quads of 16 by
    // 8 leave gaps, so no two widgets overlap.
    const auto x = static_cast<float>((i % 100) * 19);
    const auto y = static_cast<float>((i / 100) * 10);
    Mesh mesh;
    mesh.texture = kFontTextureId;
    mesh.vertices = {{x, y, 0, 0, 0xFF336699u},
                     {x + 16, y, 0, 0, 0xFF336699u},
                     {x + 16, y + 8, 0, 0, 0xFF336699u},
                     {x, y + 8, 0, 0, 0xFF336699u}};
    mesh.indices = {0, 1, 2, 0, 2, 3};
    ClippedPrimitive& primitive = primitives.emplace_back();
    primitive.clip = Rect{x, y, x + 16, y + 8};
    primitive.primitive.emplace<Mesh>(std::move(mesh));
  }
  return primitives;
}

// Mean time of copying all the vertices into one flat array, the divisor of `render_over_copy`.
double copy_seconds(const std::vector<ClippedPrimitive>& primitives) {
  constexpr int kRuns = 20;
  std::vector<Vertex> out;
  double total = 0;
  for (int run = 0; run < kRuns; ++run) {
    out.clear();
    // clear() keeps the capacity, so only the first run allocates here, before its clock starts.
    // With room for all 40,000 vertices, the timed inserts never reallocate.
    out.reserve(std::size_t{kWidgets} * 4);
    const auto start = std::chrono::steady_clock::now();
    for (const ClippedPrimitive& primitive : primitives) {
      const auto& vertices = std::get<Mesh>(primitive.primitive).vertices;
      out.insert(out.end(), vertices.begin(), vertices.end());
    }
    benchmark::DoNotOptimize(out.data());
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  return total / kRuns;
}

void BM_InterfaceFrameBuffers(benchmark::State& state) {
  Gpu* g = gpu();
  if (g == nullptr) {
    state.SkipWithError("no Vulkan device or no cooked shader database");
    return;
  }
  api::Device& device = *g->devices[0];
  // Created after the early return above, so a skipped run leaves no context to destroy.
  ImGuiContext* context = ImGui::CreateContext();
  ImGui::GetIO().DisplaySize = ImVec2(kWidth, kHeight);
  Renderer renderer(device, *g->database.database);
  api::TextureCreateDesc desc;
  desc.usage = api::TextureUsage::RENDER_TARGET;
  desc.width = kWidth;
  desc.height = kHeight;
  desc.clear_value = api::ColorClearValue{};
  const auto target = device.create_texture("interface bench target", desc);
  auto queue = device.graphics_queue();
  const std::vector<ClippedPrimitive> primitives = widgets();
  ImageDelta white;
  white.width = 1;
  white.height = 1;
  white.rgba = {255, 255, 255, 255};

  bool first = true;
  const auto frame = [&] {
    InterfaceFrameOutput output;
    output.context = context;
    // exchange() hands back the old value and leaves false, so only the first call, the warm-up
    // below, carries the font texture.
    if (std::exchange(first, false)) output.textures_delta.set.emplace_back(kFontTextureId, white);
    // render() takes the output by move, so each frame needs its own copy of the primitives, made
    // before the clock starts.
    for (const ClippedPrimitive& primitive : primitives) {
      ClippedPrimitive& copy = output.primitives.emplace_back();
      copy.clip = primitive.clip;
      copy.primitive.emplace<Mesh>(std::get<Mesh>(primitive.primitive));
    }
    auto command_buffer = queue->create_command_buffer();
    const auto start = std::chrono::steady_clock::now();
    renderer.render(device, *command_buffer, nullptr, target, std::move(output));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<std::unique_ptr<api::CommandBuffer>> list;
    list.push_back(std::move(command_buffer));
    // Waiting here, after the clock has stopped, keeps one frame's GPU work from overlapping the
    // next frame's timing.
    queue->submit(std::move(list), {})->wait();
    return seconds;
  };
  frame();  // uploads the texture and lets the driver compile the pipeline
  double total = 0;
  for (auto _ : state) {
    const double seconds = frame();
    state.SetIterationTime(seconds);
    total += seconds;
  }
  // The warm-up frame is in neither the total nor the iteration count. A mean of 2 ms against a
  // copy of 0.5 ms reports 4.
  state.counters["render_over_copy"] = (total / static_cast<double>(state.iterations())) / copy_seconds(primitives);
  ImGui::DestroyContext(context);
}
BENCHMARK(BM_InterfaceFrameBuffers)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
