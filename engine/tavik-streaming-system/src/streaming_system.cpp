/*
 * Builds the chain from the key-value store through the raw store to the content store, and hands
 * that content store to streaming contexts, storage queues and the lookups by name. Contexts share
 * one asset database and one set of budgets, and update() installs what their loads finished.
 * Lookups by name need a successful set_build_recipe first; they read on the calling thread and do
 * not pass through the IO threads. Errors come back as values, except for setup failures, which
 * stop the program.
 */
#include "tavik_streaming_system/streaming_system.hpp"

#include <fmt/format.h>

#include <mutex>

#include "tavik_content_addressable_storage/object.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_key_value_store_lmdb/lmdb_kv_store.hpp"
#include "tavik_streaming_system/registered_assets.hpp"
#include "tavik_streaming_system/settings.hpp"

namespace tavik_streaming_system {
namespace {

namespace cas = tavik_content_addressable_storage;
namespace toc = tavik_table_of_contents;
using Error = StreamingSystemError;

// Bytes loads may hold at once: the stored objects loaders work on, and the
// texels textures upload. One object larger than either still loads, alone.
constexpr std::uint64_t kLoadAdmissionBytes = std::uint64_t{512} << 20;
// The shift by 20 counts in MiB: 256 << 20 is 268,435,456 bytes, half of the load budget above.
constexpr std::uint64_t kTextureAdmissionBytes = std::uint64_t{256} << 20;

// The payload of the stored plain object `cid`, or why it could not be read.
struct Payload {
  // Owns the memory that bytes points into, so the two have to travel together and bytes must not
  // outlive the blob.
  std::unique_ptr<cas::Blob> blob;
  tavik_archive::ByteSpan bytes;
};

// Turns each failure (object not readable, bytes not a valid archive, wrong kind of object) into
// text, which load_named passes on as the cause of an AssetLoadFailure.
std::expected<Payload, std::string> fetch_payload(cas::ContentStore& content, const Cid& cid) {
  auto blob = content.get(cid);
  if (!blob) return std::unexpected(blob.error().debug());
  auto object = cas::ArchivedObject::from_bytes((*blob)->bytes());
  if (!object) return std::unexpected(object.error().debug());
  // The kind is checked before raw_data() is called, since only a plain object carries a raw
  // payload.
  if (object->tag() != static_cast<std::uint8_t>(cas::ObjectKind::Plain)) {
    return std::unexpected(std::string("the stored object holds no raw data"));
  }
  const tavik_archive::ByteSpan bytes = object->raw_data();
  // Moving the unique_ptr hands over ownership but leaves the blob where it is, so the span taken
  // above stays valid.
  return Payload{std::move(*blob), bytes};
}

// The head version of `name` in `section`, fetched and decoded by `decode`.
template <class Decode>
auto load_named(const StreamingSystem& system, toc::AssetSection section, std::string_view name, Decode&& decode)
    -> std::expected<typename decltype(decode(tavik_archive::ByteSpan{}))::value_type, Error> {
  auto table = system.table_of_contents();
  if (!table) return std::unexpected(table.error());
  const auto versions = (*table)->entries_of(section, name);
  if (!versions) return std::unexpected(Error(Error::Kind::InvalidAssetName, std::string(name)));
  if (versions->history.empty()) return std::unexpected(Error(Error::Kind::MissingContentVersion, std::string(name)));
  auto payload = fetch_payload(*system.content_store(), versions->history.back());
  if (!payload) return std::unexpected(Error(Error::Kind::AssetLoadFailure, std::string(name), payload.error()));
  auto decoded = decode(payload->bytes);
  if (!decoded)
    return std::unexpected(Error(Error::Kind::AssetLoadFailure, std::string(name), decoded.error().debug()));
  return std::move(*decoded);
}

// The content a storage queue reads, with every failed read recorded as a
// failed load of the queue's data: a damaged page is as lost as a damaged asset.
class RecordedReads final : public cas::ContentStore {
 public:
  RecordedReads(cas::ContentStoreHandle inner, std::shared_ptr<tavik_asset_streamer::AssetDatabase> database,
                std::string what)
      : inner_(std::move(inner)), database_(std::move(database)), what_(std::move(what)) {}
  // put and contains are passed straight through: only the two calls that read content record
  // their failures.
  std::expected<Cid, cas::ContentStoreError> put(const cas::Object& object) override { return inner_->put(object); }
  std::expected<std::unique_ptr<cas::Blob>, cas::ContentStoreError> get(const Cid& cid) override {
    return recorded(cid, inner_->get(cid));
  }
  std::expected<bool, cas::ContentStoreError> contains(const Cid& cid) override { return inner_->contains(cid); }
  std::expected<cas::ByteView, cas::ContentStoreError> get_range(const Cid& cid, std::uint64_t offset,
                                                                 std::uint64_t length) override {
    return recorded(cid, inner_->get_range(cid, offset, length));
  }

