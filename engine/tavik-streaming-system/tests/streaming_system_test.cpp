// The streaming system over a real cooked store in a temporary directory: the
// store's place, integrity checking, the recipe and table of contents, the
// name lookups and their errors, the typed stores, the update count, the
// budget setting, storage queues and streaming contexts on lavapipe.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>

#include "tavik_content_addressable_storage/object.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/compute_encoder.hpp"
#include "tavik_render_backend_api/descriptor_set.hpp"
#include "tavik_render_backend_api/dma_encoder.hpp"
#include "tavik_render_backend_api/queue.hpp"
#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"
#include "tavik_source_root.hpp"
#include "tavik_streaming_system/registered_assets.hpp"
#include "tavik_streaming_system/settings.hpp"
#include "tavik_streaming_system/shader_database.hpp"
#include "tavik_streaming_system/streaming_system.hpp"

namespace tavik_streaming_system {
namespace {

namespace cas = tavik_content_addressable_storage;
namespace toc = tavik_table_of_contents;
namespace vk_support = tavik_render_backend_vulkan::test_support;
using tavik_workspace_recipe::ShaderTarget;
using Kind = StreamingSystemError::Kind;

// The entity is the same in each world, so worlds made here differ by name alone, which is enough
// to give them different content ids.
tavik_world_api::WorldAsset world_named(std::string name) {
  tavik_world_api::WorldAsset world;
  world.name = std::move(name);
  world.entities = {{{{"tavik_world_api::components::NameComponent", {4, 5}}}}};
  return world;
}

// Leaves the recipe's other members at their defaults; a test that needs another value sets it on
// the result.
BuildRecipe recipe_with(std::vector<ShaderTarget> targets) {
  BuildRecipe recipe;
  recipe.shader_targets = std::move(targets);
  return recipe;
}

// GoogleTest builds a new fixture for each test, so each starts with its own directory. Systems
// created in a test body are destroyed before the fixture and so before `root_`.
class StreamingSystemTest : public ::testing::Test {
 protected:
  StreamingSystemDesc desc(bool integrity_check = false) const { return {{root_.path()}, integrity_check}; }

  // Writes a world object and returns its content id.
  static Cid put_world(StreamingSystem& system, const tavik_world_api::WorldAsset& world) {
    // The id comes from the content: putting an equal world again gives the same id. The check is
    // an EXPECT because ASSERT macros can't be used in a function that returns a value.
    auto cid = system.content_store()->put(cas::Plain{{}, cas::ObjectData{tavik_world_api::serialize(world)}});
    EXPECT_TRUE(cid.has_value());
    return *cid;
  }

  // Stores the table under the key the system reads, but doesn't install it. A test calls
  // `set_build_recipe` afterwards, which reads the stored table and makes lookups use it.
  static void put_toc(StreamingSystem& system, toc::Contents contents) {
    const toc::TableOfContent table(toc::Bytes(toc::kTableOfContentVersion.begin(), toc::kTableOfContentVersion.end()),
                                    std::move(contents));
    const auto bytes = toc::serialize(table);
    const std::string_view key = tavik_asset_store::kTableOfContentKey;
    // The store takes its key as bytes, hence the cast of the text key.
    ASSERT_TRUE(
        system.kv_store()->put({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()}, bytes).has_value());
  }

  tavik_foundation::testing::TempDir root_{"tavik-streaming-system"};
};

TEST_F(StreamingSystemTest, CustomRootHoldsTheCookedStoreAndTheStartIsLogged) {
  auto& logs = tavik_foundation::testing::capture_logs();
  // Drops records from earlier tests, so the start message found below can only come from this
  // system.
  logs.clear();
  {
    // The system is gone again before the checks, so the directory found below is what it left on
    // disk.
    const StreamingSystem system(desc());
  }
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "cooked_data" / "asset.db"));
  const auto records = logs.records();
  // Level, target and text must all match in a single record.
  EXPECT_NE(
      std::find(records.begin(), records.end(),
                tavik_foundation::testing::CapturedRecord{tavik_foundation::log::Level::Info, std::string(kLogTarget),
                                                          "Initialized streaming system with precooked assets"}),
      records.end());
}

