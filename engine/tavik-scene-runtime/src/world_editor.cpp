/*
 * Draws the editor's ImGui windows: one inspects and edits the selected hierarchy node, the other
 * lists models to stream in, instantiate, select or delete. Transforms go from a world matrix
 * through decompose() to the sliders, and back through edited_local_transform() as a matrix local
 * to the parent. Transform edits and node removal act on the hierarchy during drawing, while list
 * choices are collected in EditorActions. draw_editor_windows() adds the instances emptied by node
 * removal and calls execute_editor_actions() once drawing is over, so the scene's lists are not
 * changed while they are being walked.
 */
#include "tavik_scene_runtime/world_editor.hpp"

#include <fmt/format.h>
#include <imgui.h>

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/euler_angles.hpp>

#include <algorithm>
#include <cstring>

#include "tavik_foundation/log.hpp"
#include "tavik_scene_runtime/settings.hpp"

namespace tavik_scene_runtime::world_editor {

namespace {

constexpr std::string_view kLogTarget = "tavik_scene_runtime::world_editor";
// 180 / pi, used by decompose() to give the rotation sliders degrees.
constexpr float kDegreesPerRadian = 57.29578F;
// Takes the place of a scale of exactly 0. A zero axis would make the matrix singular, and
// decompose() would divide a zero column by a zero length on the next frame, losing the rotation.
constexpr float kSmallestScale = 1e-10F;
constexpr std::string_view kUnnamed = "<unnamed>";

// Both conversions treat Mat4 as sixteen floats in column order, so the translation sits in
// elements 12 to 14, which is m[3] in glm.
glm::mat4 to_glm(const hierarchy::Mat4& m) { return glm::make_mat4(m.data()); }
hierarchy::Mat4 from_glm(const glm::mat4& m) {
  hierarchy::Mat4 out{};
  std::memcpy(out.data(), glm::value_ptr(m), sizeof(out));
  return out;
}

void text(const std::string& line) { ImGui::TextUnformatted(line.c_str()); }

std::string instance_name(const scene_system::ModelInstance& instance) {
  return instance.runtime_model && instance.runtime_model->name ? *instance.runtime_model->name : std::string(kUnnamed);
}

std::string_view mesh_type_text(tavik_model_streamer::mesh::MeshType type) {
  using tavik_model_streamer::mesh::MeshType;
  switch (type) {
    case MeshType::Default: return "Default";
    case MeshType::Decal: return "Decal";
    case MeshType::Particle: return "Particle";
    case MeshType::Water: return "Water";
    case MeshType::Cloth: return "Cloth";
  }
  // A value that matches none of the cases ends here; leaving out a default label lets compilers
  // warn when an enumerator has no case.
  return "Default";
}

// How the node's mesh moves its vertices.
std::string_view vertex_animation_text(const hierarchy::NodeRecord& record, const world::StreamedMesh* streamed) {
  // The order decides the answer when several tests hold: a cloth mesh with joints reads "Cloth",
  // and a procedural mesh with joints reads "Procedural". A null streamed mesh leaves just the
  // procedural test.
  if (streamed != nullptr && streamed->mesh_type == tavik_model_streamer::mesh::MeshType::Cloth) return "Cloth";
  if (record.procedural_mesh.has_value()) return "Procedural";
  if (streamed != nullptr &&
      (streamed->buffers.joints != nullptr || (streamed->cpu_data && !streamed->cpu_data->joints.empty()))) {
    return "Skeletal";
  }
  return "None";
}

// The selection as a handle: a pick names its slot only.
std::optional<NodeHandle> selected_handle(const NodeSelection& selection) {
  if (const auto* picked = std::get_if<hierarchy_visualizer::node_selection::Picked>(&selection)) {
    // The version is not known here, so it is 0; node_inspector_ui() later looks up the full
    // handle by slot index.
    return NodeHandle{picked->node_slot, 0};
  }
  if (const auto* node = std::get_if<hierarchy_visualizer::node_selection::Node>(&selection)) return node->handle;
  return std::nullopt;
}

// Leaves out the node's own local transform, which the caller multiplies on the right. For
// ancestors {parent, root} the result is root * parent, and for a node without ancestors it is the
// identity.
hierarchy::Mat4 parent_world(const hierarchy::Hierarchy& hierarchy, NodeHandle node) {
  hierarchy::Mat4 parent = hierarchy::kIdentity;
  const std::vector<NodeHandle> ancestors = hierarchy.ancestors(node);
  // Ancestors run from the parent up to the root; the product starts at the root.
  for (auto ancestor = ancestors.rbegin(); ancestor != ancestors.rend(); ++ancestor) {
    parent = hierarchy::multiply(parent, hierarchy.local_transform(ancestor->index));
  }
  return parent;
}

void visualization_ui(NodeVisualizationSettings& settings) {
  struct Flag {
    const char* label;
    std::uint32_t bit;
  };
  constexpr Flag kFlags[] = {{"Show Selected Skeleton", hierarchy_visualizer::visualize::kSelectedSkeleton},
                             {"Show Hierarchy", hierarchy_visualizer::visualize::kParentLinks},
                             {"Show Nodes", hierarchy_visualizer::visualize::kNodes}};
  for (std::size_t i = 0; i < std::size(kFlags); ++i) {
    if (i != 0) ImGui::SameLine();
    bool on = (settings.flags & kFlags[i].bit) != 0;
    // Sets or clears just this flag's bit, so the other bits in settings.flags survive a click.
    if (ImGui::Checkbox(kFlags[i].label, &on))
      settings.flags = on ? settings.flags | kFlags[i].bit : settings.flags & ~kFlags[i].bit;
  }
  color_row("Line Color", settings.line_color);
  ImGui::SameLine();
  color_row("Node Color", settings.node_color);
  ImGui::SameLine();
  color_row("Highlight Color", settings.highlight_color);
  ImGui::SliderFloat("Node Size", &settings.node_size, 0.0F, 10.0F);
  ImGui::SliderFloat("Highlight Node Size", &settings.highlight_node_size, 0.0F, 10.0F);
}

void mesh_lines(NodeInspectorContext& context, NodeHandle node, const hierarchy::NodeRecord& record,
                std::optional<std::uint32_t> picked_part) {
  // Needs a mesh on the node, a composer and runtime data for that mesh, else no lines are drawn.
  // The database is optional: without its entry or the streamed mesh, the key stands in for the
  // name and the LOD section is left out.
  if (!record.mesh || context.mesh_composer == nullptr) return;
  const world::MeshRuntimeData* data = context.mesh_composer->mesh_data(record.mesh->key());
  if (data == nullptr) return;
  const std::size_t instances = context.hierarchy.nodes_of_mesh(*record.mesh).size();
  const world::MeshDatabaseEntry* entry =
      context.mesh_database != nullptr ? context.mesh_database->get(data->database_key) : nullptr;
  const world::StreamedMesh* streamed =
      context.mesh_database != nullptr ? context.mesh_database->streamed_mesh(data->database_key) : nullptr;
  if (entry != nullptr && streamed != nullptr) {
    // Turns the picked part index into one relative to the mesh. The min() stops the unsigned
    // subtraction from wrapping: with first_part 10, a pick of 12 gives 2 and a pick of 5 gives 0.
    const std::uint32_t part = picked_part ? *picked_part - std::min(*picked_part, entry->first_part) : 0;
    std::uint32_t lod = 0;
    // Keeps the last level that starts at or before the part, which relies on ascending offsets.
    // With offsets {0, 4, 6} and part 5, levels 0 and 1 match and level 2 does not, so lod ends as
    // 1.
    for (std::uint32_t l = 0; l < streamed->lod_part_offsets.size(); ++l) {
      if (streamed->lod_part_offsets[l] <= part) lod = l;
    }
    text(fmt::format(" Mesh: `{}` | `{}`", streamed->name, data->database_key));
    text(fmt::format("  Mesh Type: {}", mesh_type_text(streamed->mesh_type)));
    // At least 1, so that the slider's upper bound, lod_count - 1, cannot become -1 for a mesh
    // that lists no levels.
    const int lod_count = static_cast<int>(std::max<std::size_t>(streamed->num_mesh_parts_per_lod.size(), 1));
    int shown = static_cast<int>(lod);
    // A level forced earlier for this slot takes precedence over the one found from the picked
    // part, so the slider keeps the user's choice from frame to frame.
    if (context.forced_lod && context.forced_lod->node_slot == node.index)
      shown = static_cast<int>(context.forced_lod->lod);
    if (ImGui::SliderInt("Selected LOD", &shown, 0, lod_count - 1)) {
      context.forced_lod = ForcedLod{node.index, node.version, static_cast<std::uint32_t>(shown)};
    }
    const std::uint32_t offset = lod < streamed->lod_part_offsets.size() ? streamed->lod_part_offsets[lod] : 0;
    const std::uint32_t parts =
        lod < streamed->num_mesh_parts_per_lod.size() ? streamed->num_mesh_parts_per_lod[lod] : 0;
    std::uint64_t primitives = 0;
    std::uint64_t vertices = 0;
    // Bounded twice: by the level's own part count and by the size of the part list, so a range
    // that runs past the loaded parts is cut short.
    for (std::uint32_t p = offset; p < offset + parts && p < streamed->lodded_mesh_parts.size(); ++p) {
      primitives += streamed->lodded_mesh_parts[p].triangle_count;
      vertices += streamed->lodded_mesh_parts[p].vertex_count;
    }
    text(fmt::format("  Mesh Parts in LOD: {}", parts));
    // Counted from the start of the level: mesh part 5 in a level with offset 4 is shown as 1.
    text(fmt::format("  Selected mesh part: {}", part - std::min(part, offset)));
    text(fmt::format("  Primitive Count: {}", primitives));
    text(fmt::format("  Vertex Count: {}", vertices));
  } else {
    text(fmt::format(" Mesh: {}", data->database_key));
  }
  text(fmt::format("  Total instances of mesh: {}", instances));
  text(fmt::format("  Vertex Animation: {}", vertex_animation_text(record, streamed)));
}

// Sliders around the current values; answers the edited values when one moved.
std::optional<Decomposed> transform_sliders(const Decomposed& current) {
  Decomposed edited = current;
  bool changed = false;
  // The ranges are centred on the current value rather than fixed. With a value of 3 and a range
  // of 5 the slider spans -2 to 8, and the span moves along once the edit has been applied.
  const auto row = [&](const char* heading, const char* const(&labels)[3], std::array<float, 3>& values,
                       const std::array<float, 3>& around, float range) {
    ImGui::TextUnformatted(heading);
    for (std::size_t i = 0; i < 3; ++i) {
      // The compound assignment always evaluates its right side, so the remaining sliders are
      // still drawn after one has changed; a short-circuiting || would make them vanish for that
      // frame.
      changed |= ImGui::SliderFloat(labels[i], &values[i], around[i] - range, around[i] + range);
    }
  };
  row("Translation", {"T.X", "T.Y", "T.Z"}, edited.translation, current.translation,
      world_editor::kTranslationSliderRange.get());
  row("Rotation", {"R.X", "R.Y", "R.Z"}, edited.rotation_degrees, current.rotation_degrees,
      world_editor::kRotationSliderRange.get());
  row("Scale", {"S.X", "S.Y", "S.Z"}, edited.scale, current.scale, world_editor::kScaleSliderRange.get());
  return changed ? std::optional(edited) : std::nullopt;
}

// Removes the node with its whole subtree, then takes the dead handles out of the scene's live
// instances. The handles are gathered before anything is removed because children_of() needs the
// nodes to be there still. Instances left without nodes are just queued in removed_instances, for
// draw_editor_windows() to pass on.
void nuke(NodeInspectorContext& context, NodeHandle selected) {
  context.nodes_removed = true;
  context.selection = hierarchy_visualizer::node_selection::None{};
  std::vector<NodeHandle> subtree;
  std::vector<NodeHandle> pending{selected};
  while (!pending.empty()) {
    const NodeHandle node = pending.back();
    pending.pop_back();
    subtree.push_back(node);
    const auto children = context.hierarchy.children_of(node.index);
    if (!children) {
      // Nothing has been removed from the hierarchy at this point, so giving up leaves the tree
      // whole, though the selection is already cleared.
      TAVIK_WARN(kLogTarget, "Could not remove selected node? {}", hierarchy::debug_text(children.error()));
      return;
    }
    // Depth first, in child order.
    for (auto child = children->rbegin(); child != children->rend(); ++child) pending.push_back(*child);
  }
  // Puts descendants ahead of their ancestors. For A with children B and C, and D under B, the
  // walk gives A, B, D, C and the removal order becomes C, D, B, A.
  std::ranges::reverse(subtree);
  if (auto removed = context.hierarchy.remove_nodes(subtree); !removed) {
    TAVIK_WARN(kLogTarget, "Could not remove selected node? {}", hierarchy::debug_text(removed.error()));
  }
  if (context.scene == nullptr) return;
  for (const auto& [key, state] : context.scene->model_instances()) {
    const auto* live = std::get_if<std::shared_ptr<scene_system::GuardedModelInstance>>(&state);
    if (live == nullptr) continue;
    std::lock_guard lock((*live)->lock);
    auto& nodes = (*live)->instance.nodes;
    // Asks the hierarchy about each handle instead of comparing with the subtree list, so handles
    // that died in some other way are dropped here too. The instance's lock is held while its node
    // list changes.
    std::erase_if(nodes, [&](NodeHandle node) { return !context.hierarchy.is_live(node); });
    if (nodes.empty()) context.removed_instances.push_back(key);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Transform editing

Decomposed decompose(const hierarchy::Mat4& world) {
  // The upper three entries of the columns are the scaled axes, so their lengths give the scale
  // and the columns divided by them give the rotation. This needs axes of non-zero length and
  // holds for matrices without shear.
  const glm::mat4 m = to_glm(world);
  Decomposed out;
  out.translation = {m[3][0], m[3][1], m[3][2]};
  glm::vec3 scale(glm::length(glm::vec3(m[0])), glm::length(glm::vec3(m[1])), glm::length(glm::vec3(m[2])));
  // Lengths lose the sign, but a negative determinant reveals a mirrored basis. Negating x makes
  // the divided basis a proper rotation, which quat_cast() needs. A scale of (1, -2, 1) comes back
  // as (-1, 2, 1) with a half turn about Z: another split of the same matrix.
  if (glm::determinant(glm::mat3(m)) < 0.0F) scale.x = -scale.x;
  out.scale = {scale.x, scale.y, scale.z};
  const glm::mat3 basis{glm::vec3(m[0]) / scale.x, glm::vec3(m[1]) / scale.y, glm::vec3(m[2]) / scale.z};
  const glm::quat rotation = glm::normalize(glm::quat_cast(basis));
  out.rotation = {rotation.x, rotation.y, rotation.z, rotation.w};
  float x = 0;
  float y = 0;
  float z = 0;
  // Extracts the angles in the same X, Y, Z order that eulerAngleXYZ() composes. They serve
  // display and differences; the quaternion remains the exact rotation.
  glm::extractEulerAngleXYZ(glm::mat4(glm::mat3_cast(rotation)), x, y, z);
  out.rotation_degrees = {x * kDegreesPerRadian, y * kDegreesPerRadian, z * kDegreesPerRadian};
  return out;
}

// Builds the edited world matrix and strips the parent from it, so the parent must be invertible.
// With a parent moved by (10, 0, 0) and an edited world position of (12, 0, 0), the local
// translation is (2, 0, 0) if nothing is rotated or scaled.
hierarchy::Mat4 edited_local_transform(const hierarchy::Mat4& parent, const Decomposed& before,
                                       const Decomposed& after) {
  glm::vec3 scale(after.scale[0], after.scale[1], after.scale[2]);
  for (int i = 0; i < 3; ++i) {
    if (scale[i] == 0.0F) scale[i] = kSmallestScale;
  }
  // Decomposed stores x, y, z, w, while this glm constructor takes w first, hence index 3 in
  // front.
  glm::quat rotation(before.rotation[3], before.rotation[0], before.rotation[1], before.rotation[2]);
  // Exact comparison works because transform_sliders() starts from a copy of the current values.
  // When only translation or scale moved, the quaternion is reused without a round trip through
  // Euler angles.
  if (after.rotation_degrees != before.rotation_degrees) {
    constexpr float kRadiansPerDegree = glm::pi<float>() / 180.0F;
    // Uses the difference, not the absolute angles: moving R.X from 30 to 45 gives a turn of 15
    // degrees.
    const glm::mat4 turn =
        glm::eulerAngleXYZ((after.rotation_degrees[0] - before.rotation_degrees[0]) * kRadiansPerDegree,
                           (after.rotation_degrees[1] - before.rotation_degrees[1]) * kRadiansPerDegree,
                           (after.rotation_degrees[2] - before.rotation_degrees[2]) * kRadiansPerDegree);
    // About the world axes: the node turns by the slider's change whatever its current rotation.
    rotation = glm::normalize(glm::quat_cast(turn) * rotation);
  }
  // Read from right to left: scale first, then rotate, then translate. That is the split
  // decompose() assumes.
  const glm::mat4 world =
      glm::translate(glm::mat4(1.0F), glm::vec3(after.translation[0], after.translation[1], after.translation[2])) *
      glm::mat4_cast(rotation) * glm::scale(glm::mat4(1.0F), scale);
  return from_glm(glm::inverse(to_glm(parent)) * world);
}

// ---------------------------------------------------------------------------
// "World Editor"

void node_inspector_ui(NodeInspectorContext& context) {
  // Held for the whole content: the visualisation reads the setting only between frames.
  auto visualize = world_editor::kVisualizeNodes.write();
  ImGui::Checkbox("Visualize nodes", &*visualize);
  if (*visualize) visualization_ui(context.visualization);

  const std::optional<NodeHandle> selection = selected_handle(context.selection);
  if (!selection) {
    ImGui::TextUnformatted("No node selected");
    return;
  }
  text(fmt::format("Selected node: {}", selection->debug_text()));
  // The click is just remembered here. The lines below still read the node, so the removal waits
  // until the end of the function.
  const bool nuke_clicked = ImGui::Button("Nuke");
  if (!context.hierarchy.is_live(*selection)) {
    TAVIK_WARN(kLogTarget, "Selected node {} is gone; clearing the selection", selection->debug_text());
    context.selection = hierarchy_visualizer::node_selection::None{};
    return;
  }
  // A pick carries version 0, so the handle is looked up again by slot. The dereference relies on
  // the liveness check above.
  const NodeHandle node = *context.hierarchy.handle_of(selection->index);
  const hierarchy::NodeRecord& record = context.hierarchy.node(node.index);
  const hierarchy::Mat4 parent = parent_world(context.hierarchy, node);
  const Decomposed current = decompose(hierarchy::multiply(parent, context.hierarchy.local_transform(node.index)));

  // dynamic_cast of a null pointer gives null, so nodes without a record, or with another kind of
  // record, skip this block. The query panics on a key that is not live.
  if (const auto* holder = dynamic_cast<const world::MeshInstanceRecordHolder*>(record.geometry_instance_record.get());
      holder != nullptr && context.geometry_instances != nullptr) {
    const auto flags = context.geometry_instances->mesh_instance_geometry_flags(holder->handle.key());
    const auto emissive = std::ranges::count_if(flags, [](world::GeometryInstanceFlags part) {
      return part.contains({world::GeometryInstanceFlags::EMISSIVE});
    });
    text(fmt::format(" Emissive Mesh Parts: {}", emissive));
  }
  text(fmt::format(" Node Animation: {}", record.animation.has_value()));
  // A root has no parent and is shown as 0.
  text(fmt::format(" Parent Node: {}", record.parent ? record.parent->index : 0));
  text(fmt::format(" Num Children: {}", record.child_count));
  std::optional<std::uint32_t> picked_part;
  if (const auto* picked = std::get_if<hierarchy_visualizer::node_selection::Picked>(&context.selection)) {
    picked_part = picked->mesh_part;
  }
  mesh_lines(context, node, record, picked_part);

  ImGui::Dummy(ImVec2(0.0F, 6.0F));
  if (const std::optional<Decomposed> edited = transform_sliders(current)) {
    // The sliders work in world space while the hierarchy stores local transforms, so the edit is
    // converted with the same parent matrix that produced the current values.
    const hierarchy::Mat4 local = edited_local_transform(parent, current, *edited);
    if (auto updated = context.hierarchy.update_node(node, hierarchy::node_change::Transform{local}); !updated) {
      TAVIK_WARN(kLogTarget, "Could not update selected node transform? {}", hierarchy::debug_text(updated.error()));
    }
  }
  ImGui::Dummy(ImVec2(0.0F, 6.0F));
  // Has to come last: record refers to the node's entry in the hierarchy, and nuke() removes that
  // node.
  if (nuke_clicked) nuke(context, node);
}

// ---------------------------------------------------------------------------
// "Model Loader"

bool color_row(const char* label, std::array<float, 3>& color) {
  // The colour editors share the hidden label "##color", so the pushed label is what gives each
  // row its own ImGui ID.
  ImGui::PushID(label);
  std::array<float, 3> edited = color;
  const bool changed = ImGui::ColorEdit3("##color", edited.data(), ImGuiColorEditFlags_NoInputs);
  ImGui::PopID();
  ImGui::SameLine();
  ImGui::TextUnformatted(label);
  if (changed) color = edited;
  return changed;
}

void model_asset_list(const tavik_table_of_contents::TableOfContent& table, EditorActions& actions) {
  const tavik_table_of_contents::Section* models = table.models();
  if (models == nullptr) return;
  for (const auto& [name, versions] : *models) {
    const bool has_version = !versions.history.empty();
    ImGui::BeginDisabled(!has_version);
    // BeginDisabled() already blocks the click; the second test guards history.back(), which is
    // undefined on an empty list. The last history entry is the version requested.
    if (ImGui::Button(fmt::format("Stream in `{}`", name).c_str()) && has_version) {
      actions.stream_in = StreamInRequest{name, scene_system::ModelRef{versions.history.back()}};
    }
    ImGui::EndDisabled();
  }
}

namespace {
// A label row with a context menu of two buttons; answers the index of the clicked button.
std::optional<int> row_with_menu(int id, const std::string& label, const char* first, const char* second) {
  // Names may repeat, for instance several "<unnamed>" rows, so the numeric ID keeps rows and
  // their "menu" popups apart.
  ImGui::PushID(id);
  ImGui::Selectable(label.c_str());
  std::optional<int> clicked;
  // Attaches to the item submitted last, so it must directly follow the Selectable.
  if (ImGui::BeginPopupContextItem("menu")) {
    if (ImGui::Button(first)) clicked = 0;
    if (ImGui::Button(second)) clicked = 1;
    // A plain Button does not close the popup it sits in, unlike a menu item.
    if (clicked) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  ImGui::PopID();
  return clicked;
}
}  // namespace

void loaded_model_list(const scene_system::SceneSystem& scene, EditorActions& actions) {
  // Rows are told apart by their key's index, which the instance list uses too.
  ImGui::PushID("loaded-models");
  // Called on both ways out, because an unmatched PushID() would upset the ID stack for whatever
  // is drawn next.
  const auto pop = [] { ImGui::PopID(); };
  for (const auto& [key, model] : scene.runtime_models()) {
    if (model == nullptr) continue;
    const std::string name = model->name ? *model->name : std::string(kUnnamed);
    const std::optional<int> clicked = row_with_menu(static_cast<int>(key.key.index), name, "Instantiate", "Unload");
    if (clicked == 0) actions.instantiate = key;
    if (clicked == 1) actions.unload = key;
    // A choice changes the list: the rest waits for the next frame.
    if (clicked) return pop();
    ImGui::Separator();
  }
  pop();
}

void model_instance_list(const scene_system::SceneSystem& scene, NodeSelection& selection, EditorActions& actions) {
  ImGui::PushID("model-instances");
  const auto pop = [] { ImGui::PopID(); };
  for (const auto& [key, state] : scene.model_instances()) {
    const auto* live = std::get_if<std::shared_ptr<scene_system::GuardedModelInstance>>(&state);
    if (live == nullptr) continue;
    std::optional<int> clicked;
    std::optional<NodeHandle> first_node;
    {
      // The lock covers just the reading of the instance. The first node is copied out, so the
      // selection and actions are changed after the lock is released.
      std::lock_guard lock((*live)->lock);
      const scene_system::ModelInstance& instance = (*live)->instance;
      clicked = row_with_menu(static_cast<int>(key.key.index), instance_name(instance), "Select", "Delete");
      if (!instance.nodes.empty()) first_node = instance.nodes.front();
    }
    if (clicked == 0) {
      // Selecting an instance means selecting its first node; one without nodes clears the
      // selection.
      selection = first_node ? NodeSelection(hierarchy_visualizer::node_selection::Node{*first_node})
                             : NodeSelection(hierarchy_visualizer::node_selection::None{});
    }
    if (clicked == 1) {
      // Cleared whatever was selected, since the selected node may belong to the instance about to
      // be removed.
      selection = hierarchy_visualizer::node_selection::None{};
      actions.removed_instances.push_back(key);
    }
    if (clicked) return pop();
    ImGui::Separator();
  }
  pop();
}

void model_loader_ui(const tavik_table_of_contents::TableOfContent& table, const scene_system::SceneSystem& scene,
                     NodeSelection& selection, EditorActions& actions) {
  ImGui::Columns(3, "model-loader");
  ImGui::TextUnformatted("Model assets");
  model_asset_list(table, actions);
  ImGui::NextColumn();
  ImGui::TextUnformatted("Loaded model assets");
  loaded_model_list(scene, actions);
  ImGui::NextColumn();
  ImGui::TextUnformatted("Model instances");
  model_instance_list(scene, selection, actions);
  // Back to a single column, so the three-column layout does not carry over to later content.
  ImGui::Columns(1);
}

// ---------------------------------------------------------------------------
// Windows and actions

void visualize_nodes(const hierarchy_visualizer::HierarchyVisualizerParams& params) {
  if (!world_editor::kVisualizeNodes.get()) return;
  hierarchy_visualizer::HierarchyVisualizer::draw(params);
}

void execute_editor_actions(EditorActions actions, scene_system::SceneSystem& scene,
                            tavik_asset_streamer::StreamingContext& context, tavik_entity::ComponentStore& components) {
  if (actions.stream_in) {
    scene.stream_in_model_world(context, actions.stream_in->name, actions.stream_in->model);
  }
  // The request holds a key rather than the model, so the slot is checked again at the time of
  // use. New instances are placed at the identity transform.
  if (actions.instantiate && scene.has_runtime_model_slot(*actions.instantiate)) {
    scene.instantiate_model(*actions.instantiate, hierarchy::kIdentity);
  }
  if (actions.unload) scene.unload_model(*actions.unload);
  for (const ModelInstanceKey instance : actions.removed_instances) {
    // A false answer costs a warning and the loop goes on with the next key.
    if (!scene.remove_model_instance(instance, components)) {
      TAVIK_WARN(kLogTarget, "{} was removed already", instance.debug_text());
    }
  }
}

void draw_editor_windows(EditorWindowsContext& context) {
  EditorActions actions;
  // A null pointer means the windows have no close button and are drawn on every call. Both
  // windows share this flag, so closing one closes the other.
  if (context.open == nullptr || *context.open) {
    ImGui::SetNextWindowSize(ImVec2(800.0F, 410.0F), ImGuiCond_FirstUseEver);
    // Begin() returns false for a collapsed or hidden window, yet End() must be called in either
    // case.
    if (ImGui::Begin("World Editor", context.open)) node_inspector_ui(context.inspector);
    ImGui::End();
    if (context.model_loader != nullptr) {
      ImGui::SetNextWindowSize(ImVec2(500.0F, 210.0F), ImGuiCond_FirstUseEver);
      if (ImGui::Begin("Model Loader", context.open)) {
        model_loader_ui(*context.model_loader, context.scene, context.inspector.selection, actions);
      }
      ImGui::End();
    }
  }
  // Instances that "Nuke" emptied go with the ones deleted in the list.
  actions.removed_instances.insert(actions.removed_instances.end(), context.inspector.removed_instances.begin(),
                                   context.inspector.removed_instances.end());
  // Cleared after copying, so the next frame does not ask for the same removals again.
  context.inspector.removed_instances.clear();
  execute_editor_actions(std::move(actions), context.scene, context.streaming, context.components);
}

}  // namespace tavik_scene_runtime::world_editor
