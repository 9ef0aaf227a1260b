#pragma once
// The build's shader database, streamed through the streaming system: the
// newest version the table of contents lists for the recipe's shader target,
// loaded with its pipelines into the system's typed stores. Shader binaries
// are code, so the load reads every object through a verifying content store,
// whether or not the system verifies its other reads.
//
// Thread safety: call on the thread that runs the system's `update` (the
// render thread), before the frame loop updates it.

#include <chrono>
#include <expected>
#include <memory>

#include "tavik_render_backend_api/device.hpp"
#include "tavik_shader_database/ahead_of_time_shader_database.hpp"
#include "tavik_streaming_system/streaming_system.hpp"

namespace tavik_streaming_system {

// Runs `system.update()` until the load is done. Without a build recipe, with
// no listed version, a failed load, or loads still running after
// `time_limit`, it answers an error naming the cause; loads still running
// then land in the system's stores with its later updates.
std::expected<std::shared_ptr<tavik_shader_database::AheadOfTimeShaderDatabase>,
              tavik_shader_database::ShaderDatabaseError>
load_shader_database(StreamingSystem& system, const std::shared_ptr<tavik_render_backend_api::Device>& device,
                     std::chrono::milliseconds time_limit = tavik_shader_database::kLocalShaderDatabaseTimeLimit);

}  // namespace tavik_streaming_system