TEST_F(StreamingSystemTest, LookupErrorsNameTheirCause) {
  StreamingSystem system(desc());
  const Cid a = put_world(system, world_named("a"));
  const Cid b = put_world(system, world_named("b"));
  const Cid c = put_world(system, world_named("c"));
  // Computes the id without storing the object, so the table can name something the store doesn't
  // hold.
  const Cid absent = cas::object_cid(cas::Plain{{}, cas::ObjectData{{1, 2, 3}}});
  toc::Contents contents;
  // Versions are listed oldest first; the last, `c`, is the one a load must pick.
  contents["worlds"]["orsane"] = {{a, b, c}};
  // A name that exists but has no versions, which is a different error from an unknown name.
  contents["worlds"]["empty"] = {};
  contents["worlds"]["gone"] = {{absent}};
  // The blank at the end is part of the section's key: the shader lookup below finds its entry
  // here. Within the section, the entry's name is the shader target's.
  contents["shader_db "]["SPIR-V"] = {{b}};
  tavik_neural_material_api::NeuralMaterialAsset velvet;
  velvet.name = "velvet";
  // Gives the material some content besides its name that has to survive the round trip.
  velvet.main_texture.parameters[0] = 9;
  const auto velvet_cid =
      system.content_store()->put(cas::Plain{{}, cas::ObjectData{tavik_neural_material_api::serialize(velvet)}});
  ASSERT_TRUE(velvet_cid.has_value());
  contents["neural_materials"]["velvet"] = {{*velvet_cid}};
  // A world's bytes filed as a material: the object is found but can't be read as one, which ends
  // in the same message as an object that is absent.
  contents["neural_materials"]["not a material"] = {{a}};

  // Before any recipe, the table is tested first.
  EXPECT_EQ(system.table_of_contents().error().message(),
            "table of content not set when used, make sure the TOC has been read before trying to use it.");
  EXPECT_EQ(system.build_recipe().error().message(),
            "Build recipe not set when used, make sure the Build recipe has been read before trying to use it.");
  // The recipe is unset too, yet both lookups report the table, so callers see that error first.
  EXPECT_EQ(system.load_world_asset("orsane").error().kind(), Kind::TocNotSetError);
  EXPECT_EQ(system.shader_database_entries().error().kind(), Kind::TocNotSetError);

  // The order matters: the table must be stored before the recipe is set, since setting the recipe
  // is what reads it.
  put_toc(system, contents);
  ASSERT_TRUE(system.set_build_recipe(recipe_with({ShaderTarget::SpirV})).has_value());

  // The newest of the versions is the one fetched.
  const auto world = system.load_world_asset("orsane");
  ASSERT_TRUE(world.has_value()) << world.error().message();
  EXPECT_EQ(*world, world_named("c"));
  // Unlike the load functions, this returns the list of versions itself and doesn't fetch an
  // object.
  EXPECT_EQ(system.shader_database_entries(), std::vector<Cid>{b});
  EXPECT_EQ(system.load_neural_material_asset("velvet"), velvet);
  EXPECT_EQ(system.load_neural_material_asset("not a material").error().message(),
            "Failed to load asset `not a material` from CasStore.");

  struct Case {
    std::string name;
    std::string message;
  };
  // One row for each way a lookup can end: name not in the table, name without versions, version
  // not in the store.
  for (const Case& c : std::vector<Case>{
           {"nowhere", "Invalid asset name, please double-check if `nowhere` exists in your tavik.yaml."},
           {"empty", "Expected a ContentId for asset empty` but found none in the table of content."},
           {"gone", "Failed to load asset `gone` from CasStore."},
       }) {
    const auto result = system.load_world_asset(c.name);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().message(), c.message);
  }
  // The message names only the asset; the store's own reason is kept apart in `cause()`.
  EXPECT_NE(system.load_world_asset("gone").error().cause().find("KeyNotFound"), std::string::npos)
      << system.load_world_asset("gone").error().cause();

  // Both recipes install without error. The number of targets is tested only when the shader
  // entries are asked for, and neither zero nor two will do.
  for (const auto& targets : std::vector<std::vector<ShaderTarget>>{{}, {ShaderTarget::Dxil, ShaderTarget::SpirV}}) {
    ASSERT_TRUE(system.set_build_recipe(recipe_with(targets)).has_value());
    EXPECT_EQ(system.shader_database_entries().error().message(), "Recipe must contain exactly one shader target.");
  }
  // With one target the lookup goes ahead under that target's name. The table lists only `SPIR-V`,
  // so `DXIL` is reported like any unknown asset name.
  ASSERT_TRUE(system.set_build_recipe(recipe_with({ShaderTarget::Dxil})).has_value());
  EXPECT_EQ(system.shader_database_entries().error().message(),
            "Invalid asset name, please double-check if `DXIL` exists in your tavik.yaml.");
}

