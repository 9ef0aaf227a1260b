/*
 * Turns geometry descriptions into one-line debug text, with enum and flag names in place of raw
 * numbers. The debug_text methods gather their pieces from the name_of overloads and flags_text,
 * and change nothing.
 */
#include "tavik_render_backend_api/geometry.hpp"

#include <fmt/format.h>

namespace tavik_render_backend_api {
namespace {

// Pairs each flag bit with its printed name; a new flag needs a row here to be printed by name.
constexpr tavik_render_backend_api_types::FlagName kGeometryFlagNames[] = {
    {1, "NON_OPAQUE"},
    {2, "NO_DUPLICATE_ANYHIT"},
};

}  // namespace

std::string flags_text(GeometryFlags flags) {
  // The qualified call reaches the shared table-driven function; std::to_underlying hands it the
  // raw bits.
  return tavik_render_backend_api_types::flags_text(std::to_underlying(flags), kGeometryFlagNames);
}

std::string_view name_of(VertexFormat format) {
  switch (format) {
    case VertexFormat::R32g32b32Sfloat: return "R32g32b32Sfloat";
    case VertexFormat::R16g16b16a16Sfloat: return "R16g16b16a16Sfloat";
    case VertexFormat::R16g16b16a16Snorm: return "R16g16b16a16Snorm";
  }
  // Reached only by a value outside the listed enumerators, such as one cast from a bad integer.
  return "?";
}

std::string_view name_of(IndexFormat format) {
  switch (format) {
    case IndexFormat::Uint32: return "Uint32";
    case IndexFormat::Uint16: return "Uint16";
    case IndexFormat::Uint8: return "Uint8";
  }
  return "?";
}

// Whatever is not Device prints as "Host".
std::string_view name_of(BuildLocation location) { return location == BuildLocation::Device ? "Device" : "Host"; }

std::string TriangleGeometryCreateDesc::debug_text() const {
  // Prints "Some(Uint16)" or "None". The index offset and count are printed even when there is no
  // index format.
  const std::string index = index_format ? fmt::format("Some({})", name_of(*index_format)) : std::string("None");
  return fmt::format(
      "TriangleGeometryCreateDesc {{ vertex_format: {}, vertex_offset_in_bytes: {}, vertex_count: {}, "
      "vertex_stride_in_bytes: {}, index_format: {}, index_offset_in_bytes: {}, index_count: {}, "
      "transform_offset_in_bytes: {}, geometry_flags: GeometryFlags({}), build_location: {} }}",
      name_of(vertex_format), vertex_offset_in_bytes, vertex_count, vertex_stride_in_bytes, index,
      index_offset_in_bytes, index_count, transform_offset_in_bytes, flags_text(geometry_flags),
      name_of(build_location));
}

std::string AabbGeometryCreateDesc::debug_text() const {
  return fmt::format(
      "AabbGeometryCreateDesc {{ aabb_offset_in_bytes: {}, aabb_count: {}, aabb_stride_in_bytes: {}, "
      "geometry_flags: GeometryFlags({}), build_location: {} }}",
      aabb_offset_in_bytes, aabb_count, aabb_stride_in_bytes, flags_text(geometry_flags), name_of(build_location));
}

}  // namespace tavik_render_backend_api
