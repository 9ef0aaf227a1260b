// The default scene as stored: the same content ids from every cook (into a
// fresh store, into the same store again, and by the build), the test scale's
// ids those the tests were written against, a world that decodes with its
// spawn, terrain and name components, table-of-contents entries for the world,
// models, sky image and colour cube, and textures whose texels agree with
// their sources (BC7 and BC5 read back by PIL from DDS files). The benchmark
// scale stores the same bytes on one thread and on many.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <fstream>
#include <set>

#include "benchmark_scene.hpp"
#include "tavik_color_grading_streamer/color_cube.hpp"
#include "tavik_color_space/testing/reference.hpp"
#include "tavik_content_addressable_storage/object.hpp"
#include "tavik_entity/component_store.hpp"
#include "tavik_entity/components.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_hdri_streamer/hdri.hpp"
#include "tavik_material_streamer/material_list.hpp"
#include "tavik_model_api/model_asset.hpp"
#include "tavik_post/testing/post_reference.hpp"
#include "tavik_recorder/exr.hpp"
#include "tavik_render_backend_api_types/texture_format.hpp"
#include "tavik_scene_cook/default_scene.hpp"
#include "tavik_source_root.hpp"
#include "tavik_table_of_contents/table_of_contents.hpp"
#include "tavik_texture_asset/texture_record.hpp"
#include "tavik_world_api/components.hpp"
#include "tavik_world_api/world_asset.hpp"
#include "tavik_world_api/world_loading.hpp"

