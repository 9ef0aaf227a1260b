/*
 * Checks that repeated runs render the same bytes. Once the chosen frame is reached, textures are
 * copied from the GPU into mapped buffers, stripped of row padding and written as one file per
 * target in a folder for this run. Each run after run 0 is then compared byte by byte with the
 * folder of the run before it, so runs must be made in index order with the same output settings.
 * The final image can also be saved as a PNG, with or without a comparison. Failures travel as
 * DeterminismError values, whose kind tells file, readback and mismatch errors apart.
 */
#include "orsane_app/determinism.hpp"

#include <fmt/format.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/file_read.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/command_packets.hpp"
#include "tavik_render_backend_api/dma_encoder.hpp"
#include "tavik_render_backend_api/gpu_objects.hpp"
#include "tavik_render_backend_api/queue.hpp"

namespace orsane_app {

// A percentage of differing bytes, from 0 to 100, passed to compare_with_previous_run. At the
// default of 0 a single differing byte fails the target.
TAVIK_FEATURE_TOGGLE(kDeterminismTolerance, "ec3a3626e72b0b93", 0.0F);

namespace api = tavik_render_backend_api;
namespace fs = std::filesystem;

namespace {

using Unexpected = std::unexpected<DeterminismError>;

// The system's text is added only when an error code is given, so callers without one get just the
// action and the path.
Unexpected io_error(std::string_view what, const fs::path& path, std::error_code error = {}) {
  std::string message = fmt::format("{} {}", what, path.string());
  if (error) message += ": " + error.message();
  return Unexpected(DeterminismError{DeterminismError::Kind::Io, std::move(message)});
}

Unexpected readback_error(std::string message) {
  return Unexpected(DeterminismError{DeterminismError::Kind::Readback, std::move(message)});
}

// A directory that already exists is not an error, so a run can be repeated into the same folder.
std::expected<void, DeterminismError> make_directories(const fs::path& path) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) return io_error("Failed to create", path, error);
  return {};
}

std::expected<void, DeterminismError> write_file(const fs::path& path, std::span<const std::byte> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) return io_error("Failed to write", path);
  return {};
}

// A previous run's buffer of the same target; it comes from disk, so it is
// read as outside data: a folder, FIFO or device at its path is refused without
// blocking, and one far larger than this run's buffer is refused unread (it
// could only be a length mismatch, and may be any size).
std::expected<std::vector<std::byte>, DeterminismError> read_previous_buffer(const fs::path& path,
                                                                             std::size_t current_size) {
  // For a current buffer of 1000 bytes the limit is 2 * 1000 + 4096 = 6096 bytes. The fixed part
  // leaves room for a mismatch to be read and reported even when the current buffer is tiny.
  const std::uint64_t limit = 2 * static_cast<std::uint64_t>(current_size) + 4096;
  auto read = tavik_foundation::read_regular_file_bytes(path, limit);
  if (!read) return io_error(fmt::format("Failed to read ({})", read.error().text), path);
  std::vector<std::byte> bytes(read->size());
  std::transform(read->begin(), read->end(), bytes.begin(), [](std::uint8_t c) { return static_cast<std::byte>(c); });
  return bytes;
}

std::expected<void, DeterminismError> copy_one_file(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
  if (error) return io_error("Failed to copy", from, error);
  return {};
}

