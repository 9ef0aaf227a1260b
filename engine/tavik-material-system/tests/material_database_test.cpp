// The material database on a recording device: which buffers each update
// creates, which copies it records into the material data buffer, what the
// records hold, how batches follow their meshes, and how a material waiting
// for a texture is re-packed once the texture arrives.
#include "tavik_material_system/material_database.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "tavik_collections/tracking_map.hpp"
#include "tavik_content_addressable_storage/content_store.hpp"
#include "tavik_content_addressable_storage/object.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_key_value_store_api/testing/memory_kv_store.hpp"
#include "tavik_material_diffuse_specular/runtime_material.hpp"
#include "tavik_material_system/toggles.hpp"
#include "tavik_material_weidlich_wilkie/runtime_material.hpp"
#include "tavik_neubtf/testing/neubtf_fixtures.hpp"
#include "tavik_neural_material_api/toggles.hpp"
#include "tavik_render_backend_api/testing/fake_device.hpp"
#include "tavik_render_graph/testing/graph_fakes.hpp"
#include "tavik_texture_asset/texture_record.hpp"

namespace tavik_material_system {
namespace {

namespace ds = tavik_material_diffuse_specular;
namespace ww = tavik_material_weidlich_wilkie;
namespace cas = tavik_content_addressable_storage;
using tavik_texture_streamer::StreamedTextureAsset;

// Names the asset and sets its first layer's red; green and blue stay fixed. Two materials built
// with different reds therefore differ in their packed colour through red alone, which the packing
// test uses.
StreamedMaterialAsset material(std::string name, float red = 0.5f) {
  StreamedMaterialAsset asset;
  asset.name = std::move(name);
  asset.aux_u32 = 1;
  // A reflective first layer: its own roughness is the material's, so an unedited material exports nothing.
  asset.layers[0].layer_type = 1;
  asset.layers[0].base_color = {red, 0.25f, 1.0f, 1.0f};
  return asset;
}

// A recorded copy reduced to what the tests compare: the source buffer's name, the byte offset it
// lands at and its length. The source offset and the destination buffer are not kept, so a match
// says nothing about them.
struct Copy {
  std::string source;
  std::uint64_t destination_offset = 0;
  std::uint64_t size = 0;
  friend bool operator==(const Copy&, const Copy&) = default;
};

// Reads a fake buffer back as 32-bit words. The const_cast lets callers hold const references; the
// contents are copied out with memcpy and not written. A 64-byte buffer gives 16 words, and bytes
// past the last whole word would be dropped.
std::vector<std::uint32_t> words_of(const api::fakes::FakeBuffer& buffer) {
  std::vector<std::uint32_t> words(buffer.size_in_bytes() / 4);
  std::memcpy(words.data(), const_cast<api::fakes::FakeBuffer&>(buffer).mapped_contents().data(), words.size() * 4);
  return words;
}

class MaterialDatabaseTest : public ::testing::Test {
 protected:
  // Registers the streamed texture type before any test body runs, because the texture tests fetch
  // that type's store and request assets of it from this database.
  MaterialDatabaseTest() { textures->register_type<StreamedTextureAsset>(); }

  // Supplies the diffuse-specular operations alone, so a test that switches to the layered model
  // has to construct its database itself. The receiver is moved in; without one the database gets
  // no store events.
  MaterialDatabase make(std::optional<tavik_foundation::Receiver<tavik_asset_streamer::StoreEvent>> events = {}) {
    return MaterialDatabase({.diffuse_specular = ds::ops()}, MaterialModel::DiffuseSpecular, std::move(events));
  }

  // One update on a fresh recorder; answers the buffer-to-buffer copies it recorded.
  std::vector<Copy> update(MaterialDatabase& database, std::span<const OffsetUpdate> offsets = {}) {
    // A new recorder for each call means the answer holds the copies of this update and none from
    // an earlier one.
    api::DmaCommandEncoder recorder;
    database.patch_and_upload_materials(
        {.textures = textures.get(), .device = &device, .recorder = &recorder, .offset_updates = offsets});
    std::vector<Copy> copies;
    for (const auto& packet : recorder.packets()) {
      // Packets of other kinds are passed over, so an empty answer means no buffer-to-buffer copy,
      // not that nothing at all was recorded.
      if (const auto* copy = std::get_if<api::dma_packet::CopyBufferToBuffer>(&packet)) {
        // The name is copied into a string, so the entry stays valid after the buffer it names is
        // gone.
        copies.push_back({std::string(copy->src->name()), copy->dst_offset_in_bytes, copy->size_in_bytes});
      }
    }
    // The packets are read before this call, and the recorder is marked submitted before it is
    // destroyed at the end of the function.
    recorder.mark_submitted();
    return copies;
  }

