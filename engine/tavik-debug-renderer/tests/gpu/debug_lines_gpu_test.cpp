// Debug lines on lavapipe (validation and its synchronization checks on): the
// world axes drawn over a cleared 64×64 target, written as a PNG and read back
// by Python's own PNG decoding, lie along their projected directions in their
// colours; a line buffer a GPU pass holds is drawn with the same constants;
// a node's box comes out of its compute pass as the CPU places its 12 edges.
#include "tavik_debug_renderer/debug_renderer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <sstream>

#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_render_backend_vulkan/testing/png_writer.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_debug_renderer {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

constexpr std::uint32_t kSize = 64;

// Decodes an 8-bit RGBA PNG with zlib (every chunk's CRC checked) and prints
// "<colour> x y" for each pure red, green or blue pixel and "other x y" for any
// other pixel that is not black.
constexpr const char* kPngReader = R"(
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n', 'signature'
pos, idat = 8, b''
while pos < len(data):
    length, kind = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    assert zlib.crc32(kind + body) == struct.unpack('>I', data[pos + 8 + length:pos + 12 + length])[0], kind
    if kind == b'IHDR':
        width, height, depth, colour_type = struct.unpack('>IIBB', body[:10])
    elif kind == b'IDAT':
        idat += body
    pos += 12 + length
assert depth == 8 and colour_type == 6, 'not 8-bit RGBA'
raw = zlib.decompress(idat)
stride = width * 4 + 1
names = {(255, 0, 0): 'red', (0, 255, 0): 'green', (0, 0, 255): 'blue', (0, 0, 0): None}
print('size', width, height)
for y in range(height):
    assert raw[y * stride] == 0, 'filtered row'
    for x in range(width):
        r, g, b, a = raw[y * stride + 1 + x * 4:y * stride + 5 + x * 4]
        name = names.get((r, g, b), 'other')
        if name:
            print(name, x, y)
)";

using Pixels = std::map<std::string, std::vector<std::array<int, 2>>>;

class DebugLinesGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  void TearDown() override {
    kWorldAxes.set(false);
    GpuFrameTest::TearDown();
  }

  // A cleared black target drawn on by `draw`, read back, written as a PNG and decoded by Python.
  Pixels draw_and_decode(const std::function<void(rg::RenderGraph&, const rg::RenderGraphTexture&)>& draw) {
    rg::RenderGraph graph = new_graph();
    const rg::RenderGraphTexture colour = graph.create_texture(
        "Debug line target",
        rg::TextureDesc::create(rg::TextureDimension::d2(kSize, kSize), api::TextureFormat::R8g8b8a8Unorm,
                                api::TextureUsage::RENDER_TARGET | api::TextureUsage::SAMPLED));
    rg::PassBuilder(graph, "Clear debug line target").clear_texture(colour);
    draw(graph, colour);
    const std::uint64_t pitch = colour.desc.format.aligned_row_pitch(kSize);
    rg::RenderGraphBuffer copy = graph.create_buffer("Debug line pixels", colour.desc.mip_level_size_in_bytes(0),
                                                     {api::MemoryLocation::GpuToCpu, api::BufferUsage::Storage});
    rg::PassBuilder(graph, "Copy debug line target").copy_texture_to_buffer(colour, copy);
    const std::uint64_t id = graph.readback_handles({copy.handle.current()}, {});
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), id);
    if (!contents) return {};
    const auto texels = rgba8_texels(contents->buffers.at(0)->mapped_contents(), kSize, kSize, pitch);
    std::vector<std::uint8_t> rgba;
    for (const auto& texel : texels) rgba.insert(rgba.end(), texel.begin(), texel.end());

    const tavik_foundation::testing::TempDir dir("tavik-debug-lines");
    const std::filesystem::path png = dir.path() / "axes.png";
    EXPECT_TRUE(tavik_render_backend_vulkan::test_support::write_png(png, kSize, kSize, rgba));
    const auto decoded =
        tavik_foundation::testing::run_process({tavik_foundation::testing::kPython3, "-c", kPngReader, png.string()});
    EXPECT_TRUE(decoded.succeeded()) << decoded.standard_error;
    Pixels pixels;
    std::istringstream lines(decoded.standard_output);
    std::string name;
    int x = 0;
    int y = 0;
    while (lines >> name >> x >> y) {
      if (name == "size") {
        EXPECT_EQ(x, int{kSize});
        EXPECT_EQ(y, int{kSize});
        continue;
      }
      pixels[name].push_back({x, y});
    }
    return pixels;
  }
};

