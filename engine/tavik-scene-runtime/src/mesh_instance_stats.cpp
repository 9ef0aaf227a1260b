/*
 * Gathers triangle and instance counts for the meshes in a hierarchy, shows them in an ImGui panel
 * and saves them as CSV. A small key of counts is rebuilt for each draw, and the full walk over
 * the nodes is repeated when that key differs from the one stored with the cached result. `draw`
 * holds the mutex while it refreshes, saves and lists the rows. The details of a picked mesh part
 * are looked up separately, after the lock is gone.
 */
#include "tavik_scene_runtime/mesh_instance_stats.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <unordered_set>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_scene_runtime::world {
namespace {

constexpr std::string_view kLogTarget = "tavik_scene_runtime::world";

// Returns one handle per mesh, however many nodes use it, in order of first use. Meshes are told
// apart by the index in their key.
std::vector<SharedMesh> meshes_in_use(const Hierarchy& hierarchy) {
  std::vector<SharedMesh> meshes;
  std::unordered_set<std::uint32_t> seen;
  for (const std::uint32_t slot : hierarchy.nodes_with_mesh()) {
    const auto& mesh = hierarchy.node(slot).mesh;
    if (mesh && seen.insert(mesh->key().index).second) meshes.push_back(*mesh);
  }
  return meshes;
}

// RFC 4180: a field holding a separator, a quote or a line break is quoted,
// with its quotes doubled.
std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  // The name a"b is written as "a""b", while a name without special characters stays bare.
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// Draws the text as it is; passed as a format string, a percent sign in a mesh name would be
// misread.
void label(const std::string& text) { ImGui::TextUnformatted(text.c_str()); }

}  // namespace

// Counts the first LOD, or the whole mesh if it lists no LODs. Part counts {100, 50, 20} with {2,
// 1} parts per LOD give 150. The minimum stops a LOD that claims more parts than there are counts
// from reading past the end.
std::uint64_t mesh_triangle_count(const StreamedMesh& mesh) {
  const auto& counts = mesh.mesh_part_primitive_count;
  const std::size_t parts = mesh.num_mesh_parts_per_lod.empty()
                                ? counts.size()
                                : std::min<std::size_t>(mesh.num_mesh_parts_per_lod[0], counts.size());
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < parts; ++i) total += counts[i];
  return total;
}

MeshInstanceStatsKey mesh_instance_stats_key(const Hierarchy& hierarchy, std::uint64_t streamed_mesh_count) {
  MeshInstanceStatsKey key;
  key.streamed_meshes = streamed_mesh_count;
  for (const SharedMesh& mesh : meshes_in_use(hierarchy)) {
    ++key.unique_meshes;
    key.mesh_instances += hierarchy.nodes_of_mesh(mesh).size();
  }
  return key;
}

MeshInstanceStats compute_mesh_instance_stats(const Hierarchy& hierarchy, const MeshComposer& composer,
                                              const BlasPresence* blas, const MeshInstanceStatsKey& key) {
  MeshInstanceStats stats;
  for (const SharedMesh& mesh : meshes_in_use(hierarchy)) {
    const std::span<const NodeHandle> nodes = hierarchy.nodes_of_mesh(mesh);
    for (std::size_t position = 0; position < nodes.size(); ++position) {
      const NodeHandle node = nodes[position];
      TAVIK_ASSERT(node.index < hierarchy.slot_count(), "node index {} beyond the hierarchy's {} slots", node.index,
                   hierarchy.slot_count());
      // Version 0 skips the liveness check; any other handle must refer to a live node.
      TAVIK_ASSERT(node.version == 0 || hierarchy.is_live(node), "{} in the mesh's node list is stale",
                   node.debug_text());
      const auto& node_mesh = hierarchy.node(node.index).mesh;
      // Meshes that are not composed yet add nothing, not even to the BLAS count.
      if (!node_mesh || composer.mesh_data(node_mesh->key()) == nullptr) continue;
      if (const StreamedMesh* streamed = composer.streamed_mesh(node_mesh->key())) {
        const std::uint64_t triangles = mesh_triangle_count(*streamed);
        // Counted at the first node of the mesh alone: a mesh of 100 triangles on 3 nodes adds 100
        // unique and 300 instantiated triangles.
        if (position == 0) stats.unique_triangles += triangles;
        stats.instantiated_triangles += triangles;
        // Keyed by name, so meshes that share a name share a row. Both maps are filled together,
        // which is why later lookups treat a missing name as a panic.
        stats.triangles_per_mesh[streamed->name] += triangles;
        stats.instances_per_mesh[streamed->name] += 1;
      }
      // Counts nodes whose mesh has a BLAS, not distinct BLASes. Without a `blas` source the
      // number stays 0.
      if (blas != nullptr && blas->has_blas(node_mesh->key())) ++stats.blas_instances;
    }
  }
  // Kept with the result so that `refresh` can compare it with the key of a later draw.
  stats.key_unique_meshes = key.unique_meshes;
  stats.key_mesh_instances = key.mesh_instances;
  stats.key_streamed_meshes = key.streamed_meshes;
  return stats;
}

std::vector<std::pair<std::string, std::uint64_t>> mesh_rows_by_triangles(const MeshInstanceStats& stats) {
  std::vector<std::pair<std::string, std::uint64_t>> rows(stats.triangles_per_mesh.begin(),
                                                          stats.triangles_per_mesh.end());
  // Smallest count first. The stable sort leaves names with equal counts in the order of the map.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return rows;
}

