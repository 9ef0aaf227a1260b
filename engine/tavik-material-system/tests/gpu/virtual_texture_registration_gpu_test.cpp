// Tiled textures reach the materials through the virtual-texture system: once
// a generated texture is announced resident, the material database's update
// registers it on lavapipe, the system's page-table uploads are recorded into
// the frame's command buffer, and the material record refers to the virtual
// texture. A texture the system refuses stays unregistered and is reported
// by the texture statistics.
#include <gtest/gtest.h>

#include "tavik_content_addressable_storage/content_store.hpp"
#include "tavik_content_addressable_storage/object.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_key_value_store_api/testing/memory_kv_store.hpp"
#include "tavik_material_diffuse_specular/runtime_material.hpp"
#include "tavik_material_system/material_database.hpp"
#include "tavik_texture_asset/texture_record.hpp"
#include "tavik_virtual_texture/testing/gpu_fixture.hpp"

namespace tavik_material_system {
namespace {

namespace ds = tavik_material_diffuse_specular;
namespace cas = tavik_content_addressable_storage;
namespace vt = tavik_virtual_texture;
using tavik_render_backend_api_types::CompressedFormat;
using tavik_render_backend_api_types::TextureFormat;
using tavik_texture_streamer::StreamedTextureAsset;
using TextureStore = tavik_asset_streamer::TypedAssetStore<StreamedTextureAsset>;

constexpr std::uint32_t kVirtualBit = 0x800000;

StreamedMaterialAsset textured_material(const TextureHandle& texture) {
  StreamedMaterialAsset asset;
  asset.name = "terrain";
  asset.aux_u32 = 1;
  asset.layers[0].base_color_texture = texture;
  return asset;
}

class MaterialVirtualTextureGpuTest : public vt::testing::VirtualTextureGpuTest {
 protected:
  MaterialVirtualTextureGpuTest() { textures_->register_type<StreamedTextureAsset>(); }
  void SetUp() override {
    VirtualTextureGpuTest::SetUp();
    system_.emplace(device(),
                    vt::VirtualTextureConfig{.cache_tiles = 8, .page_table_entries = 8192, .feedback_entries = 64});
  }
  void TearDown() override {
    system_.reset();
    VirtualTextureGpuTest::TearDown();
  }

  // A terrain-generated BC1 texture: it streams in without a device and needs
  // a virtual-texture id. It arrives at the next `finish_loads`.
  TextureHandle request_generated_texture(std::uint32_t mip_levels) {
    tavik_texture_asset::TextureAssetRecord record;
    record.name = "terrain colour";
    record.width = record.height = 1024;
    record.mip_levels = mip_levels;
    record.format = TextureFormat::compressed(CompressedFormat::Bc1RgbaSrgb);
    record.generator = tavik_texture_asset::TileGenerator{"terrain", {}};
    const auto cid = content_->put(cas::Plain{{}, cas::ObjectData{tavik_texture_asset::write_texture_asset(record)}});
    EXPECT_TRUE(cid.has_value());
    // The context stays with the fixture until its loads have run.
    if (!context_) context_.emplace(jobs_.sender, textures_, content_, std::nullopt);
    return context_->request_asset<StreamedTextureAsset>(*cid);
  }
  // A 4 × 4 texture stored whole: it loads onto the device and is never virtual.
  TextureHandle request_plain_texture() {
    tavik_texture_asset::TextureAssetRecord record;
    record.name = "flat";
    record.width = record.height = 4;
    record.mip_levels = 1;
    record.format = TextureFormat::R8g8b8a8Unorm;
    record.layout = tavik_texture_asset::TextureLayout::Linear;
    // Four rows of 256 bytes each, as uploads pitch them; the last row unpadded.
    const std::vector<std::uint8_t> texels(3 * 256 + 16, 0x80);
    const auto bulk = content_->put(cas::Plain{{}, cas::ObjectData{tavik_texture_asset::write_texture_bulk(texels)}});
    EXPECT_TRUE(bulk.has_value());
    record.bulk = *bulk;
    const auto cid = content_->put(cas::Plain{{}, cas::ObjectData{tavik_texture_asset::write_texture_asset(record)}});
    EXPECT_TRUE(cid.has_value());
    if (!device_context_) {
      tavik_asset_streamer::LoadSettings settings;
      // Not owned: the fixture's device outlives every load.
      settings.resources = std::shared_ptr<api::DeviceResources>(std::shared_ptr<void>(), &device());
      device_context_.emplace(jobs_.sender, textures_, content_, std::nullopt,
                              tavik_asset_streamer::LoadGroup::create(), settings);
    }
    return device_context_->request_asset<StreamedTextureAsset>(*cid);
  }
  void finish_loads() {
    while (auto job = jobs_.receiver.try_recv()) (*job)();
    textures_->update();
  }

