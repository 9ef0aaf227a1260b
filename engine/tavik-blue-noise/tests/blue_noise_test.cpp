/*
 * Checks the tables by their mathematical properties, then the buffers made from them. The Sobol
 * tests compare the first dimensions with known values and test how evenly the points are spread;
 * the tile test counts how often each byte value occurs. Creation runs against a recorder that
 * keeps the requested names, descriptions and bytes, while the import tests use a fake device and
 * real render graphs to check order and reference counts.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "tavik_blue_noise/blue_noise.hpp"
#include "tavik_render_graph/testing/graph_fakes.hpp"

namespace tavik_blue_noise {
namespace {

namespace api = tavik_render_backend_api;

std::uint32_t sobol(std::uint32_t sample, std::uint32_t dimension) {
  return sobol_table()[sample * kSobolDimensions + dimension];
}

TEST(SobolTable, FirstDimensionsMatchTheClassicSequence) {
  for (std::uint32_t sample = 0; sample < kSobolSamples; ++sample) {
    std::uint32_t reversed = 0;
    // Mirrors the 8 bits of the sample index, which is what single-bit direction vectors produce:
    // sample 6 is 00000110 and becomes 01100000, or 96.
    for (std::uint32_t bit = 0; bit < 8; ++bit) reversed |= ((sample >> bit) & 1u) << (7 - bit);
    ASSERT_EQ(sobol(sample, 0), reversed) << sample;
  }
  // 0, 1/2, 3/4, 1/4, 5/8, 1/8, 3/8, 7/8 in 8-bit steps.
  const std::uint32_t second[] = {0, 128, 192, 64, 160, 32, 96, 224};
  // Only the first eight samples are compared, so this covers the first three direction vectors of
  // the dimension.
  for (std::uint32_t sample = 0; sample < 8; ++sample) EXPECT_EQ(sobol(sample, 1), second[sample]) << sample;
}

TEST(SobolTable, EveryDimensionTakesEachValueOnce) {
  for (std::uint32_t dimension = 0; dimension < kSobolDimensions; ++dimension) {
    std::set<std::uint32_t> values;
    for (std::uint32_t sample = 0; sample < kSobolSamples; ++sample) values.insert(sobol(sample, dimension));
    // 256 distinct unsigned values with a maximum of 255 can only be 0..255, each taken once.
    ASSERT_EQ(values.size(), 256u) << "dimension " << dimension;
    ASSERT_EQ(*values.rbegin(), 255u);
  }
}

TEST(SobolTable, FirstTwoDimensionsFormAZeroQualityNet) {
  // Every elementary box of 2^a by 2^(8-a) cells holds exactly one of the 256 points.
  for (std::uint32_t a = 0; a <= 8; ++a) {
    std::set<std::pair<std::uint32_t, std::uint32_t>> boxes;
    for (std::uint32_t sample = 0; sample < kSobolSamples; ++sample) {
      // The box is named by the top a bits of one coordinate and the top 8 - a bits of the other.
      // For a = 3 that is 8 columns by 32 rows, 256 boxes, so 256 distinct pairs leave no box
      // empty or shared.
      boxes.emplace(sobol(sample, 0) >> (8 - a), sobol(sample, 1) >> a);
    }
    EXPECT_EQ(boxes.size(), 256u) << "a = " << a;
  }
}

TEST(ScramblingTile, ValuesAreBytesSpreadEvenlyOverEachDimension) {
  const auto tile = scrambling_tile();
  ASSERT_EQ(tile.size(), kTileSize * kTileSize * kTileDimensions);
  for (std::uint32_t dimension = 0; dimension < kTileDimensions; ++dimension) {
    // Counts are taken per dimension, so an uneven dimension cannot hide behind an even one.
    std::array<int, 256> counts{};
    for (std::uint32_t pixel = 0; pixel < kTileSize * kTileSize; ++pixel) {
      const std::uint32_t value = tile[pixel * kTileDimensions + dimension];
      ASSERT_LT(value, 256u);
      ++counts[value];
    }
    // 16384 pixels over 256 values: 64 each, give or take a little.
    const auto [low, high] = std::minmax_element(counts.begin(), counts.end());
    EXPECT_GE(*low, 60) << "dimension " << dimension;
    EXPECT_LE(*high, 68) << "dimension " << dimension;
  }
  EXPECT_TRUE(std::ranges::all_of(ranking_tile(), [](std::uint32_t word) { return word == 0; }));
  EXPECT_EQ(ranking_tile().size(), tile.size());
}

// Records the buffers a creation asks for instead of creating any.
struct RecordingResources final : api::DeviceResources {
  // The bytes are copied out of the span, so a recorded call can be compared after the creation
  // has returned.
  struct Call {
    std::string name;
    api::BufferCreateDesc desc;
    std::vector<std::byte> bytes;
  };
  std::vector<Call> calls;

  std::shared_ptr<api::Buffer> create_buffer_with_data(std::string_view name, const api::BufferCreateDesc& desc,
                                                       std::span<const std::byte> bytes) override {
    calls.push_back({std::string(name), desc, {bytes.begin(), bytes.end()}});
    // A null buffer is enough here, since `BlueNoiseBuffers::create` stores the result without
    // dereferencing it.
    return nullptr;
  }
  std::shared_ptr<api::Buffer> create_buffer_from_reader(std::string_view, const api::BufferCreateDesc&, std::uint64_t,
                                                         const api::ByteReader&) override {
    // Creation must pass its bytes directly; a call through a reader fails the test but lets it
    // run on.
    ADD_FAILURE() << "unexpected reader creation";
    return nullptr;
  }
  std::shared_ptr<api::Texture> create_texture_with_data(std::string_view, const api::TextureCreateDesc&,
                                                         std::span<const std::byte>) override {
    return nullptr;
  }
  std::shared_ptr<api::Texture> create_texture_from_reader(std::string_view, const api::TextureCreateDesc&,
                                                           std::uint64_t, const api::ByteReader&) override {
    return nullptr;
  }
};

TEST(BlueNoiseBuffers, CreatesThreeGpuOnlyStorageBuffersInTableOrder) {
  RecordingResources device;
  // The returned buffers are all null and are dropped; the checks below read only the recorded
  // calls.
  BlueNoiseBuffers::create(device);
  ASSERT_EQ(device.calls.size(), 3u);
  // The sizes are written out rather than derived: 256 samples * 256 dimensions * 4 bytes =
  // 262144, and 128 * 128 pixels * 8 dimensions * 4 bytes = 524288.
  const struct {
    const char* name;
    std::size_t bytes;
    std::span<const std::uint32_t> words;
  } expected[] = {{"Blue noise sobol buffer", 262144, sobol_table()},
                  {"Blue noise scrambling tile buffer", 524288, scrambling_tile()},
                  {"Blue noise ranking tile buffer", 524288, ranking_tile()}};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& call = device.calls[i];
    EXPECT_EQ(call.name, expected[i].name);
    EXPECT_EQ(call.desc, (api::BufferCreateDesc{api::MemoryLocation::GpuOnly, api::BufferUsage::Storage}));
    ASSERT_EQ(call.bytes.size(), expected[i].bytes);
    // Little-endian words: the low byte first, the rest zero since values are bytes.
    for (std::size_t word = 0; word < expected[i].words.size(); word += 97) {
      // Stepping by 97 words keeps the loop short, and since 97 is odd the steps still reach every
      // dimension of each table.
      EXPECT_EQ(std::to_integer<std::uint32_t>(call.bytes[word * 4]), expected[i].words[word]);
      EXPECT_EQ(std::to_integer<std::uint32_t>(call.bytes[word * 4 + 3]), 0u);
    }
  }
}

class BlueNoiseImport : public ::testing::Test {
 protected:
  // Each call builds a new graph on a new persistent store, so no import carries over from one
  // graph to the next.
  tavik_render_graph::RenderGraph graph() {
    return tavik_render_graph::RenderGraph(tavik_render_graph::RenderGraphPersistentStore(device));
  }
  // The fixture owns the device, so it outlives the graphs and buffers local to a test body.
  tavik_render_graph::testing::TestDevice device;
};

TEST_F(BlueNoiseImport, EveryGraphGetsTheSameThreeBuffersInTableOrder) {
  const BlueNoiseBuffers buffers = BlueNoiseBuffers::create(device);
  // The second round shows that the same buffers can be imported again once the first graph is
  // gone.
  for (int frame = 0; frame < 2; ++frame) {
    tavik_render_graph::RenderGraph g = graph();
    const BlueNoiseGraphBuffers imported = buffers.import(g);
    const tavik_render_graph::RenderGraphBuffer* in_order[] = {&imported.sobol, &imported.scrambling,
                                                               &imported.ranking};
    const std::shared_ptr<api::Buffer>* objects[] = {&buffers.sobol, &buffers.scrambling, &buffers.ranking};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(in_order[i]->name(), (*objects[i])->name());
      EXPECT_EQ(in_order[i]->handle.index(), imported.sobol.handle.index() + i) << "imported in table order";
      // One reference belongs to `buffers` and one to the graph. The count is 2 again in the
      // second round only because the first graph released its own.
      EXPECT_EQ(objects[i]->use_count(), 2) << "the graph holds one more reference to " << (*objects[i])->name();
    }
  }
  // Both graphs went out of scope with their loop rounds, which leaves `buffers` as the sole
  // owner.
  EXPECT_EQ(buffers.sobol.use_count(), 1) << "each graph's references end with it";
}

TEST_F(BlueNoiseImport, ImportingTwiceIntoOneGraphStops) {
  const BlueNoiseBuffers buffers = BlueNoiseBuffers::create(device);
  tavik_render_graph::RenderGraph g = graph();
  buffers.import(g);
  // The death test runs the second import in a child process and matches this text in its error
  // output; the first import stays outside, so it must succeed.
  EXPECT_DEATH(buffers.import(g), "Importing resources to the rendergraph twice");
}

}  // namespace
}  // namespace tavik_blue_noise