  // Names the buffers made from index first on, in creation order. Take device.buffers.size()
  // before an update and pass it here to see what that update created; 0 lists everything.
  std::vector<std::string> created_since(std::size_t first) const {
    std::vector<std::string> names;
    for (std::size_t i = first; i < device.buffers.size(); ++i) names.emplace_back(device.buffers[i]->name());
    return names;
  }

  // Searches from the newest buffer back, because several updates may each create a buffer of the
  // same name and the tests want the latest.
  const api::fakes::FakeBuffer& last_buffer(std::string_view name) const {
    for (auto it = device.buffers.rbegin(); it != device.buffers.rend(); ++it) {
      if ((*it)->name() == name) return **it;
    }
    // ADD_FAILURE marks the test as failed but does not stop it, so a reference still has to be
    // returned. The first buffer serves for that, which requires that the device has made at least
    // one.
    ADD_FAILURE() << "no buffer " << name;
    return *device.buffers.front();
  }

  // The input refers to the by-value vector and to the caller's handle, both of which live until
  // the call returns. Slots are not assigned here; a mesh gets its range later through an
  // OffsetUpdate.
  void add_mesh(MaterialDatabase& database, const MeshDataHandle& mesh, std::vector<StreamedMaterialAsset> assets) {
    const MeshMaterialsInput input{assets, &mesh};
    database.add_model_materials(std::span(&input, 1));
  }