  MaterialDatabase listening_database() {
    return MaterialDatabase({.diffuse_specular = ds::ops()}, MaterialModel::DiffuseSpecular,
                            TextureStore::get(*textures_).subscribe());
  }
  void add_material(MaterialDatabase& database, const MeshDataHandle& mesh, const TextureHandle& texture) {
    const std::vector<StreamedMaterialAsset> assets{textured_material(texture)};
    const MeshMaterialsInput input{assets, &mesh};
    database.add_model_materials(std::span(&input, 1));
  }

  // One frame's material update, recorded into a command buffer of its own and submitted.
  void update(MaterialDatabase& database, std::span<const OffsetUpdate> offsets = {}) {
    database.early_update(textures_.get());
    submit([&](api::CommandBuffer& command_buffer) {
      auto dma = command_buffer.begin_dma();
      database.patch_and_upload_materials({.textures = textures_.get(),
                                           .device = &device(),
                                           .recorder = dma.get(),
                                           .offset_updates = offsets,
                                           .virtual_textures = &*system_,
                                           .command_buffer = &command_buffer});
      command_buffer.end_dma(std::move(dma));
    });
  }

  std::optional<std::uint32_t> slot_of(const TextureHandle& texture) {
    return (*TextureStore::get(*textures_).try_get(texture.key()))->virtual_texture_slot();
  }

  // The base-colour reference the material's record holds now.
  std::uint32_t packed_base_color(const RuntimeMaterialModel& material) {
    std::vector<TextureHandle> unresolved;
    return ds::pack(material, {textures_.get(), std::nullopt}, unresolved)[0];
  }

