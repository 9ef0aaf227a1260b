#pragma once
// The ahead-of-time shader database as the program reads it. `ShaderAssetStore`
// reads cooked pipeline assets from a content store, validates them and keeps
// the loaded `ShaderPipeline`s by handle; `AheadOfTimeShaderDatabase` maps
// pipeline names to those handles and serves `ShaderPipelineSource` lookups.
// The database holds the store only weakly: once the store is gone every
// lookup stops the program.
//
// Shader binaries are code, so `open_local_shader_database` reads them only
// from the cooked store on this machine.
//
// Thread safety: the store's table is guarded by one mutex; a loaded pipeline
// is immutable, so lookups need nothing more.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "tavik_content_addressable_storage/content_store.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_shader_database/shader_pipeline.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"
#include "tavik_shader_database_api/assets.hpp"

namespace tavik_shader_database {

using tavik_content_addressable_storage::Cid;
using tavik_shader_database_api::ShaderDatabaseAsset;
using tavik_shader_database_api::ShaderPipelineRef;

// Why a database could not be loaded: the asset that failed and the reason.
struct ShaderDatabaseError {
  std::string message;
};

class AheadOfTimeShaderDatabase;

class ShaderAssetStore : public std::enable_shared_from_this<ShaderAssetStore> {
 public:
  using Handle = std::uint64_t;

  ShaderAssetStore(tavik_content_addressable_storage::ContentStoreHandle content,
                   std::shared_ptr<tavik_render_backend_api::DevicePipelines> device);

  // Reads and validates the pipeline asset, creates its device pipelines and
  // keeps the result under a new handle.
  std::expected<Handle, ShaderDatabaseError> request_pipeline(const ShaderPipelineRef& reference);
  // The loaded pipeline, or null for a handle not (or no longer) held.
  std::shared_ptr<const ShaderPipeline> try_get(Handle handle) const;
  void release(Handle handle);

  // Reads the database asset and requests every pipeline it lists, in name order.
  std::expected<std::shared_ptr<AheadOfTimeShaderDatabase>, ShaderDatabaseError> load_database(const Cid& cid);
  std::expected<std::shared_ptr<AheadOfTimeShaderDatabase>, ShaderDatabaseError> load_database(
      const ShaderDatabaseAsset& asset);

 private:
  std::expected<std::vector<std::uint8_t>, ShaderDatabaseError> read_asset(const Cid& cid) const;

  tavik_content_addressable_storage::ContentStoreHandle content_;
  std::shared_ptr<tavik_render_backend_api::DevicePipelines> device_;
  mutable std::mutex mutex_;
  Handle next_handle_ = 1;
  std::unordered_map<Handle, std::shared_ptr<const ShaderPipeline>> pipelines_;
};

class AheadOfTimeShaderDatabase final : public ShaderPipelineSource {
 public:
  // The loaded pipeline of a listed name, or null while it is not loaded.
  using Resolve = std::function<std::shared_ptr<const ShaderPipeline>(std::string_view name)>;

  // The pipelines `names` found through `resolve`; `release` runs when the database goes.
  AheadOfTimeShaderDatabase(std::set<std::string, std::less<>> names, Resolve resolve,
                            std::function<void()> release = {});
  // The pipelines held by `store` under the handles.
  AheadOfTimeShaderDatabase(std::weak_ptr<ShaderAssetStore> store,
                            std::unordered_map<std::string, ShaderAssetStore::Handle> pipelines);
  ~AheadOfTimeShaderDatabase() override;

  std::shared_ptr<Pipeline> get_pipeline(std::string_view name) const override;
  std::shared_ptr<Pipeline> get_pipeline_with_raster_permutation(std::string_view name,
                                                                 std::uint32_t index) const override;
  std::shared_ptr<Pipeline> get_pipeline_with_features(std::string_view name,
                                                       ShaderFeatureFlags features) const override;
  std::shared_ptr<Pipeline> get_pipeline_with_raster_permutation_and_features(std::string_view name,
                                                                              ShaderFeatureFlags features,
                                                                              std::uint32_t index) const override;
  ShaderFeatureFlags available_features(std::string_view name) const override;
  ShaderFeatureFlags base_features(std::string_view name) const override;

 private:
  // The loaded pipeline of `name`; `missing` is the message when the name is unknown.
  std::shared_ptr<const ShaderPipeline> loaded(std::string_view name, const std::string& missing) const;
  std::shared_ptr<Pipeline> single(std::string_view name, const ShaderPipeline& pipeline,
                                   ShaderFeatureFlags requested) const;
  std::shared_ptr<Pipeline> indexed(std::string_view name, const ShaderPipeline& pipeline, ShaderFeatureFlags requested,
                                    std::uint32_t index) const;

  std::set<std::string, std::less<>> names_;
  Resolve resolve_;
  std::function<void()> release_;
};

// The store and the shader database of the cooked store below `root`
// (<root>/cooked_data/asset.db), found in the "shader_db " section under the
// name of the Vulkan back end's shader target, "SPIR-V". The caller keeps the
// store alive as long as it uses the database.
struct LocalShaderDatabase {
  std::shared_ptr<ShaderAssetStore> store;
  std::shared_ptr<AheadOfTimeShaderDatabase> database;
};
std::expected<LocalShaderDatabase, ShaderDatabaseError> open_local_shader_database(
    const std::filesystem::path& root, std::shared_ptr<tavik_render_backend_api::DevicePipelines> device);

}  // namespace tavik_shader_database