namespace tavik_scene_cook {
namespace {

namespace cas = tavik_content_addressable_storage;
namespace toc = tavik_table_of_contents;
using tavik_foundation::testing::kPython3;
using tavik_foundation::testing::run_process;
using tavik_foundation::testing::TempDir;
using tavik_render_backend_api_types::TextureFormat;

CookedStore open_store(const std::filesystem::path& root, CookedStore::Mode mode) {
  auto store = CookedStore::open(root, mode);
  if (!store) ADD_FAILURE() << store.error().message;
  return std::move(store.value());
}

CookedScene cook(CookedStore& store) {
  auto scene = cook_default_scene(store);
  if (!scene) ADD_FAILURE() << scene.error().message;
  return scene.value_or(CookedScene{});
}

std::vector<std::uint8_t> payload(CookedStore& store, const Cid& cid) {
  auto object = store.get(cid);
  EXPECT_TRUE(object.has_value()) << cid.text();
  if (!object) return {};
  const auto* plain = std::get_if<cas::Plain>(&*object);
  EXPECT_NE(plain, nullptr);
  return plain ? std::vector<std::uint8_t>(plain->data.data.begin(), plain->data.data.end())
               : std::vector<std::uint8_t>{};
}

std::optional<Cid> head(const toc::TableOfContent& table, toc::AssetSection section, std::string_view name) {
  const auto versions = table.entries_of(section, name);
  if (!versions || versions->history.empty()) return std::nullopt;
  return versions->history.back();
}

TEST(DefaultScene, EveryCookStoresTheSameIds) {
  TempDir first("tavik-scene");
  TempDir second("tavik-scene");
  CookedStore a = open_store(first.path(), CookedStore::Mode::OpenOrCreate);
  CookedStore b = open_store(second.path(), CookedStore::Mode::OpenOrCreate);
  const CookedScene scene = cook(a);
  EXPECT_EQ(cook(b), scene);
  // Cooking into the same store again changes nothing, not even the history.
  EXPECT_EQ(cook(a), scene);
  auto table = a.table_of_content();
  ASSERT_TRUE(table.has_value());
  const auto versions = table->entries_of(toc::AssetSection::Worlds, kWorldName);
  ASSERT_TRUE(versions.has_value());
  EXPECT_EQ(versions->history, std::vector<Cid>{scene.world});

  // Every object is its own: no two parts of the scene collapse into one id.
  const std::vector<Cid> ids = scene.all();
  std::set<std::string> distinct;
  for (const Cid& id : ids) distinct.insert(id.text());
  EXPECT_EQ(distinct.size(), ids.size());
}

TEST(DefaultScene, TheBuildCookedTheSceneIntoItsStore) {
  CookedStore built = open_store(TAVIK_BUILD_SCENE_STORE, CookedStore::Mode::OpenExisting);
  TempDir dir("tavik-scene");
  CookedStore fresh = open_store(dir.path(), CookedStore::Mode::OpenOrCreate);
  const CookedScene scene = cook(fresh);
  auto table = built.table_of_content();
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(head(*table, toc::AssetSection::Worlds, kWorldName), scene.world);
  // The shader database shares the store.
  EXPECT_TRUE(table->entries_of(toc::AssetSection::ShaderDatabase, "SPIR-V").has_value());
}

TEST(DefaultScene, TheTableListsWhatTheEngineLooksUpByName) {
  TempDir dir("tavik-scene");
  CookedStore store = open_store(dir.path(), CookedStore::Mode::OpenOrCreate);
  const CookedScene scene = cook(store);
  auto table = store.table_of_content();
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(head(*table, toc::AssetSection::Worlds, "orsane"), scene.world);
  EXPECT_EQ(head(*table, toc::AssetSection::Hdris, kSkyImageName), scene.sky_image);
  EXPECT_EQ(head(*table, toc::AssetSection::ColorCubes, kColorCubeName), scene.color_cube);
  for (const auto& [name, cid] : scene.models) {
    EXPECT_EQ(head(*table, toc::AssetSection::Models, name), cid) << name;
  }

  // The colour cube grades nothing: texel (r, g, b) holds (r, g, b) / (size - 1), rows then slices.
  const std::vector<std::uint8_t> bytes = payload(store, scene.color_cube);
  const auto cube = tavik_color_grading_streamer::read_color_cube_asset(
      bytes, bytes.size() - tavik_color_grading_streamer::kColorCubeAssetSize);
  EXPECT_EQ(cube.name, kColorCubeName);
  ASSERT_GE(cube.size, 2u);
  ASSERT_EQ(cube.data.size(), std::size_t{cube.size} * cube.size * cube.size);
  const float step = 1.0f / static_cast<float>(cube.size - 1);
  for (const auto [r, g, b] : {std::array<std::uint32_t, 3>{0, 0, 0},
                               {cube.size - 1, 0, 0},
                               {0, 1, 0},
                               {2, 3, 5},
                               {cube.size - 1, cube.size - 1, cube.size - 1}}) {
    const auto& texel = cube.data[(std::size_t{b} * cube.size + g) * cube.size + r];
    EXPECT_FLOAT_EQ(texel[0], static_cast<float>(r) * step);
    EXPECT_FLOAT_EQ(texel[1], static_cast<float>(g) * step);
    EXPECT_FLOAT_EQ(texel[2], static_cast<float>(b) * step);
    EXPECT_EQ(texel[3], 1.0f);
  }
}

TEST(DefaultScene, TheWorldSpawnsEveryModelAndSetsUpTheTerrain) {
  TempDir dir("tavik-scene");
  CookedStore store = open_store(dir.path(), CookedStore::Mode::OpenOrCreate);
  const CookedScene scene = cook(store);
  auto world = tavik_world_api::deserialize_world_asset(payload(store, scene.world));
  ASSERT_TRUE(world.has_value()) << world.error().display();
  EXPECT_EQ(world->name, "orsane");
  ASSERT_EQ(world->models.size(), scene.models.size());
  for (std::size_t i = 0; i < scene.models.size(); ++i) {
    EXPECT_EQ(world->models[i].first, scene.models[i].first);
    EXPECT_EQ(world->models[i].second.cid, scene.models[i].second);
  }

  // The world loader turns every entity record into components: each entity
  // named, the spawned ones covering every model but the terrain's, which the
  // terrain asset names.
  tavik_entity::ComponentStore components;
  const auto registry = tavik_world_api::build_world_component_registry(components);
  const auto entities = tavik_world_api::instantiate_world_entities(world->entities, components, registry);
  ASSERT_TRUE(entities.has_value()) << entities.error().report();
  std::set<std::string> names;
  std::set<std::string> spawned;
  std::size_t terrains = 0;
  for (const tavik_entity::Entity entity : *entities) {
    const auto* name = components.try_get<tavik_entity::components::NameComponent>(entity);
    ASSERT_NE(name, nullptr);
    names.insert(name->name);
    if (const auto* spawn = components.try_get<tavik_world_api::components::SpawnComponent>(entity)) {
      spawned.insert(spawn->model.cid.text());
    }
    if (const auto* terrain = components.try_get<tavik_world_api::components::TerrainComponent>(entity)) {
      EXPECT_EQ(terrain->terrain.cid, scene.terrain);
      ++terrains;
    }
  }
  EXPECT_EQ(names.size(), entities->size());
  EXPECT_EQ(terrains, 1u);
  std::set<std::string> expected;
  for (const auto& [name, cid] : scene.models) {
    if (name != "terrain") expected.insert(cid.text());
  }
  EXPECT_EQ(spawned, expected);
}

// ---------------------------------------------------------------------------
// Textures

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// DXGI formats of DDS files.
constexpr std::uint32_t kDxgiBc5 = 83;
constexpr std::uint32_t kDxgiBc7 = 98;

// A DDS file of one level of blocks (DX10 extension).
std::vector<std::uint8_t> block_dds(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> blocks,
                                    std::uint32_t dxgi_format) {
  std::vector<std::uint8_t> out{'D', 'D', 'S', ' '};
  put32(out, 124);
  put32(out, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000);
  put32(out, height);
  put32(out, width);
  put32(out, static_cast<std::uint32_t>(blocks.size()));
  put32(out, 0);
  put32(out, 1);
  for (int i = 0; i < 11; ++i) put32(out, 0);
  put32(out, 32);
  put32(out, 0x4);
  out.insert(out.end(), {'D', 'X', '1', '0'});
  for (int i = 0; i < 5; ++i) put32(out, 0);
  put32(out, 0x1000);
  for (int i = 0; i < 4; ++i) put32(out, 0);
  for (std::uint32_t word : {dxgi_format, 3u, 0u, 1u, 0u}) put32(out, word);
  out.insert(out.end(), blocks.begin(), blocks.end());
  return out;
}

// Level `level` of texels stored in the upload layout, rows packed again, by
// the format's own row sizes and pitches.
std::vector<std::uint8_t> packed_level(const tavik_texture_asset::TextureAssetRecord& record,
                                       std::span<const std::uint8_t> stored, std::uint32_t level) {
  const TextureFormat format = record.format;
  std::uint64_t offset = 0;
  for (std::uint32_t l = 0; l <= level; ++l) {
    offset = (offset + 511) / 512 * 512;
    const auto extent = tavik_render_backend_api_types::mip_extent(record.width, record.height, l);
    const bool blocks = format.kind() == TextureFormat::Kind::Compressed;
    const std::uint64_t rows = blocks ? (extent.height + 3) / 4 : extent.height;
    const std::uint64_t row_bytes = format.row_size_in_bytes(extent.width);
    const std::uint64_t pitch = format.aligned_row_pitch(extent.width);
    if (l == level) {
      std::vector<std::uint8_t> out;
      for (std::uint64_t r = 0; r < rows; ++r) {
        EXPECT_LE(offset + r * pitch + row_bytes, stored.size());
        if (offset + r * pitch + row_bytes > stored.size()) return {};
        const auto row = stored.subspan(offset + r * pitch, row_bytes);
        out.insert(out.end(), row.begin(), row.end());
      }
      return out;
    }
    offset += (rows - 1) * pitch + row_bytes;
  }
  return {};
}

struct StoredTexture {
  tavik_texture_asset::TextureAssetRecord record;
  std::vector<std::uint8_t> texels;
};

StoredTexture stored_texture(CookedStore& store, const Cid& cid) {
  const std::vector<std::uint8_t> bytes = payload(store, cid);
  auto record = tavik_texture_asset::read_texture_asset(bytes, bytes.size() - tavik_texture_asset::kTextureAssetSize);
  EXPECT_TRUE(record.has_value());
  if (!record) return {};
  const std::vector<std::uint8_t> bulk = payload(store, record->bulk);
  const auto texels = tavik_texture_asset::read_texture_bulk(bulk, bulk.size() - tavik_texture_asset::kTextureBulkSize);
  return {*record, std::vector<std::uint8_t>(texels.begin(), texels.end())};
}

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// PIL reads the DDS file; its first `channels` channels of every texel are
// within `minimum` dB PSNR of the RGBA8 source.
void expect_pil_decodes(const std::filesystem::path& dds, const std::filesystem::path& source, std::uint32_t size,
                        int channels, double minimum) {
  constexpr const char* kScript = R"(
import math, sys
import numpy
from PIL import Image
dds, source, size, channels, minimum = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
decoded = numpy.frombuffer(Image.open(dds).convert("RGBA").tobytes(), numpy.uint8)
expected = numpy.frombuffer(open(source, "rb").read(), numpy.uint8)
assert decoded.size == expected.size == size * size * 4, (decoded.size, expected.size)
a = decoded.reshape(-1, 4)[:, :channels].astype(numpy.float64)
b = expected.reshape(-1, 4)[:, :channels].astype(numpy.float64)
mse = float(((a - b) ** 2).mean())
psnr = float("inf") if mse == 0 else 10 * math.log10(255 * 255 / mse)
print(f"{psnr:.2f}")
sys.exit(0 if psnr >= minimum else 1)
)";
  const auto result = run_process({kPython3, "-c", kScript, dds.string(), source.string(), std::to_string(size),
                                   std::to_string(channels), std::to_string(minimum)});
  ASSERT_TRUE(result.started) << result.start_error;
  EXPECT_EQ(result.exit_code, 0) << dds.filename() << " PSNR " << result.standard_output << result.standard_error;
}

TEST(DefaultScene, TexturesHoldTheirSourcesWithFullMipChains) {
  TempDir dir("tavik-scene");
  CookedStore store = open_store(dir.path(), CookedStore::Mode::OpenOrCreate);
  const CookedScene scene = cook(store);
  ASSERT_EQ(scene.textures.size(), 2u);

  const StoredTexture checker = stored_texture(store, scene.textures[0].second);
  EXPECT_EQ(checker.record.format, TextureFormat::R8g8b8a8UnormSrgb);
  EXPECT_EQ(checker.record.mip_levels, 7u);  // 64 down to 1
  EXPECT_EQ(packed_level(checker.record, checker.texels, 0),
            parts::colour_in_working_space(scene_image(SceneImage::Checker)));

  const StoredTexture stone = stored_texture(store, scene.textures[1].second);
  ASSERT_EQ(stone.record.format.kind(), TextureFormat::Kind::Compressed);
  EXPECT_EQ(stone.record.mip_levels, 7u);
  // BC7 blocks of level 0, read by PIL: within a PSNR bound of the source.
  const std::vector<std::uint8_t> blocks = packed_level(stone.record, stone.texels, 0);
  ASSERT_EQ(blocks.size(), std::size_t{kSceneImageSize / 4} * (kSceneImageSize / 4) * 16);
  const std::filesystem::path dds = dir.path() / "stone.dds";
  const std::filesystem::path source = dir.path() / "stone.rgba";
  {
    write_file(dds, block_dds(kSceneImageSize, kSceneImageSize, blocks, kDxgiBc7));
    write_file(source, parts::colour_in_working_space(scene_image(SceneImage::Stone)));
  }
  // A faithful BC7 encoding of these smooth ripples lands near 45 dB; a block
  // decoded in the wrong place or a wrong mode falls far below.
  expect_pil_decodes(dds, source, kSceneImageSize, 4, 38.0);
}

// Colour textures are authored in sRGB and cooked in the renderer's working
// space, ACEScg, under the sRGB curve that their sRGB formats undo: each
// colour within one code of the conversion worked out in double precision,
// greys kept, alpha kept, and no colour clipped.
TEST(DefaultScene, ColourTexturesAreCookedInTheWorkingSpace) {
  namespace reference = tavik_color_space::testing;
  struct Case {
    const char* name;
    std::array<std::uint8_t, 4> srgb;
  };
  const Case cases[] = {
      {"black", {0, 0, 0, 255}},     {"white", {255, 255, 255, 255}}, {"middle grey", {118, 118, 118, 7}},
      {"red", {255, 0, 0, 255}},     {"green", {0, 255, 0, 255}},     {"blue", {0, 0, 255, 128}},
      {"grass", {88, 140, 52, 255}}, {"brick", {150, 70, 50, 255}},   {"sky", {120, 170, 230, 0}}};
  std::vector<std::uint8_t> texels;
  for (const Case& c : cases) texels.insert(texels.end(), c.srgb.begin(), c.srgb.end());
  const std::vector<std::uint8_t> cooked = parts::colour_in_working_space(texels);
  ASSERT_EQ(cooked.size(), texels.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto& srgb = cases[i].srgb;
    const reference::Rgb acescg = reference::linear_srgb_to_acescg({reference::srgb_decode(srgb[0] / 255.0),
                                                                    reference::srgb_decode(srgb[1] / 255.0),
                                                                    reference::srgb_decode(srgb[2] / 255.0)});
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_LT(acescg[k], 1.0 + 1e-3) << "inside the working space's range";
      EXPECT_NEAR(cooked[i * 4 + k], reference::srgb_encode(acescg[k]) * 255.0, 0.5 + 1e-3) << k;
    }
    EXPECT_EQ(cooked[i * 4 + 3], srgb[3]);
    if (srgb[0] == srgb[1] && srgb[1] == srgb[2]) {
      EXPECT_TRUE(cooked[i * 4] == srgb[0] && cooked[i * 4 + 1] == srgb[1] && cooked[i * 4 + 2] == srgb[2]);
    }
  }
  // Pure red lies well inside ACEScg: the texture holds a paler red of its primaries.
  EXPECT_GT(cooked[3 * 4 + 1], 60);
}

