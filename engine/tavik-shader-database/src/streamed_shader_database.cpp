/*
 * Loads a cooked shader database through the asset streamer and offers its pipelines by name.
 * Loading the database asset requests each listed pipeline as a dependency and builds a resolver
 * that looks them up in the asset database on demand. A pipeline is created either while it loads
 * or on its first get(), as the context's settings say. The waiting functions drive all this by
 * calling update() until the load group is complete, so the types must be registered and the
 * context built before anything is requested.
 */
#include "tavik_shader_database/streamed_shader_database.hpp"

#include <fmt/format.h>

#include <map>
#include <thread>

#include "tavik_asset_store/raw_asset_store.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_key_value_store_lmdb/lmdb_kv_store.hpp"
#include "tavik_shader_database_api/archive.hpp"
#include "tavik_workspace_recipe/build_recipe.hpp"

namespace tavik_shader_database {

namespace db = tavik_shader_database_api;
namespace streamer = tavik_asset_streamer;
namespace cas = tavik_content_addressable_storage;

// Publishes one of two forms: a finished pipeline with no deferred part, or a null pipeline with a
// deferred part. get() tells them apart by `deferred` alone.
std::expected<void, std::string> StreamedShaderPipeline::load(tavik_archive::ByteSpan payload, const Cid& cid,
                                                              streamer::StreamingContext& context) {
  auto asset = db::deserialize_shader_pipeline_asset(payload);
  if (!asset) return std::unexpected(fmt::format("pipeline asset {}: {}", cid, asset.error().text()));
  const auto& device = context.settings().pipelines;
  // Checked for both forms, so a missing device fails the load instead of surfacing at the first
  // use.
  if (!device) return std::unexpected(std::string("the streaming context has no device to create pipelines on"));
  if (context.settings().pipelines_on_first_use) {
    auto deferred = std::make_shared<StreamedShaderPipeline::Deferred>();
    // The deferred part owns the asset and a share of the device, so creation can still happen
    // after this context is gone.
    deferred->asset = std::move(*asset);
    deferred->device = device;
    context.loading_asset(cid, StreamedShaderPipeline{nullptr, std::move(deferred)});
    return {};
  }
  context.loading_asset(
      cid, StreamedShaderPipeline{std::make_shared<const ShaderPipeline>(load_shader_pipeline(*asset, *device)), {}});
  return {};
}

// Returns the finished pipeline, or creates it on the first call. Threads that arrive together
// wait for that single creation, and copies of this object share it through `deferred`. If
// creation throws, the once flag stays unset and the next call tries again.
std::shared_ptr<const ShaderPipeline> StreamedShaderPipeline::get() const {
  if (!deferred) return pipeline;
  std::call_once(deferred->once, [&deferred = *deferred] {
    deferred.pipeline = std::make_shared<const ShaderPipeline>(load_shader_pipeline(deferred.asset, *deferred.device));
  });
  return deferred->pipeline;
}

std::expected<void, std::string> StreamedShaderDatabase::load(tavik_archive::ByteSpan payload, const Cid& cid,
                                                              streamer::StreamingContext& context) {
  auto asset = db::deserialize_shader_database_asset(payload);
  if (!asset) return std::unexpected(fmt::format("shader database asset {}: {}", cid, asset.error().text()));
  std::map<std::string, streamer::AssetHandle<StreamedShaderPipeline>, std::less<>> handles;
  std::set<std::string, std::less<>> names;
  // Both containers are filled from the same entries, so each name handed to the database has a
  // handle. The resolver relies on this when it uses the result of find() directly.
  for (const auto& [name, reference] : asset->pipelines) {
    handles.insert_or_assign(name, context.request_dependency<StreamedShaderPipeline>(reference.cid));
    names.insert(name);
  }
  // Held weakly because the resolver ends up inside an asset that this same database stores; a
  // shared pointer would form a cycle and keep both alive forever.
  std::weak_ptr<streamer::AssetDatabase> assets = context.database();
  auto resolve = [assets,
                  handles = std::move(handles)](std::string_view name) -> std::shared_ptr<const ShaderPipeline> {
    // The lock keeps the asset database alive for the rest of the lookup.
    const auto held = assets.lock();
    if (!held) tavik_panic("Can't access pipeline after the asset system has been destroyed");
    const auto& handle = handles.find(name)->second;
    const auto loaded = streamer::TypedAssetStore<StreamedShaderPipeline>::get(*held).try_get(handle.key());
    // Null means that the store has no pipeline under this key. With creation on first use, this
    // get() is where the device does the work, so the first lookup of a name can be slow.
    return loaded ? (*loaded)->get() : nullptr;
  };
  context.loading_asset(
      cid, StreamedShaderDatabase{std::make_shared<AheadOfTimeShaderDatabase>(std::move(names), std::move(resolve))});
  return {};
}

namespace {

constexpr auto kUpdateInterval = std::chrono::milliseconds(1);

// Puts the separator before each text once `out` holds something: `a` and `b` become `a; b`, and a
// single text stays as it is.
std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& text : texts) out += (out.empty() ? "" : "; ") + text;
  return out;
}

}  // namespace