 private:
  // Takes the result by value and returns it unchanged, so the reader still gets the error after
  // it has been recorded. One template serves both get and get_range, whose success types differ.
  template <class T>
  T recorded(const Cid& cid, T read) {
    if (!read) database_->record_failed_load({what_, cid, read.error().debug()});
    return read;
  }

  // Held by shared ownership, so the store and the database live as long as a queue still reads
  // through this object.
  cas::ContentStoreHandle inner_;
  std::shared_ptr<tavik_asset_streamer::AssetDatabase> database_;
  std::string what_;
};

}  // namespace

// Only the kinds that concern one asset put name_ into the text; the others ignore it.
std::string StreamingSystemError::message() const {
  switch (kind_) {
    case Kind::TocNotSetError:
      return "table of content not set when used, make sure the TOC has been read before trying to use it.";
    case Kind::BuildRecipeNotSetError:
      return "Build recipe not set when used, make sure the Build recipe has been read before trying to use it.";
    case Kind::InvalidAssetName:
      return fmt::format("Invalid asset name, please double-check if `{}` exists in your tavik.yaml.", name_);
    case Kind::MissingContentVersion:
      return fmt::format("Expected a ContentId for asset {}` but found none in the table of content.", name_);
    case Kind::SingleShaderTarget: return "Recipe must contain exactly one shader target.";
    case Kind::AssetLoadFailure: return fmt::format("Failed to load asset `{}` from CasStore.", name_);
  }
  // Reached only by a value outside the enum. The switch has no default, which lets compilers warn
  // when a new kind lacks a message.
  return {};
}

// Only the opening of the store differs from the constructor below, which does the rest of the
// setup for both.
StreamingSystem::StreamingSystem(const StreamingSystemDesc& desc)
    : StreamingSystem(desc, tavik_key_value_store_lmdb::LmdbKvStore::open_default(
                                {.root = desc.local_asset_store_root.custom, .read_only = desc.integrity_check})) {}

std::expected<std::shared_ptr<tavik_key_value_store_api::KvStore>, std::string> StreamingSystem::open_store(
    const StreamingSystemDesc& desc) {
  auto store = tavik_key_value_store_lmdb::LmdbKvStore::open(
      {.root = desc.local_asset_store_root.custom, .read_only = desc.integrity_check});
  // The chain of the underlying cause is preferred; an error without a source falls back to its
  // own debug text.
  if (!store) {
    const auto* cause = store.error().source();
    return std::unexpected(cause != nullptr ? cause->chain() : store.error().debug());
  }
  return std::shared_ptr<tavik_key_value_store_api::KvStore>(std::move(*store));
}

StreamingSystem::StreamingSystem(const StreamingSystemDesc& desc,
                                 std::shared_ptr<tavik_key_value_store_api::KvStore> store)
    : kv_(std::move(store)) {
  raw_store_ = std::make_shared<tavik_asset_store::NaiveRawAssetStore>(kv_);
  content_ = raw_store_->content_store();
  // Replacing content_ here, before anything has copied it, puts the check under every later user:
  // contexts, storage queues and load_named.
  if (desc.integrity_check) content_ = std::make_shared<cas::IntegrityCheckedContentStore>(content_);
  budget_ = std::make_shared<tavik_asset_streamer::StreamingBudget>(kStreamingBudget.get());
  admission_ = std::make_shared<tavik_asset_streamer::StreamingByteBudget>(kLoadAdmissionBytes);
  texture_admission_ = std::make_shared<tavik_asset_streamer::StreamingByteBudget>(kTextureAdmissionBytes);
  auto database = std::make_shared<tavik_asset_streamer::AssetDatabase>();
  // All types are registered before the IO threads exist and before database_ is set, so no load
  // can meet a type without a store. The order in RegisteredAssets is also the order of
  // installation.
  RegisteredAssets::register_all(*database);
  database_ = std::move(database);
  auto threads = tavik_asset_streamer::IoThread::create();
  if (!threads) tavik_panic("Failed to spawn Streaming thread.");
  // io_threads_ is declared after the stores and budgets, and members are destroyed in reverse
  // order, so it goes before this object releases those.
  io_threads_.emplace(std::move(*threads));
  TAVIK_INFO(kLogTarget, "Initialized streaming system with {}", "precooked assets");
}

void StreamingSystem::update() {
  // The toggle is read again each frame, so a changed value counts from the next update. The
  // budget is renewed before the database update, so that installs in this frame are not charged
  // to the previous one.
  budget_->set_budget(kStreamingBudget.get());
  budget_->new_frame();
  database_->update();
}

// Each call creates a new load group, so waiting on one context's group does not wait for loads
// requested through another.
tavik_asset_streamer::StreamingContext StreamingSystem::request(
    const std::shared_ptr<tavik_render_backend_api::Device>& device, bool keep_cpu_mesh_data, bool meshlet_rendering) {
  tavik_asset_streamer::LoadSettings settings;
  settings.budget = budget_;
  // The same budget objects go into every context, so the 512 MiB and 256 MiB limits hold for all
  // contexts together, not for each one.
  settings.admission = admission_;
  settings.texture_admission = texture_admission_;
  settings.resources = device;
  settings.pipelines = device;
  const auto recipe = build_recipe();
  // A missing recipe is no error here: requests made before set_build_recipe assume compressed
  // textures.
  settings.compressed_textures = recipe ? (*recipe)->compressed_textures : true;
  settings.keep_cpu_mesh_data = keep_cpu_mesh_data;
  settings.meshlet_rendering = meshlet_rendering;
  std::optional<tavik_asset_streamer::SubKey> subkey;
  // The subkey stays empty when the driver reports no LUID.
  if (const auto luid = device->driver_info().luid) subkey = luid->luid;
  return tavik_asset_streamer::StreamingContext(io_threads_->jobs(), database_, content_, subkey,
                                                tavik_asset_streamer::LoadGroup::create(), std::move(settings));
}

std::shared_ptr<tavik_asset_streamer::StorageQueue> StreamingSystem::create_storage_queue(
    tavik_render_backend_api::Device& device, const StorageQueueConfig& config) {
  if (config.io_thread_count == 0) TAVIK_PANIC("storage queue `{}` needs at least one IO thread", config.name);
  // The queue reads through content_, so integrity_check covers its pages as well. The configured
  // name also labels the failed loads that RecordedReads puts into the database.
  auto queue = tavik_asset_streamer::StorageQueue::create(
      device, std::make_shared<RecordedReads>(content_, database_, config.name),
      {config.name, config.slot_size, config.slot_count, config.io_thread_count});
  if (!queue) TAVIK_PANIC("{}", queue.error());
  return std::move(*queue);
}

tavik_foundation::Receiver<HeadChanges> StreamingSystem::subscribe_table_of_contents_changes() {
  auto [sender, receiver] = tavik_foundation::channel<HeadChanges>();
  // A subscriber receives only what is announced after this point; earlier changes are not
  // replayed.
  std::unique_lock lock(subscriber_lock_);
  subscribers_.push_back(std::move(sender));
  return std::move(receiver);
}

void StreamingSystem::announce_table_of_contents_changes(const HeadChanges& changes) {
  // The lock is held across all sends, so two concurrent announcements reach every subscriber in
  // the same order. It is exclusive because the loop also removes entries.
  std::unique_lock lock(subscriber_lock_);
  // A subscriber whose receiving end is gone is dropped.
  std::erase_if(subscribers_, [&](const auto& sender) { return !sender.send(changes).has_value(); });
}

std::expected<void, tavik_asset_store::TableOfContentReadError> StreamingSystem::set_build_recipe(BuildRecipe recipe) {
  // The table's lock comes first, as in any code that needs both; the opposite order could
  // deadlock.
  std::unique_lock toc_lock(toc_lock_);
  std::unique_lock recipe_lock(recipe_lock_);
  auto table = raw_store_->table_of_content();
  // Returning before either member is assigned is what keeps the earlier table and recipe in place
  // after a failed read.
  if (!table) return std::unexpected(std::move(table.error()));
  // A new object is built rather than the old one changed, so handles given out earlier keep their
  // content.
  toc_ = std::make_shared<const toc::TableOfContent>(std::move(*table));
  recipe_ = std::make_shared<const BuildRecipe>(std::move(recipe));
  recipe_lock.unlock();
  toc_lock.unlock();
  return {};
}

std::expected<std::shared_ptr<const toc::TableOfContent>, StreamingSystemError> StreamingSystem::table_of_contents()
    const {
  // The lock covers only the copy of the shared pointer; the table itself is const and is read
  // without it.
  std::shared_lock lock(toc_lock_);
  if (!toc_) return std::unexpected(Error(Error::Kind::TocNotSetError));
  return toc_;
}

std::expected<std::shared_ptr<const BuildRecipe>, StreamingSystemError> StreamingSystem::build_recipe() const {
  std::shared_lock lock(recipe_lock_);
  // Null until set_build_recipe has succeeded once.
  if (!recipe_) return std::unexpected(Error(Error::Kind::BuildRecipeNotSetError));
  return recipe_;
}

std::expected<tavik_world_api::WorldAsset, StreamingSystemError> StreamingSystem::load_world_asset(
    std::string_view name) const {
  // load_named takes the last entry of the history as the head version. An unknown name gives
  // InvalidAssetName, an empty history MissingContentVersion, and a failed read or decode
  // AssetLoadFailure with its cause.
  return load_named(*this, toc::AssetSection::Worlds, name, tavik_world_api::deserialize_world_asset);
}

std::expected<tavik_neural_material_api::NeuralMaterialAsset, StreamingSystemError>
StreamingSystem::load_neural_material_asset(std::string_view name) const {
  return load_named(*this, toc::AssetSection::NeuralMaterials, name,
                    tavik_neural_material_api::deserialize_neural_material);
}

// Returns the whole history, which may be empty; unlike load_named it does not treat that as an
// error, so callers check before using back().
std::expected<std::vector<Cid>, StreamingSystemError> StreamingSystem::shader_database_entries() const {
  auto table = table_of_contents();
  if (!table) return std::unexpected(table.error());
  auto recipe = build_recipe();
  if (!recipe) return std::unexpected(recipe.error());
  // Zero targets and two targets are refused alike, which also makes front() below valid.
  if ((*recipe)->shader_targets.size() != 1) return std::unexpected(Error(Error::Kind::SingleShaderTarget));
  const std::string key(tavik_workspace_recipe::display_name((*recipe)->shader_targets.front()));
  auto versions = (*table)->entries_of(toc::AssetSection::ShaderDatabase, key);
  if (!versions) return std::unexpected(Error(Error::Kind::InvalidAssetName, key));
  return std::move(versions->history);
}

}  // namespace tavik_streaming_system