// A colour reaches the renderer in one working space whether it is a texture
// or a material's own value: an untextured material of a colour and a white
// material over a texture of that colour store the same ACEScg colour (within
// the texture's code), tints and radiance are converted, white stays white,
// and both cooks store their materials so.
TEST(DefaultScene, MaterialColoursAreCookedInTheWorkingSpaceAsTheirTextures) {
  namespace reference = tavik_color_space::testing;
  using tavik_material_streamer::MaterialAssetList;
  struct Case {
    const char* name;
    std::array<std::uint8_t, 3> srgb;
  };
  const Case cases[] = {{"white", {255, 255, 255}}, {"grey", {118, 118, 118}}, {"red", {255, 0, 0}},
                        {"grass", {88, 140, 52}},   {"brick", {150, 70, 50}},  {"sky", {120, 170, 230}}};
  TempDir dir("tavik-scene");
  CookedStore store = open_store(dir.path(), CookedStore::Mode::OpenOrCreate);
  parts::ObjectSink sink(store);
  const auto read_list = [&](const Cid& cid) {
    const std::vector<std::uint8_t> bytes = payload(store, cid);
    return tavik_material_streamer::read_material_asset_list(
        bytes, bytes.size() - tavik_material_streamer::kMaterialAssetListSize);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr std::uint32_t kSize = 4;
    std::vector<std::uint8_t> texels;
    for (std::uint32_t i = 0; i < kSize * kSize; ++i)
      texels.insert(texels.end(), {c.srgb[0], c.srgb[1], c.srgb[2], 255});
    const auto texture =
        parts::store_texture(sink, std::string("plain-") + c.name, texels, kSize, parts::TextureEncoding::Rgba8Srgb);
    ASSERT_TRUE(texture.has_value()) << texture.error().message;
    const StoredTexture stored_texels = stored_texture(store, *texture);
    const std::vector<std::uint8_t> cooked = packed_level(stored_texels.record, stored_texels.texels, 0);
    ASSERT_EQ(cooked.size(), texels.size());

    const std::array<double, 3> linear{reference::srgb_decode(c.srgb[0] / 255.0),
                                       reference::srgb_decode(c.srgb[1] / 255.0),
                                       reference::srgb_decode(c.srgb[2] / 255.0)};
    const std::array<float, 4> flat_colour{static_cast<float>(linear[0]), static_cast<float>(linear[1]),
                                           static_cast<float>(linear[2]), 0.5f};
    const std::array<float, 3> tint{0.5f, 0.25f, 1.0f};
    auto flat = parts::material("flat", flat_colour, std::nullopt);
    flat.radiance = {flat_colour[0] * 4, flat_colour[1] * 4, flat_colour[2] * 4};
    auto white = parts::material("white", {1, 1, 1, 1}, *texture);
    auto tinted = parts::material("tinted", {tint[0], tint[1], tint[2], 1}, *texture);
    const auto list = parts::store_material_list(sink, MaterialAssetList{{flat, white, tinted}});
    ASSERT_TRUE(list.has_value()) << list.error().message;
    const MaterialAssetList stored = read_list(*list);
    ASSERT_EQ(stored.material_assets.size(), 3u);
    const auto& flat_stored = stored.material_assets[0];
    const auto& white_stored = stored.material_assets[1].layers[0].base_color;
    const auto& tint_stored = stored.material_assets[2].layers[0].base_color;

    const reference::Rgb working = reference::linear_srgb_to_acescg({linear[0], linear[1], linear[2]});
    const reference::Rgb working_tint = reference::linear_srgb_to_acescg({tint[0], tint[1], tint[2]});
    for (std::size_t k = 0; k < 3; ++k) {
      const float shown = flat_stored.layers[0].base_color[k];
      // The textured surface: the factor times the texel its sRGB format decodes.
      const double textured = white_stored[k] * reference::srgb_decode(cooked[k] / 255.0);
      EXPECT_NEAR(reference::srgb_encode(shown) * 255.0, reference::srgb_encode(textured) * 255.0, 0.5 + 1e-3)
          << k << ": untextured " << shown << ", textured " << textured;
      EXPECT_NEAR(shown, working[k], 1e-5 + 1e-5 * working[k]) << k;
      EXPECT_NEAR(flat_stored.radiance[k], 4 * working[k], 4e-5 + 1e-5 * working[k]) << k;
      // The matrix's rows sum to 1 within 1e-4.
      EXPECT_NEAR(white_stored[k], 1.0f, 1e-4) << "a white factor stays white";
      EXPECT_NEAR(tint_stored[k], working_tint[k], 1e-5) << "a tint is converted apart from its texture";
    }
    EXPECT_EQ(flat_stored.layers[0].base_color[3], 0.5f) << "alpha is kept";
  }

  // The test scale's glowing egg, untextured: its colour and radiance as cooked.
  TempDir scene_dir("tavik-scene");
  CookedStore scene_store = open_store(scene_dir.path(), CookedStore::Mode::OpenOrCreate);
  const CookedScene scene = cook(scene_store);
  const auto egg = std::find_if(scene.material_lists.begin(), scene.material_lists.end(),
                                [](const auto& named) { return named.first == "egg"; });
  ASSERT_NE(egg, scene.material_lists.end());
  const std::vector<std::uint8_t> bytes = payload(scene_store, egg->second);
  const MaterialAssetList egg_list = tavik_material_streamer::read_material_asset_list(
      bytes, bytes.size() - tavik_material_streamer::kMaterialAssetListSize);
  ASSERT_EQ(egg_list.material_assets.size(), 1u);
  const reference::Rgb colour = reference::linear_srgb_to_acescg({1.0, 0.9, 0.7});
  const reference::Rgb radiance = reference::linear_srgb_to_acescg({8.0, 6.0, 3.0});
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(egg_list.material_assets[0].layers[0].base_color[k], colour[k], 1e-5) << k;
    EXPECT_NEAR(egg_list.material_assets[0].radiance[k], radiance[k], 1e-4) << k;
  }
}

