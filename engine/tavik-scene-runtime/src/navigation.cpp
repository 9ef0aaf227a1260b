/*
 * Keeps a Detour navigation mesh and the crowd that walks on it, and copies the crowd's positions
 * back into the scene hierarchy. Tiles come and go through add_tile and remove_tile between
 * frames, so an agent can exist before there is ground under it. One call of update places agents
 * for new components, places stranded ones anew, sends changed targets, steps the crowd once and
 * then writes the nodes. NavWorldState holds what these steps share: entities map to crowd slots,
 * and slots map to the last target the crowd accepted. Instances come from NavWorld::create, which
 * hands one out only when mesh, crowd and query are all initialised.
 */
#include "tavik_scene_runtime/navigation.hpp"

#include <DetourAlloc.h>
#include <DetourCrowd.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshQuery.h>
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <unordered_map>
#include <vector>

#include "navigation_tile_check.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_scene_runtime/scene_components.hpp"

namespace tavik_scene_runtime::nav_world {
namespace {

constexpr std::string_view kLogTarget = "tavik_scene_runtime::nav_world";
// Detour's 32-bit polygon references: tile and polygon bits share 22 bits,
// the other 10 hold the salt that tells a replaced tile from its successor.
constexpr std::uint32_t kReferenceBits = 22;
constexpr std::uint32_t kMinPolyBits = 8;

struct NavMeshDeleter {
  void operator()(dtNavMesh* mesh) const { dtFreeNavMesh(mesh); }
};
struct CrowdDeleter {
  void operator()(dtCrowd* crowd) const { dtFreeCrowd(crowd); }
};
struct QueryDeleter {
  void operator()(dtNavMeshQuery* query) const { dtFreeNavMeshQuery(query); }
};

// Detour's nearest-point searches compare squared distances with FLT_MAX: a
// position that is not finite, or too far out, finds no point and crashes it.
bool searchable(const float* p) {
  // With both points inside this limit a difference is at most 2e9 per axis and a squared distance
  // at most 1.2e19, far below FLT_MAX (about 3.4e38). The tile check holds mesh coordinates to the
  // same limit, so both ends of the comparison are bounded.
  constexpr float kMaxCoordinate = 1.0e9F;
  return std::all_of(p, p + 3, [](float v) { return std::isfinite(v) && std::fabs(v) <= kMaxCoordinate; });
}

// Tests one bit instead of comparing for equality, since Detour can set detail bits next to
// DT_SUCCESS.
bool succeeded(dtStatus status) { return (status & DT_SUCCESS) != 0; }

NavWorldError operation_failed(std::string_view operation, std::int32_t x, std::int32_t y, dtStatus status) {
  return {fmt::format("{} failed for ({}, {}) (0x{:x})", operation, x, y, status)};
}

glm::mat4 to_glm(const hierarchy::Mat4& m) { return glm::make_mat4(m.data()); }

// The floats are copied in glm's column-major order, which puts the translation at indices 12, 13
// and 14, where place_new_agents reads it.
hierarchy::Mat4 from_glm(const glm::mat4& m) {
  hierarchy::Mat4 out{};
  std::memcpy(out.data(), glm::value_ptr(m), sizeof out);
  return out;
}

// Called only by place_new_agents. The crowd keeps its own copy of the result, and
// replace_stranded reuses that copy without reading the component again. Both ranges scale with
// the radius: a radius of 0.5 gives a collision query range of 4 and a path optimization range of
// 15.
dtCrowdAgentParams agent_params(const NavAgentComponent& agent) {
  dtCrowdAgentParams params{};
  params.radius = agent.radius;
  params.height = agent.height;
  params.maxAcceleration = 8.0F;
  params.maxSpeed = agent.max_speed;
  params.collisionQueryRange = agent.radius * 8.0F;
  params.pathOptimizationRange = agent.radius * 30.0F;
  params.separationWeight = 2.0F;
  params.updateFlags =
      DT_CROWD_ANTICIPATE_TURNS | DT_CROWD_OBSTACLE_AVOIDANCE | DT_CROWD_SEPARATION | DT_CROWD_OPTIMIZE_VIS;
  // Both zeros are indices into tables the crowd owns, one of avoidance settings and one of query
  // filters. This code does not change those tables, so the entries set up by dtCrowd::init apply.
  params.obstacleAvoidanceType = 0;
  params.queryFilterType = 0;
  return params;
}

// An agent's node, the entity and the target it should walk to.
struct SteeringRecord {
  hierarchy::NodeHandle node;
  tavik_entity::Entity entity;
  std::array<float, 3> target;
};

}  // namespace

// Members are destroyed in reverse order, so nav_mesh has to stay above crowd and nav_query: both
// hold a raw pointer to it and must be freed first.
struct NavWorldState {
  std::unique_ptr<dtNavMesh, NavMeshDeleter> nav_mesh;
  std::unique_ptr<dtCrowd, CrowdDeleter> crowd;
  std::unique_ptr<dtNavMeshQuery, QueryDeleter> nav_query;
  tavik_entity::ChangeCursor added_agents_cursor;
  // Entity index to crowd slot. An agent can change its slot in replace_stranded, so this map is
  // the one place to ask for the current one.
  std::unordered_map<std::uint32_t, std::int32_t> agents_by_entity;
  // Keyed by crowd slot, not by entity, so an entry must be erased when its slot is given up.
  // Otherwise a new agent in that slot with the same target would count as already sent and would
  // not start walking.
  std::unordered_map<std::int32_t, std::array<float, 3>> requested_targets;
  dtQueryFilter query_filter;
  std::array<float, 3> nearest_poly_half_extents{};
  std::uint32_t max_polys_per_tile = 0;