// Only the part before the first dot counts, in any letter case, so "nul.tar.gz" is reserved and
// "console" is not.
bool reserved_device_name(std::string_view name) {
  std::string stem(name.substr(0, name.find('.')));
  // The lambda takes unsigned char because toupper is undefined for negative values, which a plain
  // char can hold for non-ASCII bytes.
  std::transform(stem.begin(), stem.end(), stem.begin(), [](unsigned char c) { return std::toupper(c); });
  static const std::set<std::string, std::less<>> kReserved = {
      "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
      "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  return kReserved.contains(stem);
}

// One subresource of a read-back texture: where the GPU copy put it (rows at
// the copy's pitch) and how many bytes it takes with the padding removed.
struct Region {
  api::TextureSubresourceCopyDesc copy;
  // Bytes of real texel data in a row; row_pitch is the distance between row starts in the buffer
  // and may be larger.
  std::uint64_t row_size = 0;
  std::uint64_t rows = 0;  // per slice, block rows for compressed formats
  std::uint64_t slices = 0;
  std::uint64_t row_pitch = 0;
};

// Rounds up to a multiple of alignment, which must not be zero: 513 with 512 gives 1024, and 512
// stays 512.
std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Lays the subresources out in one buffer, mip by mip and layer by layer within a mip, and returns
// the total size through buffer_size. strip_padding keeps this order, so it also fixes the byte
// order of the files; changing it makes new runs differ from stored ones.
std::vector<Region> readback_regions(const api::Texture& texture, bool first_mip_only, std::uint64_t& buffer_size) {
  const api::TextureCreateDesc& desc = texture.desc();
  const std::uint32_t mips = first_mip_only ? 1 : desc.mip_levels;
  std::vector<Region> regions;
  buffer_size = 0;
  for (std::uint32_t mip = 0; mip < mips; ++mip) {
    for (std::uint32_t layer = 0; layer < desc.array_layers(); ++layer) {
      Region region;
      region.copy.texture_box = api::TextureBox::from_mip(desc, mip);
      region.copy.first_layer = layer;
      region.copy.mip_level = mip;
      // Each region starts at a multiple of 512: if the first ends at byte 700, the second starts
      // at 1024.
      region.copy.buffer_offset_in_bytes = align_up(buffer_size, 512);
      const api::TextureBox& box = region.copy.texture_box;
      region.row_size = desc.format.row_size_in_bytes(box.right - box.left);
      // Block-compressed formats store one row for every four texel rows, rounded up, so a height
      // of 10 gives (10 + 3) / 4 = 3 rows.
      region.rows = desc.format.is_block_compressed() ? (box.bottom - box.top + 3) / 4 : box.bottom - box.top;
      region.slices = box.back - box.front;
      region.row_pitch = api::subresource_copy_row_pitch_in_bytes(region.copy, desc.format);
      // The size ends with the last region's footprint, without rounding, and is the point from
      // which the next offset is aligned.
      buffer_size =
          region.copy.buffer_offset_in_bytes + api::subresource_copy_footprint_in_bytes(region.copy, desc.format);
      regions.push_back(region);
    }
  }
  return regions;
}

// The texels of every region one after another, without the copy's row padding.
std::vector<std::byte> strip_padding(std::span<const std::byte> copied, const std::vector<Region>& regions) {
  std::vector<std::byte> texels;
  for (const Region& region : regions) {
    // Slices follow each other without a gap, so one counter runs over the rows of all of them.
    // With a row size of 400 and a pitch of 512, the 112 bytes after each row are dropped; their
    // content is not part of the image and must not reach the comparison.
    for (std::uint64_t row = 0; row < region.rows * region.slices; ++row) {
      const auto start =
          copied.begin() + static_cast<std::ptrdiff_t>(region.copy.buffer_offset_in_bytes + row * region.row_pitch);
      texels.insert(texels.end(), start, start + static_cast<std::ptrdiff_t>(region.row_size));
    }
  }
  return texels;
}

// Matches exact target names. A target renamed elsewhere but not here would have all its mips read
// back and compared.
bool mip_zero_only(std::string_view name) {
  return name == "Bloom Luminance Color" || name == "Current Down sampled depth" ||
         name == "Previous Down sampled depth";
}

// The buffer holds the texels only once the GPU has finished the copy, so texels() may be called
// only after the wait in read_back. The texture is kept so that the caller can check which one an
// entry came from.
struct ReadBack {
  std::shared_ptr<api::Buffer> buffer;
  std::shared_ptr<api::Texture> texture;
  std::vector<Region> regions;

  std::vector<std::byte> texels() const { return strip_padding(buffer->mapped_contents(), regions); }
};

// Copies every texture into a CPU-readable buffer of its tightly packed
// subresources and waits for the GPU.
std::expected<std::map<std::string, ReadBack>, DeterminismError> read_back(api::Device& device,
                                                                           std::span<const NamedTexture> textures) {
  std::map<std::string, ReadBack> entries;
  const std::shared_ptr<api::Queue> queue = device.graphics_queue();
  std::unique_ptr<api::CommandBuffer> commands = queue->create_command_buffer();
  std::unique_ptr<api::DmaCommandEncoder> encoder = commands->begin_dma();
  for (const NamedTexture& named : textures) {
    if (!named.texture) return readback_error(fmt::format("`{}` has no GPU texture", named.name));
    std::uint64_t size = 0;
    auto regions = readback_regions(*named.texture, mip_zero_only(named.name), size);
    std::string safe = safe_file_name(named.name);
    // Entries are keyed by the cleaned name, which is also the file name. Since "a:b" and "ab"
    // both become "ab", one would replace the other, so a clash is an error.
    if (entries.contains(safe)) {
      return readback_error(fmt::format("`{}` and another target share the file name \"{}\"", named.name, safe));
    }
    auto buffer = device.create_buffer("Offscreen target readback", size,
                                       {api::MemoryLocation::GpuToCpu, api::BufferUsage::Storage});
    for (const Region& region : regions) {
      encoder->copy_texture_subresource_to_buffer(named.texture, buffer, region.copy);
    }
    entries.emplace(std::move(safe), ReadBack{std::move(buffer), named.texture, std::move(regions)});
  }
  commands->end_dma(std::move(encoder));
  std::vector<std::unique_ptr<api::CommandBuffer>> submission;
  submission.push_back(std::move(commands));
  // Blocks until the copies are done; the entries returned below are read through mapped memory
  // right away.
  queue->submit(std::move(submission), {})->wait();
  return entries;
}

// Expects tightly packed texels of 4 bytes with the first mip and layer at the front, as
// strip_padding delivers them. Alpha is dropped and the values are written without any color
// conversion.
std::expected<void, DeterminismError> write_png(const fs::path& path, const api::Texture& texture,
                                                std::span<const std::byte> texels) {
  const api::TextureCreateDesc& desc = texture.desc();
  const bool bgra = desc.format == api::TextureFormat::B8g8r8a8Unorm;
  if (!bgra && desc.format != api::TextureFormat::R8g8b8a8Unorm &&
      desc.format != api::TextureFormat::R8g8b8a8UnormSrgb) {
    return readback_error(fmt::format("the final image `{}` is not 8-bit RGBA or BGRA", texture.name()));
  }
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(desc.width) * desc.height * 3);
  for (std::size_t pixel = 0; pixel < rgb.size() / 3; ++pixel) {
    const auto* texel = reinterpret_cast<const std::uint8_t*>(texels.data()) + pixel * 4;
    // BGRA stores blue first, so red is taken from byte 2 and blue from byte 0; green is byte 1 in
    // both orders.
    rgb[pixel * 3 + 0] = texel[bgra ? 2 : 0];
    rgb[pixel * 3 + 1] = texel[1];
    rgb[pixel * 3 + 2] = texel[bgra ? 0 : 2];
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = desc.width;
  image.height = desc.height;
  image.format = PNG_FORMAT_RGB;
  // libpng returns 0 on failure and leaves the reason in image.message. A row stride of 0 lets it
  // work out the stride from the width, which fits the unpadded rgb buffer.
  if (png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) == 0) {
    return io_error(fmt::format("Failed to write ({})", image.message), path);
  }
  return {};
}

