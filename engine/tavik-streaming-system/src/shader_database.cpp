/*
 * Resolves the shader versions through the system's table of contents, requests them as one load
 * group and drives the system's own update until that group ends. The database is then taken from
 * the typed store, and a failure at any step ends the call with an error.
 */
#include "tavik_streaming_system/shader_database.hpp"

#include <fmt/format.h>

#include "tavik_content_addressable_storage/content_store.hpp"
#include "tavik_shader_database/streamed_shader_database.hpp"

namespace tavik_streaming_system {

namespace streamer = tavik_asset_streamer;
using tavik_shader_database::ShaderDatabaseError;
using tavik_shader_database::StreamedShaderDatabase;

std::expected<std::shared_ptr<tavik_shader_database::AheadOfTimeShaderDatabase>, ShaderDatabaseError>
load_shader_database(StreamingSystem& system, const std::shared_ptr<tavik_render_backend_api::Device>& device,
                     std::chrono::milliseconds time_limit) {
  const auto versions = system.shader_database_entries();
  if (!versions) return std::unexpected(ShaderDatabaseError{versions.error().message()});
  if (versions->empty())
    return std::unexpected(ShaderDatabaseError{"the store lists no version of the shader database"});
  // With integrity_check on, content_store() already verifies, so these reads are checked twice.
  streamer::StreamingContext context = system.request(device).with_content(
      std::make_shared<tavik_content_addressable_storage::IntegrityCheckedContentStore>(system.content_store()));
  const auto outcome = streamer::get_or_request<StreamedShaderDatabase>(context, *versions);
  // Finished loads are installed only by update(), so the wait has to run it before the lookup
  // below can find anything. The emptiness check above makes back() valid here.
  auto waited = tavik_shader_database::wait_for_shader_loads([&] { system.update(); }, context.group(),
                                                             versions->back(), time_limit);
  if (!waited) return std::unexpected(std::move(waited.error()));
  const auto loaded =
      streamer::TypedAssetStore<StreamedShaderDatabase>::get(*system.asset_database()).try_get_best(outcome);
  if (!loaded) {
    return std::unexpected(
        ShaderDatabaseError{fmt::format("shader database {} did not become visible", versions->back())});
  }
  return (*loaded)->database;
}

}  // namespace tavik_streaming_system
