// Terrain pages on lavapipe (validation and synchronization checks on): a
// two-layer fixture whose inputs are BC7 virtual textures of solid blocks,
// paged in by a stand-in generator, and two output textures, colour (BC1) and
// normal (BC5). A page waits until its inputs are resident; then one dispatch
// writes it into the atlas, and Pillow's DDS reader, decoding the page as
// written, finds it within block-compression error of a CPU blend of the
// same inputs.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_render_backend_api/dma_encoder.hpp"
#include "tavik_terrain/terrain.hpp"
#include "tavik_terrain/testing/two_layer_fixture.hpp"
#include "tavik_virtual_texture/testing/gpu_fixture.hpp"

namespace tavik_terrain {
namespace {

namespace vt = tavik_virtual_texture;
using namespace tavik_terrain::testing;

class TerrainGpuTest : public vt::testing::VirtualTextureGpuTest {
 protected:
  void SetUp() override {
    vt::testing::VirtualTextureGpuTest::SetUp();
    system_.emplace(device(),
                    vt::VirtualTextureConfig{.cache_tiles = 8, .page_table_entries = 8192, .feedback_entries = 256});
    register_inputs(device(), *system_, tiles_);
    tiles_.pipeline = shaders().get_pipeline(kPipelineName);
  }
  void TearDown() override {
    system_.reset();
    vt::testing::VirtualTextureGpuTest::TearDown();
  }

  std::uint32_t register_output(std::string name, TextureFormat format, std::uint32_t role) {
    const auto id = system_->register_texture(
        device(), {std::move(name), format, vt::TileGenerator{std::string(kGeneratorName), output_params(role)}, kSize,
                   kSize, 1});
    EXPECT_TRUE(id);
    return id.value_or(0);
  }

  // One frame in which a renderer wants page (0, 0) of every output.
  void frame(std::span<const std::uint32_t> outputs) {
    for (const std::uint32_t id : outputs) system_->request_region(id, 0, 0, 0, 0, 0);
    service(*system_, nullptr, &tiles_);
  }

  // The bordered page as written: its blocks, row after row; `atlas`
  // replaces the atlas the page lives in.
  std::vector<std::byte> read_page(std::uint32_t id, std::uint32_t block_bytes,
                                   std::shared_ptr<api::Texture> atlas = nullptr) {
    const auto tile = system_->resident_tile({id, 0, 0, 0});
    EXPECT_TRUE(tile);
    if (!tile) return {};
    const std::uint32_t cache_index = (system_->descriptor(id).layout >> 24) & 0xF;
    const vt::CacheLayout layout = *system_->cache_layout(cache_index);
    const std::uint32_t left = (*tile % layout.tiles_per_atlas) % layout.cols * layout.tile_width;
    const std::uint32_t top = (*tile % layout.tiles_per_atlas) / layout.cols * layout.tile_height;
    if (!atlas) atlas = system_->gpu_bindings()->textures[cache_index * 3 + *tile / layout.tiles_per_atlas];
    const std::uint32_t blocks_wide = layout.tile_width / 4;
    const std::uint32_t pitch = (blocks_wide * block_bytes + 255) / 256 * 256;
    auto buffer =
        device().create_buffer("terrain test page readback", std::uint64_t{pitch} * layout.tile_height / 4,
                               {.location = api::MemoryLocation::GpuToCpu, .usage = api::BufferUsage::Storage});
    submit([&](api::CommandBuffer& command_buffer) {
      auto dma = command_buffer.begin_dma();
      dma->copy_texture_subresource_to_buffer(
          atlas, buffer,
          {.texture_box = {left, top, 0, left + layout.tile_width, top + layout.tile_height, 1},
           .buffer_row_pitch_in_bytes = pitch});
      command_buffer.end_dma(std::move(dma));
    });
    const auto contents = buffer->mapped_contents();
    std::vector<std::byte> blocks;
    for (std::uint32_t row = 0; row < layout.tile_height / 4; ++row) {
      const auto begin = contents.begin() + static_cast<std::ptrdiff_t>(std::size_t{row} * pitch);
      blocks.insert(blocks.end(), begin, begin + blocks_wide * block_bytes);
    }
    width_ = layout.tile_width;
    height_ = layout.tile_height;
    return blocks;
  }