std::string quoted_list(const std::vector<std::string>& names) {
  std::string text = "[";
  for (std::size_t i = 0; i < names.size(); ++i) text += fmt::format("{}\"{}\"", i == 0 ? "" : ", ", names[i]);
  return text + "]";
}

}  // namespace

// With branch "main", hash "abc123def" and frame 60 the path ends in main/abc123/60-frames. Runs
// are thus compared only within the same branch, short hash and check frame.
fs::path determinism_test_directory(const DeterminismOutput& output, std::uint32_t check_frame) {
  return output.root / "deterministic_run_output" / output.branch / output.commit_hash.substr(0, 6) /
         fmt::format("{}-frames", check_frame);
}

std::string safe_file_name(std::string_view name) {
  std::string safe;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are kept, so UTF-8 text passes through whole. Dropping both slashes keeps
    // a target name from adding folders to the path.
    if (byte < 0x20 || byte == 0x7f || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) continue;
    safe.push_back(c);
  }
  // A reserved name becomes empty as a whole, extension included.
  if (reserved_device_name(safe)) safe.clear();
  while (!safe.empty() && (safe.back() == '.' || safe.back() == ' ')) safe.pop_back();
  // If a three-byte character starts at byte 254, byte 255 is a continuation byte, so the cut
  // moves back to 254 and the whole character goes.
  if (safe.size() > 255) {
    std::size_t cut = 255;
    // Never leave half a UTF-8 sequence behind.
    while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80) --cut;
    safe.resize(cut);
  }
  return safe;
}

