#include "tavik_shader_database/streamed_shader_database.hpp"

#include <fmt/format.h>

#include <map>

#include "tavik_foundation/panic.hpp"
#include "tavik_shader_database_api/archive.hpp"

namespace tavik_shader_database {

namespace db = tavik_shader_database_api;
namespace streamer = tavik_asset_streamer;

std::expected<void, std::string> StreamedShaderPipeline::load(tavik_archive::ByteSpan payload, const Cid& cid,
                                                              streamer::StreamingContext& context) {
  auto asset = db::deserialize_shader_pipeline_asset(payload);
  if (!asset) return std::unexpected(fmt::format("pipeline asset: {}", asset.error().text()));
  const auto& device = context.settings().pipelines;
  if (!device) return std::unexpected(std::string("the streaming context has no device to create pipelines on"));
  context.loading_asset(
      cid, StreamedShaderPipeline{std::make_shared<const ShaderPipeline>(load_shader_pipeline(*asset, *device))});
  return {};
}

std::expected<void, std::string> StreamedShaderDatabase::load(tavik_archive::ByteSpan payload, const Cid& cid,
                                                              streamer::StreamingContext& context) {
  auto asset = db::deserialize_shader_database_asset(payload);
  if (!asset) return std::unexpected(fmt::format("shader database asset: {}", asset.error().text()));
  std::map<std::string, streamer::AssetHandle<StreamedShaderPipeline>, std::less<>> handles;
  std::set<std::string, std::less<>> names;
  for (const auto& [name, reference] : asset->pipelines) {
    handles.insert_or_assign(name, context.request_dependency<StreamedShaderPipeline>(reference.cid));
    names.insert(name);
  }
  std::weak_ptr<streamer::AssetDatabase> assets = context.database();
  auto resolve = [assets,
                  handles = std::move(handles)](std::string_view name) -> std::shared_ptr<const ShaderPipeline> {
    const auto held = assets.lock();
    if (!held) tavik_panic("Can't access pipeline after the asset system has been destroyed");
    const auto& handle = handles.find(name)->second;
    const auto loaded = streamer::TypedAssetStore<StreamedShaderPipeline>::get(*held).try_get(handle.key());
    return loaded ? (*loaded)->pipeline : nullptr;
  };
  context.loading_asset(
      cid, StreamedShaderDatabase{std::make_shared<AheadOfTimeShaderDatabase>(std::move(names), std::move(resolve))});
  return {};
}

}  // namespace tavik_shader_database