TEST_F(StreamingSystemTest, ARecipeInstallsTheStoredTableAndEarlierHandlesKeepTheirs) {
  StreamingSystem system(desc());
  // Subscribed before the first recipe, so an announcement made by either install would be waiting
  // at the end.
  auto changes = system.subscribe_table_of_contents_changes();
  // No stored table: an empty one.
  ASSERT_TRUE(system.set_build_recipe(recipe_with({ShaderTarget::Dxil})).has_value());
  // These handles are taken before the second recipe and must go on showing the first table and
  // recipe.
  const auto first_table = system.table_of_contents();
  const auto first_recipe = system.build_recipe();
  ASSERT_TRUE(first_table && first_recipe);
  // The error is an unknown name and not an unset table: an empty table counts as installed.
  EXPECT_EQ(system.load_world_asset("orsane").error().kind(), Kind::InvalidAssetName);

  toc::Contents contents;
  contents["worlds"]["orsane"] = {{put_world(system, world_named("orsane"))}};
  put_toc(system, contents);
  ASSERT_TRUE(system.set_build_recipe(recipe_with({ShaderTarget::SpirV})).has_value());
  EXPECT_TRUE(system.load_world_asset("orsane").has_value());
  // The new table went in beside the old one and didn't change it, so code that still holds the
  // earlier handle keeps a consistent view.
  EXPECT_FALSE((*first_table)->entries_of(toc::AssetSection::Worlds, "orsane").has_value());
  EXPECT_EQ((*first_recipe)->shader_targets, std::vector<ShaderTarget>{ShaderTarget::Dxil});
  EXPECT_EQ((*system.build_recipe())->shader_targets, std::vector<ShaderTarget>{ShaderTarget::SpirV});
  // Setting a recipe announces nothing by itself; subscribers hear only from
  // `announce_table_of_contents_changes`.
  EXPECT_EQ(changes.try_recv().error(), tavik_foundation::RecvError::Empty);
}

TEST_F(StreamingSystemTest, AnnouncedHeadChangesReachEverySubscriberThatIsStillListening) {
  StreamingSystem system(desc());
  auto first = system.subscribe_table_of_contents_changes();
  // Held in an optional so that the receiver can be destroyed in mid-test while the other one
  // lives on.
  std::optional<tavik_foundation::Receiver<HeadChanges>> dropped = system.subscribe_table_of_contents_changes();
  // A subscriber that has gone away must not keep the batch from the remaining one.
  dropped.reset();
  const Cid old_head = put_world(system, world_named("old"));
  const Cid new_head = put_world(system, world_named("new"));
  // The second change has no previous head, as for a name that appears for the first time.
  const HeadChanges batch = {{"models", "car", old_head, new_head}, {"worlds", "orsane", std::nullopt, new_head}};
  system.announce_table_of_contents_changes(batch);
  // An empty batch is delivered too, so a receiver can't assume that a batch has a first element.
  // That is why the second `try_recv` below succeeds and only the third finds nothing.
  system.announce_table_of_contents_changes({});
  auto received = first.try_recv();
  ASSERT_TRUE(received.has_value());
  ASSERT_EQ(received->size(), 2U);
  EXPECT_EQ((*received)[0].section, "models");
  EXPECT_EQ((*received)[0].previous, old_head);
  EXPECT_EQ((*received)[1].head, new_head);
  EXPECT_FALSE((*received)[1].previous.has_value());
  EXPECT_TRUE(first.try_recv().has_value());
  EXPECT_EQ(first.try_recv().error(), tavik_foundation::RecvError::Empty);
}

