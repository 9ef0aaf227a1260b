/*
 * Checks how a graph registers resources and passes before it is compiled: the indices, labels and
 * names that creations and imports receive, the numbering of readbacks, and the detection of reads
 * that no pass has prepared. Most tests build on a fixture graph and inspect its tables directly,
 * without executing anything. Separate tests cover the conversion of a resource to a narrower kind
 * and the feature toggles found in the global registry.
 */
#include "tavik_render_graph/render_graph.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tavik_render_graph/testing/execution_fakes.hpp"
#include "tavik_render_graph/testing/graph_fakes.hpp"

namespace tavik_render_graph {
namespace {

using backend::TextureFormat;
using testing::TestBuffer;
using testing::TestDevice;
using testing::TestTexture;

// The graph owns a store made for device, so device has to be declared before it.
class RenderGraphTest : public ::testing::Test {
 protected:
  TestDevice device;
  RenderGraph graph{RenderGraphPersistentStore(device)};
};

// Buffers and textures draw from one index sequence, so the texture created second gets 1. The
// second number of each handle is still 0 because nothing has written to the resource. Labels add
// the size or the extents to the name.
TEST_F(RenderGraphTest, CreationsTakeConsecutiveIndicesAndAreListedUnderTheirLabels) {
  RenderGraphBuffer a = graph.create_buffer("Particles", 256, {});
  RenderGraphTexture t =
      graph.create_texture("Scene Depth", TextureDesc::depth(TextureDimension::d2(640, 480), TextureFormat::D32Float));
  EXPECT_EQ(a.handle.current(), (RenderGraphHandle{0, 0}));
  EXPECT_EQ(t.handle.current(), (RenderGraphHandle{1, 0}));
  const auto& labels = graph.resource_debug_name_to_index_map();
  EXPECT_EQ(labels.at("Particles - Size: 256 bytes"), 0u);
  EXPECT_EQ(labels.at("Scene Depth - W: 640 H: 480"), 1u);
  // The depth description brings its own clear value, depth 0 and stencil 0, without the caller
  // passing one.
  EXPECT_EQ(std::get<backend::DepthClearValue>(*t.desc.clear_value), (backend::DepthClearValue{0.0f, 0}));
}

TEST_F(RenderGraphTest, DimensionsFillTheUnusedExtentsWithOne) {
  const auto d1 = TextureDesc::storage(TextureDimension::d1(64), TextureFormat::R32Uint).to_create_desc();
  EXPECT_EQ(std::tie(d1.width, d1.height, d1.depth), std::make_tuple(64u, 1u, 1u));
  EXPECT_EQ(d1.texture_type, backend::TextureType::Type1d);
  const auto d2 = TextureDesc::simple(TextureDimension::d2(8, 4), TextureFormat::R8g8b8a8Unorm).to_create_desc();
  EXPECT_EQ(std::tie(d2.width, d2.height, d2.depth), std::make_tuple(8u, 4u, 1u));
  EXPECT_EQ(d2.location, backend::MemoryLocation::GpuOnly);
}

// An object without a name gets two different fallbacks: "<untitled buffer>" on the returned
// handle and "Unnamed Buffer" in the label map.
TEST_F(RenderGraphTest, ImportsAreNamedFromTheObjectAndRefusedTwicePerFrame) {
  auto unnamed = std::make_shared<TestBuffer>("", 128, backend::BufferCreateDesc{});
  RenderGraphBuffer imported = graph.import_buffer(unnamed);
  EXPECT_EQ(imported.name(), "<untitled buffer>");
  EXPECT_EQ(imported.size_in_bytes(), 128u);
  EXPECT_EQ(graph.resource_debug_name_to_index_map().at("Unnamed Buffer (imported) - Size: 128 bytes"), 0u);
  EXPECT_DEATH(graph.import_buffer(unnamed),
               "Importing resources to the rendergraph twice results in undefined behavior: TestBuffer");

  // Uses the same object with a second graph, which shows that the record of imports belongs to
  // the graph and not to the buffer.
  RenderGraph next_frame{RenderGraphPersistentStore(device)};
  next_frame.import_buffer(unnamed);  // a new frame may import it again
}

TEST_F(RenderGraphTest, ReadbackNumbersComeFromTheStoreCounter) {
  std::vector<RenderGraphBuffer> buffers;
  buffers.push_back(graph.create_buffer("a", 4, {}));
  buffers.push_back(graph.create_buffer("b", 4, {}));
  // The number returned is the counter's value before it advances, so the first request is 0 and
  // the counter then stands at 1. Both buffers travel in that single request.
  EXPECT_EQ(graph.readback(std::move(buffers), {}), 0u);
  EXPECT_EQ(graph.store().readback_counter(), 1u);
  EXPECT_EQ(graph.readbacks()[0].buffers.size(), 2u);
  // Still this graph's own request: nothing to take yet.
  EXPECT_FALSE(graph.take_readback(0).has_value());
}

// A transient read before any pass but its default clear wrote it is listed
// once; what a pass wrote, what came with data and what was imported are not.
TEST_F(RenderGraphTest, UnwrittenReadsListTransientsReadBeforeAnyPassWroteThem) {
  const auto pipeline = std::make_shared<testing::TestPipeline>("p");
  const auto storage = TextureDesc::storage(TextureDimension::d2(8, 8), TextureFormat::R32Uint);
  *kDefaultTextureClear.write() = true;
  // The global toggle is on for this one creation only, so this is the only texture here that gets
  // a default clear. The clear does not count as a write.
  RenderGraphTexture cleared_only = graph.create_texture("Cleared only", storage);
  *kDefaultTextureClear.write() = false;
  RenderGraphTexture never_written = graph.create_texture("Never written", storage);
  RenderGraphTexture written = graph.create_texture("Written", storage);
  RenderGraphTexture written_late = graph.create_texture("Written late", storage);
  const std::uint32_t word = 7;
  RenderGraphBuffer with_data = graph.create_buffer_from_data("With data", backend::MemoryLocation::GpuOnly,
                                                              backend::BufferUsage::Storage, std::span(&word, 1));
  RenderGraphBuffer imported =
      graph.import_buffer(std::make_shared<TestBuffer>("Imported", 4, backend::BufferCreateDesc{}));
  // Nothing is stored for this new handle and no pass writes the texture, yet it must not be
  // listed, since a persistent texture is not a transient.
  const RenderGraphTexture history =
      graph.persistent_texture(graph.store().allocate_persistent_handles(1)[0], "History", storage).first;
  PassBuilder(graph, "producer").write(written).dispatch(pipeline, 1, 1, 1);
  PassBuilder(graph, "consumer")
      .read(cleared_only)
      .read(never_written)
      .read(written)
      .read(written_late)
      .read(with_data)
      .read(imported)
      .read(history)
      .dispatch(pipeline, 1, 1, 1);
  // Passes are judged in the order they were added: this write comes after the consumer's read, so
  // the texture still counts as unwritten.
  PassBuilder(graph, "late producer").write(written_late).dispatch(pipeline, 1, 1, 1);
  // A second read of the same texture must not add a second entry to the list.
  PassBuilder(graph, "second consumer").read(never_written).dispatch(pipeline, 1, 1, 1);
  EXPECT_EQ(unwritten_reads(graph),
            (std::vector<std::uint32_t>{cleared_only.handle.index(), never_written.handle.index(),
                                        written_late.handle.index()}));
}

// A failed conversion reports what the resource really is, not what was asked for. The same
// texture does convert to a bindable, so the error depends on the target kind.
TEST(ResourceTypeErrorTest, ConversionsNameTheKindFound) {
  const RenderGraphResource texture = std::make_shared<TestTexture>("t", backend::TextureCreateDesc{});
  const auto result = as_buffer(texture);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ResourceTypeError::ResourceIsATexture);
  EXPECT_EQ(display_text(result.error()), "Resource is a Texture");
  EXPECT_TRUE(as_bindable(texture).has_value());
}

}  // namespace
}  // namespace tavik_render_graph

