#pragma once
// The ahead-of-time shader database as the program reads it.
// `AheadOfTimeShaderDatabase` maps pipeline names to loaded `ShaderPipeline`s,
// found through the store that holds them (the streamed pipelines' typed
// store), and serves `ShaderPipelineSource` lookups.
//
// Shader binaries are code, so `open_local_shader_database` reads them only
// from the cooked store on this machine, every object integrity-checked.
//
// Thread safety: a loaded pipeline is immutable; lookups take only the lock
// of the store that holds it.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "tavik_asset_streamer/streaming.hpp"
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

class AheadOfTimeShaderDatabase final : public ShaderPipelineSource {
 public:
  // The loaded pipeline of a listed name, or null while it is not loaded.
  using Resolve = std::function<std::shared_ptr<const ShaderPipeline>(std::string_view name)>;

  // The pipelines `names` found through `resolve`; `release` runs when the database goes.
  AheadOfTimeShaderDatabase(std::set<std::string, std::less<>> names, Resolve resolve,
                            std::function<void()> release = {});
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

// The shader database of the cooked store below `root`
// (<root>/cooked_data/asset.db), found in the "shader_db " section under the
// name of the Vulkan back end's shader target, "SPIR-V", and streamed with its
// pipelines through an asset database of its own. The struct keeps that asset
// database and its streaming threads alive: lookups stop the program once it
// is gone. A failed load, or one still running after `time_limit`, is an error.
// The program creates every pipeline as the database loads, so that no frame
// waits for one; `OnFirstUse` creates each at its first lookup instead, for
// tests that draw with a few pipelines of the whole database.
enum class PipelineCreation { WhenLoaded, OnFirstUse };
struct LocalShaderDatabase {
  std::shared_ptr<tavik_asset_streamer::AssetDatabase> assets;
  std::optional<tavik_asset_streamer::IoThread> io_threads;
  std::shared_ptr<AheadOfTimeShaderDatabase> database;
};
inline constexpr std::chrono::milliseconds kLocalShaderDatabaseTimeLimit{std::chrono::minutes(2)};
std::expected<LocalShaderDatabase, ShaderDatabaseError> open_local_shader_database(
    const std::filesystem::path& root, std::shared_ptr<tavik_render_backend_api::DevicePipelines> device,
    std::chrono::milliseconds time_limit = kLocalShaderDatabaseTimeLimit,
    PipelineCreation creation = PipelineCreation::WhenLoaded);

}  // namespace tavik_shader_database
