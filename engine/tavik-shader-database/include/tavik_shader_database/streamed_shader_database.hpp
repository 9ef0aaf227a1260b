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

#include <expected>
#include <memory>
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

  std::shared_ptr<const ShaderPipeline> pipeline;
};

struct StreamedShaderDatabase {
  static constexpr std::string_view kTypePath = "tavik_shader_database::AheadOfTimeShaderDatabase";
  static constexpr std::size_t kRootSize = 0;
  static tavik_archive::Check check(tavik_archive::Validator&, std::uint64_t) { return {}; }
  static std::expected<void, std::string> load(tavik_archive::ByteSpan payload, const Cid& cid,
                                               tavik_asset_streamer::StreamingContext& context);

  std::shared_ptr<AheadOfTimeShaderDatabase> database;
};

}  // namespace tavik_shader_database