// The benchmark's look grades display values: black stays black through the
// frame's chain (a lift there shows as a navy floor under every shadow), white
// stays near white, and the sky the frames show, a pale blue lit colour,
// keeps its hue (blue its brightest channel by a margin, the hue within 15
// degrees).
TEST(DefaultScene, TheLookKeepsBlackWhiteAndTheSkysHue) {
  namespace post = tavik_post::testing;
  constexpr std::uint32_t kSize = 33;
  const tavik_color_grading_streamer::ColorCubeAsset look{std::string(kGradedCubeName), kSize, graded_cube(kSize)};
  ASSERT_EQ(look.data.size(), std::size_t{kSize} * kSize * kSize);
  const auto graded = [&](const post::Rgb& c) { return post::trilinear_lookup(look, c); };
  const auto shown = [&](const post::Rgb& acescg, bool grade) {
    return grade ? post::default_post_chain(acescg, 1.0f, graded) : post::default_post_chain(acescg, 1.0f);
  };
  for (const float channel : shown({0.0f, 0.0f, 0.0f}, true)) EXPECT_LT(channel * 255.0f, 0.5f) << "black";
  for (const float channel : shown({40.0f, 40.0f, 40.0f}, true)) EXPECT_GT(channel * 255.0f, 230.0f) << "white";
  // The hue angle of a display colour, in degrees.
  const auto hue = [](const post::Rgb& c) {
    return std::atan2(std::sqrt(3.0f) * (c[1] - c[2]), 2.0f * c[0] - c[1] - c[2]) * 180.0f / 3.14159265f;
  };
  // The sky's lit colour in the forest view at the main sequence's first key.
  const post::Rgb sky{0.81f, 0.86f, 1.0f};
  const post::Rgb plain = shown(sky, false);
  const post::Rgb sky_graded = shown(sky, true);
  const float plain_blue = plain[2] - std::max(plain[0], plain[1]);
  ASSERT_GT(plain_blue, 0.02f) << "the ungraded sky shows blue";
  // The look takes some saturation, and may take a little more from the blue.
  EXPECT_GT(sky_graded[2] - std::max(sky_graded[0], sky_graded[1]), 0.4f * plain_blue)
      << plain[0] * 255 << " " << plain[1] * 255 << " " << plain[2] * 255 << " graded " << sky_graded[0] * 255 << " "
      << sky_graded[1] * 255 << " " << sky_graded[2] * 255;
  float turn = std::abs(hue(sky_graded) - hue(plain));
  turn = std::min(turn, 360.0f - turn);
  EXPECT_LT(turn, 15.0f) << hue(plain) << " graded " << hue(sky_graded);
}