#include <tavik_feature_toggles/registry.hpp>

namespace tavik_render_graph {
namespace {

// Looks up each toggle by its id in the global registry and compares its retail value as JSON
// text, which lets boolean and null values share one table.
TEST(RenderGraphTogglesTest, EveryToggleIsRegisteredWithItsTypeAndRetailValue) {
  struct Expected {
    const char* id;
    const char* retail_json;
  };
  const Expected toggles[] = {{"3bec8a6a601ce94c", "true"},  {"644297db4d1ca01d", "null"},
                              {"df1961f4f979e2b8", "false"}, {"92d0547ccbd842a3", "false"},
                              {"a03be519bf6efb41", "true"},  {"aa0d9eb913470cb8", "true"}};
  for (const Expected& expected : toggles) {
    SCOPED_TRACE(expected.id);
    tavik_feature_toggles::global_feature_toggle_registry().with_toggle(
        expected.id, [&](const tavik_feature_toggles::DynFeatureToggle* toggle) {
          // Guards the dereferences below. A fatal assertion inside a lambda returns only from the
          // lambda, so the loop still goes on to the remaining ids.
          ASSERT_NE(toggle, nullptr);
          EXPECT_TRUE(toggle->description().empty());
          EXPECT_EQ(toggle->retail_json().dump(), expected.retail_json);
        });
  }
}

}  // namespace
}  // namespace tavik_render_graph
