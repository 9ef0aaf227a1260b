// The standalone cache's injections on lavapipe against a CPU reference:
// each ray (diffuse GI) or pixel (reflections) whose vertex id names a query
// takes that query's radiance, negative channels clamped to 0; a ray keeps
// its hit distance; one without a query, or with an id past the network's
// rows, keeps what it held.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "tavik_nn/testing/nn_gpu_support.hpp"
#include "tavik_nrc/frame_buffers.hpp"
#include "tavik_nrc/standalone_nrc.hpp"

namespace tavik_nrc {
namespace {

namespace rg = tavik_render_graph;
namespace api = tavik_render_backend_api;
using namespace tavik_nn::gpu_testing;

// Declaring run_and_read here hides the helper of that name that takes a list of resources, so the
// tests below go through the overload with a size and a copy callback.
class StandaloneNrcGpuTest : public NnGpuTest {
 protected:
  // Runs the frame with `copy` filling a read-back buffer of `size` bytes.
  std::vector<std::byte> run_and_read(std::uint64_t size,
                                      const std::function<void(const rg::RenderGraphBuffer&)>& copy) {
    rg::RenderGraphBuffer target = graph().create_buffer(
        "readback copy", size, {.location = api::MemoryLocation::GpuToCpu, .usage = api::BufferUsage::Storage});
    // The callback records its copy pass while `target` is still a local; the buffer is moved into
    // the read-back list afterwards.
    copy(target);
    std::vector<rg::RenderGraphBuffer> copies;
    copies.push_back(std::move(target));
    // The number identifies this read-back in the later graph, where its contents are collected.
    const std::uint64_t number = graph().enqueue_readback(copies, {});
    // Compiling consumes the graph, so graph() must not be recorded into until the new one is
    // moved in below.
    run(rg::compile(std::move(graph())));
    rg::RenderGraph next = new_graph();
    std::optional<rg::ReadbackContents> contents = next.take_readback(number);
    graph() = std::move(next);
    // An empty result stands for failure. The callers assert the size, or the float count, before
    // they index the data.
    if (!contents || contents->buffers.empty()) {
      ADD_FAILURE() << "the readback did not arrive";
      return {};
    }
    const auto bytes = contents->buffers[0]->mapped_contents();
    // Copies the bytes out, because the mapped memory belongs to `contents`, which ends with this
    // function.
    return {bytes.begin(), bytes.end()};
  }
  // `size` is in bytes and is the size of the read-back buffer, so it should match that of
  // `buffer`.
  std::vector<float> run_and_read_floats(const rg::RenderGraphBuffer& buffer, std::uint64_t size) {
    const std::vector<std::byte> bytes = run_and_read(size, [&](const rg::RenderGraphBuffer& copy) {
      rg::PassBuilder(graph(), "copy rays").copy_buffer_to_buffer(buffer, copy);
    });
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
  }
  std::vector<std::byte> run_and_read_texture(const rg::RenderGraphTexture& texture, std::uint64_t size) {
    return run_and_read(size, [&](const rg::RenderGraphBuffer& copy) {
      rg::PassBuilder(graph(), "copy texture").copy_texture_to_buffer(texture, copy);
    });
  }
  rg::RenderGraphTexture storage_texture(const char* name, api::TextureFormat format) {
    rg::RenderGraphTexture texture = graph().create_texture(
        name, rg::TextureDesc::with_mips(
                  rg::TextureDimension::d2(kWidth, kHeight), format,
                  api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED | api::TextureUsage::RENDER_TARGET, 1));
    // The clear gives pixels without a query a known texel, which the reflection test expects to
    // find again as zeros.
    rg::PassBuilder(graph(), std::string("clear ") + name).clear_texture(texture);
    return texture;
  }

  // Read-backs of a texture keep its rows at 256-byte multiples.
  static constexpr std::uint64_t texel_offset(std::uint32_t pixel, std::uint64_t texel_bytes) {
    // With 16-byte texels, pixel 10 lies in row 1, column 1, at 256 + 16 = 272.
    return std::uint64_t{pixel / kWidth} * tavik_render_backend_api_types::kTextureRowPitchAlignment +
           (pixel % kWidth) * texel_bytes;
  }
  static constexpr std::uint64_t pitched_size(std::uint64_t texel_bytes) {
    // The last row carries no padding: 7 * 256 + 9 * 16 = 1936 bytes for 16-byte texels.
    return (kHeight - 1) * tavik_render_backend_api_types::kTextureRowPitchAlignment + kWidth * texel_bytes;
  }