// ---------------------------------------------------------------------------
// Scales

// The test scale is the scene every test was written against: its world (which
// names every model, mesh, material list and texture), terrain, sky image and
// colour cube keep their ids. The world and terrain took new ones when the
// meshes were wound for the engine's frame, the camera keys written for the
// streamer's axis conversion, the cluster pages packed and their vertices
// given normals and texture coordinates, and the skinned arm's cluster
// pages its joints and weights (every other mesh's objects kept their bytes),
// and the world and terrain again when colour textures were cooked in the
// working space and again when material colours were;
// the colour cube keeps the id it had
// before the benchmark scale existed, the sky image took a new one when its
// sun moved to where the program's sun stands (at the test scale's 64 x 32
// texels, too coarse for the disc, it shows none) and again when hazed land
// took the place of a flat brown below the horizon and when its colours were
// cooked in the working space.
TEST(DefaultScene, TheTestScaleKeepsItsIds) {
  TempDir dir("tavik-scene");
  CookedStore store = open_store(dir.path(), CookedStore::Mode::OpenOrCreate);
  CookOptions options;
  options.scale = SceneScale::Test;
  auto cooked = cook_scene(store, options);
  ASSERT_TRUE(cooked.has_value()) << cooked.error().message;
  EXPECT_EQ(cooked->scene, cook(store));
  EXPECT_EQ(cooked->scene.world.text(), "plain256/3wqu498kJ8n0WwAvjuxw0Eg-yKgR-jiDEmOLPjyZ8AQ=");
  EXPECT_EQ(cooked->scene.terrain.text(), "plain256/EQgdztUyI096m2U2JQi84G0mFeHzvlPRuL4r_KKkLOY=");
  EXPECT_EQ(cooked->scene.sky_image.text(), "plain256/BJAVD9yJGOghfnwfbaE8oXktJphcRnBlj3pMDbKW3N8=");
  EXPECT_EQ(cooked->scene.color_cube.text(), "plain256/gAMVbvlWOrQwWRZ11EZX6y3srw5xsP6w5Edx812KS_o=");
  EXPECT_TRUE(cooked->scene.color_grades.empty());
}

