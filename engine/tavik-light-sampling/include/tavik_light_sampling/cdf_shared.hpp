#pragma once
// The CDF hierarchy's debug dump: the text forms of its GPU records, the dump
// text built from buffers read back after the frame's graph ran, and the file
// it goes to. The text is composed from plain read-back bytes, so it can be
// checked without a device; `write_cdf_debug_file` writes it like the logs
// (mode 0600, a symbolic link at the path is refused, never followed).
//
// Pure functions, any thread. A read-back that does not hold whole records
// breaks the dump's invariants and stops the program ("cast_slice"); a file
// that cannot be written is an error value for the caller to report.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavik_foundation/panic.hpp"
#include "tavik_light_sampling/cdf.hpp"

namespace tavik_light_sampling::cdf_shared {

// "CdfHierarchyConstants { _max_triangles_per_cdf: 1, _num_triangles: 2, _cdf_count: 3 }" and alike.
std::string to_string(const CdfHierarchyConstants& value);
std::string to_string(const GeometryInstanceIndices& value);
std::string to_string(const IndirectDispatchArgs& value);
// "[1, 2, 3]"; floats in their shortest round-trip form.
std::string to_string(std::span<const std::uint32_t> values);
std::string to_string(std::span<const float> values);
std::string to_string(std::span<const CdfHierarchyConstants> values);
std::string to_string(std::span<const GeometryInstanceIndices> values);
std::string to_string(std::span<const IndirectDispatchArgs> values);

// The bytes of a read-back as whole elements of T; anything else stops the program.
template <class T>
std::vector<T> view_readback(std::span<const std::byte> bytes) {
  static_assert(sizeof(T) % 4 == 0);
  if (reinterpret_cast<std::uintptr_t>(bytes.data()) % 4 != 0 || bytes.size() % sizeof(T) != 0) {
    tavik_panic("cast_slice");
  }
  std::vector<T> elements(bytes.size() / sizeof(T));
  if (!elements.empty()) std::memcpy(elements.data(), bytes.data(), bytes.size());
  return elements;
}

// The counts of the frame's hierarchy that head the dump.
struct CdfDumpHeader {
  std::uint32_t num_mesh_lights = 0;
  std::uint32_t wave_size = kCdfWaveSize;
  std::uint32_t max_num_triangles = 0;
};

// The mesh-light CDF and the per-CDF buffers, read back.
struct CdfDumpBuffers {
  std::optional<std::vector<GeometryInstanceIndices>> mesh_light_indices;
  MeshLightCdfConstants mesh_light_constants;
  std::vector<std::uint32_t> mesh_light_atomics;
  std::vector<std::uint32_t> mesh_light_tree;
  std::vector<std::uint32_t> mesh_light_output;  // prefix sums of the lights' triangle counts
  std::vector<CdfHierarchyConstants> hierarchy_constants;
  std::vector<std::uint32_t> atomics;
  std::vector<IndirectDispatchArgs> indirect_args;
  std::vector<float> tree;
  std::vector<float> cdf;
  std::vector<std::uint32_t> light_indices;  // (mesh index, triangle index) pairs
};

// Without buffers (cluster source, no mesh light) the dump is its first line alone.
std::string format_cdf_dump(const CdfDumpHeader& header, const CdfDumpBuffers* buffers);

enum class CdfDumpFileError : std::uint8_t { Create, Write };
// "Could not create CDF debug file." / "Could not write to CDF debug file."
std::string_view message(CdfDumpFileError error);

// Creates or truncates the file (its folder must exist).
std::expected<void, CdfDumpFileError> write_cdf_debug_file(const std::filesystem::path& path, std::string_view text);

}  // namespace tavik_light_sampling::cdf_shared
