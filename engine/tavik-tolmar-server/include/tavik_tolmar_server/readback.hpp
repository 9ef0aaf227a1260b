#pragma once
// The read-back writer: turns finished GPU read-backs of the inspection server
// into files (raw bytes, or an EXR or PNG image of a texture) in a private
// directory and answers each request on its reply channel. Runs synchronously
// on the render thread; keeps no state between batches.
//
// Files are created with owner-only permissions and never through a symbolic
// link, so a link planted in the directory cannot redirect a write.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tavik_render_backend_api_types/texture_format.hpp>

#include "tavik_tolmar_server/state.hpp"

namespace tavik_tolmar_server::readback {

using tavik_render_backend_api_types::TextureFormat;

struct FinishedBufferReadback {
  std::string resource_name;
  std::vector<std::byte> bytes;
  ReadbackReplySender reply;
};

struct FinishedTextureReadback {
  std::string resource_name;
  // Mip 0 first, rows padded to `row_pitch`, depth slices one after the other.
  std::vector<std::byte> bytes;
  std::uint32_t width = 0, height = 0, depth = 0;
  TextureFormat format;
  std::uint32_t bytes_per_pixel = 0;
  std::uint32_t row_pitch = 0;
  TextureOutput output = TextureOutput::Png;
  ReadbackReplySender reply;
};

using FinishedReadback = std::variant<FinishedBufferReadback, FinishedTextureReadback>;

// Writes every entry into `directory`, in order, and answers each on its
// channel (a result, a refusal for an image of a format without a conversion,
// or a closed channel when the file could not be written).
void run(std::vector<FinishedReadback> batch, const std::filesystem::path& directory);
// As above, into `readback_output_directory()`; nothing is written when there is none.
void run(std::vector<FinishedReadback> batch);

// The process's private read-back directory, "tavik-tolmar-readback-XXXXXX"
// made by mkdtemp (mode 0700) under the runtime directory on first use.
// Nothing when it cannot be created.
std::optional<std::filesystem::path> readback_output_directory();

// $XDG_RUNTIME_DIR when it is an absolute path, else the system's temporary directory.
std::filesystem::path runtime_directory();

std::string sanitize_readback_file_name(std::string_view name);

// The RGB value of the texel at the start of `texel`, or nothing for a format
// without a conversion. `texel` holds at least `texel_size(format)` bytes.
std::optional<std::array<float, 3>> texel_rgb(TextureFormat format, const std::byte* texel);
// Bytes read per texel for image output; nothing for a format without a conversion.
std::optional<std::uint32_t> texel_size(TextureFormat format);

// Name used in `TextureReadbackInfo::format`, e.g. "MustQuerySupport(R32Sfloat)".
std::string format_name(TextureFormat format);

}  // namespace tavik_tolmar_server::readback