// The keys of current are used as file names as they are, so they must already have gone through
// safe_file_name. A file error ends the check at once, while mismatches are collected so that the
// final error names every failing target.
std::expected<DeterminismOutcome, DeterminismError> compare_with_previous_run(
    const fs::path& test_directory, std::uint32_t run_index,
    const std::map<std::string, std::vector<std::byte>>& current, bool keep_failed, float tolerance) {
  const fs::path run_directory = test_directory / fmt::format("run-{}", run_index);
  if (auto made = make_directories(run_directory); !made) return std::unexpected(made.error());
  std::vector<std::string> failures;
  for (const auto& [name, data] : current) {
    // The whole safe name stays: "Scene.Color" and "Scene.Depth" are two files.
    const fs::path file_name = name + ".buffer";
    const fs::path file = run_directory / file_name;
    if (auto written = write_file(file, data); !written) return std::unexpected(written.error());
    // The first run has nothing to compare with; its files are written for run 1 to read.
    if (run_index == 0) continue;
    const fs::path previous_file = test_directory / fmt::format("run-{}", run_index - 1) / file_name;
    auto previous = read_previous_buffer(previous_file, data.size());
    if (!previous) return std::unexpected(previous.error());
    // This exit is needed for the default tolerance too: equal buffers would give 0%, and 0 >= 0
    // would count as a failure below.
    if (*previous == data) continue;

    const bool length_mismatch = previous->size() != data.size();
    if (length_mismatch) {
      TAVIK_ERROR(kDeterminismLogTarget, "{}: Length mismatch! {} != {}", name, data.size(), previous->size());
    }
    // Only the common length can be compared, which keeps the loop inside the shorter buffer.
    const std::size_t compared = std::min(previous->size(), data.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < compared; ++i) differing += (*previous)[i] != data[i] ? 1 : 0;
    // The share is taken of this run's size: 3 differing bytes of 200 give 1.5%, which fails at a
    // tolerance of 1 or 1.5 and passes at 2.
    const float percentage = static_cast<float>(differing) / static_cast<float>(data.size()) * 100.0F;
    // A length mismatch always fails: the share of the common part says nothing about the rest.
    if (length_mismatch || percentage >= tolerance) {
      if (keep_failed) {
        // Both sides are kept under names that carry their run index, so later failures of the
        // same target in other runs do not overwrite this run's own copy.
        const fs::path failed = test_directory / "failed_runs";
        if (auto made = make_directories(failed); !made) return std::unexpected(made.error());
        if (auto copied = copy_one_file(file, failed / fmt::format("{}-{}.buffer", name, run_index)); !copied) {
          return std::unexpected(copied.error());
        }
        if (auto copied = copy_one_file(previous_file, failed / fmt::format("{}-{}.buffer", name, run_index - 1));
            !copied) {
          return std::unexpected(copied.error());
        }
      }
      failures.push_back(name);
      TAVIK_ERROR(kDeterminismLogTarget, "{}: {}/{} ({:.2f}%) bytes mismatch", name, differing, data.size(),
                  percentage);
    } else {
      TAVIK_INFO(kDeterminismLogTarget, "{}: {}/{} ({:.2f}%) bytes mismatch", name, differing, data.size(), percentage);
    }
  }
  if (!failures.empty()) {
    return Unexpected(DeterminismError{DeterminismError::Kind::NotDeterministic,
                                       fmt::format("Orsane is not deterministic! Diffs: {}", quoted_list(failures))});
  }
  TAVIK_INFO(kDeterminismLogTarget, "Determinism tests succeeded");
  return DeterminismOutcome::Completed;
}

// Returns NotRun until the rendered frame count reaches the check frame, or when no check frame is
// set. Without a run index nothing is compared, and the result covers only the optional image.
std::expected<DeterminismOutcome, DeterminismError> run_determinism_check(
    api::Device& device, const DeterminismSettings& settings, std::uint32_t rendered_frames,
    std::span<const NamedTexture> offscreen_targets, const NamedTexture& final_output,
    const DeterminismOutput& output) {
  if (!settings.check_frame || rendered_frames < *settings.check_frame) return DeterminismOutcome::NotRun;
  if (!settings.run_index && !settings.save_image) {
    TAVIK_INFO(kDeterminismLogTarget, "Determinism tests succeeded");
    return DeterminismOutcome::Completed;
  }
  // A comparison reads back the offscreen targets only, so saving the image in the same call needs
  // the final output to be one of them. Without a run index the final output alone is read.
  const std::span<const NamedTexture> textures =
      settings.run_index ? offscreen_targets : std::span<const NamedTexture>(&final_output, 1);
  auto entries = read_back(device, textures);
  if (!entries) return std::unexpected(entries.error());
  const fs::path test_directory = determinism_test_directory(output, *settings.check_frame);

  if (settings.save_image) {
    const auto found = entries->find(safe_file_name(final_output.name));
    // The lookup goes by cleaned name, so the texture is compared as well, in case a different
    // target has the same name.
    if (found == entries->end() || found->second.texture != final_output.texture) {
      return readback_error(fmt::format("the final image `{}` is not among the offscreen targets", final_output.name));
    }
    if (auto made = make_directories(test_directory); !made) return std::unexpected(made.error());
    fs::path png = test_directory;
    // Replaces the extension on the folder's own path, so the image lands beside the folder, such
    // as 60-frames.png next to 60-frames.
    png.replace_extension("png");
    if (auto written = write_png(png, *found->second.texture, found->second.texels()); !written) {
      return std::unexpected(written.error());
    }
  }
  if (!settings.run_index) {
    TAVIK_INFO(kDeterminismLogTarget, "Determinism tests succeeded");
    return DeterminismOutcome::Completed;
  }
  std::map<std::string, std::vector<std::byte>> current;
  for (const auto& [name, entry] : *entries) current.emplace(name, entry.texels());
  return compare_with_previous_run(test_directory, *settings.run_index, current, settings.keep_failed,
                                   kDeterminismTolerance.get());
}

}  // namespace orsane_app