// Identity view; the projection maps 5000 units to the NDC extent, shears z
// towards lower left at half rate and moves the origin half a pixel right and
// up (NDC +y is up), so no axis runs along a pixel edge: the origin lands in
// column 32, row 31, and the 10000-unit axes leave the target.
DebugLineConstants oblique_constants() {
  constexpr float kScale = 1.0F / 5000.0F;
  DebugLineConstants constants;
  glm::mat4& m = constants.view_to_clip;
  m = glm::mat4(0.0F);
  m[0][0] = kScale;
  m[1][1] = kScale;
  m[2][0] = -0.5F * kScale;
  m[2][1] = -0.5F * kScale;
  m[3][0] = 1.0F / kSize;
  m[3][1] = 1.0F / kSize;
  m[3][2] = 0.5F;
  m[3][3] = 1.0F;
  return constants;
}

TEST_F(DebugLinesGpuTest, TheWorldAxesRunRightUpAndDownLeftInRedGreenAndBlue) {
  kWorldAxes.set(true);
  ASSERT_TRUE(kWorldAxes.get());
  DebugRenderer renderer;
  const DebugLineConstants constants = oblique_constants();
  Pixels pixels = draw_and_decode([&](rg::RenderGraph& graph, const rg::RenderGraphTexture& colour) {
    renderer.render(graph, shaders(), colour, constants);
  });
  EXPECT_TRUE(pixels["other"].empty()) << pixels["other"].size() << " pixels of mixed colours";
  // x: row 31 from the origin to the right edge.
  ASSERT_GE(pixels["red"].size(), 30u);
  for (const auto& [x, y] : pixels["red"]) {
    EXPECT_EQ(y, 31) << x;
    EXPECT_GE(x, 31);
  }
  // y: column 32 from the origin to the top edge.
  ASSERT_GE(pixels["green"].size(), 30u);
  for (const auto& [x, y] : pixels["green"]) {
    EXPECT_EQ(x, 32) << y;
    EXPECT_LE(y, 32);
  }
  // z: the diagonal towards the lower left corner.
  ASSERT_GE(pixels["blue"].size(), 30u);
  for (const auto& [x, y] : pixels["blue"]) {
    EXPECT_LE(std::abs((32 - x) - (y - 31)), 1) << x << " " << y;
    EXPECT_LE(x, 33);
  }
  // Each axis reaches the edge of the target.
  const auto reaches = [&](const std::string& colour, auto&& at_edge) {
    for (const auto& pixel : pixels[colour]) {
      if (at_edge(pixel)) return true;
    }
    return false;
  };
  EXPECT_TRUE(reaches("red", [](const std::array<int, 2>& p) { return p[0] == 63; }));
  EXPECT_TRUE(reaches("green", [](const std::array<int, 2>& p) { return p[1] == 0; }));
  EXPECT_TRUE(reaches("blue", [](const std::array<int, 2>& p) { return p[0] <= 1 || p[1] >= 62; }));

  // The axes were one frame's: a frame without the toggle draws nothing.
  kWorldAxes.set(false);
  pixels = draw_and_decode([&](rg::RenderGraph& graph, const rg::RenderGraphTexture& colour) {
    renderer.render(graph, shaders(), colour, constants);
  });
  EXPECT_TRUE(pixels["red"].empty());
  EXPECT_TRUE(pixels["green"].empty());
  EXPECT_TRUE(pixels["blue"].empty());
}

TEST_F(DebugLinesGpuTest, ALineBufferIsDrawnThroughBothMatrices) {
  // A horizontal red line at world y = 0.5 + 1/128: the view moves it down by
  // 1, then the projection doubles it, so NDC y = −1 + 1/64, the centre of the
  // bottom row. The other order would put it in row 31.
  const std::vector<DebugLine> lines{{{-2, 0.5F + 1.0F / 128, 0}, {2, 0.5F + 1.0F / 128, 0}, {1, 0, 0}}};
  DebugLineConstants constants;
  constants.world_to_view[3][1] = -1.0F;
  constants.view_to_clip[0][0] = 2.0F;
  constants.view_to_clip[1][1] = 2.0F;
  constants.view_to_clip[3][2] = 0.5F;
  const Pixels pixels = draw_and_decode([&](rg::RenderGraph& graph, const rg::RenderGraphTexture& colour) {
    const rg::RenderGraphBuffer buffer =
        graph.create_buffer_from_data("GPU lines debug buffer", api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                      std::span<const DebugLine>(lines));
    DebugRenderer::draw_line_buffer(graph, shaders(), colour, {&constants, buffer, 1});
  });
  ASSERT_EQ(pixels.count("red"), 1u);
  EXPECT_GE(pixels.at("red").size(), std::size_t{kSize - 1});
  for (const auto& [x, y] : pixels.at("red")) EXPECT_EQ(y, 63) << x;
}