// A digest of every key and value of every shard of the store under `root`, as mdb_dump lists them.
std::string store_digest(const std::filesystem::path& root) {
  constexpr const char* kScript = R"(
import hashlib, os, subprocess, sys
root = os.path.join(sys.argv[1], "cooked_data", "asset.db")
digest = hashlib.sha256()
for shard in sorted(os.listdir(root)):
    dump = subprocess.run(["mdb_dump", os.path.join(root, shard)], check=True, capture_output=True).stdout
    digest.update(shard.encode())
    for line in dump.splitlines():
        if not line.startswith(b"mapsize="):
            digest.update(line + b"\n")
print(digest.hexdigest())
)";
  const auto result = run_process({kPython3, "-c", kScript, root.string()});
  EXPECT_TRUE(result.succeeded()) << result.start_error << result.standard_error;
  return result.standard_output;
}

TEST(DefaultScene, TheBenchmarkScaleStoresTheSameBytesOnOneThreadAndOnMany) {
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  TempDir dir("tavik-scene");
  std::vector<std::string> digests;
  std::vector<std::string> worlds;
  for (const char* threads : {"1", "32"}) {
    const std::filesystem::path root = dir.path() / threads;
    const auto cooked =
        run_process({TAVIK_SCENE_COOK_PROGRAM, "--root", root.string(), "--scale", "benchmark", "--threads", threads});
    ASSERT_TRUE(cooked.succeeded()) << cooked.standard_error;
    // It reports its progress and, at the end, what it made.
    EXPECT_NE(cooked.standard_error.find(" of "), std::string::npos) << cooked.standard_error;
    EXPECT_NE(cooked.standard_error.find("tree instances: "), std::string::npos) << cooked.standard_error;
    worlds.push_back(cooked.standard_output);
    digests.push_back(store_digest(root));
  }
  EXPECT_EQ(worlds[0], worlds[1]);
  EXPECT_EQ(digests[0], digests[1]);
  EXPECT_FALSE(digests[0].empty());
}