  std::shared_ptr<tavik_asset_streamer::AssetDatabase> textures_ =
      std::make_shared<tavik_asset_streamer::AssetDatabase>();
  std::shared_ptr<cas::ContentStore> content_ =
      std::make_shared<cas::KvContentStore>(std::make_shared<tavik_key_value_store_api::testing::MemoryKvStore>());
  tavik_foundation::Channel<tavik_asset_streamer::LoadJob> jobs_ =
      tavik_foundation::channel<tavik_asset_streamer::LoadJob>();
  std::optional<tavik_asset_streamer::StreamingContext> context_;
  std::optional<tavik_asset_streamer::StreamingContext> device_context_;
  std::optional<vt::VirtualTextureSystem> system_;
  tavik_collections::TrackingSlotMap<int> meshes_;
};

TEST_F(MaterialVirtualTextureGpuTest, AWaitingMaterialGetsItsTextureRegisteredOnceAndIsRepacked) {
  MaterialDatabase database = listening_database();
  const auto mesh = meshes_.insert(1);
  const TextureHandle tiles = request_generated_texture(1);
  add_material(database, mesh, tiles);
  const OffsetUpdate offsets[] = {{&mesh, 0, 1}};
  update(database, offsets);
  EXPECT_EQ(packed_base_color(*database.batch_of_mesh(mesh).runtime_materials[0]), 0xFFFFFFFFu);
  ASSERT_EQ(database.texture_waiting_lists().size(), 1u) << "the record waits for its texture";

  finish_loads();
  update(database);
  const auto id = slot_of(tiles);
  ASSERT_TRUE(id.has_value()) << "the resident tiled texture was registered";
  EXPECT_EQ(system_->registered_count(), 1u);
  EXPECT_EQ(packed_base_color(*database.batch_of_mesh(mesh).runtime_materials[0]), *id | kVirtualBit);
  EXPECT_TRUE(database.texture_waiting_lists().empty()) << "the waiting record was re-packed";
  EXPECT_EQ(database.pending_texture_count(), 0u);

  update(database);
  update(database);
  EXPECT_EQ(system_->registered_count(), 1u) << "a texture is registered at most once";
  EXPECT_EQ(slot_of(tiles), id);
}

TEST_F(MaterialVirtualTextureGpuTest, ATextureThatArrivesBeforeItsMaterialIsRegisteredAllTheSame) {
  MaterialDatabase database = listening_database();
  const TextureHandle tiles = request_generated_texture(1);
  finish_loads();
  update(database);
  const auto id = slot_of(tiles);
  ASSERT_TRUE(id.has_value()) << "registration does not wait for a material that uses the texture";

  const auto mesh = meshes_.insert(1);
  add_material(database, mesh, tiles);
  const OffsetUpdate offsets[] = {{&mesh, 0, 1}};
  update(database, offsets);
  EXPECT_EQ(packed_base_color(*database.batch_of_mesh(mesh).runtime_materials[0]), *id | kVirtualBit);
  EXPECT_TRUE(database.texture_waiting_lists().empty());
}

// The world's streaming step, which the loading phase runs alone, registers
// a tiled texture as it arrives: no material update has run and no material
// draws it, yet it has its id, so its coarsest level streams in before the
// first frame. The update after it packs that id and registers nothing again.
TEST_F(MaterialVirtualTextureGpuTest, TheStreamingStepRegistersAnArrivedTextureBeforeAnyUpdate) {
  MaterialDatabase database = listening_database();
  const TextureHandle tiles = request_generated_texture(1);
  const auto streaming_step = [&] {
    submit([&](api::CommandBuffer& command_buffer) {
      database.register_streamed_textures({.textures = textures_.get(),
                                           .device = &device(),
                                           .virtual_textures = &*system_,
                                           .command_buffer = &command_buffer});
    });
  };
  streaming_step();
  EXPECT_EQ(system_->registered_count(), 0u) << "not streamed in yet";
  finish_loads();
  streaming_step();
  const auto id = slot_of(tiles);
  ASSERT_TRUE(id.has_value()) << "registered by the streaming step alone";
  EXPECT_EQ(system_->registered_count(), 1u);

  const auto mesh = meshes_.insert(1);
  add_material(database, mesh, tiles);
  const OffsetUpdate offsets[] = {{&mesh, 0, 1}};
  update(database, offsets);
  streaming_step();
  EXPECT_EQ(packed_base_color(*database.batch_of_mesh(mesh).runtime_materials[0]), *id | kVirtualBit);
  EXPECT_EQ(system_->registered_count(), 1u) << "a texture is registered at most once";
  EXPECT_EQ(slot_of(tiles), id);
}

TEST_F(MaterialVirtualTextureGpuTest, ARefusedTextureStaysUnregisteredAndTheStatisticsReportIt) {
  auto& logs = tavik_foundation::testing::capture_logs();
  MaterialDatabase database = listening_database();
  // A generated texture that would need a mip tail is refused by the system;
  // a texture stored whole needs no registration and counts as resolved.
  const TextureHandle refused = request_generated_texture(11);
  const TextureHandle plain = request_plain_texture();
  finish_loads();
  ASSERT_TRUE(TextureStore::get(*textures_).try_get(plain.key()).has_value()) << "the plain texture loaded";
  const auto mesh = meshes_.insert(1);
  {
    std::vector<StreamedMaterialAsset> assets{textured_material(refused), textured_material(plain)};
    assets[1].name = "flat";
    const MeshMaterialsInput input{assets, &mesh};
    database.add_model_materials(std::span(&input, 1));
  }
  const OffsetUpdate offsets[] = {{&mesh, 0, 2}};
  update(database, offsets);
  EXPECT_FALSE(slot_of(refused).has_value());
  EXPECT_EQ(system_->registered_count(), 0u);
  EXPECT_EQ(packed_base_color(*database.batch_of_mesh(mesh).runtime_materials[0]), 0xFFFFFFFFu);

  logs.clear();
  for (std::uint32_t i = 1; i < kTextureStatisticsInterval; ++i) update(database);
  std::vector<std::string> statistics;
  for (const auto& record : logs.records()) {
    if (record.target == kLogTarget && record.message.starts_with("material slot"))
      statistics.push_back(record.message);
  }
  EXPECT_EQ(statistics, (std::vector<std::string>{
                            "material slot `base color`: 2 filled, 1 resolved, 0 not streamed in, 1 streamed but not "
                            "registered as a virtual texture"}));
  EXPECT_FALSE(slot_of(plain).has_value()) << "a texture without a virtual source is not registered";
  EXPECT_EQ(system_->registered_count(), 0u) << "not retried until it is announced again";
}

}  // namespace
}  // namespace tavik_material_system
