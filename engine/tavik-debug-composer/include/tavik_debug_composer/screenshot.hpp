#pragma once
// Saving what the frame shows: after the frame's graph has run,
// `record_screenshot_copy` records the copy of the output texture into a
// host-readable buffer; once the caller has waited for the GPU,
// `save_screenshot` writes it as an 8-bit RGB PNG "images/<stamp>.png",
// stamped with the UTC time (yyMMdd_HHmmss and hundredths). A second save
// within the same hundredth gets "_1", "_2", ... instead of overwriting.
// Render thread; the write blocks it.

#include <tavik_render_backend_api/device.hpp>
#include <tavik_render_backend_api/dma_encoder.hpp>
#include <tavik_render_backend_api/gpu_objects.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "tavik_debug_composer/debug_composer.hpp"

namespace tavik_debug_composer {

namespace api = tavik_render_backend_api;

// "261216_15352643" for 16 December 2026, 15:35:26.437 UTC.
std::string screenshot_stamp(std::chrono::system_clock::time_point time);

// Creates "Screenshot buffer" (host-readable, the size of the texture's top
// level in the linear copy layout) and records the copy and its read-back.
std::shared_ptr<api::Buffer> record_screenshot_copy(const std::shared_ptr<api::Texture>& texture, api::Device& device,
                                                    api::DmaCommandEncoder& encoder);

// Writes the copied texels of an R8g8b8a8Unorm texture into `directory`
// (created with its parents) as "<stamp>.png"; the path written, or the
// message of what failed, in which case no file is left behind.
std::expected<std::filesystem::path, std::string> write_screenshot(const api::TextureCreateDesc& desc,
                                                                   std::span<const std::byte> bytes,
                                                                   const std::filesystem::path& directory,
                                                                   std::chrono::system_clock::time_point time);

// Clears `save_requested` (also when the texture cannot be saved, so a
// refused request is not retried every frame) and writes "images/<stamp>.png"
// below the working directory; failures are logged.
void save_screenshot(DebugComposer& state, const std::shared_ptr<api::Texture>& texture,
                     const std::shared_ptr<api::Buffer>& buffer);

}  // namespace tavik_debug_composer