// The terrain's grass: its colour texture in BC7 and normal map in BC5, as
// the build cooked them, read back by PIL against the images they were made from.
TEST(DefaultScene, BenchmarkTexturesDecodeWithPil) {
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  CookedStore store = open_store(TAVIK_BUILD_BENCHMARK_STORE, CookedStore::Mode::OpenExisting);
  auto table = store.table_of_content();
  ASSERT_TRUE(table.has_value());
  const auto terrain = head(*table, toc::AssetSection::Models, "terrain");
  ASSERT_TRUE(terrain.has_value());
  auto model = tavik_model_api::deserialize_model_asset(payload(store, *terrain));
  ASSERT_TRUE(model.has_value() && model->material_assets.has_value());
  const std::vector<std::uint8_t> list_bytes = payload(store, *model->material_assets);
  const auto list = tavik_material_streamer::read_material_asset_list(
      list_bytes, list_bytes.size() - tavik_material_streamer::kMaterialAssetListSize);
  ASSERT_FALSE(list.material_assets.empty());
  const auto& grass = list.material_assets[0];
  EXPECT_EQ(grass.name, "terrain-grass");
  ASSERT_TRUE(grass.layers[0].base_color_asset_ref.has_value() && grass.normal_asset_ref.has_value());

  constexpr std::uint32_t kSize = 1024;
  const auto source = family_images("grass", kSize);
  ASSERT_TRUE(source.has_value());
  TempDir dir("tavik-scene");
  struct Case {
    const char* name;
    Cid texture;
    const std::vector<std::uint8_t>& source;
    std::uint32_t dxgi;
    int channels;
    double minimum;
  };
  // Faithful encodings of these land near 55 dB (colour) and 64 dB (normal
  // map); a block decoded in the wrong place or mode falls far below.
  const std::vector<std::uint8_t> working_colour = parts::colour_in_working_space(source->color);
  const Case cases[] = {{"color", *grass.layers[0].base_color_asset_ref, working_colour, kDxgiBc7, 4, 45.0},
                        {"normal", *grass.normal_asset_ref, source->normal, kDxgiBc5, 2, 50.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StoredTexture texture = stored_texture(store, c.texture);
    EXPECT_EQ(texture.record.width, kSize);
    EXPECT_EQ(texture.record.mip_levels, 11u);  // 1024 down to 1
    const std::vector<std::uint8_t> blocks = packed_level(texture.record, texture.texels, 0);
    ASSERT_EQ(blocks.size(), std::size_t{kSize / 4} * (kSize / 4) * 16);
    const std::filesystem::path dds = dir.path() / (std::string(c.name) + ".dds");
    const std::filesystem::path rgba = dir.path() / (std::string(c.name) + ".rgba");
    write_file(dds, block_dds(kSize, kSize, blocks, c.dxgi));
    write_file(rgba, c.source);
    expect_pil_decodes(dds, rgba, kSize, c.channels, c.minimum);
  }
}

// An OpenEXR file read without the library that wrote it: the header's data
// window, channel list and compression (none, ZIPS or ZIP), the offset table
// and every scan-line block, undoing zlib, the byte predictor and the
// two-half interleave. Its R, G and B half floats equal the source's.
void expect_exr_holds(const std::filesystem::path& exr, const std::filesystem::path& source, std::uint32_t width,
                      std::uint32_t height) {
  constexpr const char* kScript = R"(
import struct, sys, zlib
import numpy
exr, source, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
data = open(exr, "rb").read()
assert data[:4] == b"\x76\x2f\x31\x01", "not an OpenEXR file"
at, header = 8, {}
while data[at] != 0:
    name_end = data.index(b"\0", at); type_end = data.index(b"\0", name_end + 1)
    size, = struct.unpack_from("<i", data, type_end + 1)
    header[data[at:name_end].decode()] = data[type_end + 5:type_end + 5 + size]
    at = type_end + 5 + size
at += 1
channels, c = [], 0
raw = header["channels"]
while raw[c] != 0:
    end = raw.index(b"\0", c); kind, = struct.unpack_from("<i", raw, end + 1)
    channels.append((raw[c:end].decode(), kind)); c = end + 17
assert [k for _, k in channels] == [1] * len(channels), ("not half floats", channels)
x0, y0, x1, y1 = struct.unpack("<4i", header["dataWindow"])
assert (x1 - x0 + 1, y1 - y0 + 1) == (width, height), (x0, y0, x1, y1)
compression = header["compression"][0]
lines = {0: 1, 2: 1, 3: 16}[compression]
blocks = (height + lines - 1) // lines
offsets = struct.unpack_from(f"<{blocks}Q", data, at)
names = [n for n, _ in channels]
planes = {n: numpy.zeros((height, width), numpy.uint16) for n in names}
for offset in offsets:
    y, size = struct.unpack_from("<ii", data, offset)
    rows = min(lines, y1 + 1 - y)
    expected = rows * width * 2 * len(names)
    block = data[offset + 8:offset + 8 + size]
    if compression and size < expected:
        d = numpy.frombuffer(zlib.decompress(block), numpy.uint8).astype(numpy.int64)
        d[1:] -= 128
        t = (numpy.cumsum(d) % 256).astype(numpy.uint8)
        half = (t.size + 1) // 2
        block = numpy.empty_like(t); block[0::2] = t[:half]; block[1::2] = t[half:]
        block = block.tobytes()
    assert len(block) == expected, (len(block), expected)
    texels = numpy.frombuffer(block, "<u2").reshape(rows, len(names), width)
    for i, n in enumerate(names):
        planes[n][y - y0:y - y0 + rows] = texels[:, i]
want = numpy.frombuffer(open(source, "rb").read(), "<u2").reshape(height, width, 4)
for i, n in enumerate("RGB"):
    assert n in planes, ("no channel", n, names)
    differ = int((planes[n] != want[:, :, i]).sum())
    assert differ == 0, (n, differ, "texels differ")
print(names, compression, len(offsets))
)";
  const auto result = run_process(
      {kPython3, "-c", kScript, exr.string(), source.string(), std::to_string(width), std::to_string(height)});
  ASSERT_TRUE(result.started) << result.start_error;
  EXPECT_EQ(result.exit_code, 0) << result.standard_output << result.standard_error;
}

