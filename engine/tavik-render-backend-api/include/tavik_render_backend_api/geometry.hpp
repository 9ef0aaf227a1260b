#pragma once
// Descriptions of one geometry of a bottom-level acceleration structure, as
// `Device::create_triangle_geometry` and `Device::create_aabb_geometry` take
// them and the `Geometry` object keeps them. The buffers are separate
// arguments of the creation. Plain values.

#include <tavik_render_backend_api_types/bit_flags.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tavik_render_backend_api {

enum class GeometryFlags : std::uint32_t { None = 0, NON_OPAQUE = 1, NO_DUPLICATE_ANYHIT = 2 };
TAVIK_BIT_FLAGS(GeometryFlags)

// "0x0", "NON_OPAQUE | NO_DUPLICATE_ANYHIT", "NON_OPAQUE | 0x4", ...
std::string flags_text(GeometryFlags flags);

enum class VertexFormat : std::uint8_t { R32g32b32Sfloat, R16g16b16a16Sfloat, R16g16b16a16Snorm };
enum class IndexFormat : std::uint8_t { Uint32, Uint16, Uint8 };
// `Host` asks for a build on the processor instead of the GPU.
enum class BuildLocation : std::uint8_t { Device, Host };

// One cluster of a cluster build-size query.
struct ClusterInput {
  std::uint32_t vertex_count = 0;
  std::uint64_t index_count = 0;  // three per triangle
  std::uint32_t position_truncate_bit_count = 0;
  VertexFormat vertex_format = VertexFormat::R32g32b32Sfloat;
};

struct TriangleGeometryCreateDesc {
  VertexFormat vertex_format = VertexFormat::R32g32b32Sfloat;
  std::uint64_t vertex_offset_in_bytes = 0;
  std::uint64_t vertex_count = 0;
  std::uint64_t vertex_stride_in_bytes = 12;
  std::optional<IndexFormat> index_format;  // none: not indexed
  std::uint64_t index_offset_in_bytes = 0;
  std::uint64_t index_count = 0;
  std::uint64_t transform_offset_in_bytes = 0;
  GeometryFlags geometry_flags = GeometryFlags::None;
  BuildLocation build_location = BuildLocation::Device;

  std::string debug_text() const;
  friend constexpr bool operator==(const TriangleGeometryCreateDesc&, const TriangleGeometryCreateDesc&) = default;
};

struct AabbGeometryCreateDesc {
  std::uint64_t aabb_offset_in_bytes = 0;
  std::uint64_t aabb_count = 0;
  std::uint64_t aabb_stride_in_bytes = 24;
  GeometryFlags geometry_flags = GeometryFlags::None;
  BuildLocation build_location = BuildLocation::Device;

  std::string debug_text() const;
  friend constexpr bool operator==(const AabbGeometryCreateDesc&, const AabbGeometryCreateDesc&) = default;
};

using GeometryDesc = std::variant<TriangleGeometryCreateDesc, AabbGeometryCreateDesc>;

std::string_view name_of(VertexFormat format);
std::string_view name_of(IndexFormat format);
std::string_view name_of(BuildLocation location);

}  // namespace tavik_render_backend_api