TEST_F(StreamingSystemTest, AnUnreadableStoredTableIsRefusedAndChangesNothing) {
  StreamingSystem system(desc());
  const std::string_view key = tavik_asset_store::kTableOfContentKey;
  // Stored under the table's key, so the next recipe finds a table there that it can't decode.
  // This differs from finding none, which installs an empty table.
  const std::vector<std::uint8_t> junk{1, 2, 3, 4, 5};
  ASSERT_TRUE(system.kv_store()->put({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()}, junk));
  const auto installed = system.set_build_recipe(recipe_with({ShaderTarget::SpirV}));
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().kind, tavik_asset_store::TableOfContentReadError::Kind::Undecodable);
  // Neither half is installed after a failure: the recipe stays unset along with the table it
  // should have come with.
  EXPECT_EQ(system.table_of_contents().error().kind(), Kind::TocNotSetError);
  EXPECT_EQ(system.build_recipe().error().kind(), Kind::BuildRecipeNotSetError);
}

TEST_F(StreamingSystemTest, IntegrityCheckingRefusesAFlippedByte) {
  // Declared outside the blocks because the checked system below uses the id again.
  Cid cid;
  {
    // This system closes at the end of its block, so the two after it open the altered store from
    // disk.
    StreamingSystem system(desc());
    cid = put_world(system, world_named("orsane"));
    toc::Contents contents;
    contents["worlds"]["orsane"] = {{cid}};
    put_toc(system, contents);
    // Flip one byte of the world's name inside the stored object.
    const auto key = cid.key();
    // The id stays the same while the bytes under it change, so content and id no longer agree.
    auto blob = system.kv_store()->get(key);
    ASSERT_TRUE(blob.has_value());
    std::vector<std::uint8_t> bytes((*blob)->bytes().begin(), (*blob)->bytes().end());
    // The bytes have been copied, so the handle on the stored value is let go before the same key
    // is written.
    blob->reset();
    const std::string_view name = "orsane";
    // The name stands in the stored bytes as plain text. Swapping one letter keeps the length, so
    // the object still decodes and only its hash gives the change away.
    const auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
    ASSERT_NE(at, bytes.end());
    *at = 'p';
    ASSERT_TRUE(system.kv_store()->put(key, bytes).has_value());
  }
  {
    StreamingSystem checked(desc(true));
    ASSERT_TRUE(checked.set_build_recipe(recipe_with({ShaderTarget::SpirV})).has_value());
    const auto world = checked.load_world_asset("orsane");
    ASSERT_FALSE(world.has_value());
    EXPECT_EQ(world.error().message(), "Failed to load asset `orsane` from CasStore.");
    // The message is the same as for an absent object; only the cause tells that the check refused
    // it.
    EXPECT_NE(world.error().cause().find("IntegrityCheckFailed"), std::string::npos) << world.error().cause();
    // Opened read-only.
    EXPECT_FALSE(checked.kv_store()->put(cid.key(), std::vector<std::uint8_t>{1}).has_value());
  }
  {
    // The counterpart without checking: the same bytes load and show the altered name, which
    // proves that the refusal above came from the check and not from a decoding error.
    StreamingSystem unchecked(desc(false));
    ASSERT_TRUE(unchecked.set_build_recipe(recipe_with({ShaderTarget::SpirV})).has_value());
    const auto world = unchecked.load_world_asset("orsane");
    ASSERT_TRUE(world.has_value()) << world.error().cause();
    EXPECT_EQ(world->name, "prsane");
  }
}

// Adds 1 for each listed type whose store the database finds: of three types with two found, 0 + 1
// + 0 + 1 = 2. The leading zero gives an empty list a sum and makes the sum a `std::size_t`.
template <class... Assets>
std::size_t registered_count(const tavik_asset_streamer::AssetDatabase& database, AssetTypeList<Assets...>) {
  return (std::size_t{0} + ... +
          (database.find(tavik_asset_streamer::asset_type_identity<Assets>()) != nullptr ? 1u : 0u));
}