  std::optional<vt::VirtualTextureSystem> system_;
  FixtureTiles tiles_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

void write_dds(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height, std::string_view fourcc,
               std::span<const std::byte> blocks) {
  std::array<std::uint32_t, 31> header{};
  header[0] = 124;
  header[1] = 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000;
  header[2] = height;
  header[3] = width;
  header[4] = static_cast<std::uint32_t>(blocks.size());
  header[18] = 32;  // pixel format
  header[19] = 0x4;
  std::memcpy(&header[20], fourcc.data(), 4);
  header[26] = 0x1000;
  std::ofstream out(path, std::ios::binary);
  out.write("DDS ", 4);
  out.write(reinterpret_cast<const char*>(header.data()), sizeof(header));
  out.write(reinterpret_cast<const char*>(blocks.data()), static_cast<std::streamsize>(blocks.size()));
}

void write_reference(const std::filesystem::path& path, std::uint32_t role, std::uint32_t width, std::uint32_t height) {
  const auto params = *decode_tile_params(output_params(role));
  std::vector<float> texels;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // The page's first texel is its border texel, one block before the content.
      const auto value = reference_texel(role, params, std::int64_t{x} - 4, std::int64_t{y} - 4);
      for (std::size_t c = 0; c < 3; ++c) texels.push_back(static_cast<float>(value[c]));
    }
  }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(texels.data()), static_cast<std::streamsize>(texels.size() * sizeof(float)));
}

// Decodes the DDS page with Pillow and compares the channels given with the
// reference, the worst texel and the mean error each within a bound of the
// format: BC1 has 5-6-5 endpoints and four palette entries, BC5 eight steps of
// 8-bit endpoints per channel.
constexpr const char* kCompare = R"(
import sys
import numpy as np
from PIL import Image
page, reference, channels = sys.argv[1], sys.argv[2], int(sys.argv[3])
worst_bound, mean_bound = float(sys.argv[4]), float(sys.argv[5])
image = Image.open(page)
got = np.asarray(image.convert("RGB"), np.float64)[..., :channels] / 255.0
want = np.fromfile(reference, np.float32).reshape(got.shape[0], got.shape[1], 3)[..., :channels]
error = np.abs(got - want)
worst = np.unravel_index(np.argmax(error), error.shape)
print(image.format, image.size, "worst", worst, got[worst], want[worst], "mean", error.mean())
sys.exit(0 if error.max() <= worst_bound and error.mean() <= mean_bound else 1)
)";

// A cooked texture of the terrain generator whose parameters name role 7 is
// the asset's fault: it is logged once and never generated, while the
// terrain's other textures still are.
TEST_F(TerrainGpuTest, ATextureWithoutTerrainParamsIsLoggedOnceAndLeftEmpty) {
  const std::uint32_t colour =
      register_output("terrain colour", TextureFormat::compressed(CompressedFormat::Bc1RgbaSrgb), 0);
  const auto broken = system_->register_texture(
      device(), {"broken", TextureFormat::compressed(CompressedFormat::Bc1RgbaSrgb),
                 vt::TileGenerator{std::string(kGeneratorName), {7, 0, 512, 1 | 1 << 16}}, kSize, kSize, 1});
  ASSERT_TRUE(broken);
  tavik_foundation::testing::capture_logs().clear();
  const std::array outputs{colour, *broken};
  for (int frame_index = 0; frame_index < 4; ++frame_index) frame(outputs);
  EXPECT_TRUE(system_->resident_tile({colour, 0, 0, 0}));
  EXPECT_FALSE(system_->resident_tile({*broken, 0, 0, 0}));
  std::vector<std::string> logged;
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    if (record.target == kLogTarget) logged.push_back(record.message);
  }
  EXPECT_EQ(logged, (std::vector<std::string>{fmt::format(
                        "virtual texture {} carries no terrain tile params (role 7): its pages stay empty", *broken)}));
}