  // Databases are locals of the test bodies, so they are destroyed before this fixture member and
  // the device outlives the buffers they hold.
  api::fakes::FakeDevice device;
  std::shared_ptr<tavik_asset_streamer::AssetDatabase> textures =
      std::make_shared<tavik_asset_streamer::AssetDatabase>();
  // Stands in for the mesh storage: the tests need the handles and their keys, and the integers
  // stored behind them are not read.
  tavik_collections::TrackingSlotMap<int> meshes;
};

// With no material added, the first update still makes a record buffer: 16 records of 32 bytes are
// 512 bytes. The list compared also fixes the order in which the three buffers are created.
TEST_F(MaterialDatabaseTest, FirstUpdateCreatesTheSideBuffersAndSixteenRecordsOnce) {
  MaterialDatabase database = make();
  // The death test runs its statement in a child process, so this database is still untouched when
  // the first real update follows.
  EXPECT_DEATH((void)database.material_data_buffer(),
               "The material data buffer was requested, although it is uninitialized");
  EXPECT_TRUE(update(database).empty());
  EXPECT_EQ(created_since(0),
            (std::vector<std::string>{"Conductor coefficients data buffer", "Conductor F0 data buffer",
                                      "MaterialSystem::material_data_buffer"}));
  EXPECT_EQ(device.buffers[0]->size_in_bytes(), 1728u);
  EXPECT_EQ(device.buffers[1]->size_in_bytes(), 324u);
  EXPECT_EQ(database.material_data_buffer()->size_in_bytes(), 512u);
  EXPECT_EQ(database.record_size(), 32u);

  EXPECT_TRUE(update(database).empty());
  EXPECT_EQ(device.buffers.size(), 3u) << "a later update finds everything present";
}

// Ranges that touch are uploaded with one copy whatever order the meshes come in; a gap splits
// them. With 32-byte records, {0, 3} and {4, 6} give 96 bytes at offset 0 and 64 bytes at 4 * 32 =
// 128.
TEST_F(MaterialDatabaseTest, AdjacentMeshRangesShareOneCopyBatch) {
  struct Case {
    const char* what;
    // Half-open slot ranges. For {5, 8, 8, 10} the two meshes fill slots 5 to 9, so the copy
    // starts at 5 * 32 = 160 and covers 5 * 32 = 160 bytes.
    std::array<std::uint32_t, 4> ranges;  // first mesh [0], [1); second [2], [3)
    std::vector<Copy> copies;
  };
  const std::string data = "MaterialSystem::data_buffer";
  for (const Case& c : {
           Case{"adjacent", {0, 3, 3, 5}, {{data, 0, 160}}},
           Case{"second before the first", {3, 6, 0, 3}, {{data, 0, 192}}},
           Case{"gap", {0, 3, 4, 6}, {{data, 0, 96}, {data, 128, 64}}},
           Case{"moved to five", {5, 8, 8, 10}, {{data, 160, 160}}},
       }) {
    // Each case starts from a database that has never been updated, so there is no older record
    // buffer whose contents would add a growth copy to the list.
    MaterialDatabase database = make();
    const auto first = meshes.insert(1);
    const auto second = meshes.insert(2);
    // The material counts are derived from the ranges, so each mesh has exactly as many materials
    // as the slots it is given.
    const std::uint32_t n1 = c.ranges[1] - c.ranges[0], n2 = c.ranges[3] - c.ranges[2];
    add_mesh(database, first, std::vector<StreamedMaterialAsset>(n1, material("a")));
    add_mesh(database, second, std::vector<StreamedMaterialAsset>(n2, material("b")));
    const OffsetUpdate offsets[] = {{&first, c.ranges[0], c.ranges[1]}, {&second, c.ranges[2], c.ranges[3]}};
    EXPECT_EQ(update(database, offsets), c.copies) << c.what;
  }
}

// The same steps run under both models, so the expected numbers differ by record size alone.
// Layered records take 68 bytes: 16 of them are 1088, and slots 5 to 7 lie at 5 * 68 = 340 with 3
// * 68 = 204 bytes. At 32 bytes these become 512, 160 and 96.
TEST_F(MaterialDatabaseTest, RecordSizesFollowTheModelInForce) {
  struct Case {
    MaterialModel model;
    std::uint64_t first_buffer;
    Copy moved;
  };
  const std::string data = "MaterialSystem::data_buffer";
  for (const Case& c : {Case{MaterialModel::WeidlichWilkie, 1088, {data, 340, 204}},
                        Case{MaterialModel::DiffuseSpecular, 512, {data, 160, 96}}}) {
    MaterialDatabase database({.weidlich_wilkie = ww::ops(), .diffuse_specular = ds::ops()}, c.model, std::nullopt);
    // This update runs before any material exists, so the buffer gets its initial sixteen records.
    // Slots 5 to 7 then fit and the next update need not grow it.
    update(database);
    EXPECT_EQ(database.material_data_buffer()->size_in_bytes(), c.first_buffer);
    const auto mesh = meshes.insert(1);
    add_mesh(database, mesh, {material("a"), material("b"), material("c")});
    const OffsetUpdate offsets[] = {{&mesh, 5, 8}};
    const auto copies = update(database, offsets);
    // An assertion rather than an expectation, because back() on an empty vector is undefined.
    ASSERT_FALSE(copies.empty());
    EXPECT_EQ(copies.back(), c.moved);
  }
}

// Two slots need 2 * 32 = 64 bytes under the first model and 2 * 68 = 136 under the second, so the
// change cannot reuse the buffer. Both models' operations are supplied, since the materials have
// to be created again with the other set.
TEST_F(MaterialDatabaseTest, AModelChangeRecreatesTheMaterialsAndRebuildsTheBuffer) {
  MaterialDatabase database({.weidlich_wilkie = ww::ops(), .diffuse_specular = ds::ops()},
                            MaterialModel::DiffuseSpecular, std::nullopt);
  const auto mesh = meshes.insert(1);
  add_mesh(database, mesh, {material("a"), material("b")});
  const OffsetUpdate offsets[] = {{&mesh, 0, 2}};
  update(database, offsets);
  // The second argument names the new model. The call further down leaves it out, which keeps the
  // model already in force.
  database.set_editor_state({}, MaterialModel::WeidlichWilkie);
  EXPECT_EQ(database.editor_state().change_flags, 0x7Bu);
  // A second editor frame before the update keeps the change: the materials are still of the old model.
  database.set_editor_state({});
  EXPECT_EQ(database.editor_state().change_flags, 0x7Bu);
  // No offsets are passed: the range given in the first update still holds. The empty list also
  // shows that the old bytes are not carried over as they are on growth, since records of the old
  // layout would be wrong here.
  EXPECT_EQ(update(database), std::vector<Copy>{}) << "the 64-byte buffer is too small for two layered records";
  EXPECT_EQ(database.material_data_buffer()->size_in_bytes(), 136u);
  // The runtime object itself now reports the new model, so the materials were recreated and not
  // merely packed differently.
  EXPECT_EQ(database.batch_of_mesh(mesh).runtime_materials[0]->model(), MaterialModel::WeidlichWilkie);
}

// Growing from 16 to 22 slots must preserve what was uploaded earlier. The old 512 bytes are
// copied to the front of the new buffer first, then the two new records go to slot 20, at 20 * 32
// = 640.
TEST_F(MaterialDatabaseTest, PackedRecordsAreTheModelsRecordsAndGrowthKeepsTheOldOnes) {
  MaterialDatabase database = make();
  // Creates the 512-byte buffer that the second update outgrows; without it there would be no old
  // contents to carry over.
  update(database);
  const auto mesh = meshes.insert(1);
  add_mesh(database, mesh, {material("red", 1.0f), material("dim", 0.0f)});
  const OffsetUpdate offsets[] = {{&mesh, 20, 22}};
  // Taken after the first update, so the names compared below are those of the growing update
  // alone.
  const std::size_t before = device.buffers.size();
  const auto copies = update(database, offsets);
  // The slots grew, so the neural index of every slot is uploaded again.
  EXPECT_EQ(created_since(before),
            (std::vector<std::string>{"MaterialSystem::material_data_buffer", "MaterialSystem::data_buffer",
                                      "MaterialSystem::neural_material_index_buffer"}));
  EXPECT_EQ(database.material_data_buffer()->size_in_bytes(), 22u * 32u) << "sized to the slots, no headroom";
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[0], (Copy{"MaterialSystem::material_data_buffer", 0, 512}));
  EXPECT_EQ(copies[1], (Copy{"MaterialSystem::data_buffer", 640, 64}));