TEST_F(StreamingSystemTest, EveryTypeHasItsStoreAndUpdatesStayBalanced) {
  auto& logs = tavik_foundation::testing::capture_logs();
  StreamingSystem system(desc());
  const auto& database = *system.asset_database();
  // The number is written out, so adding a type to `RegisteredAssets` or taking one away means
  // changing it here as well.
  EXPECT_EQ(registered_count(database, RegisteredAssets{}), 21u);
  // Worlds are read directly through `load_world_asset` and have no typed store.
  EXPECT_EQ(database.find(tavik_asset_streamer::asset_type_identity<tavik_world_api::WorldAsset>()), nullptr);
  // Records made while the system was built don't count; the loop below looks only at what the
  // updates logged.
  logs.clear();
  system.update();
  system.update();
  // Whatever an update adds to the count it must take off again before it returns, so two updates
  // in a row still leave zero.
  EXPECT_EQ(database.update_count.load(), 0);
  for (const auto& record : logs.records()) {
    EXPECT_NE(record.target, "tavik_asset_streamer::asset_database") << record.message;
  }
}

TEST_F(StreamingSystemTest, UpdateRenewsTheBudgetFromItsSetting) {
  StreamingSystem system(desc());
  EXPECT_EQ(system.budget()->budget(), 0u);
  // A changed setting takes effect at the next update, not at once.
  kStreamingBudget.set(1000);
  system.budget()->acquire(600);
  EXPECT_EQ(system.budget()->used(), 0u);  // counted only from the next update
  system.update();
  // Now the budget of 1000 is in force and use adds up: 600 + 300 = 900.
  system.budget()->acquire(600);
  system.budget()->acquire(300);
  EXPECT_EQ(system.budget()->used(), 900u);
  // Each update starts the count afresh; the 900 is not carried over.
  system.update();
  EXPECT_EQ(system.budget()->used(), 0u);
  // Puts the registered value back for later tests and shows that an update also takes the budget
  // down to zero.
  kStreamingBudget.set(0);
  system.update();
  EXPECT_EQ(system.budget()->budget(), 0u);
}

// --- on the device ----------------------------------------------------------

class StreamingSystemGpuTest : public StreamingSystemTest {
 public:
  // The devices are created once and shared by the tests of this suite; the pointer is valid only
  // until `TearDownTestSuite`.
  static void SetUpTestSuite() { devices_ = vk_support::create_test_devices("tavik-streaming-system-tests"); }
  static void TearDownTestSuite() {
    delete devices_;
    devices_ = nullptr;
  }

 protected:
  // Without a device these tests fail; they are not skipped.
  void SetUp() override { ASSERT_FALSE(devices_->empty()); }
  // Runs after each test, so a validation error is reported with the test that caused it.
  void TearDown() override { vk_support::expect_no_validation_errors(); }
  static const std::shared_ptr<tavik_render_backend_api::Device>& device() { return devices_->at(0); }

  static inline std::vector<std::shared_ptr<tavik_render_backend_api::Device>>* devices_ = nullptr;
};

TEST_F(StreamingSystemGpuTest, ContextsCarryTheDeviceBudgetAndRecipeFlag) {
  StreamingSystem system(desc());
  // Requested before any recipe, so these are the settings a context gets without one: compressed
  // textures on.
  const auto before = system.request(device());
  EXPECT_TRUE(before.settings().compressed_textures);
  EXPECT_FALSE(before.settings().keep_cpu_mesh_data);
  EXPECT_EQ(before.settings().budget, system.budget());
  // The context holds the device by its `DeviceResources` base, so the cast makes both sides
  // pointers to the same type.
  EXPECT_EQ(before.settings().resources.get(), static_cast<tavik_render_backend_api::DeviceResources*>(device().get()));
  // The device's LUID becomes part of the asset keys, which keeps loads for different devices
  // apart; a device without one gives no subkey.
  const auto luid = device()->driver_info().luid;
  EXPECT_EQ(before.subkey(), luid ? std::optional(luid->luid) : std::nullopt);
  // Every context admits its loads and its texture uploads through the system's two budgets.
  ASSERT_NE(before.settings().admission, nullptr);
  ASSERT_NE(before.settings().texture_admission, nullptr);
  // Loads and texture uploads are admitted separately, so the two must not be one object.
  EXPECT_NE(before.settings().admission, before.settings().texture_admission);
  EXPECT_GT(before.settings().admission->capacity(), 0u);
  EXPECT_GT(before.settings().texture_admission->capacity(), 0u);

  BuildRecipe recipe = recipe_with({ShaderTarget::SpirV});
  recipe.compressed_textures = false;
  ASSERT_TRUE(system.set_build_recipe(recipe).has_value());
  // The recipe flag reaches contexts requested from now on, and the two arguments turn on CPU mesh
  // data and meshlet rendering.
  const auto after = system.request(device(), true, true);
  EXPECT_FALSE(after.settings().compressed_textures);
  EXPECT_TRUE(after.settings().keep_cpu_mesh_data);
  EXPECT_TRUE(after.settings().meshlet_rendering);
  // The same objects as in the first context: the budgets belong to the system, so more contexts
  // don't mean more capacity.
  EXPECT_EQ(after.settings().admission, before.settings().admission);
  EXPECT_EQ(after.settings().texture_admission, before.settings().texture_admission);
}

