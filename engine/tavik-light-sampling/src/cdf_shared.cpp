/*
 * Turns read-back CDF buffers into one plain text dump and stores it in a file with owner-only
 * permissions. format_cdf_dump starts with a header line and, when buffers are given, adds the
 * mesh light part and then the triangle light part. Both parts print their arrays through the
 * to_string overloads, which share one list helper. write_cdf_debug_file knows nothing of the
 * format: it takes finished text and reports a failure as Create or Write, which message puts into
 * words.
 */
#include "tavik_light_sampling/cdf_shared.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tavik_light_sampling::cdf_shared {

namespace {

// The separator goes in front of each element but the first, so no trailing comma has to be
// removed; an empty span gives "[]".
template <class T, class Print>
std::string list(std::span<const T> values, Print print) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) text += ", ";
    text += print(values[i]);
  }
  return text + "]";
}

std::string mesh_light_section(const CdfDumpHeader& header, const CdfDumpBuffers& buffers) {
  std::string text;
  // The index list is optional and its heading goes with it; the constants below are printed
  // either way.
  if (buffers.mesh_light_indices) {
    text += "\nMesh Light Indices used to build CDF:\n";
    text += to_string(std::span<const GeometryInstanceIndices>(*buffers.mesh_light_indices)) + "\n";
  }
  const MeshLightCdfConstants& constants = buffers.mesh_light_constants;
  text += "\nMesh Light CDF:\n\n";
  text += fmt::format("- Max num triangles: {}.\n", header.max_num_triangles);
  text += fmt::format("- Num mesh lights: {}.\n", constants.num_mesh_lights);
  text += fmt::format("- Tree depth: {}.\n", constants.tree_depth);
  text += fmt::format("- Num thread groups: {}.\n", constants.num_thread_groups);
  text += fmt::format("- Number of atomics: {}\n", buffers.mesh_light_atomics.size());
  text += fmt::format("- Atomics: {}\n", to_string(std::span<const std::uint32_t>(buffers.mesh_light_atomics)));
  text += "\nMesh Light CDF Tree:\n" + to_string(std::span<const std::uint32_t>(buffers.mesh_light_tree)) + "\n";
  text += "\nMesh Light CDF:\n" + to_string(std::span<const std::uint32_t>(buffers.mesh_light_output)) + "\n";
  return text;
}

std::string hierarchy_section(const CdfDumpBuffers& buffers) {
  std::string text;
  text += "\nTriangle Light Constants:\n" +
          to_string(std::span<const CdfHierarchyConstants>(buffers.hierarchy_constants)) + "\n";
  text += "\nTriangle Light Atomics:\n" + to_string(std::span<const std::uint32_t>(buffers.atomics)) + "\n";
  text += "\nTriangle Light Indirect Args:\n" +
          to_string(std::span<const IndirectDispatchArgs>(buffers.indirect_args)) + "\n";
  text += "\nTriangle Light Tree:\n" + to_string(std::span<const float>(buffers.tree)) + "\n";
  text += "\nTriangle Light CDF:\n" + to_string(std::span<const float>(buffers.cdf)) + "\n";
  text += "\nTriangle Indices:\n\n{Mesh_Index}:{Triangle_Index}\n\n";
  // The indices lie flat as mesh, triangle, mesh, triangle. Testing i + 1 rather than subtracting
  // from the size keeps an empty list from wrapping around, and an odd last word is left out: five
  // words print two lines.
  for (std::size_t i = 0; i + 1 < buffers.light_indices.size(); i += 2) {
    text += fmt::format(" {}:{}\n", buffers.light_indices[i], buffers.light_indices[i + 1]);
  }
  return text;
}

}  // namespace

std::string to_string(const CdfHierarchyConstants& value) {
  // Doubled braces are how fmt prints a literal brace.
  return fmt::format("CdfHierarchyConstants {{ _max_triangles_per_cdf: {}, _num_triangles: {}, _cdf_count: {} }}",
                     value._max_triangles_per_cdf, value._num_triangles, value._cdf_count);
}
std::string to_string(const GeometryInstanceIndices& value) {
  return fmt::format("GeometryInstanceIndices {{ mesh_part_index: {}, node_index: {} }}", value.mesh_part_index,
                     value.node_index);
}
std::string to_string(const IndirectDispatchArgs& value) {
  return fmt::format("IndirectDispatchArgs {{ x: {}, y: {}, z: {} }}", value.x, value.y, value.z);
}
std::string to_string(std::span<const std::uint32_t> values) {
  return list(values, [](std::uint32_t value) { return fmt::format("{}", value); });
}
std::string to_string(std::span<const float> values) {
  // With no precision given, fmt prints the shortest digits that read back to the same float, so
  // 0.1f gives 0.1 and 1.0f gives 1.
  return list(values, [](float value) { return fmt::format("{}", value); });
}
std::string to_string(std::span<const CdfHierarchyConstants> values) {
  return list(values, [](const CdfHierarchyConstants& value) { return to_string(value); });
}
std::string to_string(std::span<const GeometryInstanceIndices> values) {
  return list(values, [](const GeometryInstanceIndices& value) { return to_string(value); });
}
std::string to_string(std::span<const IndirectDispatchArgs> values) {
  return list(values, [](const IndirectDispatchArgs& value) { return to_string(value); });
}

std::string format_cdf_dump(const CdfDumpHeader& header, const CdfDumpBuffers* buffers) {
  std::string text = fmt::format("Debug info for CDF with {} mesh lights and {} wave size. Max num triangles: {}.\n\n",
                                 header.num_mesh_lights, header.wave_size, header.max_num_triangles);
  if (buffers == nullptr) return text;
  return text + mesh_light_section(header, *buffers) + hierarchy_section(*buffers);
}

std::string_view message(CdfDumpFileError error) {
  return error == CdfDumpFileError::Create ? "Could not create CDF debug file." : "Could not write to CDF debug file.";
}

std::expected<void, CdfDumpFileError> write_cdf_debug_file(const std::filesystem::path& path, std::string_view text) {
  constexpr mode_t kMode = 0600;
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, so the
  // truncation cannot hit the link's target. The mode given here counts only when the file is
  // created.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kMode);
  if (fd < 0) return std::unexpected(CdfDumpFileError::Create);
  // An older file keeps its mode on truncation; the dump is as private as the logs.
  if (::fchmod(fd, kMode) != 0) {
    ::close(fd);
    // No text has been written yet, so this counts as a failed creation, although an older file is
    // already empty by now.
    return std::unexpected(CdfDumpFileError::Create);
  }
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    // A signal arrived before any byte was written; the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    // Zero is treated as a failure too, since retrying without progress could loop forever.
    if (n <= 0) {
      ::close(fd);
      return std::unexpected(CdfDumpFileError::Write);
    }
    // A write may take only part of the range. If 4096 of 10000 bytes were taken, the next round
    // starts at offset 4096 with 5904 left.
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a delayed write error only on close, so its result decides success as
  // well.
  if (::close(fd) != 0) return std::unexpected(CdfDumpFileError::Write);
  return {};
}

}  // namespace tavik_light_sampling::cdf_shared