  void place_new_agents(const tavik_entity::ComponentStore& components, const hierarchy::Hierarchy& hierarchy);
  std::optional<std::int32_t> replace_stranded(tavik_entity::Entity entity, std::int32_t agent);
  void request_target(const SteeringRecord& record, std::int32_t agent);
  void write_back(const SteeringRecord& record, std::int32_t agent, hierarchy::Hierarchy& hierarchy) const;
};

NavWorld::NavWorld(std::unique_ptr<NavWorldState> state) : state_(std::move(state)) {}
// Defined here, after NavWorldState is complete, because unique_ptr can only delete a complete
// type.
NavWorld::~NavWorld() = default;

std::expected<std::unique_ptr<NavWorld>, NavWorldError> NavWorld::create(
    const tavik_world_api::WorldNavMeshAsset& navmesh, const NavWorldConfig& config) {
  const auto& [min, max] = navmesh.bounds;
  const std::uint64_t tiles = std::uint64_t{navmesh.grid[0]} * navmesh.grid[1];
  const float tile_width = (max[0] - min[0]) / static_cast<float>(navmesh.grid[0]);
  const float tile_height = (max[2] - min[2]) / static_cast<float>(navmesh.grid[1]);
  // Written as !(width > 0) so that a NaN from broken bounds is refused as well as a zero or
  // negative width.
  if (tiles == 0 || !(tile_width > 0.0F) || !(tile_height > 0.0F) || !std::isfinite(tile_width) ||
      !std::isfinite(tile_height)) {
    return std::unexpected(NavWorldError{
        fmt::format("the navmesh grid {}x{} over its bounds has no usable tiles", navmesh.grid[0], navmesh.grid[1])});
  }
  // Number of bits needed to tell the tiles apart. 100 tiles round up to 128, and 127 is 7 bits
  // wide, which leaves 15 bits or 32768 polygons per tile; a single tile needs 0 bits.
  const auto tile_bits = static_cast<std::uint32_t>(std::bit_width(std::bit_ceil(tiles) - 1));
  // At least 8 polygon bits must remain, so 14 tile bits or 16384 tiles are the most; 16385 tiles
  // need 15 bits and are refused. This limit also makes the later casts to int fit.
  if (tile_bits > kReferenceBits - kMinPolyBits) {
    return std::unexpected(NavWorldError{fmt::format("the navmesh grid has {} tiles, too many to address", tiles)});
  }

  auto state = std::make_unique<NavWorldState>();
  state->max_polys_per_tile = 1U << (kReferenceBits - tile_bits);
  state->nearest_poly_half_extents = config.nearest_poly_half_extents;

  dtNavMeshParams params{};
  std::memcpy(params.orig, navmesh.origin.data(), sizeof params.orig);
  params.tileWidth = tile_width;
  params.tileHeight = tile_height;
  params.maxTiles = static_cast<int>(tiles);
  params.maxPolys = static_cast<int>(state->max_polys_per_tile);
  state->nav_mesh.reset(dtAllocNavMesh());
  if (!state->nav_mesh || !succeeded(state->nav_mesh->init(&params))) {
    return std::unexpected(NavWorldError{"dtNavMesh::init failed"});
  }
  state->crowd.reset(dtAllocCrowd());
  if (!state->crowd || !state->crowd->init(config.max_agents, config.max_agent_radius, state->nav_mesh.get())) {
    return std::unexpected(NavWorldError{"dtCrowd::init failed"});
  }
  state->nav_query.reset(dtAllocNavMeshQuery());
  if (!state->nav_query || !succeeded(state->nav_query->init(state->nav_mesh.get(), config.max_query_nodes))) {
    return std::unexpected(NavWorldError{"dtNavMeshQuery::init failed"});
  }
  return std::make_unique<NavWorld>(std::move(state));
}

std::expected<void, NavWorldError> NavWorld::remove_tile(std::int32_t x, std::int32_t y) {
  const dtTileRef tile = state_->nav_mesh->getTileRefAt(x, y, 0);
  // An empty place counts as success, so add_tile can call this without asking first whether there
  // is a tile.
  if (tile == 0) return {};
  // The null out-pointers are fine because add_tile passes DT_TILE_FREE_DATA: the mesh frees the
  // bytes itself and has nothing to hand back.
  const dtStatus status = state_->nav_mesh->removeTile(tile, nullptr, nullptr);
  if (!succeeded(status)) return std::unexpected(operation_failed("dtNavMesh::removeTile", x, y, status));
  return {};
}

std::expected<void, NavWorldError> NavWorld::add_tile(const tavik_navmesh_streamer::StreamedNavMeshTile& tile) {
  // A refused tile leaves the tile it would have replaced in place.
  const navigation_detail::TileExpectation expected{tile.tile_x, tile.tile_y, state_->max_polys_per_tile};
  if (auto checked = navigation_detail::check_tile_data(tile.data, expected); !checked) {
    return std::unexpected(
        NavWorldError{fmt::format("tile ({}, {}) refused: {}", tile.tile_x, tile.tile_y, checked.error())});
  }
  // Detour refuses a tile for a place that is already taken, so the old one has to go before
  // addTile, but only once the new data has passed its check.
  if (auto removed = remove_tile(tile.tile_x, tile.tile_y); !removed) return removed;
  // The mesh frees the data with the tile (DT_TILE_FREE_DATA); on failure it stays ours.
  auto* data = static_cast<unsigned char*>(dtAlloc(tile.data.size(), DT_ALLOC_PERM));
  TAVIK_ASSERT(data != nullptr, "out of memory for a {}-byte navmesh tile", tile.data.size());
  // Detour works on this buffer in place and releases it with dtFree, so the streamed bytes cannot
  // be lent to it; it needs a dtAlloc copy of its own.
  std::memcpy(data, tile.data.data(), tile.data.size());
  const dtStatus status =
      state_->nav_mesh->addTile(data, static_cast<int>(tile.data.size()), DT_TILE_FREE_DATA, 0, nullptr);
  if (!succeeded(status)) {
    dtFree(data);
    return std::unexpected(operation_failed("dtNavMesh::addTile", tile.tile_x, tile.tile_y, status));
  }
  return {};
}

bool NavWorld::has_tile(std::int32_t x, std::int32_t y) const { return state_->nav_mesh->getTileRefAt(x, y, 0) != 0; }

// Gives nullopt for an entity whose placement the crowd rejected as well as for one that never had
// an agent.
std::optional<std::int32_t> NavWorld::agent_of(tavik_entity::Entity entity) const {
  const auto found = state_->agents_by_entity.find(entity.index);
  if (found == state_->agents_by_entity.end()) return std::nullopt;
  return found->second;
}

std::array<float, 3> NavWorld::agent_position(std::int32_t agent) const {
  // getAgentCount is the crowd's capacity, not the number of agents walking, so this checks the
  // slot range and not whether the slot is in use.
  TAVIK_ASSERT(agent >= 0 && agent < state_->crowd->getAgentCount(), "crowd agent {} of {}", agent,
               state_->crowd->getAgentCount());
  const float* p = state_->crowd->getAgent(agent)->npos;
  return {p[0], p[1], p[2]};
}

void NavWorldState::place_new_agents(const tavik_entity::ComponentStore& components,
                                     const hierarchy::Hierarchy& hierarchy) {
  for (const auto& added : components.added_since<NavAgentComponent>(added_agents_cursor)) {
    const auto* node = components.try_get<scene_system::NodeComponent>(added.entity);
    if (node == nullptr) continue;
    const hierarchy::Mat4 world = hierarchy.world_transform(node->node);
    const float position[3] = {world[12], world[13], world[14]};
    const dtCrowdAgentParams params = agent_params(added.component);
    // addAgent takes a free slot even when no polygon is near; such an agent gets the invalid
    // state and is left to replace_stranded. A result of -1 therefore means a full crowd or an
    // unsearchable position.
    const int agent = searchable(position) ? crowd->addAgent(position, &params) : -1;
    if (agent < 0) {
      TAVIK_WARN(kLogTarget, "NavWorld: crowd rejected agent placement at {}, {}, {}", position[0], position[1],
                 position[2]);
      continue;
    }
    agents_by_entity[added.entity.index] = agent;
  }
}

// An agent placed where the mesh had no polygon yet (its tile still
// streaming) is never moved by the crowd again; once a polygon is there, it is
// placed anew so that it can walk.
std::optional<std::int32_t> NavWorldState::replace_stranded(tavik_entity::Entity entity, std::int32_t agent) {
  const dtCrowdAgent* stranded = crowd->getAgent(agent);
  TAVIK_ASSERT(stranded != nullptr, "crowd agent {} of {}", agent, crowd->getAgentCount());
  // Detour also sets this state on a walking agent that loses its polygon and finds no other
  // nearby, for example after its tile was removed, so such agents recover here too.
  if (stranded->state != DT_CROWDAGENT_STATE_INVALID) return agent;
  dtPolyRef poly = 0;
  float nearest[3] = {};
  const float* position = stranded->npos;
  if (!searchable(position)) return agent;
  // Uses the extents addAgent itself searches with, so a polygon found here is also within reach
  // of the new placement.
  nav_query->findNearestPoly(position, crowd->getQueryExtents(), &query_filter, &poly, nearest);
  if (poly == 0) return agent;
  // Parameters and position are copied before the removal because both live in the agent's slot,
  // which addAgent may take again and overwrite.
  const dtCrowdAgentParams params = stranded->params;
  const float at[3] = {position[0], position[1], position[2]};
  crowd->removeAgent(agent);
  requested_targets.erase(agent);
  const int replaced = crowd->addAgent(at, &params);
  // The old agent is already gone at this point, so the entity's entry goes too, and update then
  // finds no agent for it in either loop.
  if (replaced < 0) {
    TAVIK_WARN(kLogTarget, "NavWorld: crowd rejected agent placement at {}, {}, {}", at[0], at[1], at[2]);
    agents_by_entity.erase(entity.index);
    return std::nullopt;
  }
  agents_by_entity[entity.index] = replaced;
  return replaced;
}

void NavWorldState::request_target(const SteeringRecord& record, std::int32_t agent) {
  const auto requested = requested_targets.find(agent);
  // Component-wise float equality: a NaN target is requested again every frame.
  if (requested != requested_targets.end() && requested->second[0] == record.target[0] &&
      requested->second[1] == record.target[1] && requested->second[2] == record.target[2]) {
    return;
  }
  dtPolyRef poly = 0;
  float nearest[3] = {};
  // An unsearchable target leaves poly at 0 and so ends in the same warning as a target with no
  // mesh around it.
  if (searchable(record.target.data())) {
    nav_query->findNearestPoly(record.target.data(), nearest_poly_half_extents.data(), &query_filter, &poly, nearest);
  }
  // The crowd is not told, so an earlier target stays in force. Nothing is recorded either, which
  // means the same target is tried again next frame and succeeds once a tile with a polygon near
  // it has arrived.
  if (poly == 0) {
    TAVIK_WARN(kLogTarget, "NavWorld: no navmesh poly near target {}, {}, {}", record.target[0], record.target[1],
               record.target[2]);
    return;
  }
  // Stores the target as the component gave it, not the snapped point. If a target at height 0.3
  // were stored as its mesh point at height 0, the comparison above would fail every frame and the
  // path would be requested again each time.
  if (crowd->requestMoveTarget(agent, poly, nearest)) requested_targets[agent] = record.target;
}

void NavWorldState::write_back(const SteeringRecord& record, std::int32_t agent,
                               hierarchy::Hierarchy& hierarchy) const {
  TAVIK_ASSERT(agent >= 0 && agent < crowd->getAgentCount(), "crowd agent {} of {}", agent, crowd->getAgentCount());
  const float* p = crowd->getAgent(agent)->npos;
  TAVIK_ASSERT(record.node.index < hierarchy.slot_count(), "node index {} beyond the hierarchy's {} slots",
               record.node.index, hierarchy.slot_count());
  const auto& parent = hierarchy.node(record.node.index).parent;
  const glm::mat4 parent_world = parent ? to_glm(hierarchy.world_transform(*parent)) : glm::mat4(1.0F);
  // Chosen so that parent_world * local is a plain translation to the agent's position. With an
  // unrotated, unscaled parent at (10, 0, 0) and the agent at (12, 0, 5), the local translation is
  // (2, 0, 5).
  const glm::mat4 local = glm::inverse(parent_world) * glm::translate(glm::mat4(1.0F), glm::vec3(p[0], p[1], p[2]));
  const auto updated = hierarchy.update_node(record.node, hierarchy::node_change::Transform{from_glm(local)});
  TAVIK_ASSERT(updated.has_value(), "NavWorld: writing the agent of {} into {} failed: {}", record.entity,
               record.node.debug_text(), hierarchy::debug_text(updated.error()));
}

void NavWorld::update(tavik_entity::ComponentStore& components, hierarchy::Hierarchy& hierarchy, float dt) {
  NavWorldState& s = *state_;
  s.place_new_agents(components, hierarchy);

  // Node, entity and target are copied out once, so the loops before and after the crowd step work
  // on the same list.
  std::vector<SteeringRecord> records;
  for (const auto& item : components.iter_pair<NavAgentComponent, scene_system::NodeComponent>()) {
    records.push_back({item.second.node, item.entity, item.first.target});
  }
  for (const SteeringRecord& record : records) {
    auto agent = agent_of(record.entity);
    // Must come before request_target: a new placement may change the slot and clears the
    // remembered target, so the request has to go to the new slot.
    if (agent) agent = s.replace_stranded(record.entity, *agent);
    if (agent) s.request_target(record, *agent);
  }

  s.crowd->update(dt, nullptr);

  for (const SteeringRecord& record : records) {
    // Looks the agent up again because replace_stranded may have moved it to another slot or
    // dropped it since the list was built.
    if (const auto agent = agent_of(record.entity)) s.write_back(record, *agent, hierarchy);
  }
}

}  // namespace tavik_scene_runtime::nav_world
