// The copies a read-back request adds, and the name and memory behind a
// materialised resource.
#include <gtest/gtest.h>

#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/testing/graph_fakes.hpp"

namespace tavik_render_graph {
namespace {

using testing::TestBuffer;
using testing::TestDevice;

// The graph is built on a store for device, so device is declared first and outlives it.
class ReadbackCopiesTest : public ::testing::Test {
 protected:
  TestDevice device;
  RenderGraph graph{RenderGraphPersistentStore(device)};
};

// The memory location decides the path: GpuToCpu is read directly, GpuOnly goes through an added
// copy into a new GpuToCpu buffer, and CpuToGpu and Unknown stop the process.
TEST_F(ReadbackCopiesTest, BufferSourcesFollowTheirMemoryLocation) {
  RenderGraphBuffer readable = graph.create_buffer("readable", 32, {backend::MemoryLocation::GpuToCpu});
  graph.enqueue_readback(std::span(&readable, 1), {});
  EXPECT_TRUE(graph.passes().empty()) << "a CPU-readable buffer is read as it is";
  // With no copy needed, the request refers to the source buffer itself.
  EXPECT_EQ(graph.readbacks().back().buffers[0], readable.handle.current());

  RenderGraphBuffer gpu = graph.create_buffer("results", 48, {backend::MemoryLocation::GpuOnly});
  graph.enqueue_readback(std::span(&gpu, 1), {});
  ASSERT_EQ(graph.passes().size(), 1u);
  EXPECT_EQ(graph.passes()[0].name.view(), "Copy Buffer to Readback Buffer");
  const auto& copy = std::get<pass_kind::CopyBufferToBuffer>(graph.passes()[0].kind);
  EXPECT_EQ(copy.source, gpu.handle.current());
  // The request now points at the copy's destination, a transient buffer as large as the source
  // and named after it.
  const RenderGraphHandle target = graph.readbacks().back().buffers[0];
  EXPECT_EQ(target.index, copy.destination.index);
  const auto& entry = std::get<TransientBuffer>(*graph.resources()[target.index]);
  EXPECT_EQ(entry.name.view(), "results Readback Buffer");
  EXPECT_EQ(entry.size_in_bytes, 48u);
  EXPECT_EQ(entry.desc.location, backend::MemoryLocation::GpuToCpu);

  RenderGraphBuffer upload = graph.create_buffer("upload", 16, {backend::MemoryLocation::CpuToGpu});
  // The expected text is a regular expression, so the question mark is escaped.
  EXPECT_DEATH(graph.enqueue_readback(std::span(&upload, 1), {}), "Reading back a CpuToGpu buffer\\?!");
  RenderGraphBuffer unknown = graph.create_buffer("unknown", 16, {backend::MemoryLocation::Unknown});
  EXPECT_DEATH(graph.enqueue_readback(std::span(&unknown, 1), {}),
               "Render Graph does not know what to do with MemoryLocation::Unknown.");
}

// Rows start at multiples of 256 bytes, but the last row is not padded. At 4 bytes a pixel, 1x1
// needs 4 bytes. For 65x2 a row holds 260 bytes and is padded to 512, giving 512 + 260 = 772. For
// 64x3 a row is exactly 256 bytes, giving 3 * 256 = 768.
TEST_F(ReadbackCopiesTest, TextureCopiesAreSizedByTheLinearCopyLayout) {
  struct Case {
    std::uint32_t width, height;
    std::uint64_t bytes;
  };
  for (const Case c : {Case{1, 1, 4}, Case{65, 2, 772}, Case{64, 3, 768}}) {
    SCOPED_TRACE(c.width);
    RenderGraphTexture texture = graph.create_texture(
        "picture",
        TextureDesc::storage(TextureDimension::d2(c.width, c.height), backend::TextureFormat::R8g8b8a8Unorm));
    graph.enqueue_readback({}, std::span(&texture, 1));
    EXPECT_EQ(graph.passes().back().name.view(), "Copy Texture to Readback Buffer");
    const RenderGraphHandle target = graph.readbacks().back().textures[0];
    EXPECT_EQ(std::get<TransientBuffer>(*graph.resources()[target.index]).size_in_bytes, c.bytes);
  }
}

// Acceleration structures and shader binding tables take their name from the buffer behind them,
// and an empty name falls back to a text for the kind of resource, not for that buffer.
TEST(ResourceNameAndBufferTest, NamesComeFromTheObjectBehindEachKind) {
  auto named = std::make_shared<TestBuffer>("named", 16, backend::BufferCreateDesc{});
  auto unnamed = std::make_shared<TestBuffer>("", 16, backend::BufferCreateDesc{});
  auto tlas_storage = std::make_shared<TestBuffer>("tlas storage", 16, backend::BufferCreateDesc{});
  const RenderGraphResource tlas = std::make_shared<backend::fakes::FakeTopLevel>("tlas", tlas_storage);
  // The structure itself is called "tlas", but its buffer has no name, so the fallback is
  // expected.
  const RenderGraphResource unnamed_tlas = std::make_shared<backend::fakes::FakeTopLevel>("tlas", unnamed);
  const RenderGraphResource sbt = backend::ShaderBindingTable{named, {}};
  const RenderGraphResource unnamed_sbt = backend::ShaderBindingTable{unnamed, {}};
  const RenderGraphResource texture = std::make_shared<testing::TestTexture>("", backend::TextureCreateDesc{});

  EXPECT_EQ(resource_debug_name(RenderGraphResource(named)), "named");
  EXPECT_EQ(resource_debug_name(RenderGraphResource(unnamed)), "Unnamed Buffer");
  EXPECT_EQ(resource_debug_name(tlas), "tlas storage") << "the backing buffer's name, not the structure's";
  EXPECT_EQ(resource_debug_name(unnamed_tlas), "Unnamed TLAS");
  EXPECT_EQ(resource_debug_name(unnamed_sbt), "Unnamed SBT");
  EXPECT_EQ(resource_debug_name(texture), "Unnamed Texture");

  // The same backing buffer must come out as an object, not merely as a name. A texture has none,
  // so the result carries an error instead.
  EXPECT_EQ(resource_as_buffer(sbt).value(), named);
  EXPECT_EQ(resource_as_buffer(tlas).value(), tlas_storage);
  EXPECT_EQ(resource_as_buffer(texture).error(), ResourceTypeError::ResourceIsATexture);
}

}  // namespace
}  // namespace tavik_render_graph
