/*
 * Turns a flat square floor with box obstacles into Detour navigation tiles, one Recast run per
 * grid cell. build_navmesh derives the grid's corner and tile size, then has build_tile make each
 * tile on its own from the same floor quad and obstacle list. Inside build_tile the data passes
 * from voxel heightfield to compact heightfield, regions, contours, polygons and detail mesh, each
 * step reading the one before, so their order is fixed. The first step that fails ends the whole
 * build with an error naming it.
 */
#include "navmesh.hpp"

#include <DetourAlloc.h>
#include <DetourNavMeshBuilder.h>
#include <Recast.h>

#include <cmath>
#include <memory>
#include <string>

namespace tavik_scene_cook::navmesh {
namespace {

// A walker 2 m tall, 0.3 m wide, stepping up 0.4 m.
constexpr float kCellSize = 0.25f;
constexpr float kCellHeight = 0.2f;
constexpr float kAgentHeight = 2.0f;
constexpr float kAgentRadius = 0.3f;
constexpr float kAgentClimb = 0.4f;

std::unexpected<CookError> failed(const std::string& step) {
  return std::unexpected(CookError{"the town's navigation mesh: Recast's " + step + " failed"});
}

// Gives an error when a step fails, an empty optional when nothing in the tile is walkable, and
// otherwise the tile's serialised Detour data.
std::expected<std::optional<tavik_navmesh_streamer::StreamedNavMeshTile>, CookError> build_tile(
    const Floor& floor, const std::array<float, 3>& origin, float tile_size, std::int32_t x, std::int32_t z) {
  rcConfig cfg{};
  cfg.cs = kCellSize;
  cfg.ch = kCellHeight;
  cfg.walkableSlopeAngle = 45.0f;
  // Recast wants these limits in cells: height and radius round up and climb rounds down, so the
  // walker is never taken as smaller or more agile than it is. Here that gives 10, 2 and 2 cells;
  // the 0.3 m radius becomes 0.5 m.
  cfg.walkableHeight = static_cast<int>(std::ceil(kAgentHeight / cfg.ch));
  cfg.walkableClimb = static_cast<int>(std::floor(kAgentClimb / cfg.ch));
  cfg.walkableRadius = static_cast<int>(std::ceil(kAgentRadius / cfg.cs));
  cfg.maxEdgeLen = static_cast<int>(12.0f / cfg.cs);
  cfg.maxSimplificationError = 1.3f;
  // Areas are in cells of 0.0625 square metres: 64 cells are 4 square metres, 400 are 25.
  cfg.minRegionArea = 8 * 8;
  cfg.mergeRegionArea = 20 * 20;
  // Detour takes at most six vertices per polygon, so a larger value would make
  // dtCreateNavMeshData fail.
  cfg.maxVertsPerPoly = 6;
  cfg.tileSize = static_cast<int>(std::lround(tile_size / cfg.cs));
  // The margin, 5 cells or 1.25 m here, lets erosion and the filters see past the tile's edge;
  // without it each tile would shrink away from its neighbours.
  cfg.borderSize = cfg.walkableRadius + 3;
  // Both are horizontal counts, `height` running along z. A 32 m tile is 128 cells, so its field
  // is 138 cells wide.
  cfg.width = cfg.height = cfg.tileSize + 2 * cfg.borderSize;
  cfg.detailSampleDist = cfg.cs * 6.0f;
  cfg.detailSampleMaxError = cfg.ch;
  const float x0 = origin[0] + tile_size * static_cast<float>(x), z0 = origin[2] + tile_size * static_cast<float>(z);
  const float border = static_cast<float>(cfg.borderSize) * cfg.cs;
  cfg.bmin[0] = x0 - border, cfg.bmin[1] = floor.height - 1.0f, cfg.bmin[2] = z0 - border;
  cfg.bmax[0] = x0 + tile_size + border, cfg.bmax[1] = floor.height + 1.0f + kAgentHeight,
  cfg.bmax[2] = z0 + tile_size + border;

  // The floor's square, the tiles' borders clipped by Recast to the floor's edge.
  const float half = 0.5f * floor.size;
  const float f0 = floor.x - half, f1 = floor.x + half, g0 = floor.z - half, g1 = floor.z + half, y = floor.height;
  const std::array<float, 12> verts{f0, y, g0, f1, y, g0, f1, y, g1, f0, y, g1};
  // This winding makes the normals point up; reversed, the slope test would leave both triangles
  // unwalkable.
  const std::array<int, 6> tris{0, 2, 1, 0, 3, 2};

  rcContext context(false);
  std::unique_ptr<rcHeightfield, decltype(&rcFreeHeightField)> solid(rcAllocHeightfield(), &rcFreeHeightField);
  if (!solid || !rcCreateHeightfield(&context, *solid, cfg.width, cfg.height, cfg.bmin, cfg.bmax, cfg.cs, cfg.ch)) {
    return failed("heightfield");
  }
  std::array<unsigned char, 2> areas{};
  rcMarkWalkableTriangles(&context, cfg.walkableSlopeAngle, verts.data(), 4, tris.data(), 2, areas.data());
  if (!rcRasterizeTriangles(&context, verts.data(), 4, tris.data(), areas.data(), 2, *solid, cfg.walkableClimb)) {
    return failed("rasterisation");
  }
  rcFilterLowHangingWalkableObstacles(&context, cfg.walkableClimb, *solid);
  rcFilterLedgeSpans(&context, cfg.walkableHeight, cfg.walkableClimb, *solid);
  rcFilterWalkableLowHeightSpans(&context, cfg.walkableHeight, *solid);
  std::unique_ptr<rcCompactHeightfield, decltype(&rcFreeCompactHeightfield)> compact(rcAllocCompactHeightfield(),
                                                                                     &rcFreeCompactHeightfield);
  if (!compact || !rcBuildCompactHeightfield(&context, cfg.walkableHeight, cfg.walkableClimb, *solid, *compact)) {
    return failed("compact heightfield");
  }
  // Obstacles span the field's full height and are marked before the erosion, which then also
  // keeps walkers a radius away from them.
  for (const Obstacle& obstacle : floor.obstacles) {
    const std::array<float, 3> lo{obstacle.min[0], cfg.bmin[1], obstacle.min[1]};
    const std::array<float, 3> hi{obstacle.max[0], cfg.bmax[1], obstacle.max[1]};
    rcMarkBoxArea(&context, lo.data(), hi.data(), RC_NULL_AREA, *compact);
  }
  if (!rcErodeWalkableArea(&context, cfg.walkableRadius, *compact)) return failed("erosion");
  if (!rcBuildDistanceField(&context, *compact)) return failed("distance field");
  if (!rcBuildRegions(&context, *compact, cfg.borderSize, cfg.minRegionArea, cfg.mergeRegionArea)) {
    return failed("regions");
  }
  std::unique_ptr<rcContourSet, decltype(&rcFreeContourSet)> contours(rcAllocContourSet(), &rcFreeContourSet);
  if (!contours || !rcBuildContours(&context, *compact, cfg.maxSimplificationError, cfg.maxEdgeLen, *contours)) {
    return failed("contours");
  }
  std::unique_ptr<rcPolyMesh, decltype(&rcFreePolyMesh)> mesh(rcAllocPolyMesh(), &rcFreePolyMesh);
  if (!mesh || !rcBuildPolyMesh(&context, *contours, cfg.maxVertsPerPoly, *mesh)) return failed("polygon mesh");
  // Must come before the Detour step, which fails on a mesh without vertices.
  if (mesh->npolys == 0) return std::nullopt;
  std::unique_ptr<rcPolyMeshDetail, decltype(&rcFreePolyMeshDetail)> detail(rcAllocPolyMeshDetail(),
                                                                            &rcFreePolyMeshDetail);
  if (!detail ||
      !rcBuildPolyMeshDetail(&context, *mesh, *compact, cfg.detailSampleDist, cfg.detailSampleMaxError, *detail)) {
    return failed("detail mesh");
  }
  // The default query filter walks polygons with any flag set.
  for (int i = 0; i < mesh->npolys; ++i) mesh->flags[i] = 1;

  dtNavMeshCreateParams params{};
  params.verts = mesh->verts;
  params.vertCount = mesh->nverts;
  params.polys = mesh->polys;
  params.polyAreas = mesh->areas;
  params.polyFlags = mesh->flags;
  params.polyCount = mesh->npolys;
  params.nvp = mesh->nvp;
  params.detailMeshes = detail->meshes;
  params.detailVerts = detail->verts;
  params.detailVertsCount = detail->nverts;
  params.detailTris = detail->tris;
  params.detailTriCount = detail->ntris;
  // World units here, unlike the cell counts in cfg.
  params.walkableHeight = kAgentHeight;
  params.walkableRadius = kAgentRadius;
  params.walkableClimb = kAgentClimb;
  params.tileX = x;
  params.tileY = z;
  // Recast has already taken the border off the mesh's bounds, so these are the tile's own.
  rcVcopy(params.bmin, mesh->bmin);
  rcVcopy(params.bmax, mesh->bmax);
  params.cs = cfg.cs;
  params.ch = cfg.ch;
  params.buildBvTree = true;
  unsigned char* data = nullptr;
  int size = 0;
  if (!dtCreateNavMeshData(&params, &data, &size)) return failed("tile data");
  // Detour allocated the buffer and the caller owns it, hence the copy and then dtFree.
  tavik_navmesh_streamer::StreamedNavMeshTile tile{std::vector<std::uint8_t>(data, data + size), x, z};
  dtFree(data);
  return tile;
}

}  // namespace

std::expected<NavMesh, CookError> build_navmesh(const Floor& floor) {
  NavMesh out;
  const float half = 0.5f * floor.size;
  // A 128 m floor centred on x = 0 with 4 tiles has 32 m tiles and its origin at -64, so tile x =
  // 1 starts at -32.
  const float tile_size = floor.size / static_cast<float>(floor.tiles);
  out.header.origin = {floor.x - half, floor.height, floor.z - half};
  out.header.bounds = {{floor.x - half, floor.height - 1.0f, floor.z - half},
                       {floor.x + half, floor.height + 1.0f + kAgentHeight, floor.z + half}};
  out.header.grid = {floor.tiles, floor.tiles};
  for (std::uint32_t z = 0; z < floor.tiles; ++z) {
    for (std::uint32_t x = 0; x < floor.tiles; ++x) {
      auto tile =
          build_tile(floor, out.header.origin, tile_size, static_cast<std::int32_t>(x), static_cast<std::int32_t>(z));
      if (!tile) return std::unexpected(tile.error());
      // Skipped tiles leave no gap in the list, so a tile is identified by its stored x and z, not
      // by its index.
      if (*tile) out.tiles.push_back(std::move(**tile));
    }
  }
  return out;
}

}  // namespace tavik_scene_cook::navmesh