std::string mesh_instance_stats_csv(const MeshInstanceStats& stats) {
  std::string text(kMeshInstanceStatsHeader);
  for (const auto& [name, triangles] : stats.triangles_per_mesh) {
    const auto instances = stats.instances_per_mesh.find(name);
    if (instances == stats.instances_per_mesh.end()) tavik_panic("no entry found for key");
    // The line break goes before the row, so the text ends without one.
    text += fmt::format("\n{},{},{}", csv_field(name), instances->second, triangles);
  }
  return text;
}

std::expected<void, std::string> write_mesh_instance_stats(const MeshInstanceStats& stats,
                                                           const std::filesystem::path& path) {
  const std::string text = mesh_instance_stats_csv(stats);
  // Streams need not set `errno`, so an old value could otherwise be reported as the cause. If it
  // is still 0 after a failure, a generic text is used.
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes buffered data, so it must precede the check below; a full disk may not show up
  // before this point.
  if (out) out.close();
  if (!out) {
    return std::unexpected(
        fmt::format("Failed to write {}: {}", path.string(), errno != 0 ? std::strerror(errno) : "the stream failed"));
  }
  return {};
}

// The reference points into `stats_`, whose contents the next recomputation replaces, so `draw`
// uses it under the lock.
const MeshInstanceStats& MeshInstanceStatsView::refresh(const MeshInstanceStatsSources& sources) {
  const MeshInstanceStatsKey key = mesh_instance_stats_key(sources.hierarchy, sources.streamed_mesh_count);
  if (!stats_ || stats_->key() != key) {
    stats_ = compute_mesh_instance_stats(sources.hierarchy, sources.composer, sources.blas, key);
    ++computations_;
  }
  return *stats_;
}

// Needs an earlier `refresh` and runs under the lock that `draw` holds. A failure keeps its
// message on the panel until a save succeeds.
void MeshInstanceStatsView::save() {
  TAVIK_ASSERT(stats_.has_value(), "just populated");
  if (auto written = write_mesh_instance_stats(*stats_, path_); !written) {
    TAVIK_ERROR(kLogTarget, "{}", written.error());
    save_error_ = written.error();
    return;
  }
  save_error_.reset();
  TAVIK_INFO(kLogTarget, "Wrote {}", path_.string());
}

void MeshInstanceStatsView::draw(const MeshInstanceStatsSources& sources, std::optional<PickedMeshPart> picked) {
  label(fmt::format("Num meshes attached to skeleton: {}", sources.hierarchy.skeleton_attached_nodes().size()));
  const MeshInstanceStatsKey key = mesh_instance_stats_key(sources.hierarchy, sources.streamed_mesh_count);
  label(fmt::format("Num unique meshes: {}", key.unique_meshes));
  label(fmt::format("Num mesh instances: {}", key.mesh_instances));
  {
    std::lock_guard lock(mutex_);
    const MeshInstanceStats& stats = refresh(sources);
    label(fmt::format("Num unique triangles: {}", stats.unique_triangles));
    label(fmt::format("Num instantiated triangles: {}", stats.instantiated_triangles));
    label(fmt::format("Num BLASes instances: {}", stats.blas_instances));
    // Comes after `refresh`, which guarantees the stats that `save` asserts.
    if (ImGui::Button("Save Mesh Instance Stats")) save();
    if (save_error_) ImGui::TextColored(ImVec4(1.0F, 0.35F, 0.35F, 1.0F), "%s", save_error_->c_str());
    for (const auto& [name, triangles] : mesh_rows_by_triangles(stats)) {
      const auto instances = stats.instances_per_mesh.find(name);
      if (instances == stats.instances_per_mesh.end()) tavik_panic("no entry found for key");
      label(fmt::format("{} instances: {} total triangles: {}", name, instances->second, triangles));
    }
  }
  ImGui::Separator();
  if (picked) draw_picked_part(sources, *picked);
}

// A slot out of range, a node without a mesh or a mesh not composed yet shows nothing. A part
// index that doesn't belong to the mesh panics instead.
void MeshInstanceStatsView::draw_picked_part(const MeshInstanceStatsSources& sources,
                                             const PickedMeshPart& picked) const {
  if (picked.node_slot >= sources.hierarchy.slot_count()) return;
  const auto& mesh = sources.hierarchy.node(picked.node_slot).mesh;
  if (!mesh) return;
  const MeshRuntimeData* runtime = sources.composer.mesh_data(mesh->key());
  if (runtime == nullptr) return;
  const MeshDatabaseEntry* entry = sources.database.get(runtime->database_key);
  const StreamedMesh* streamed = sources.composer.streamed_mesh(mesh->key());
  if (entry == nullptr || streamed == nullptr) return;
  const auto& counts = streamed->mesh_part_primitive_count;
  // Turns the index in the shared part table into one within the mesh: 57 with a first part of 50
  // gives 7. An index below the first part would wrap to a huge number, so the next line checks
  // for that before `part` is used.
  const std::uint64_t part = std::uint64_t{picked.mesh_part_index} - entry->first_part;
  if (picked.mesh_part_index < entry->first_part || part >= counts.size()) {
    tavik_foundation::panic_index_out_of_bounds(part, counts.size());
  }
  label(fmt::format("Selected mesh part triangle count: {}", counts[part]));
}

}  // namespace tavik_scene_runtime::world