  // The expected words come from packing the same runtime materials with the model's own function,
  // so the test checks that the database uploads those records unchanged and in material order.
  // What pack reports as unresolved is not examined.
  std::vector<std::uint32_t> expected;
  std::vector<TextureHandle> unresolved;
  for (const auto& m : database.batch_of_mesh(mesh).runtime_materials) {
    const auto record = ds::pack(*m, {}, unresolved);
    expected.insert(expected.end(), record.begin(), record.end());
  }
  EXPECT_EQ(words_of(last_buffer("MaterialSystem::data_buffer")), expected);
  // The low byte of word 3 follows the red channel: 1.0 packs to 0xFF and 0.0 to 0. A record is 8
  // words long, so the second material's word 3 is at index 8 + 3.
  EXPECT_EQ(expected[3] & 0xFF, 0xFFu);
  EXPECT_EQ(expected[8 + 3] & 0xFF, 0u);
}

TEST(MaterialsOfParts, EachPartTakesTheListEntryItNamesAndAnIndexPastTheListGivesNone) {
  const std::vector<StreamedMaterialAsset> list{material("a"), material("b")};
  // Entry 1 is named twice, so the result can be longer than the list: three parts bound from two
  // materials, in the order of the parts.
  const std::uint32_t parts[] = {1, 0, 1};
  const auto bound = materials_of_parts(parts, list);
  ASSERT_TRUE(bound.has_value());
  ASSERT_EQ(bound->size(), 3u);
  EXPECT_EQ((*bound)[0].name, "b");
  EXPECT_EQ((*bound)[1].name, "a");
  EXPECT_EQ((*bound)[2].name, "b");
  // The list has entries 0 and 1, so 2 is the first index past it. The valid 0 before it does not
  // rescue a partial result; the whole call yields nothing.
  const std::uint32_t past[] = {0, 2};
  EXPECT_FALSE(materials_of_parts(past, list).has_value());
  // No parts is not a failure: the result holds a value, and that value is an empty list.
  EXPECT_TRUE(materials_of_parts({}, list).value().empty());
}

// A batch lives as long as its mesh. Two of three meshes are dropped together, and the remaining
// mesh must still lead to its own batch afterwards.
TEST_F(MaterialDatabaseTest, DroppedMeshesLoseTheirBatches) {
  MaterialDatabase database = make();
  const auto kept = meshes.insert(1);
  // Held in optionals so that the test can drop the handles by reset() while the fixture and the
  // database stay alive.
  std::optional<MeshDataHandle> first = meshes.insert(2);
  std::optional<MeshDataHandle> second = meshes.insert(3);
  add_mesh(database, kept, {material("k")});
  add_mesh(database, *first, {material("x"), material("y")});
  add_mesh(database, *second, {material("z")});
  EXPECT_EQ(database.batch_count(), 3u);
  first.reset();
  second.reset();
  (void)meshes.drain_released();
  // The early update alone removes the batches of released meshes; no upload is needed for it. The
  // slot map has been drained by then, after the handles were given up.
  database.early_update(textures.get());
  EXPECT_EQ(database.batch_count(), 1u);
  EXPECT_EQ(database.batch_of_mesh(kept).runtime_materials[0]->name(), "k");
}

// The override reaches the material whose name it carries. The assets set no radiance, so the lamp
// can be emissive through the override alone, and the wall shows that a material of another name
// is left as it was.
TEST_F(MaterialDatabaseTest, OverridesAreFoundByNameAndCollectedBack) {
  MaterialDatabase database = make();
  const auto mesh = meshes.insert(1);
  MaterialOverride glow;
  glow.name = "lamp";
  glow.radiance = std::array{2.0f, 2.0f, 2.0f};
  const std::vector<StreamedMaterialAsset> assets{material("lamp"), material("wall")};
  const MeshMaterialsInput input{assets, &mesh};
  database.add_model_materials(std::span(&input, 1), std::span(&glow, 1));
  const MaterialBatch& batch = database.batch_of_mesh(mesh);
  EXPECT_TRUE(batch.runtime_materials[0]->is_emissive());
  EXPECT_FALSE(batch.runtime_materials[1]->is_emissive());
  const auto collected = database.collect_overrides();
  // One entry for two materials: the wall is unedited and exports nothing.
  ASSERT_EQ(collected.size(), 1u);
  EXPECT_EQ(collected[0].name, "lamp");
  EXPECT_EQ(collected[0].radiance, glow.radiance);

  // Recreating keeps the stored override.
  database.apply_overrides();
  // The batch is looked up again after the materials were recreated, so the check reads the new
  // object and not one obtained earlier.
  EXPECT_TRUE(database.batch_of_mesh(mesh).runtime_materials[0]->is_emissive());
}

// A change flag makes the next update pack all three slots into one staging buffer and copy 3 * 32
// = 96 bytes to offset 0. The source is named upload_buffer here, whereas patched ranges come from
// data_buffer, so the name tells which path ran.
TEST_F(MaterialDatabaseTest, RebuildRepacksEverySlotIntoTheExistingBuffer) {
  MaterialDatabase database = make();
  const auto first = meshes.insert(1);
  const auto second = meshes.insert(2);
  add_mesh(database, first, {material("a"), material("b")});
  add_mesh(database, second, {material("c")});
  const OffsetUpdate offsets[] = {{&first, 0, 2}, {&second, 2, 3}};
  update(database, offsets);
  // No offsets accompany the flag; the rebuild uses the ranges stored by the update above.
  database.set_editor_state({.change_flags = 0x40});
  EXPECT_EQ(update(database), (std::vector<Copy>{{"MaterialSystem::upload_buffer", 0, 96}}));
  EXPECT_EQ(last_buffer("MaterialSystem::upload_buffer").desc().location, api::MemoryLocation::CpuToGpu);

  // The editor's flags act once: the next frame, drawn without the editor, rebuilds nothing.
  EXPECT_EQ(database.editor_state().change_flags, 0u);
  EXPECT_TRUE(update(database).empty());
}

// A rebuild writes the batches one after another as a single block, so their ranges must leave no
// hole. Here slots 1 to 3 belong to nobody.
TEST_F(MaterialDatabaseTest, RebuildNeedsRangesThatTileTheSlots) {
  MaterialDatabase database = make();
  const auto first = meshes.insert(1);
  const auto second = meshes.insert(2);
  add_mesh(database, first, {material("a")});
  add_mesh(database, second, {material("b")});
  const OffsetUpdate offsets[] = {{&first, 0, 1}, {&second, 4, 5}};
  // The same ranges pass in an ordinary update, which copies each range separately. The
  // requirement applies once a rebuild is asked for.
  update(database, offsets);
  database.set_editor_state({.change_flags = 0x01});
  EXPECT_DEATH(update(database), "material batches tile the slots in order");
}

TEST_F(MaterialDatabaseTest, AnOffsetForAMeshWithoutMaterialsEndsTheProgram) {
  MaterialDatabase database = make();
  // The handle is valid, but add_model_materials was never called for it, so the database has no
  // batch under this mesh.
  const auto mesh = meshes.insert(1);
  const OffsetUpdate offsets[] = {{&mesh, 0, 1}};
  EXPECT_DEATH(update(database, offsets), "The batch for which we want to update the offset does not exist");
}

class MaterialTextureTest : public MaterialDatabaseTest {
 protected:
  // A generated texture: it loads without a device, tiled, and needs a virtual-texture slot.
  TextureHandle load_generated_texture(std::uint32_t size) {
    tavik_texture_asset::TextureAssetRecord record;
    record.name = "tiles";
    record.width = record.height = size;
    record.mip_levels = 1;
    record.format = tavik_render_backend_api_types::TextureFormat::R8g8b8a8Unorm;
    record.generator = tavik_texture_asset::TileGenerator{"terrain", {}};
    // The record is written to the content store first, because the request below finds the asset
    // by the content identifier that put returns.
    const auto cid = content->put(cas::Plain{{}, cas::ObjectData{tavik_texture_asset::write_texture_asset(record)}});
    EXPECT_TRUE(cid.has_value());
    tavik_asset_streamer::StreamingContext context(jobs.sender, textures, content, std::nullopt);
    // The request leaves its work on the jobs channel. Running jobs on this thread until the
    // channel is empty also runs any that a job adds, so the load finishes without worker threads
    // or waiting.
    auto handle = context.request_asset<StreamedTextureAsset>(*cid);
    while (auto job = jobs.receiver.try_recv()) (*job)();
    // Lets the asset database take in the finished load before the handle is returned; the tests
    // rely on the texture being present from then on.
    textures->update();
    return handle;
  }