// Where the device cannot write an atlas through an integer view, the page
// goes through the staging buffer and a copy: the same blocks land in the
// atlas as by the direct write. The atlas here is a stand-in made without
// storage use, as such a device would make it.
TEST_F(TerrainGpuTest, AStagedPageEqualsTheDirectlyWrittenOne) {
  const std::uint32_t colour =
      register_output("terrain colour", TextureFormat::compressed(CompressedFormat::Bc1RgbaSrgb), 0);
  const std::array outputs{colour};
  for (int frame_index = 0; frame_index < 3; ++frame_index) frame(outputs);
  const auto tile = system_->resident_tile({colour, 0, 0, 0});
  ASSERT_TRUE(tile);
  const auto destination = system_->generated_tile_destination(kGeneratorName, {{colour, 0, 0, 0}, *tile});
  ASSERT_TRUE(destination);
  const TerrainTileJob job = make_job(*destination);
  vt::VirtualTextureBindings bindings = *system_->gpu_bindings();
  ASSERT_TRUE(supports_direct_write(bindings, job.cache_slot)) << "lavapipe writes BC1 atlases directly";
  api::TextureCreateDesc desc = bindings.textures[job.cache_slot]->desc();
  desc.usage = api::TextureUsage::SAMPLED;
  desc.castable_formats.clear();
  bindings.textures[job.cache_slot] = device().create_texture("terrain test atlas without storage", desc);
  ASSERT_FALSE(supports_direct_write(bindings, job.cache_slot));
  submit([&](api::CommandBuffer& command_buffer) {
    record_jobs(device(), command_buffer, tiles_.pipeline, bindings, std::span(&job, 1), tiles_.inputs);
  });
  const std::vector<std::byte> direct = read_page(colour, 8);
  const std::vector<std::byte> staged = read_page(colour, 8, bindings.textures[job.cache_slot]);
  ASSERT_FALSE(direct.empty());
  EXPECT_TRUE(direct == staged);
  EXPECT_FALSE(std::ranges::all_of(staged, [](std::byte b) { return b == std::byte{0}; }));
}

TEST_F(TerrainGpuTest, PagesWaitForTheirInputsThenMatchACpuBlendWhenDecoded) {
  const std::uint32_t colour =
      register_output("terrain colour", TextureFormat::compressed(CompressedFormat::Bc1RgbaSrgb), 0);
  const std::uint32_t normal = register_output("terrain normal", TextureFormat::compressed(CompressedFormat::Bc5Rg), 1);
  const std::array outputs{colour, normal};

  // Frame 1 offers both pages; their inputs are not resident, so both wait and ask for them.
  frame(outputs);
  EXPECT_EQ(tiles_.taken, 0u);
  EXPECT_FALSE(system_->resident_tile({colour, 0, 0, 0}));
  // Frame 2 draws the input pages, which become resident at its end. A BC1
  // page is 1024 texels wide and reads input texels 98 to 613, across two
  // 512-texel input pages: the weights and both colours give two pages each,
  // the unused global input two more; the BC5 page (512 wide) reads only the
  // first column of input pages: its two normals add one each.
  frame(outputs);
  EXPECT_EQ(tiles_.inputs_drawn, 10u);
  EXPECT_EQ(tiles_.taken, 0u);
  // Frame 3 generates both pages.
  frame(outputs);
  EXPECT_EQ(tiles_.taken, 2u);
  ASSERT_TRUE(system_->resident_tile({colour, 0, 0, 0}));
  ASSERT_TRUE(system_->resident_tile({normal, 0, 0, 0}));
  frame(outputs);
  EXPECT_EQ(tiles_.taken, 2u) << "a resident page is not generated again";
  // "Re-render terrain tiles": every terrain page is generated again on its
  // next request, from the inputs already resident.
  system_->invalidate_generated(kGeneratorName);
  EXPECT_FALSE(system_->resident_tile({colour, 0, 0, 0}));
  frame(outputs);
  EXPECT_EQ(tiles_.taken, 4u);
  EXPECT_EQ(tiles_.inputs_drawn, 10u);
  ASSERT_TRUE(system_->resident_tile({colour, 0, 0, 0}));

  tavik_foundation::testing::TempDir dir("tavik-terrain");
  const struct {
    std::uint32_t id, block_bytes, role, channels;
    std::string_view fourcc, worst, mean;
  } pages[] = {{colour, 8, 0, 3, "DXT1", "0.06", "0.01"}, {normal, 16, 1, 2, "ATI2", "0.02", "0.003"}};
  for (const auto& page : pages) {
    const std::vector<std::byte> blocks = read_page(page.id, page.block_bytes);
    ASSERT_EQ(blocks.size(), std::size_t{width_ / 4} * (height_ / 4) * page.block_bytes);
    const auto dds = dir / fmt::format("page-{}.dds", page.fourcc);
    const auto reference = dir / fmt::format("page-{}.f32", page.fourcc);
    write_dds(dds, width_, height_, page.fourcc, blocks);
    write_reference(reference, page.role, width_, height_);
    const auto result = tavik_foundation::testing::run_process(
        {tavik_foundation::testing::kPython3, "-c", kCompare, dds.string(), reference.string(),
         std::to_string(page.channels), std::string(page.worst), std::string(page.mean)});
    EXPECT_TRUE(result.succeeded()) << page.fourcc << ": " << result.standard_output << result.standard_error;
  }
}

}  // namespace
}  // namespace tavik_terrain
