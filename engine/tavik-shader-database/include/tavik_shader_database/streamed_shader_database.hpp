#pragma once
// The shader database and its pipelines as streamed assets, kept in the
// streaming system's typed stores. Loading a database asks for every pipeline
// it lists through the same streaming context, so the database becomes
// visible together with all its pipelines; each pipeline creates its device
// pipelines on the context's device. Lookups go through the pipeline store
// and stop the program once the asset database is gone.
//
// Thread safety: loads run on streaming threads; lookups take the pipeline
// store's shard lock only while they copy the pipeline's handle.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "tavik_asset_streamer/streaming.hpp"
#include "tavik_shader_database/ahead_of_time_shader_database.hpp"

namespace tavik_shader_database {

struct StreamedShaderPipeline {
  static constexpr std::string_view kTypePath = "tavik_shader_database::ShaderPipeline";
  // The stored asset is checked as a whole by `load`.
  static constexpr std::size_t kRootSize = 0;
  static tavik_archive::Check check(tavik_archive::Validator&, std::uint64_t) { return {}; }
  static std::expected<void, std::string> load(tavik_archive::ByteSpan payload, const Cid& cid,
                                               tavik_asset_streamer::StreamingContext& context);

  // The device pipelines, created by the load or, when the load deferred
  // them, by the first call on any thread.
  std::shared_ptr<const ShaderPipeline> get() const;

  // A pipeline whose device pipelines wait for their first lookup.
  struct Deferred {
    tavik_shader_database_api::ShaderPipelineAsset asset;
    std::shared_ptr<tavik_render_backend_api::DevicePipelines> device;
    std::once_flag once;
    std::shared_ptr<const ShaderPipeline> pipeline;
  };

  std::shared_ptr<const ShaderPipeline> pipeline;
  std::shared_ptr<Deferred> deferred;
};

struct StreamedShaderDatabase {
  static constexpr std::string_view kTypePath = "tavik_shader_database::AheadOfTimeShaderDatabase";
  static constexpr std::size_t kRootSize = 0;
  static tavik_archive::Check check(tavik_archive::Validator&, std::uint64_t) { return {}; }
  static std::expected<void, std::string> load(tavik_archive::ByteSpan payload, const Cid& cid,
                                               tavik_asset_streamer::StreamingContext& context);

  std::shared_ptr<AheadOfTimeShaderDatabase> database;
};

// Runs `update` (which installs finished loads) until `group`, loading the
// database `cid`, is complete. A failed load in the group, or loads still
// running after `time_limit`, is an error naming what failed.
std::expected<void, ShaderDatabaseError> wait_for_shader_loads(const std::function<void()>& update,
                                                               const tavik_asset_streamer::LoadGroupRef& group,
                                                               const Cid& cid, std::chrono::milliseconds time_limit);

// Requests the database `cid` through `context` and runs `assets.update()`
// until the context's load group is complete; `context` reaches `assets`,
// and nothing else updates `assets`. A failed load of the database or of any
// pipeline it lists, or loads still running after `time_limit`, is an error
// naming what failed. After a time-out the updates go on on a background
// thread until the running loads end, so that their deliveries find the
// database they were requested from.
std::expected<std::shared_ptr<AheadOfTimeShaderDatabase>, ShaderDatabaseError> wait_for_shader_database(
    const std::shared_ptr<tavik_asset_streamer::AssetDatabase>& assets, tavik_asset_streamer::StreamingContext& context,
    const Cid& cid, std::chrono::milliseconds time_limit);

}  // namespace tavik_shader_database