  std::shared_ptr<cas::ContentStore> content =
      std::make_shared<cas::KvContentStore>(std::make_shared<tavik_key_value_store_api::testing::MemoryKvStore>());
  tavik_foundation::Channel<tavik_asset_streamer::LoadJob> jobs =
      tavik_foundation::channel<tavik_asset_streamer::LoadJob>();
};

// Follows one texture from streamed in but unregistered to resolved. The first update packs a
// placeholder and enters the material in the waiting list; once the slot is set and the load's
// event is read, the next update packs that record again.
TEST_F(MaterialTextureTest, AWaitingMaterialIsRepackedOnceItsTexturesArrive) {
  auto& store = tavik_asset_streamer::TypedAssetStore<StreamedTextureAsset>::get(*textures);
  // Subscribes before the texture is loaded, so the load's event is waiting in the receiver when
  // early_update reads it.
  MaterialDatabase database = make(store.subscribe());
  const TextureHandle tiles = load_generated_texture(128);
  StreamedMaterialAsset asset = material("tiled");
  asset.layers[0].base_color_texture = tiles;
  asset.normal_texture = tiles;
  const auto mesh = meshes.insert(1);
  add_mesh(database, mesh, {asset, material("plain")});
  const OffsetUpdate offsets[] = {{&mesh, 0, 2}};
  update(database, offsets);
  const std::vector<std::uint32_t> first = words_of(last_buffer("MaterialSystem::data_buffer"));
  EXPECT_EQ(first[0], 0xFFFFFFFFu) << "not registered as a virtual texture yet";
  // Word 7 holds the extent in two 16-bit halves, 128 and 128, which makes 0x00800080.
  EXPECT_EQ(first[7], (128u << 16) | 128u) << "its extent is known once it streamed in";
  // The list is keyed by texture, and both uses name the same one, hence a single entry. The
  // assertion also guards the begin() below.
  ASSERT_EQ(database.texture_waiting_lists().size(), 1u);
  // One entry per slot that waits: the texture is the base colour and the normal map.
  EXPECT_EQ(database.texture_waiting_lists().begin()->second.locators.size(), 2u);

  (*store.try_get(tiles.key()))->set_virtual_texture_slot(5);
  database.early_update(textures.get());
  EXPECT_EQ(database.pending_texture_count(), 1u) << "the load's event announced the texture";
  const std::size_t before = device.buffers.size();
  // Two locators wait on this texture but belong to one material, so slot 0 is packed once: 32
  // bytes at offset 0. The plain material in slot 1 is not uploaded again.
  EXPECT_EQ(update(database), (std::vector<Copy>{{"MaterialSystem::data_buffer", 0, 32}}))
      << "the waiting material alone, once";
  // The one new buffer is the staging buffer; neither the record buffer nor the neural index
  // buffer is made again.
  EXPECT_EQ(device.buffers.size(), before + 1);
  const std::vector<std::uint32_t> repacked = words_of(last_buffer("MaterialSystem::data_buffer"));
  // Words 0 and 2 are the base colour and the normal map. Both now carry virtual-texture slot 5
  // together with the 0x800000 bit, which gives 0x800005.
  EXPECT_EQ(repacked[0], 5u | 0x800000u);
  EXPECT_EQ(repacked[2], 5u | 0x800000u);
  EXPECT_TRUE(database.texture_waiting_lists().empty());
  EXPECT_EQ(database.pending_texture_count(), 0u);
}

TEST_F(MaterialTextureTest, EveryHundredAndTwentiethUpdateLogsTheSlotsStillWaiting) {
  auto& logs = tavik_foundation::testing::capture_logs();
  MaterialDatabase database = make();
  const TextureHandle tiles = load_generated_texture(64);
  StreamedMaterialAsset asset = material("tiled");
  asset.layers[0].base_color_texture = tiles;
  asset.normal_texture = tiles;
  const auto mesh = meshes.insert(1);
  // The same asset twice makes each slot count 2 filled; the plain material fills neither slot and
  // does not appear in the totals. No offsets are ever given, so the counts do not depend on slot
  // ranges.
  add_mesh(database, mesh, {asset, asset, material("plain")});
  // Keeps the statistics lines and drops other messages, so unrelated logging cannot break the
  // comparison.
  const auto statistics = [&] {
    std::vector<std::string> lines;
    for (const auto& record : logs.records()) {
      if (record.message.starts_with("material slot")) lines.push_back(record.message);
    }
    return lines;
  };
  logs.clear();
  // Runs updates 1 to 119, which must stay silent; the single call after the check is number 120.
  for (int i = 1; i < 120; ++i) update(database);
  EXPECT_TRUE(statistics().empty());
  update(database);
  EXPECT_EQ(statistics(),
            (std::vector<std::string>{
                "material slot `base color`: 2 filled, 0 resolved, 0 not streamed in, 2 streamed but not registered as "
                "a virtual texture",
                "material slot `normal`: 2 filled, 0 resolved, 0 not streamed in, 2 streamed but not registered as a "
                "virtual texture"}));

  (*tavik_asset_streamer::TypedAssetStore<StreamedTextureAsset>::get(*textures).try_get(tiles.key()))
      ->set_virtual_texture_slot(3);
  logs.clear();
  // Another 120 updates reach the next multiple, number 240, so a report would be due within this
  // loop.
  for (int i = 0; i < 120; ++i) update(database);
  EXPECT_TRUE(statistics().empty()) << "every slot resolves, so nothing is reported";
}

// An announced texture counts as pending until an update looks for its waiters. With none, the
// update clears it and records no copy, so the pending set does not build up.
TEST_F(MaterialTextureTest, ATextureNobodyWaitsForIsDroppedWithoutRepacking) {
  auto& store = tavik_asset_streamer::TypedAssetStore<StreamedTextureAsset>::get(*textures);
  MaterialDatabase database = make(store.subscribe());
  update(database);
  (void)load_generated_texture(64);
  database.early_update(textures.get());
  EXPECT_EQ(database.pending_texture_count(), 1u);
  EXPECT_TRUE(update(database).empty());
  EXPECT_EQ(database.pending_texture_count(), 0u);
}

TEST_F(MaterialTextureTest, ResidentTexturesAreOfferedToTheEditorOnceUntilTheStoreRemovesThem) {
  // The test drives the database through its own channel instead of the store's subscription, so
  // the two real loads below announce nothing and the events are exactly those sent here.
  auto events = tavik_foundation::channel<tavik_asset_streamer::StoreEvent>();
  MaterialDatabase database = make(std::move(events.receiver));
  const TextureHandle first = load_generated_texture(64);
  const TextureHandle second = load_generated_texture(32);
  using Event = tavik_asset_streamer::StoreEvent;
  const auto send = [&](Event event) { ASSERT_TRUE(events.sender.send(std::move(event))); };
  // Copied into a vector so that the order is compared too: keys stand in the order of their first
  // announcement, and the repeated one neither moves nor doubles.
  const auto tracked = [&] {
    return std::vector<tavik_asset_streamer::AssetKey>(database.tracked_textures().begin(),
                                                       database.tracked_textures().end());
  };
  // A texture announced twice is offered once.
  send(Event{Event::Loaded{first.key(), {}}});
  send(Event{Event::Loaded{second.key(), {}}});
  send(Event{Event::Loaded{first.key(), {}}});
  database.early_update(textures.get());
  EXPECT_EQ(tracked(), (std::vector{first.key(), second.key()}));
  send(Event{Event::Removed{first.key()}});
  database.early_update(textures.get());
  EXPECT_EQ(tracked(), (std::vector{second.key()}));
}

// Neural materials: indices handed out in order of first use, the slot index
// buffer uploaded only when an index changes or the slots grow, and creation
// that leaves out what it cannot make.
class NeuralMaterialIndexTest : public MaterialDatabaseTest {
 protected:
  // The toggles are global and outlive a test. Restoring them in the destructor also covers a test
  // that an assertion ended early, so the next one starts with the defaults.
  ~NeuralMaterialIndexTest() override {
    tavik_neural_material_api::kNeubtf.set(true);
    kNeuralMaterialNames.set({});
  }