// Polls until the group is complete or the time is up. The limit is tested only between updates,
// so one long update can overrun it.
std::expected<void, ShaderDatabaseError> wait_for_shader_loads(const std::function<void()>& update,
                                                               const streamer::LoadGroupRef& group, const Cid& cid,
                                                               std::chrono::milliseconds time_limit) {
  // A steady clock, so that changes to the system time neither shorten nor extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  for (;;) {
    update();
    // Tested before the deadline: even with a limit of 0 there is one update, and a group that is
    // complete by then succeeds.
    if (group->is_complete()) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(ShaderDatabaseError{
          fmt::format("loading shader database {} did not finish within {} ms ({} loads still running)", cid,
                      time_limit.count(), group->pending())});
    }
    std::this_thread::sleep_for(kUpdateInterval);
  }
  // Read only after completion, so the message covers the failures of the whole group and not just
  // the first.
  if (const auto failures = group->failures(); !failures.empty()) {
    return std::unexpected(
        ShaderDatabaseError{fmt::format("loading shader database {} failed: {}", cid, joined(failures))});
  }
  return {};
}

std::expected<std::shared_ptr<AheadOfTimeShaderDatabase>, ShaderDatabaseError> wait_for_shader_database(
    const std::shared_ptr<streamer::AssetDatabase>& assets, streamer::StreamingContext& context, const Cid& cid,
    std::chrono::milliseconds time_limit) {
  const auto handle = context.request_asset<StreamedShaderDatabase>(cid);
  const streamer::LoadGroupRef& group = context.group();
  auto waited = wait_for_shader_loads([&] { assets->update(); }, group, cid, time_limit);
  if (!waited) {
    // Tells a timeout from a failed load. After a failure the group is complete and nothing is
    // left to drain.
    if (!group->is_complete()) {
      // A load that is still running delivers into `assets` when it ends.
      std::thread([assets, group] {
        // Works on copies of `assets` and `group`, although `group` is a reference outside, so it
        // depends on neither the caller's stack nor the context. It has no time limit and ends
        // only with the group.
        while (!group->is_complete()) {
          assets->update();
          std::this_thread::sleep_for(kUpdateInterval);
        }
      }).detach();
    }
    return std::unexpected(std::move(waited.error()));
  }
  auto loaded = streamer::TypedAssetStore<StreamedShaderDatabase>::get(*assets).try_get(handle.key());
  // Covers a group that completed without failures while the store still has no entry for the
  // handle.
  if (!loaded) {
    return std::unexpected(ShaderDatabaseError{fmt::format("shader database {} did not become visible", cid)});
  }
  return (*loaded)->database;
}

// The caller must keep the whole result: the database's resolver holds the assets weakly and
// panics on a lookup once they are gone.
std::expected<LocalShaderDatabase, ShaderDatabaseError> open_local_shader_database(
    const std::filesystem::path& root, std::shared_ptr<tavik_render_backend_api::DevicePipelines> device,
    std::chrono::milliseconds time_limit, PipelineCreation creation) {
  const std::string_view name = tavik_workspace_recipe::display_name(tavik_workspace_recipe::ShaderTarget::SpirV);
  const auto database_dir = root / "cooked_data" / "asset.db";
  std::error_code error;
  // The overload with an error code reports an unreadable path as false instead of throwing, so it
  // ends in the same message as a missing directory.
  if (!std::filesystem::is_directory(database_dir, error)) {
    return std::unexpected(ShaderDatabaseError{fmt::format("no cooked store at `{}`", database_dir.string())});
  }
  auto kv = tavik_key_value_store_lmdb::LmdbKvStore::open_default({.root = root, .read_only = true});
  auto raw = std::make_shared<tavik_asset_store::NaiveRawAssetStore>(kv);
  auto table = raw->table_of_content();
  if (!table) return std::unexpected(ShaderDatabaseError{table.error().message()});
  const auto versions = table->entries_of(tavik_table_of_contents::AssetSection::ShaderDatabase, name);
  // The empty case must be refused here, because `history.back()` is used below to choose the
  // version to load.
  if (!versions || versions->history.empty()) {
    return std::unexpected(ShaderDatabaseError{fmt::format("the store lists no shader database `{}`", name)});
  }
  auto threads = streamer::IoThread::create();
  if (!threads)
    return std::unexpected(ShaderDatabaseError{std::string(streamer::io_thread_error_text(threads.error()))});

  LocalShaderDatabase local;
  local.assets = std::make_shared<streamer::AssetDatabase>();
  // Both types are needed even though only the database is requested directly: loading it requests
  // the pipelines.
  local.assets->register_type<StreamedShaderDatabase>();
  local.assets->register_type<StreamedShaderPipeline>();
  local.io_threads.emplace(std::move(*threads));
  streamer::LoadSettings settings;
  settings.pipelines = std::move(device);
  settings.pipelines_on_first_use = creation == PipelineCreation::OnFirstUse;
  // The fresh load group makes the wait below count only the loads that this context starts.
  streamer::StreamingContext context(local.io_threads->jobs(), local.assets,
                                     std::make_shared<cas::IntegrityCheckedContentStore>(raw->content_store()),
                                     std::nullopt, streamer::LoadGroup::create(), std::move(settings));
  auto database = wait_for_shader_database(local.assets, context, versions->history.back(), time_limit);
  if (!database) return std::unexpected(database.error());
  local.database = std::move(*database);
  return local;
}

}  // namespace tavik_shader_database