TEST_F(StreamingSystemGpuTest, ARequestOfATypeWithoutLoaderFailsAndCompletesItsGroup) {
  using Model = NotLoaded<"tavik_volumetric_api::VolumeAsset">;
  StreamingSystem system(desc());
  // The object does exist in the store, so the failure comes from the type having no loader and
  // not from an absent object.
  const Cid cid = put_world(system, world_named("not a model"));
  auto context = system.request(device());
  const auto handle = context.request_asset<Model>(cid);
  auto& store = tavik_asset_streamer::TypedAssetStore<Model>::get(*system.asset_database());
  // Loading moves on with `update`, so the test plays the frame loop. The limit of 2000 frames
  // ends the wait if the state never comes.
  for (int frame = 0; frame < 2000 && store.status(context.key(cid)) != tavik_asset_streamer::AssetStatus::Failed;
       ++frame) {
    system.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Asked again because the loop may also have ended by its limit.
  EXPECT_EQ(store.status(context.key(cid)), tavik_asset_streamer::AssetStatus::Failed);
  // A failed load still counts as finished, so code waiting for the group doesn't wait forever.
  EXPECT_TRUE(context.group()->is_complete());
}

// A run must not go on with a scene that lost data: the database keeps the
// first failed load, of an asset or of a storage queue's read, by what it was
// and its id.
TEST_F(StreamingSystemGpuTest, TheFirstFailedLoadOrQueueReadIsRecorded) {
  {
    using Model = NotLoaded<"tavik_volumetric_api::VolumeAsset">;
    StreamingSystem system(desc());
    EXPECT_FALSE(system.asset_database()->first_failed_load().has_value());
    const Cid cid = put_world(system, world_named("not a model"));
    auto context = system.request(device());
    const auto handle = context.request_asset<Model>(cid);
    // Waits for the group this time, which completes on failure as well.
    for (int frame = 0; frame < 2000 && !context.group()->is_complete(); ++frame) {
      system.update();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto failed = system.asset_database()->first_failed_load();
    ASSERT_TRUE(failed.has_value());
    // The name is the one given to `NotLoaded`, so the record tells which kind of asset was lost.
    EXPECT_EQ(failed->type_path, "tavik_volumetric_api::VolumeAsset");
    EXPECT_EQ(failed->cid, cid);
    EXPECT_FALSE(failed->cause.empty());
  }
  // A new system, because a database keeps only its first failure and the one above would hide the
  // queue's.
  StreamingSystem system(desc());
  const auto queue = system.create_storage_queue(*device(), {"texture tiles", 512, 8, 1});
  const Cid missing{.codec = cas::Codec::Plain256, .hash = {}};
  const auto target = device()->create_buffer("tiles", 512, {});
  // Asks for 512 bytes from offset 0, exactly one slot of this queue, from an object that this
  // test never stored.
  ASSERT_TRUE(queue->enqueue({{tavik_asset_streamer::StorageDestination::Buffer{target, 0}},
                              tavik_asset_streamer::StorageSource{0, 512, missing},
                              1}));
  const std::uint64_t sequence = queue->submit();
  // No `update` is needed here: the queue's own IO thread does the read. A failed read must still
  // complete its sequence, or the wait would run to its limit.
  for (int wait = 0; wait < 2000 && !queue->is_complete(sequence); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto failed = system.asset_database()->first_failed_load();
  ASSERT_TRUE(failed.has_value());
  // A queue has no asset type, so its name stands in that place.
  EXPECT_EQ(failed->type_path, "texture tiles");
  EXPECT_EQ(failed->cid, missing);
}

TEST_F(StreamingSystemGpuTest, StorageQueuesStageHalfTheirSlotsInFiveBuffers) {
  StreamingSystem system(desc());
  // Half of 2048 slots is 1024, and 1024 * 131072 = 134217728 bytes. Half of 2049 rounds down to
  // 1024 too, so the size is the same.
  for (const std::uint32_t slots : {2048u, 2049u}) {
    const auto queue = system.create_storage_queue(*device(), {"cluster pages", 131072, slots, 4});
    ASSERT_NE(queue, nullptr);
    for (const auto& buffer : queue->staging_buffers()) EXPECT_EQ(buffer->size_in_bytes(), 134'217'728u);
  }
}

TEST_F(StreamingSystemGpuTest, StorageQueueWithoutIoThreadsStops) {
  // The threadsafe style runs the statement in a freshly started process, which suits a test whose
  // process already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  StreamingSystem system(desc());
  // A queue without IO threads ends the process with a message; there is no error for the caller
  // to handle.
  EXPECT_DEATH(system.create_storage_queue(*device(), {"texture tiles", 151552, 128, 0}),
               "storage queue `texture tiles` needs at least one IO thread");
}

TEST_F(StreamingSystemGpuTest, TheShaderDatabaseStreamsWithItsPipelines) {
  using tavik_shader_database::StreamedShaderDatabase;
  namespace api = tavik_render_backend_api;
  // The cooked store is opened read-only, every object verified.
  StreamingSystem system({{TAVIK_TEST_SHADER_STORE}, true});
  // Nothing is written first: the table already lies in the cooked store, and the recipe installs
  // it.
  ASSERT_TRUE(system.set_build_recipe(recipe_with({ShaderTarget::SpirV})).has_value());
  const auto versions = system.shader_database_entries();
  ASSERT_TRUE(versions.has_value()) << versions.error().message();
  ASSERT_FALSE(versions->empty());

  auto context = system.request(device());
  std::optional<tavik_asset_streamer::AssetHandle<StreamedShaderDatabase>> ready;
  // Asks again each frame until the outcome is `Ready`; the updates in between move the load on.
  for (int frame = 0; frame < 5000 && !ready; ++frame) {
    auto outcome = tavik_asset_streamer::get_or_request<StreamedShaderDatabase>(context, *versions);
    if (auto* done = std::get_if<tavik_asset_streamer::RequestOutcome<StreamedShaderDatabase>::Ready>(&outcome.value)) {
      // Copied out, since `done` points into `outcome`, which ends with this pass of the loop.
      ready = done->handle;
    } else {
      system.update();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ASSERT_TRUE(ready.has_value());
  auto& store = tavik_asset_streamer::TypedAssetStore<StreamedShaderDatabase>::get(*system.asset_database());
  // Shares ownership, so the database stays alive after the store's own result has gone out of
  // scope.
  std::shared_ptr<tavik_shader_database::AheadOfTimeShaderDatabase> database;
  if (auto loaded = store.try_get(ready->key())) database = (*loaded)->database;
  ASSERT_NE(database, nullptr);
  const auto pipeline = database->get_pipeline("streaming_system_test_fill");
  ASSERT_NE(pipeline, nullptr);

  // The streamed pipeline runs.
  constexpr std::uint32_t kCount = 100;
  constexpr std::uint32_t kStep = 3;
  auto result = device()->create_buffer("fill result", kCount * 4ull, {.location = api::MemoryLocation::GpuToCpu});
  auto set = api::DescriptorSet::create_named(
      api::DescriptorSetBuilder(pipeline).bind_constants(0, kCount).bind_rw_buffer(1, result), *device());
  auto queue = device()->graphics_queue();
  auto command_buffer = queue->create_command_buffer();
  auto compute = command_buffer->begin_compute();
  // The group count is rounded up: (100 + 63) / 64 = 2. Plain division would give 1 and cover only
  // the first 64 values.
  compute->dispatch(pipeline, set, (kCount + 63) / 64, 1, 1, std::span(&kStep, 1));
  command_buffer->end_compute(std::move(compute));
  auto dma = command_buffer->begin_dma();
  // Recorded after the dispatch in the same command buffer, so the readback sees what the shader
  // wrote.
  dma->mark_buffer_for_readback(result);
  command_buffer->end_dma(std::move(dma));
  std::vector<std::unique_ptr<api::CommandBuffer>> list;
  list.push_back(std::move(command_buffer));
  // Blocks until the device is done; the contents may only be read after that.
  queue->submit(std::move(list), {})->wait();
  const auto bytes = result->readback_contents();
  ASSERT_TRUE(bytes.has_value());
  ASSERT_EQ(bytes->size(), kCount * 4u);
  for (std::uint32_t i = 0; i < kCount; ++i) {
    std::uint32_t word = 0;
    // Copied byte by byte into a word, so the buffer's bytes need no particular alignment or type.
    std::memcpy(&word, bytes->data() + 4 * i, 4);
    // The pipeline writes 7 plus the index times the step: 7 at index 0, and 7 + 99 * 3 = 304 at
    // index 99.
    ASSERT_EQ(word, 7u + i * kStep) << "at " << i;
  }
}

// The program's shader database comes from the system's own stores.
TEST_F(StreamingSystemGpuTest, TheShaderDatabaseLoadsIntoTheSystemsStores) {
  using tavik_shader_database::StreamedShaderDatabase;
  StreamingSystem system({{TAVIK_TEST_SHADER_STORE}, true});
  // Without a recipe there is no table to look in, and the lookup's own message comes through in
  // the load's error.
  const auto without_recipe = load_shader_database(system, device());
  ASSERT_FALSE(without_recipe.has_value());
  EXPECT_NE(without_recipe.error().message.find("table of content not set"), std::string::npos)
      << without_recipe.error().message;

  ASSERT_TRUE(system.set_build_recipe(recipe_with({ShaderTarget::SpirV})).has_value());
  // Returns a finished database or an error; unlike the test above, the caller runs no update
  // loop.
  const auto database = load_shader_database(system, device());
  ASSERT_TRUE(database.has_value()) << database.error().message;
  EXPECT_NE((*database)->get_pipeline("streaming_system_test_fill"), nullptr);
  const auto versions = system.shader_database_entries();
  ASSERT_TRUE(versions.has_value());
  auto& store = tavik_asset_streamer::TypedAssetStore<StreamedShaderDatabase>::get(*system.asset_database());
  const auto luid = device()->driver_info().luid;
  // Built by hand the way a context does it, from the device's LUID and the newest version's id.
  const tavik_asset_streamer::AssetKey key{luid ? std::optional(luid->luid) : std::nullopt, versions->back()};
  const auto stored = store.try_get(key);
  ASSERT_TRUE(stored.has_value()) << "the newest version is in the system's store";
  // The very same object and not an equal copy: the load went through the system's store.
  EXPECT_EQ((*stored)->database, *database);
}

// Shader binaries are code: their load verifies every object it reads, also
// through a system that verifies nothing else.
TEST_F(StreamingSystemGpuTest, TheShaderDatabaseIsVerifiedThroughAnUncheckedSystem) {
  // Works on a copy, so the altered byte never reaches the cooked store that other tests read.
  std::filesystem::copy(TAVIK_TEST_SHADER_STORE / "cooked_data", root_ / "cooked_data",
                        std::filesystem::copy_options::recursive);
  // Checking is off for the system as a whole, which also leaves the store open for writing; the
  // flip below needs that.
  StreamingSystem system(desc(false));
  ASSERT_TRUE(system.set_build_recipe(recipe_with({ShaderTarget::SpirV})).has_value());
  const auto versions = system.shader_database_entries();
  ASSERT_TRUE(versions.has_value() && !versions->empty());
  // Flip one byte of a pipeline's name inside the stored database.
  const auto key = versions->back().key();
  auto blob = system.kv_store()->get(key);
  ASSERT_TRUE(blob.has_value());
  std::vector<std::uint8_t> bytes((*blob)->bytes().begin(), (*blob)->bytes().end());
  blob->reset();
  const std::string_view name = "streaming_system_test_fill";
  const auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
  ASSERT_NE(at, bytes.end());
  *at = 'p';
  ASSERT_TRUE(system.kv_store()->put(key, bytes).has_value());

  const auto database = load_shader_database(system, device());
  ASSERT_FALSE(database.has_value()) << "the altered database loaded";
  // This error has the cause inside its message, while a lookup error keeps the two apart.
  EXPECT_NE(database.error().message.find("IntegrityCheckFailed"), std::string::npos) << database.error().message;
}

}  // namespace
}  // namespace tavik_streaming_system