  // Different seeds give separate materials whose pointers the tests compare. A failed creation is
  // reported as a test failure and answers null instead of dereferencing an empty result.
  std::shared_ptr<const tavik_neubtf::NeuBtf> neural(std::uint32_t seed) {
    auto made = tavik_neubtf::NeuBtf::create_networks(tavik_neubtf::testing::material(seed), store, graph_device);
    EXPECT_TRUE(made.has_value());
    return made ? *made : nullptr;
  }

  std::vector<std::uint32_t> index_buffer_words() const {
    return words_of(last_buffer("MaterialSystem::neural_material_index_buffer"));
  }

  // Counts every index buffer the device has made so far, so an unchanged count between two
  // updates proves that no upload took place.
  std::size_t index_buffers_made() const {
    return static_cast<std::size_t>(std::ranges::count_if(
        device.buffers, [](const auto& b) { return b->name() == "MaterialSystem::neural_material_index_buffer"; }));
  }

  // The store and the neural materials' GPU objects live on a device of their own.
  tavik_render_graph::testing::TestDevice graph_device;
  // Built from graph_device, so it has to be declared after it; members are destroyed in reverse
  // order, and the store goes first.
  tavik_render_graph::RenderGraphPersistentStore store{graph_device};
};

TEST_F(NeuralMaterialIndexTest, TheThirdDistinctNameGetsIndexThreeAndTheBufferFollowsChangesOnly) {
  auto& logs = tavik_foundation::testing::capture_logs();
  MaterialDatabase database = make();
  const auto a = neural(1), b = neural(2), c = neural(3);
  database.insert_neural_material("a", a);
  database.insert_neural_material("b", b);
  database.insert_neural_material("c", c);
  const auto mesh = meshes.insert(1);
  add_mesh(database, mesh, {material("0"), material("1"), material("2"), material("3"), material("4"), material("5")});
  // Name i lands in slot 2 + i. Indices follow first use, not insertion: b is met first and gets
  // 1, a gets 2, c gets 3. No name and the unknown ghost both give 0, as do the unused slots 0 and
  // 1.
  const std::vector<std::optional<std::string>> names = {std::nullopt, "b", "a", "b", "ghost", "c"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    database.batch_of_mesh(mesh).runtime_materials[i]->set_neural_material(names[i]);
  }
  logs.clear();
  const OffsetUpdate offsets[] = {{&mesh, 2, 8}};
  update(database, offsets);
  EXPECT_EQ(index_buffer_words(), (std::vector<std::uint32_t>{0, 0, 0, 1, 2, 1, 0, 3}));
  ASSERT_EQ(database.active_neural_materials().size(), 3u);
  // Index 0 means no neural material, so index n is found at position n - 1 of the active list.
  EXPECT_EQ(database.active_neural_materials()[0], b);
  EXPECT_EQ(database.active_neural_materials()[1], a);
  EXPECT_EQ(database.active_neural_materials()[2], c) << "the third name met has index 3";
  std::size_t warnings = 0;
  for (const auto& record : logs.records()) {
    warnings += record.message == "Trying to apply neural material that does not exist: `ghost`." ? 1 : 0;
  }
  EXPECT_EQ(warnings, 1u);

  update(database);
  EXPECT_EQ(index_buffers_made(), 1u) << "nothing changed, nothing uploaded";
  update(database, offsets);
  EXPECT_EQ(index_buffers_made(), 1u) << "the same indices again are no change";

  // The editor points slot 6's material at "a": only that slot's batch is repacked, and the buffer follows.
  database.batch_of_mesh(mesh).runtime_materials[4]->set_neural_material("a");
  // No change flag is passed, just the selection; entry 4 of a batch starting at slot 2 is slot 6,
  // whose word goes from 0 to 2.
  database.set_editor_state({.selected_material = MaterialLocator{database.batch_key_of_mesh(mesh), 4}});
  update(database);
  EXPECT_EQ(index_buffers_made(), 2u);
  EXPECT_EQ(index_buffer_words(), (std::vector<std::uint32_t>{0, 0, 0, 1, 2, 1, 2, 3}));
  EXPECT_EQ(database.active_neural_materials().size(), 3u) << "a known name takes no new index";
}

TEST_F(NeuralMaterialIndexTest, WithTheToggleOffNoMaterialIsMadeAndEveryIndexStaysZero) {
  tavik_neural_material_api::kNeubtf.set(false);
  kNeuralMaterialNames.set({"velvet"});
  MaterialDatabase database = make();
  // Counts calls of the resolver: with the toggle off, the listed name is not even looked up.
  int resolved = 0;
  database.create_neural_materials(
      [&](std::string_view) -> std::expected<tavik_neural_material_api::NeuralMaterialAsset, std::string> {
        ++resolved;
        return tavik_neubtf::testing::material();
      },
      store, graph_device);
  EXPECT_EQ(resolved, 0);
  // Inserting by hand bypasses creation, so the zero index below comes from the toggle and not
  // from a missing material.
  database.insert_neural_material("a", neural(1));
  const auto mesh = meshes.insert(1);
  add_mesh(database, mesh, {material("0")});
  database.batch_of_mesh(mesh).runtime_materials[0]->set_neural_material("a");
  const OffsetUpdate offsets[] = {{&mesh, 0, 1}};
  update(database, offsets);
  EXPECT_EQ(index_buffer_words(), (std::vector<std::uint32_t>{0}));
  EXPECT_TRUE(database.active_neural_materials().empty());
}

TEST_F(NeuralMaterialIndexTest, CreationLogsAndLeavesOutWhatItCannotMake) {
  auto& logs = tavik_foundation::testing::capture_logs();
  // Three names fail at different stages: resolving the asset, the check for quantized data, and
  // building the network. The last is usable and shows that the failures before it do not end the
  // loop.
  kNeuralMaterialNames.set({"missing", "quantized", "broken", "velvet"});
  MaterialDatabase database = make();
  logs.clear();
  database.create_neural_materials(
      [](std::string_view name) -> std::expected<tavik_neural_material_api::NeuralMaterialAsset, std::string> {
        tavik_neural_material_api::NeuralMaterialAsset asset = tavik_neubtf::testing::material();
        if (name == "missing") return std::unexpected("no such asset");
        if (name == "quantized") asset.data = tavik_neural_material_api::Quantized{};
        if (name == "broken") std::get<tavik_neural_material_api::Standard>(asset.data).main_net.omega_buffer.clear();
        return asset;
      },
      store, graph_device);
  EXPECT_EQ(database.neural_material_names(), (std::vector<std::string>{"velvet"}));
  std::vector<std::string> lines;
  for (const auto& record : logs.records()) {
    // Filtered by target, so messages logged by other libraries during creation do not count. The
    // lines then stand in the order of the names.
    if (record.target == kLogTarget) lines.push_back(record.message);
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Failed to stream in neural material asset -> no such asset");
  EXPECT_EQ(lines[1], "Can only create non-quantized materials for now. Skipping material `quantized`.");
  EXPECT_TRUE(lines[2].starts_with("Failed to create SirenNet for main network: Omega")) << lines[2];
}

}  // namespace
}  // namespace tavik_material_system
