/*
 * Decides whether the raw bytes of one navigation tile can be handed to Detour, and stops at the
 * first problem with a text that names it. The order of the steps matters: the header is checked
 * first, because its counts give the section offsets, and only counts that are non-negative and
 * fit the data make the later reads stay in bounds. After that come the coordinates, the polygons
 * with their neighbours and detail meshes, and last the bounding-volume nodes and off-mesh
 * connections. The data is only read, and structures are copied out of it before use.
 */
#include "navigation_tile_check.hpp"

#include <DetourNavMesh.h>
#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstring>

namespace tavik_scene_runtime::navigation_detail {
namespace {

using Result = std::expected<void, std::string>;

// Rounds up to a multiple of 4, as Detour does for each section: 13 becomes 16 and 12 stays 12.
std::uint64_t align4(std::uint64_t size) { return (size + 3) & ~std::uint64_t{3}; }

// Copies the value out because the bytes may not be aligned for T, so a pointer cast would not do.
// There is no bounds check here: the caller must know that at + sizeof(T) lies within the data.
template <class T>
T load(std::span<const std::uint8_t> data, std::uint64_t at) {
  T value;
  std::memcpy(&value, data.data() + at, sizeof(T));
  return value;
}

// Detour finds the nearest point of a polygon by comparing squared distances
// with FLT_MAX; a coordinate that is not finite, or so large that its square
// overflows, leaves it with no point at all.
constexpr float kMaxCoordinate = 1.0e9F;

bool usable(float value) { return std::isfinite(value) && std::fabs(value) <= kMaxCoordinate; }

Result fail(std::string reason) { return std::unexpected("navmesh tile: " + std::move(reason)); }

// Where each section of the tile starts, in Detour's order.
struct Layout {
  // Byte offsets from the start of the tile; end is the total size the header's counts ask for.
  std::uint64_t verts, polys, links, detail_meshes, detail_verts, detail_tris, bv_tree, off_mesh, end;
};

// Needs non-negative counts, since a -1 would turn into a huge unsigned number. The sums are done
// in 64 bits, where counts below 2^31 times these small structure sizes cannot wrap. For example,
// 3 vertices take 36 bytes, so polys starts 36 bytes after verts.
Layout layout_of(const dtMeshHeader& h) {
  const auto count = [](int n) { return static_cast<std::uint64_t>(n); };
  Layout l{};
  l.verts = align4(sizeof(dtMeshHeader));
  l.polys = l.verts + align4(sizeof(float) * 3 * count(h.vertCount));
  l.links = l.polys + align4(sizeof(dtPoly) * count(h.polyCount));
  l.detail_meshes = l.links + align4(sizeof(dtLink) * count(h.maxLinkCount));
  l.detail_verts = l.detail_meshes + align4(sizeof(dtPolyDetail) * count(h.detailMeshCount));
  l.detail_tris = l.detail_verts + align4(sizeof(float) * 3 * count(h.detailVertCount));
  l.bv_tree = l.detail_tris + align4(4 * count(h.detailTriCount));
  l.off_mesh = l.bv_tree + align4(sizeof(dtBVNode) * count(h.bvNodeCount));
  l.end = l.off_mesh + align4(sizeof(dtOffMeshConnection) * count(h.offMeshConCount));
  return l;
}

Result check_header(const dtMeshHeader& h, std::uint64_t size, const TileExpectation& expected) {
  if (h.magic != DT_NAVMESH_MAGIC) return fail(fmt::format("bad magic 0x{:08x}", static_cast<std::uint32_t>(h.magic)));
  if (h.version != DT_NAVMESH_VERSION) return fail(fmt::format("unsupported version {}", h.version));
  // The tile must sit where the asset says, or it would be added at a place other than the one
  // just cleared for it. Only layer 0 is accepted because the navigation world looks tiles up on
  // that layer.
  if (h.x != expected.x || h.y != expected.y || h.layer != 0) {
    return fail(fmt::format("data is for ({}, {}) layer {}, the asset says ({}, {}) layer 0", h.x, h.y, h.layer,
                            expected.x, expected.y));
  }
  const std::array<std::pair<const char*, int>, 9> counts{{{"polygon", h.polyCount},
                                                           {"vertex", h.vertCount},
                                                           {"link", h.maxLinkCount},
                                                           {"detail mesh", h.detailMeshCount},
                                                           {"detail vertex", h.detailVertCount},
                                                           {"detail triangle", h.detailTriCount},
                                                           {"bounding-volume node", h.bvNodeCount},
                                                           {"off-mesh connection", h.offMeshConCount},
                                                           {"off-mesh base", h.offMeshBase}}};
  // Must run before the unsigned cast of polyCount and before layout_of, both of which would read
  // a negative count as a very large one.
  for (const auto& [name, value] : counts) {
    if (value < 0) return fail(fmt::format("negative {} count {}", name, value));
  }
  // Detour threads its free list through the links and writes the last one unconditionally.
  if (h.maxLinkCount == 0) return fail("no room for links");
  // A polygon's index has to fit the polygon bits of a reference; a higher one would spill into
  // the tile bits and name another tile.
  if (static_cast<std::uint32_t>(h.polyCount) > expected.max_polys) {
    return fail(fmt::format("{} polygons, more than the {} a tile may hold", h.polyCount, expected.max_polys));
  }
  if (h.offMeshConCount > h.polyCount) return fail("more off-mesh connections than polygons");
  const std::array<float, 10> values{h.walkableHeight, h.walkableRadius, h.walkableClimb, h.bmin[0], h.bmin[1],
                                     h.bmin[2],        h.bmax[0],        h.bmax[1],       h.bmax[2], h.bvQuantFactor};
  for (const float value : values) {
    if (!usable(value)) return fail(fmt::format("header value {} out of range", value));
  }
  // Data longer than needed is accepted; only a shortfall is refused. From here on every section
  // offset and its full length lie within the data.
  if (const std::uint64_t needed = layout_of(h).end; needed > size) {
    return fail(fmt::format("{} bytes, its counts need {}", size, needed));
  }
  return {};
}

// count is the number of floats, not of vertices, and the reported index counts floats too:
// coordinate 7 is the y of vertex 2.
Result check_coordinates(std::span<const std::uint8_t> data, std::uint64_t at, std::uint64_t count, const char* what) {
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto value = load<float>(data, at + 4 * i);
    if (!usable(value)) return fail(fmt::format("{} coordinate {} is {}", what, i, value));
  }
  return {};
}

// Does not check index, so callers pass one already known to be in 0 to polyCount - 1.
dtPoly poly_at(std::span<const std::uint8_t> data, const Layout& l, int index) {
  return load<dtPoly>(data, l.polys + sizeof(dtPoly) * static_cast<std::uint64_t>(index));
}

// Walks across an inner edge only come back through the same edge: the
// neighbour holds it with its vertices reversed and names this polygon there.
// Without that, ray casts that cross the edge can circle between polygons forever.
bool links_back(std::span<const std::uint8_t> data, const Layout& l, const dtPoly& poly, int edge, int self,
                int neighbour) {
  if (neighbour == self) return false;
  // The neighbour may have a higher index and not have been checked yet, so its type and vertex
  // count are tested here before its arrays are read.
  const dtPoly other = poly_at(data, l, neighbour);
  if (other.getType() != DT_POLYTYPE_GROUND || other.vertCount > DT_VERTS_PER_POLYGON) return false;
  // The modulo closes the outline: the last edge runs from the last vertex back to the first.
  const std::uint16_t a = poly.verts[edge], b = poly.verts[(edge + 1) % poly.vertCount];
  for (int w = 0; w < other.vertCount; ++w) {
    // Neighbours are stored as index + 1. If polygon 2 has an edge from vertex 4 to 7, the
    // neighbour must have an edge from 7 to 4 whose entry is 3.
    if (other.verts[w] == b && other.verts[(w + 1) % other.vertCount] == a && other.neis[w] == self + 1) return true;
  }
  return false;
}

Result check_polys(std::span<const std::uint8_t> data, const dtMeshHeader& h, const Layout& l) {
  for (int p = 0; p < h.polyCount; ++p) {
    const dtPoly poly = poly_at(data, l, p);
    const bool off_mesh = poly.getType() == DT_POLYTYPE_OFFMESH_CONNECTION;
    if (poly.getType() != DT_POLYTYPE_GROUND && !off_mesh)
      return fail(fmt::format("polygon {} has an unknown type", p));
    // An off-mesh connection is a line between two points, so 2 vertices are enough for it; a
    // ground polygon needs 3. The upper limit keeps the loop below inside the fixed-size arrays.
    if (poly.vertCount > DT_VERTS_PER_POLYGON || poly.vertCount < (off_mesh ? 2 : 3)) {
      return fail(fmt::format("polygon {} has {} vertices", p, poly.vertCount));
    }
    for (int v = 0; v < poly.vertCount; ++v) {
      if (poly.verts[v] >= h.vertCount) return fail(fmt::format("polygon {} names vertex {}", p, poly.verts[v]));
      const std::uint16_t nei = poly.neis[v];
      // An entry of 0 means no neighbour, and DT_EXT_LINK marks an edge to another tile, which
      // cannot be judged from this tile alone. Otherwise 5 means polygon 4. This range test has to
      // come before links_back, which reads that polygon.
      if (nei != 0 && (nei & DT_EXT_LINK) == 0 && nei - 1 >= h.polyCount) {
        return fail(fmt::format("polygon {} names neighbour {}", p, nei - 1));
      }
      if (nei != 0 && (nei & DT_EXT_LINK) == 0 && !links_back(data, l, poly, v, p, nei - 1)) {
        return fail(fmt::format("polygon {} and its neighbour {} do not share edge {}", p, nei - 1, v));
      }
    }
    if (off_mesh) {
      // Detour finds an off-mesh polygon's connection at its index less the off-mesh base.
      if (p < h.offMeshBase || p - h.offMeshBase >= h.offMeshConCount) {
        return fail(fmt::format("off-mesh polygon {} has no connection", p));
      }
      continue;
    }
    // Ground polygons find their detail mesh by their own index.
    if (p >= h.detailMeshCount) return fail(fmt::format("polygon {} has no detail mesh", p));
    const auto detail =
        load<dtPolyDetail>(data, l.detail_meshes + sizeof(dtPolyDetail) * static_cast<std::uint64_t>(p));
    // Added in 64 bits because a 32-bit vertBase near its maximum would wrap around to a small sum
    // and pass.
    if (std::uint64_t{detail.vertBase} + detail.vertCount > static_cast<std::uint64_t>(h.detailVertCount) ||
        std::uint64_t{detail.triBase} + detail.triCount > static_cast<std::uint64_t>(h.detailTriCount)) {
      return fail(fmt::format("detail mesh {} reaches past the detail arrays", p));
    }
    // Detour needs a triangle, and one with an outline edge, to find the
    // polygon's nearest point; Recast marks the outline edges in the fourth byte.
    constexpr std::uint8_t kAnyBoundaryEdge = 0x01 | 0x04 | 0x10;
    bool has_boundary = false;
    for (std::uint32_t t = 0; t < detail.triCount; ++t) {
      const std::uint64_t at = l.detail_tris + 4 * (std::uint64_t{detail.triBase} + t);
      has_boundary = has_boundary || (data[at + 3] & kAnyBoundaryEdge) != 0;
      for (std::uint64_t k = 0; k < 3; ++k) {
        const std::uint8_t index = data[at + k];
        // The first indices name the polygon's own vertices and the rest its detail vertices: with
        // 6 and 2 of them, 0 to 7 are valid.
        if (index >= poly.vertCount + detail.vertCount) {
          return fail(fmt::format("detail triangle {} of polygon {} names vertex {}", t, p, index));
        }
      }
    }
    // Also catches a detail mesh with no triangles, since the loop then leaves has_boundary false.
    if (!has_boundary) return fail(fmt::format("detail mesh {} has no outline triangle", p));
  }
  return {};
}

Result check_bv_tree_and_off_mesh(std::span<const std::uint8_t> data, const dtMeshHeader& h, const Layout& l) {
  for (int n = 0; n < h.bvNodeCount; ++n) {
    const auto node = load<dtBVNode>(data, l.bv_tree + sizeof(dtBVNode) * static_cast<std::uint64_t>(n));
    // A leaf names a polygon; a negative index is an escape distance, which only moves forward.
    if (node.i >= h.polyCount) return fail(fmt::format("bounding-volume node {} names polygon {}", n, node.i));
    // An escape may land exactly one past the last node, which ends the walk: node 3 of 10 may
    // skip at most 7. The value is widened before it is negated because the lowest 32-bit integer
    // has no positive counterpart.
    if (node.i < 0 && -std::int64_t{node.i} > h.bvNodeCount - n) {
      return fail(fmt::format("bounding-volume node {} escapes by {}", n, node.i));
    }
  }
  for (int c = 0; c < h.offMeshConCount; ++c) {
    const auto con =
        load<dtOffMeshConnection>(data, l.off_mesh + sizeof(dtOffMeshConnection) * static_cast<std::uint64_t>(c));
    // The six positions are the two end points of the connection, three coordinates each.
    for (const float value : {con.pos[0], con.pos[1], con.pos[2], con.pos[3], con.pos[4], con.pos[5], con.rad}) {
      if (!usable(value)) return fail(fmt::format("off-mesh connection {} value {} out of range", c, value));
    }
    // Must precede the load below, which uses con.poly as an offset.
    if (con.poly >= h.polyCount) return fail(fmt::format("off-mesh connection {} names polygon {}", c, con.poly));
    const auto poly = load<dtPoly>(data, l.polys + sizeof(dtPoly) * std::uint64_t{con.poly});
    if (poly.getType() != DT_POLYTYPE_OFFMESH_CONNECTION) {
      return fail(fmt::format("off-mesh connection {} names ground polygon {}", c, con.poly));
    }
  }
  return {};
}

}  // namespace

std::expected<void, std::string> check_tile_data(std::span<const std::uint8_t> data, const TileExpectation& expected) {
  // Without this the header itself could be read past the end of the data.
  if (data.size() < sizeof(dtMeshHeader)) return fail(fmt::format("{} bytes, shorter than its header", data.size()));
  const auto header = load<dtMeshHeader>(data, 0);
  if (auto checked = check_header(header, data.size(), expected); !checked) return checked;
  const Layout layout = layout_of(header);
  if (auto checked = check_coordinates(data, layout.verts, 3 * std::uint64_t(header.vertCount), "vertex"); !checked) {
    return checked;
  }
  if (auto checked =
          check_coordinates(data, layout.detail_verts, 3 * std::uint64_t(header.detailVertCount), "detail vertex");
      !checked) {
    return checked;
  }
  if (auto checked = check_polys(data, header, layout); !checked) return checked;
  return check_bv_tree_and_off_mesh(data, header, layout);
}

}  // namespace tavik_scene_runtime::navigation_detail
