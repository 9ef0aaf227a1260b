/*
 * Runs the Recast build on two floor triangles and hands the resulting polygons to Detour's tile
 * builder, returning the serialized bytes with their grid coordinates. The world asset and the
 * tiles agree only when both functions get the same tile size, since each works out its extents
 * from that number and from an origin at zero. Data passes from heightfield to compact
 * heightfield, regions, contours, polygon mesh and detail mesh, each stage reading the ones before
 * it, so the order of the calls is fixed. A stage that reports failure ends in a panic naming the
 * step.
 */
#pragma once
// For tests: builds a navigation-mesh tile with Recast from a flat, square
// floor, as the asset build would, and the world navmesh whose tile grid it
// fits. Links Recast and Detour (the tests' dependencies, not the library's).

#include <DetourAlloc.h>
#include <DetourNavMeshBuilder.h>
#include <Recast.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "tavik_foundation/panic.hpp"
#include "tavik_navmesh_streamer/nav_mesh_tile.hpp"
#include "tavik_world_api/world_asset.hpp"

namespace tavik_scene_runtime::testing {

// A grid of `grid_x` × `grid_z` square tiles of `tile_size` metres from the origin, 2 m tall.
inline tavik_world_api::WorldNavMeshAsset flat_world_navmesh(std::uint32_t grid_x, std::uint32_t grid_z,
                                                             float tile_size) {
  tavik_world_api::WorldNavMeshAsset navmesh;
  // The height range of -1 to 1 matches the one `flat_tile` voxelises, with the floor at 0 in its
  // middle. A 2 × 3 grid of 16 m tiles spans 32 m in x and 48 m in z.
  navmesh.bounds = {{0.0F, -1.0F, 0.0F},
                    {tile_size * static_cast<float>(grid_x), 1.0F, tile_size * static_cast<float>(grid_z)}};
  navmesh.grid = {grid_x, grid_z};
  navmesh.origin = {0.0F, 0.0F, 0.0F};
  return navmesh;
}

// The tile at (x, z) of that grid, cut from an endless floor at height 0, so
// that neighbouring tiles meet at their shared border.
inline tavik_navmesh_streamer::StreamedNavMeshTile flat_tile(std::int32_t x, std::int32_t z, float tile_size) {
  const float x0 = tile_size * static_cast<float>(x), z0 = tile_size * static_cast<float>(z);
  const float x1 = x0 + tile_size, z1 = z0 + tile_size;
  // The floor reaches one whole tile past each side, so the border cells voxelised around the tile
  // also hold floor. Tile (1, 0) of 16 m spans x from 16 to 32, and its floor spans 0 to 48.
  const float f0 = x0 - tile_size, f1 = x1 + tile_size, g0 = z0 - tile_size, g1 = z1 + tile_size;
  const std::array<float, 12> verts{f0, 0, g0, f1, 0, g0, f1, 0, g1, f0, 0, g1};
  // This winding makes both normals point up (+y). Reversed, the triangles would fail the slope
  // test and leave nothing walkable.
  const std::array<int, 6> tris{0, 2, 1, 0, 3, 2};

  rcConfig cfg{};
  cfg.cs = 0.25F;
  cfg.ch = 0.2F;
  cfg.walkableSlopeAngle = 45.0F;
  // Recast takes the agent's size in cells: a height of 2.0 / 0.2 gives 10, a climb of 0.9 / 0.2 =
  // 4.5 rounds down to 4, and a radius of 0.3 / 0.25 = 1.2 rounds up to 2. Rounding this way errs
  // towards a larger, less agile agent.
  cfg.walkableHeight = static_cast<int>(std::ceil(2.0F / cfg.ch));
  cfg.walkableClimb = static_cast<int>(std::floor(0.9F / cfg.ch));
  cfg.walkableRadius = static_cast<int>(std::ceil(0.3F / cfg.cs));
  cfg.maxEdgeLen = static_cast<int>(12.0F / cfg.cs);
  cfg.maxSimplificationError = 1.3F;
  cfg.minRegionArea = 8 * 8;
  cfg.mergeRegionArea = 20 * 20;
  cfg.maxVertsPerPoly = 6;
  // The cast truncates, so the cells cover the tile exactly only when its size is a multiple of
  // 0.25 m.
  cfg.tileSize = static_cast<int>(tile_size / cfg.cs);
  // The ledge filter and the erosion eat inwards from the edge of the heightfield. The border, 2 +
  // 3 = 5 cells or 1.25 m, takes that loss, so the walkable area still reaches the tile's own
  // edge. A 16 m tile has 64 cells a side and a field of 74.
  cfg.borderSize = cfg.walkableRadius + 3;
  cfg.width = cfg.height = cfg.tileSize + 2 * cfg.borderSize;
  cfg.detailSampleDist = cfg.cs * 6.0F;
  cfg.detailSampleMaxError = cfg.ch;
  const float border = static_cast<float>(cfg.borderSize) * cfg.cs;
  cfg.bmin[0] = x0 - border, cfg.bmin[1] = -1.0F, cfg.bmin[2] = z0 - border;
  cfg.bmax[0] = x1 + border, cfg.bmax[1] = 1.0F, cfg.bmax[2] = z1 + border;

  rcContext context(false);
  const auto fail = [](const char* step) { tavik_panic(fmt::format("Recast: {} failed", step)); };
  std::unique_ptr<rcHeightfield, decltype(&rcFreeHeightField)> solid(rcAllocHeightfield(), &rcFreeHeightField);
  if (!rcCreateHeightfield(&context, *solid, cfg.width, cfg.height, cfg.bmin, cfg.bmax, cfg.cs, cfg.ch)) {
    fail("rcCreateHeightfield");
  }
  // Zero is Recast's null area; the marking call below only sets the triangles it finds walkable.
  std::array<unsigned char, 2> areas{};
  rcMarkWalkableTriangles(&context, cfg.walkableSlopeAngle, verts.data(), 4, tris.data(), 2, areas.data());
  if (!rcRasterizeTriangles(&context, verts.data(), 4, tris.data(), areas.data(), 2, *solid, cfg.walkableClimb)) {
    fail("rcRasterizeTriangles");
  }
  // The filters work on the solid heightfield and must come before compaction, which keeps only
  // the spans still marked walkable.
  rcFilterLowHangingWalkableObstacles(&context, cfg.walkableClimb, *solid);
  rcFilterLedgeSpans(&context, cfg.walkableHeight, cfg.walkableClimb, *solid);
  rcFilterWalkableLowHeightSpans(&context, cfg.walkableHeight, *solid);

  std::unique_ptr<rcCompactHeightfield, decltype(&rcFreeCompactHeightfield)> compact(rcAllocCompactHeightfield(),
                                                                                     &rcFreeCompactHeightfield);
  if (!rcBuildCompactHeightfield(&context, cfg.walkableHeight, cfg.walkableClimb, *solid, *compact)) {
    fail("rcBuildCompactHeightfield");
  }
  if (!rcErodeWalkableArea(&context, cfg.walkableRadius, *compact)) fail("rcErodeWalkableArea");
  // The region builder partitions by this distance field, so it has to exist first.
  if (!rcBuildDistanceField(&context, *compact)) fail("rcBuildDistanceField");
  if (!rcBuildRegions(&context, *compact, cfg.borderSize, cfg.minRegionArea, cfg.mergeRegionArea)) {
    fail("rcBuildRegions");
  }
  std::unique_ptr<rcContourSet, decltype(&rcFreeContourSet)> contours(rcAllocContourSet(), &rcFreeContourSet);
  if (!rcBuildContours(&context, *compact, cfg.maxSimplificationError, cfg.maxEdgeLen, *contours)) {
    fail("rcBuildContours");
  }
  std::unique_ptr<rcPolyMesh, decltype(&rcFreePolyMesh)> mesh(rcAllocPolyMesh(), &rcFreePolyMesh);
  if (!rcBuildPolyMesh(&context, *contours, cfg.maxVertsPerPoly, *mesh)) fail("rcBuildPolyMesh");
  std::unique_ptr<rcPolyMeshDetail, decltype(&rcFreePolyMeshDetail)> detail(rcAllocPolyMeshDetail(),
                                                                            &rcFreePolyMeshDetail);
  if (!rcBuildPolyMeshDetail(&context, *mesh, *compact, cfg.detailSampleDist, cfg.detailSampleMaxError, *detail)) {
    fail("rcBuildPolyMeshDetail");
  }
  // The default query filter walks polygons with any flag set.
  for (int i = 0; i < mesh->npolys; ++i) mesh->flags[i] = 1;

  // The parameters only point into `mesh` and `detail`, so both must live until
  // `dtCreateNavMeshData` returns.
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
  // Detour wants these in metres, unlike the cell counts in `cfg`.
  params.walkableHeight = 2.0F;
  params.walkableRadius = 0.3F;
  params.walkableClimb = 0.9F;
  params.tileX = x;
  // Detour's tile y is the second axis of the ground plane, which is z here.
  params.tileY = z;
  params.tileLayer = 0;
  // The mesh's bounds no longer include the border, which Recast removed when it built the
  // contours; `cfg.bmin` would shift the tile by 1.25 m.
  rcVcopy(params.bmin, mesh->bmin);
  rcVcopy(params.bmax, mesh->bmax);
  params.cs = cfg.cs;
  params.ch = cfg.ch;
  params.buildBvTree = true;
  unsigned char* data = nullptr;
  int size = 0;
  if (!dtCreateNavMeshData(&params, &data, &size)) fail("dtCreateNavMeshData");
  // Detour allocated the bytes, so they are copied into the tile's vector and then released with
  // `dtFree`.
  tavik_navmesh_streamer::StreamedNavMeshTile tile{std::vector<std::uint8_t>(data, data + size), x, z};
  dtFree(data);
  return tile;
}

}  // namespace tavik_scene_runtime::testing