  // Nine texels of 16 bytes fill 144 of a row's 256 bytes, so a reader that ignored the pitch
  // would go wrong from the second row on.
  static constexpr std::uint32_t kWidth = 9;
  static constexpr std::uint32_t kHeight = 8;
  // The rows of the radiance tensor; an id of 8 or more names no query.
  static constexpr std::uint32_t kRows = 8;
};

// Eight rows of radiance, row 3's green negative.
std::vector<float> query_radiance() {
  // Row 0 holds 0.25, 0.75, 1.25 and 1.75, and each further row adds 0.25. These multiples of 0.25
  // are exact as halves, which lets the tests compare for equality.
  std::vector<float> radiance(8 * 4);
  for (std::uint32_t row = 0; row < 8; ++row)
    for (std::uint32_t k = 0; k < 4; ++k) radiance[row * 4 + k] = 0.25f * static_cast<float>(row + 1) + 0.5f * k;
  // Replaces 1.5, so a ray or pixel that takes row 3 must end with a green of 0.
  radiance[3 * 4 + 1] = -2.0f;
  return as_halves(radiance);
}

TEST_F(StandaloneNrcGpuTest, RaysWithAQueryTakeItsRadianceAndTheOthersKeepTheirWords) {
  constexpr std::uint32_t kRays = 70;  // two groups, the second partly past the count
  // Rays 67 to 69 lie in the second group but past this count, so they keep their words even where
  // they have a valid id.
  constexpr std::uint32_t kCounted = 67;
  const std::vector<float> halves = query_radiance();
  const tavik_nn::Tensor tensor = tensor_of("radiance", tavik_nn::feature_shape(kRows, 4), halves);

  std::vector<std::uint32_t> ids(kRays, kNoInferenceVertex);
  // Every third ray gets a row, scattered by the factor 5: ray 3 takes row 7, and ray 15 takes row
  // 3 with its negative green. Ray 69 gets row 1 but is past the count.
  for (std::uint32_t ray = 0; ray < kRays; ray += 3) ids[ray] = (ray * 5) % kRows;
  ids[10] = 1000;  // past the network's rows
  ids[68] = 2;     // past the query count
  std::vector<float> rays(kRays * 4);
  // Each word has its own value from 100 up, far above the largest radiance of 3.5, so a wrong or
  // misplaced write shows.
  for (std::uint32_t i = 0; i < rays.size(); ++i) rays[i] = 100.0f + static_cast<float>(i);

  const rg::RenderGraphBuffer id_buffer = graph().create_buffer_from_data(
      "ids", api::MemoryLocation::CpuToGpu, api::BufferUsage::Storage, std::span<const std::uint32_t>(ids));
  const rg::RenderGraphBuffer ray_buffer =
      graph().create_buffer_from_data("Diffuse Ray and results buffer", api::MemoryLocation::GpuOnly,
                                      api::BufferUsage::Storage, std::span<const float>(rays));
  StandaloneNrc::record_diffuse_gi_injection(graph(), shaders(), tensor, id_buffer, ray_buffer, kCounted);
  const std::vector<float> read = run_and_read_floats(ray_buffer, rays.size() * 4);
  ASSERT_EQ(read.size(), rays.size());

  // Starting from the input words covers the rays that must not change, as well as word 3 of each
  // ray, its hit distance.
  std::vector<float> expected = rays;
  for (std::uint32_t ray = 0; ray < kCounted; ++ray) {
    // One comparison skips both kinds of ray without a query, those holding kNoInferenceVertex and
    // ray 10 with its id of 1000.
    if (ids[ray] >= kRows) continue;
    for (std::uint32_t k = 0; k < 3; ++k) expected[ray * 4 + k] = std::max(halves[ids[ray] * 4 + k], 0.0f);
  }
  for (std::size_t i = 0; i < read.size(); ++i)
    EXPECT_EQ(read[i], expected[i]) << "ray " << i / 4 << ", word " << i % 4;
}

// The reflection kernel over a 9 × 8 image: the target takes a query's
// radiance with alpha 1 and keeps its cleared texel elsewhere.
TEST_F(StandaloneNrcGpuTest, ReflectionPixelsWithAQueryTakeItsRadianceAndTheOthersKeepTheirTexel) {
  const std::vector<float> halves = query_radiance();
  std::vector<std::uint32_t> ids(kWidth * kHeight, kNoInferenceVertex);
  // Pixels 0, 4, 8 and so on take rows 0, 1, 2 in turn; pixel 12 takes row 3 and so tests the
  // clamp.
  for (std::uint32_t pixel = 0; pixel < ids.size(); pixel += 4) ids[pixel] = (pixel / 4) % kRows;
  // Pixel 5 is not a multiple of 4, so this id replaces no query.
  ids[5] = 1000;
  // A pixel without a query expects the cleared 0. The clamped green of row 3 is 0 as well, and
  // there the alpha tells the two apart.
  const auto expected_radiance = [&](std::uint32_t pixel, std::uint32_t k) {
    return ids[pixel] < kRows ? std::max(halves[ids[pixel] * 4 + k], 0.0f) : 0.0f;
  };

  {
    const tavik_nn::Tensor tensor = tensor_of("radiance", tavik_nn::feature_shape(kRows, 4), halves);
    const rg::RenderGraphBuffer idbuf = graph().create_buffer_from_data(
        "ids", api::MemoryLocation::CpuToGpu, api::BufferUsage::Storage, std::span<const std::uint32_t>(ids));
    // Four 32-bit floats per texel hold the halves exactly and give the 16 bytes used for the
    // offsets below.
    const rg::RenderGraphTexture target =
        storage_texture("Reflection Incoming Radiance",
                        api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32g32b32a32Sfloat));
    // The injection takes this texture too; the test reads back the radiance target alone.
    const rg::RenderGraphTexture hits = storage_texture("Refl hit vbuffer - packed data", api::TextureFormat::R32Uint);
    StandaloneNrc::record_reflections_injection(graph(), shaders(), tensor, idbuf, target, hits, kWidth, kHeight);
    const std::vector<std::byte> bytes = run_and_read_texture(target, pitched_size(16));
    ASSERT_EQ(bytes.size(), pitched_size(16));
    for (std::uint32_t pixel = 0; pixel < ids.size(); ++pixel) {
      float texel[4];
      std::memcpy(texel, bytes.data() + texel_offset(pixel, 16), sizeof(texel));
      for (std::uint32_t k = 0; k < 3; ++k) EXPECT_EQ(texel[k], expected_radiance(pixel, k)) << pixel;
      // Alpha shows whether the kernel wrote the pixel at all, independently of the colour.
      EXPECT_EQ(texel[3], ids[pixel] < kRows ? 1.0f : 0.0f) << pixel;
    }
  }
}

}  // namespace
}  // namespace tavik_nrc