// The 12 edges as the kernel orders them: corner i has the maximum where bits
// 0-2 of i are set; edges join corners one bit apart, lower corner first.
std::vector<DebugLine> box_edges(const glm::mat4& world, const Vec3& lower, const Vec3& upper, const Vec3& colour) {
  std::array<Vec3, 8> corners;
  for (std::uint32_t i = 0; i < 8; ++i) {
    const glm::vec4 p = world * glm::vec4((i & 1) ? upper[0] : lower[0], (i & 2) ? upper[1] : lower[1],
                                          (i & 4) ? upper[2] : lower[2], 1.0F);
    corners[i] = {p.x / p.w, p.y / p.w, p.z / p.w};
  }
  std::vector<DebugLine> lines;
  for (std::uint32_t i = 0; i < 8; ++i) {
    for (std::uint32_t bit = 1; bit <= 4; bit <<= 1) {
      if ((i & bit) == 0) lines.push_back({corners[i], corners[i | bit], colour});
    }
  }
  return lines;
}

TEST_F(DebugLinesGpuTest, ANodesBoxIsWrittenAsTwelveEdgesPlacedByItsWorldTransform) {
  // Slot 0 a plain box, slot 1 a turned and moved one, slot 2 an empty box.
  glm::mat4 turned(0.0F);
  turned[0] = {0, 0, -1, 0};
  turned[1] = {0, 2, 0, 0};
  turned[2] = {1, 0, 0, 0};
  turned[3] = {10, 20, 30, 1};
  const std::array<glm::mat4, 3> transforms{glm::mat4(1.0F), turned, turned};
  const float inf = std::numeric_limits<float>::infinity();
  const std::array<std::array<float, 6>, 3> boxes{
      {{-1, -2, -3, 1, 2, 3}, {0, 0, 0, 1, 2, 4}, {inf, inf, inf, -inf, -inf, -inf}}};
  for (std::uint32_t slot = 0; slot < 3; ++slot) {
    rg::RenderGraph graph = new_graph();
    const rg::RenderGraphBuffer world =
        graph.create_buffer_from_data("World transforms", api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                      std::span<const glm::mat4>(transforms));
    const rg::RenderGraphBuffer node_boxes =
        graph.create_buffer_from_data("Node AABB Buffer", api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                      std::span<const std::array<float, 6>>(boxes));
    const std::optional<rg::RenderGraphBuffer> lines =
        DebugRenderer::record_node_box_lines(graph, shaders(), {world, node_boxes, slot, {1, 0.5F, 0}});
    ASSERT_TRUE(lines.has_value());
    ASSERT_EQ(lines->size_in_bytes(), 432u);
    rg::RenderGraphBuffer copy =
        graph.create_buffer("Box lines", 432, {api::MemoryLocation::GpuToCpu, api::BufferUsage::Storage});
    rg::PassBuilder(graph, "Copy box lines").copy_buffer_to_buffer(*lines, copy);
    const std::uint64_t id = graph.readback_handles({copy.handle.current()}, {});
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), id);
    ASSERT_TRUE(contents.has_value());
    std::vector<DebugLine> written(kBoxLineCount);
    std::memcpy(written.data(), contents->buffers.at(0)->mapped_contents().data(), 432);

    const Vec3 lower = slot == 2 ? Vec3{0, 0, 0} : Vec3{boxes[slot][0], boxes[slot][1], boxes[slot][2]};
    const Vec3 upper = slot == 2 ? Vec3{0, 0, 0} : Vec3{boxes[slot][3], boxes[slot][4], boxes[slot][5]};
    const std::vector<DebugLine> expected = box_edges(transforms[slot], lower, upper, {1, 0.5F, 0});
    for (std::size_t i = 0; i < kBoxLineCount; ++i) {
      for (int axis = 0; axis < 3; ++axis) {
        EXPECT_NEAR(written[i].start[axis], expected[i].start[axis], 1e-5F) << "slot " << slot << " line " << i;
        EXPECT_NEAR(written[i].end[axis], expected[i].end[axis], 1e-5F) << "slot " << slot << " line " << i;
      }
      EXPECT_EQ(written[i].color, (Vec3{1, 0.5F, 0}));
    }
  }
  // The empty box collapses onto the node's origin.
  EXPECT_EQ(box_edges(turned, {0, 0, 0}, {0, 0, 0}, {})[0].start, (Vec3{10, 20, 30}));
}

}  // namespace
}  // namespace tavik_debug_renderer
