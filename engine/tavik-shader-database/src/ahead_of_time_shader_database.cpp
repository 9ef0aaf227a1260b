#include "tavik_shader_database/ahead_of_time_shader_database.hpp"

#include <fmt/format.h>

#include "tavik_asset_store/raw_asset_store.hpp"
#include "tavik_content_addressable_storage/object.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_key_value_store_lmdb/lmdb_kv_store.hpp"
#include "tavik_shader_database_api/archive.hpp"
#include "tavik_shader_database_api/feature_set.hpp"
#include "tavik_workspace_recipe/build_recipe.hpp"

namespace tavik_shader_database {

namespace {

namespace api = tavik_render_backend_api;
namespace cas = tavik_content_addressable_storage;
namespace db = tavik_shader_database_api;

std::vector<ShaderFeatureFlags> keys_of(const ShaderPipeline& pipeline) {
  std::vector<ShaderFeatureFlags> keys;
  for (const auto& [key, list] : pipeline.permutations) keys.push_back(key);
  return keys;
}

ShaderFeatureFlags union_of(const ShaderPipeline& pipeline) {
  ShaderFeatureFlags all = ShaderFeatureFlags::None;
  for (const auto& [key, list] : pipeline.permutations) all |= key;
  return all;
}

}  // namespace

// ---------------------------------------------------------------------------
// ShaderAssetStore

ShaderAssetStore::ShaderAssetStore(cas::ContentStoreHandle content, std::shared_ptr<api::DevicePipelines> device)
    : content_(std::move(content)), device_(std::move(device)) {}

std::expected<std::vector<std::uint8_t>, ShaderDatabaseError> ShaderAssetStore::read_asset(const Cid& cid) const {
  auto blob = content_->get(cid);
  if (!blob)
    return std::unexpected(ShaderDatabaseError{fmt::format("reading {} failed: {}", cid, blob.error().debug())});
  auto object = cas::ArchivedObject::from_bytes((*blob)->bytes());
  if (!object || object->tag() != static_cast<std::uint8_t>(cas::ObjectKind::Plain)) {
    return std::unexpected(ShaderDatabaseError{fmt::format("{} is no stored asset", cid)});
  }
  const cas::ByteSpan payload = object->raw_data();
  return std::vector<std::uint8_t>(payload.begin(), payload.end());
}

std::expected<ShaderAssetStore::Handle, ShaderDatabaseError> ShaderAssetStore::request_pipeline(
    const ShaderPipelineRef& reference) {
  auto bytes = read_asset(reference.cid);
  if (!bytes) return std::unexpected(bytes.error());
  auto asset = db::deserialize_shader_pipeline_asset(*bytes);
  if (!asset) {
    return std::unexpected(
        ShaderDatabaseError{fmt::format("pipeline asset {}: {}", reference.cid, asset.error().text())});
  }
  auto pipeline = std::make_shared<const ShaderPipeline>(load_shader_pipeline(*asset, *device_));
  const std::scoped_lock lock(mutex_);
  const Handle handle = next_handle_++;
  pipelines_.emplace(handle, std::move(pipeline));
  return handle;
}

std::shared_ptr<const ShaderPipeline> ShaderAssetStore::try_get(Handle handle) const {
  const std::scoped_lock lock(mutex_);
  const auto found = pipelines_.find(handle);
  return found == pipelines_.end() ? nullptr : found->second;
}

void ShaderAssetStore::release(Handle handle) {
  const std::scoped_lock lock(mutex_);
  pipelines_.erase(handle);
}

std::expected<std::shared_ptr<AheadOfTimeShaderDatabase>, ShaderDatabaseError> ShaderAssetStore::load_database(
    const Cid& cid) {
  auto bytes = read_asset(cid);
  if (!bytes) return std::unexpected(bytes.error());
  auto asset = db::deserialize_shader_database_asset(*bytes);
  if (!asset)
    return std::unexpected(ShaderDatabaseError{fmt::format("shader database {}: {}", cid, asset.error().text())});
  return load_database(*asset);
}

std::expected<std::shared_ptr<AheadOfTimeShaderDatabase>, ShaderDatabaseError> ShaderAssetStore::load_database(
    const ShaderDatabaseAsset& asset) {
  std::unordered_map<std::string, Handle> handles;
  const auto release_all = [&] {
    for (const auto& [name, handle] : handles) release(handle);
  };
  for (const auto& [name, reference] : asset.pipelines) {
    auto handle = request_pipeline(reference);
    if (!handle) {
      release_all();
      return std::unexpected(ShaderDatabaseError{fmt::format("pipeline `{}`: {}", name, handle.error().message)});
    }
    if (const auto earlier = handles.find(name); earlier != handles.end()) release(earlier->second);
    handles.insert_or_assign(name, *handle);
  }
  return std::make_shared<AheadOfTimeShaderDatabase>(weak_from_this(), std::move(handles));
}

// ---------------------------------------------------------------------------
// AheadOfTimeShaderDatabase

namespace {

std::set<std::string, std::less<>> names_of(const std::unordered_map<std::string, ShaderAssetStore::Handle>& handles) {
  std::set<std::string, std::less<>> names;
  for (const auto& [name, handle] : handles) names.insert(name);
  return names;
}

}  // namespace

AheadOfTimeShaderDatabase::AheadOfTimeShaderDatabase(std::set<std::string, std::less<>> names, Resolve resolve,
                                                     std::function<void()> release)
    : names_(std::move(names)), resolve_(std::move(resolve)), release_(std::move(release)) {}

AheadOfTimeShaderDatabase::AheadOfTimeShaderDatabase(
    std::weak_ptr<ShaderAssetStore> store, std::unordered_map<std::string, ShaderAssetStore::Handle> pipelines)
    : AheadOfTimeShaderDatabase(
          names_of(pipelines),
          [store, pipelines](std::string_view name) -> std::shared_ptr<const ShaderPipeline> {
            const auto held = store.lock();
            if (!held) tavik_panic("Can't access pipeline after the asset system has been destroyed");
            return held->try_get(pipelines.at(std::string(name)));
          },
          [store, pipelines] {
            if (const auto held = store.lock()) {
              for (const auto& [name, handle] : pipelines) held->release(handle);
            }
          }) {}

AheadOfTimeShaderDatabase::~AheadOfTimeShaderDatabase() {
  if (release_) release_();
}

std::shared_ptr<const ShaderPipeline> AheadOfTimeShaderDatabase::loaded(std::string_view name,
                                                                        const std::string& missing) const {
  if (!names_.contains(name)) tavik_panic(missing);
  auto pipeline = resolve_(name);
  TAVIK_ASSERT(pipeline != nullptr, "pipeline `{}` is not loaded", name);
  return pipeline;
}

std::shared_ptr<Pipeline> AheadOfTimeShaderDatabase::single(std::string_view name, const ShaderPipeline& pipeline,
                                                            ShaderFeatureFlags requested) const {
  const ShaderFeatureFlags selected = requested & union_of(pipeline);
  if (selected != requested && kWarnFilteredFeatures.get()) {
    const auto keys = keys_of(pipeline);
    TAVIK_WARN(kLogTarget, "`{}`: requested features '{}' filtered to '{}' (available: {})", name,
               db::feature_set_text(requested), db::feature_set_text(selected), db::feature_set_list_text(keys));
  }
  const auto found = pipeline.permutations.find(selected);
  if (found == pipeline.permutations.end()) {
    const auto keys = keys_of(pipeline);
    TAVIK_PANIC("No pipelines found for feature set '{}' in `{}`. Available feature sets: {}",
                db::feature_set_text(selected), name, db::feature_set_list_text(keys));
  }
  const std::size_t count = found->second.size();
  TAVIK_ASSERT_EQ(count, std::size_t{1},
                  "Expected exactly 1 pipeline for `{}` with feature set '{}', found `{}`. Please use "
                  "get_pipeline_with_raster_permutation() for pipelines with multiple descriptors.",
                  name, db::feature_set_text(selected), count);
  return found->second.front();
}

std::shared_ptr<Pipeline> AheadOfTimeShaderDatabase::indexed(std::string_view name, const ShaderPipeline& pipeline,
                                                             ShaderFeatureFlags requested, std::uint32_t index) const {
  const ShaderFeatureFlags selected = requested & union_of(pipeline);
  const auto found = pipeline.permutations.find(selected);
  if (found == pipeline.permutations.end()) {
    TAVIK_PANIC(
        "No permutation found for feature set '{}' in `{}`. All permutations may have been culled due to lack of "
        "device capability.",
        db::feature_set_text(selected), name);
  }
  const std::size_t count = found->second.size();
  if (index >= count) {
    TAVIK_PANIC(
        "Expected a pipeline permutation at index `{}` for `{}`, have only `{}` in feature set '{}'. Did you forget "
        "to add a permutation to your tavik.yaml file?",
        index, name, count, db::feature_set_text(selected));
  }
  return found->second[index];
}

std::shared_ptr<Pipeline> AheadOfTimeShaderDatabase::get_pipeline(std::string_view name) const {
  const auto pipeline = loaded(name, fmt::format("Can't find pipeline `{}`", name));
  return single(name, *pipeline, pipeline->base_features);
}

std::shared_ptr<Pipeline> AheadOfTimeShaderDatabase::get_pipeline_with_raster_permutation(std::string_view name,
                                                                                          std::uint32_t index) const {
  const auto pipeline = loaded(name, fmt::format("Can't find pipeline `{}` with permutation index `{}`", name, index));
  return indexed(name, *pipeline, pipeline->base_features, index);
}

std::shared_ptr<Pipeline> AheadOfTimeShaderDatabase::get_pipeline_with_features(std::string_view name,
                                                                                ShaderFeatureFlags features) const {
  const auto pipeline = loaded(name, fmt::format("Can't find pipeline `{}`", name));
  return single(name, *pipeline, features);
}

std::shared_ptr<Pipeline> AheadOfTimeShaderDatabase::get_pipeline_with_raster_permutation_and_features(
    std::string_view name, ShaderFeatureFlags features, std::uint32_t index) const {
  const auto pipeline = loaded(name, fmt::format("Can't find pipeline `{}` with permutation index `{}`", name, index));
  return indexed(name, *pipeline, features, index);
}

ShaderFeatureFlags AheadOfTimeShaderDatabase::available_features(std::string_view name) const {
  return union_of(*loaded(name, fmt::format("Can't find pipeline `{}`", name)));
}

ShaderFeatureFlags AheadOfTimeShaderDatabase::base_features(std::string_view name) const {
  return loaded(name, fmt::format("Can't find pipeline `{}`", name))->base_features;
}

// ---------------------------------------------------------------------------

std::expected<LocalShaderDatabase, ShaderDatabaseError> open_local_shader_database(
    const std::filesystem::path& root, std::shared_ptr<api::DevicePipelines> device) {
  const std::string_view database = tavik_workspace_recipe::display_name(tavik_workspace_recipe::ShaderTarget::SpirV);
  const auto database_dir = root / "cooked_data" / "asset.db";
  std::error_code error;
  if (!std::filesystem::is_directory(database_dir, error)) {
    return std::unexpected(ShaderDatabaseError{fmt::format("no cooked store at `{}`", database_dir.string())});
  }
  auto kv = tavik_key_value_store_lmdb::LmdbKvStore::open_default({.root = root, .read_only = true});
  auto raw = std::make_shared<tavik_asset_store::NaiveRawAssetStore>(kv);
  auto table = raw->table_of_content();
  if (!table) return std::unexpected(ShaderDatabaseError{table.error().message()});
  const auto versions = table->entries_of(tavik_table_of_contents::AssetSection::ShaderDatabase, database);
  if (!versions || versions->history.empty()) {
    return std::unexpected(ShaderDatabaseError{fmt::format("the store lists no shader database `{}`", database)});
  }
  auto checked = std::make_shared<cas::IntegrityCheckedContentStore>(raw->content_store());
  auto store = std::make_shared<ShaderAssetStore>(std::move(checked), std::move(device));
  auto loaded = store->load_database(versions->history.back());
  if (!loaded) return std::unexpected(loaded.error());
  return LocalShaderDatabase{std::move(store), std::move(*loaded)};
}

}  // namespace tavik_shader_database