// The sky as the benchmark scene stores it exports to OpenEXR, which
// exrheader describes and an independent reader finds texel for texel.
TEST(DefaultScene, TheBenchmarkSkyExportsToOpenExr) {
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  CookedStore store = open_store(TAVIK_BUILD_BENCHMARK_STORE, CookedStore::Mode::OpenExisting);
  auto table = store.table_of_content();
  ASSERT_TRUE(table.has_value());
  const auto sky = head(*table, toc::AssetSection::Hdris, kSkyImageName);
  ASSERT_TRUE(sky.has_value());
  const std::vector<std::uint8_t> bytes = payload(store, *sky);
  ASSERT_GE(bytes.size(), tavik_hdri_streamer::kHdriAssetSize);
  const auto image = tavik_hdri_streamer::prepare_hdri(bytes, bytes.size() - tavik_hdri_streamer::kHdriAssetSize);
  ASSERT_TRUE(image.has_value()) << image.error();
  const auto& desc = image->desc;
  EXPECT_EQ(desc.width, 2048u);
  EXPECT_EQ(desc.height, 1024u);
  ASSERT_EQ(desc.format, TextureFormat::R16g16b16a16Sfloat);
  // The upload layout of a 2048-texel half-float row is already packed.
  ASSERT_EQ(image->data().size(), std::size_t{desc.width} * desc.height * 8);

  TempDir dir("tavik-scene");
  const std::filesystem::path exr = dir.path() / "sky17.exr";
  const std::filesystem::path source = dir.path() / "sky17.rgba16f";
  const auto texels = std::as_bytes(std::span(image->data().data(), image->data().size()));
  const auto written = tavik_recorder::exr::write_exr(texels, desc, exr);
  ASSERT_TRUE(written.has_value()) << written.error().message();
  write_file(source, parts::sky_texels(desc.width, desc.height));

  const auto header = run_process({"exrheader", exr.string()});
  ASSERT_TRUE(header.succeeded()) << header.start_error << header.standard_error;
  EXPECT_NE(header.standard_output.find("(0 0) - (2047 1023)"), std::string::npos) << header.standard_output;
  for (const char* channel : {"R", "G", "B"}) {
    EXPECT_NE(header.standard_output.find(fmt::format("{}, 16-bit floating-point", channel)), std::string::npos)
        << header.standard_output;
  }
  expect_exr_holds(exr, source, desc.width, desc.height);
}

// ---------------------------------------------------------------------------
// The program

TEST(DefaultScene, TheProgramCooksAndStampsOrRefusesItsArguments) {
  TempDir dir("tavik-scene");
  const std::filesystem::path stamp = dir.path() / "stamps" / "scene.stamp";
  const auto cooked = run_process({TAVIK_SCENE_COOK_PROGRAM, "--root", dir.path().string()});
  ASSERT_TRUE(cooked.succeeded()) << cooked.standard_error;
  CookedStore store = open_store(dir.path(), CookedStore::Mode::OpenExisting);
  const CookedScene scene = cook(store);
  EXPECT_EQ(cooked.standard_output, scene.world.text() + "\n");
  // The build's cook: the id goes to the stamp and the output holds nothing else.
  const auto stamped_cook =
      run_process({TAVIK_SCENE_COOK_PROGRAM, "--root", dir.path().string(), "--stamp", stamp.string()});
  ASSERT_TRUE(stamped_cook.succeeded()) << stamped_cook.standard_error;
  EXPECT_EQ(stamped_cook.standard_output, "");
  std::ifstream in(stamp);
  std::string stamped;
  std::getline(in, stamped);
  EXPECT_EQ(stamped, scene.world.text());

  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  };
  const Case cases[] = {
      {{}, "--root is missing"},
      {{"--root"}, "--root needs a value"},
      {{"--root", dir.path().string(), "--frobnicate"}, "unknown argument `--frobnicate`"},
      {{"--root", dir.path().string(), "--scale", "huge"}, "--scale is test or benchmark, not `huge`"},
      {{"--root", dir.path().string(), "--threads", "0"}, "--threads is a count from 1 to 1024, not `0`"},
      {{"--root", dir.path().string(), "--threads", "4x"}, "--threads is a count from 1 to 1024, not `4x`"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{TAVIK_SCENE_COOK_PROGRAM};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const auto result = run_process(argv);
    EXPECT_EQ(result.exit_code, 2) << c.message;
    EXPECT_NE(result.standard_error.find(c.message), std::string::npos) << result.standard_error;
  }
}

}  // namespace
}  // namespace tavik_scene_cook
