// The classical skinning pass ("apply_vertex_bones" and the box reduction,
// as the animation composer records them) on one mesh of 100,000 vertices
// with four bones each, on the first Vulkan device (lavapipe on CI machines),
// against the same skinning done by a minimal CPU loop over the same vertices,
// after warm-up. Reports `gpu_over_cpu`: the pass's time (recorded, submitted
// and waited for) divided by the loop's.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <vector>

#include "gpu_bench_support.hpp"
#include "tavik_animation/animation_system.hpp"
#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/queue.hpp"

namespace {

namespace api = tavik_render_backend_api;
namespace anim = tavik_animation;

constexpr std::uint32_t kVertices = 100'000;
// Bone indices are packed into one byte each, so this must stay at or below 256. It must also stay
// at four or more for a vertex's four bones to be distinct.
constexpr std::uint32_t kBones = 22;
using Rows = std::array<float, 12>;  // a bone's 3 x 4 matrix, row by row

// The first three vectors run in parallel, one entry a vertex. Each byte of `joints` indexes
// `bones`, with no range check where it is read.
struct Mesh {
  std::vector<std::array<float, 3>> positions;
  std::vector<std::uint32_t> joints;   // four 8-bit bones a vertex
  std::vector<std::uint32_t> weights;  // four 8-bit weights a vertex
  std::vector<Rows> bones;
};

Mesh make_mesh() {
  Mesh mesh;
  for (std::uint32_t v = 0; v < kVertices; ++v) {
    const float t = 0.001f * static_cast<float>(v);
    // The points wind around a unit circle in x and z while y climbs from 0 to just under 2.
    mesh.positions.push_back({std::sin(t), 0.00002f * static_cast<float>(v), std::cos(t)});
    const std::uint32_t b = v % kBones;
    // Four neighbouring bones, wrapping at the end: vertex 21 gets bones 21, 0, 1 and 2, with the
    // first in the lowest byte.
    mesh.joints.push_back(b | ((b + 1) % kBones) << 8 | ((b + 2) % kBones) << 16 | ((b + 3) % kBones) << 24);
    // The bytes add up to 128 + 64 + 32 + 31 = 255, so after division by 255 the weights sum to
    // one and the blend adds no scaling.
    mesh.weights.push_back(128u | 64u << 8 | 32u << 16 | 31u << 24);
  }
  for (std::uint32_t b = 0; b < kBones; ++b) {
    const float a = 0.1f * static_cast<float>(b);
    // A turn about the y axis by 0.1 radian per bone index, plus a shift along x. The middle row
    // is 0, 1, 0, 0, so skinning leaves y unchanged apart from rounding.
    mesh.bones.push_back({std::cos(a), 0, std::sin(a), 0.01f * b, 0, 1, 0, 0, -std::sin(a), 0, std::cos(a), 0});
  }
  return mesh;
}

// The minimal program: each vertex moved by its four weighted bone matrices, and the mesh's box.
float skin_on_cpu(const Mesh& mesh, std::vector<std::array<float, 3>>& out) {
  // Starts above any y the mesh can produce, so the first vertex replaces it. The smallest skinned
  // y is what the function returns.
  float lowest = 1e30f;
  for (std::uint32_t v = 0; v < kVertices; ++v) {
    // The matrices are blended first and the point transformed once. Since the transform is
    // linear, this equals the weighted sum of four transformed points.
    Rows m{};
    for (std::uint32_t i = 0; i < 4; ++i) {
      // Byte i of the weights belongs to byte i of the joints; the first weight, 128, becomes
      // about 0.502.
      const float w = static_cast<float>((mesh.weights[v] >> (8 * i)) & 0xFFu) / 255.0f;
      const Rows& bone = mesh.bones[(mesh.joints[v] >> (8 * i)) & 0xFFu];
      for (std::size_t k = 0; k < 12; ++k) m[k] += w * bone[k];
    }
    const auto& p = mesh.positions[v];
    for (std::size_t r = 0; r < 3; ++r)
      out[v][r] = m[4 * r] * p[0] + m[4 * r + 1] * p[1] + m[4 * r + 2] * p[2] + m[4 * r + 3];
    lowest = std::min(lowest, out[v][1]);
  }
  return lowest;
}

void BM_SkinningPassOverCpuSkinning(benchmark::State& state) {
  tavik_bench::Gpu* g = tavik_bench::gpu("skinning_bench");
  if (g == nullptr) {
    state.SkipWithError("no Vulkan device or no cooked shader database");
    return;
  }
  api::Device& device = *g->devices[0];
  const auto& shaders = *g->database.database;
  const Mesh mesh = make_mesh();
  // Takes any contiguous container and hands its raw bytes to the device, so the element types
  // above set the buffer layout.
  const auto upload = [&](const char* name, auto& values) {
    return device.create_buffer_with_data(name, {}, std::as_bytes(std::span(values)));
  };
  // One word repeated for every vertex feeds both the normals and the tangents. The CPU loop reads
  // neither, which matters when judging the ratio.
  const std::vector<std::uint32_t> packed(kVertices, 0x7F7FFF7Fu);
  auto sample = std::make_shared<anim::SkeletonSample>();
  sample->num_bones = kBones;
  sample->bone_transforms = upload("bench bone transforms", mesh.bones);
  anim::SkinningWork work;
  work.sample = sample;
  work.source_positions = upload("bench positions", mesh.positions);
  work.source_normals = upload("bench normals", packed);
  work.source_tangents = upload("bench tangents", packed);
  work.weights = upload("bench weights", mesh.weights);
  work.joints = upload("bench joints", mesh.joints);
  const api::BufferCreateDesc storage{.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage};
  // Three floats a vertex, 1,200,000 bytes in all; normals and tangents take one 32-bit word each,
  // 400,000 bytes apiece.
  work.output_positions = device.create_buffer("bench skinned positions", kVertices * 12, storage);
  work.output_normals = device.create_buffer("bench skinned normals", kVertices * 4, storage);
  work.output_tangents = device.create_buffer("bench skinned tangents", kVertices * 4, storage);
  work.vertex_count = kVertices;
  const auto boxes = device.create_buffer("bench boxes", 24, storage);
  auto queue = device.graphics_queue();
  // Declared outside the lambda so that one object serves all passes, warm-up included.
  anim::FrameRecords records;

  const auto gpu_pass = [&] {
    const auto start = std::chrono::steady_clock::now();
    auto command_buffer = queue->create_command_buffer();
    auto compute = command_buffer->begin_compute();
    anim::animation_system::skin_vertices(device, shaders, *compute, std::span(&work, 1), boxes, records);
    // The compute encoder goes back to its command buffer before that buffer is moved into the
    // submission list.
    command_buffer->end_compute(std::move(compute));
    std::vector<std::unique_ptr<api::CommandBuffer>> list;
    list.push_back(std::move(command_buffer));
    // Waiting here puts the GPU's work inside the measured time and keeps the next pass from
    // writing the same output buffers while this one still runs.
    queue->submit(std::move(list), {})->wait();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  // Sized up front because the CPU loop writes by index and never grows it.
  std::vector<std::array<float, 3>> out(kVertices);
  const auto cpu_pass = [&] {
    const auto start = std::chrono::steady_clock::now();
    // Using the result, then clobbering memory, stops the compiler from dropping the loop or its
    // writes to `out`.
    benchmark::DoNotOptimize(skin_on_cpu(mesh, out));
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  // These rounds' times are thrown away, so one-time costs of the first passes stay out of the
  // ratio.
  for (int warm = 0; warm < 3; ++warm) {
    (void)gpu_pass();
    (void)cpu_pass();
  }
  double gpu = 0;
  double cpu = 0;
  // Both passes alternate within an iteration, so a slow spell of the machine tends to fall on
  // both sums. The library's own time covers the two together; the counter separates them.
  for (auto _ : state) {
    gpu += gpu_pass();
    cpu += cpu_pass();
  }
  state.counters["gpu_over_cpu"] = cpu > 0 ? gpu / cpu : 0;
}
BENCHMARK(BM_SkinningPassOverCpuSkinning)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
