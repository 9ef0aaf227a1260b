#pragma once
// Which meshes the world shows how often, and how many triangles they put into
// the scene: computed on demand for the "World Info" window, listed there
// sorted by triangles, and saved on request to "./mesh_instance_stats.csv"
// (one row per mesh name, names quoted as CSV requires). The record is cached
// under the counts it was computed for and recomputed only when meshes are
// added to or removed from nodes or new meshes finish streaming.
//
// Render thread only; the view's mutex guards the cached record against other
// holders of the world. A failed save is shown in the window and logged.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tavik_scene_runtime/hierarchy.hpp"
#include "tavik_scene_runtime/mesh_composer.hpp"

namespace tavik_scene_runtime::world {

// The counts a record was computed for.
struct MeshInstanceStatsKey {
  std::uint64_t unique_meshes = 0;    // meshes shown by at least one node
  std::uint64_t mesh_instances = 0;   // nodes showing a mesh
  std::uint64_t streamed_meshes = 0;  // the world's streamed-mesh counter

  bool operator==(const MeshInstanceStatsKey&) const = default;
};

struct MeshInstanceStats {
  // By mesh name: meshes of one name share a row.
  std::unordered_map<std::string, std::uint64_t> triangles_per_mesh;
  std::unordered_map<std::string, std::uint64_t> instances_per_mesh;
  std::uint64_t key_unique_meshes = 0;
  std::uint64_t key_mesh_instances = 0;
  std::uint64_t key_streamed_meshes = 0;
  std::uint64_t unique_triangles = 0;        // each loaded mesh once
  std::uint64_t instantiated_triangles = 0;  // over all instances
  std::uint32_t blas_instances = 0;          // instances whose mesh has a built BLAS

  MeshInstanceStatsKey key() const { return {key_unique_meshes, key_mesh_instances, key_streamed_meshes}; }
};

// Whether a mesh has a built bottom-level acceleration structure; the world
// passes its BLAS composer's answer when ray tracing is on.
class BlasPresence {
 public:
  virtual ~BlasPresence() = default;
  virtual bool has_blas(MeshKey mesh) const = 0;
};

// Triangles of the mesh's most detailed level.
std::uint64_t mesh_triangle_count(const StreamedMesh& mesh);

MeshInstanceStatsKey mesh_instance_stats_key(const Hierarchy& hierarchy, std::uint64_t streamed_mesh_count);

// A fresh record for `key`. A mesh not yet streamed in counts towards the
// BLAS instances only; a stale node handle stops the program.
MeshInstanceStats compute_mesh_instance_stats(const Hierarchy& hierarchy, const MeshComposer& composer,
                                              const BlasPresence* blas, const MeshInstanceStatsKey& key);

// (name, triangles) ascending by triangles; equal totals keep the map's order.
std::vector<std::pair<std::string, std::uint64_t>> mesh_rows_by_triangles(const MeshInstanceStats& stats);

inline constexpr std::string_view kMeshInstanceStatsPath = "./mesh_instance_stats.csv";
inline constexpr std::string_view kMeshInstanceStatsHeader =
    "Mesh, number of instances, total triangle count of all instances";

// The header, then "\n" and a row per name in the map's order; a name with a
// comma, quote, carriage return or line feed is quoted, its quotes doubled.
std::string mesh_instance_stats_csv(const MeshInstanceStats& stats);
// Replaces the file whole; the error names the path and the reason.
std::expected<void, std::string> write_mesh_instance_stats(const MeshInstanceStats& stats,
                                                           const std::filesystem::path& path);

// A node picked in the world editor with the global index of its picked mesh part.
struct PickedMeshPart {
  std::uint32_t node_slot = 0;
  std::uint32_t mesh_part_index = 0;
};

// What the statistics section of "World Info" reads from the world.
struct MeshInstanceStatsSources {
  const Hierarchy& hierarchy;
  const MeshComposer& composer;
  const MeshDatabase& database;
  const BlasPresence* blas = nullptr;
  std::uint64_t streamed_mesh_count = 0;
};

class MeshInstanceStatsView {
 public:
  explicit MeshInstanceStatsView(std::filesystem::path path = kMeshInstanceStatsPath) : path_(std::move(path)) {}

  // Draws the section into the current window.
  void draw(const MeshInstanceStatsSources& sources, std::optional<PickedMeshPart> picked);
  // The record for the sources' current counts, computed when they changed.
  const MeshInstanceStats& refresh(const MeshInstanceStatsSources& sources);
  // What "Save Mesh Instance Stats" does; a failure stays shown until a save succeeds.
  void save();

  std::uint64_t computations() const { return computations_; }
  const std::optional<std::string>& save_error() const { return save_error_; }

 private:
  void draw_picked_part(const MeshInstanceStatsSources& sources, const PickedMeshPart& picked) const;

  std::filesystem::path path_;
  std::mutex mutex_;
  std::optional<MeshInstanceStats> stats_;
  std::uint64_t computations_ = 0;
  std::optional<std::string> save_error_;
};

}  // namespace tavik_scene_runtime::world
