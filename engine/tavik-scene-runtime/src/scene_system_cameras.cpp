// The preset cameras of the live instances as one flat, indexed list, and the
// camera window's section that applies one of them.
#include <fmt/format.h>
#include <imgui.h>

#include "tavik_foundation/panic.hpp"
#include "tavik_scene_runtime/scene_system.hpp"

namespace tavik_scene_runtime::scene_system {

namespace {

// One live instance's cameras, read under the instance's lock.
struct InstanceCameras {
  std::vector<PresetCamera> cameras;
  std::optional<std::string> model_name;
};

// Calls the visitor for each live instance whose model is in the store, in the order of the given
// vector. The counting, lookup and drawing below all walk through here, so a flat camera index
// means the same camera in each as long as the set of live models stays the same. The visitor runs
// with the instance's lock held and should keep neither reference after it returns.
template <class Visit>
void for_each_live_instance(const std::vector<std::pair<ModelInstanceKey, ModelInstanceState>>& instances,
                            tavik_streaming_system::StreamingSystem& streaming, Visit&& visit) {
  auto& store = tavik_asset_streamer::TypedAssetStore<StreamedModel>::get(*streaming.asset_database());
  for (const auto& [key, state] : instances) {
    const auto* live = std::get_if<std::shared_ptr<GuardedModelInstance>>(&state);
    if (live == nullptr) continue;
    std::lock_guard lock((*live)->lock);
    const auto& runtime = (*live)->instance.runtime_model;
    const auto model = store.try_get(runtime->asset.key());
    // Hidden while a later load of its group is in flight: no cameras until then.
    if (!model) continue;
    // Returns false to stop.
    if (!visit(**model, *runtime)) return;
  }
}

// The vector's text form: components in square brackets, shortest exact decimals.
template <std::size_t N>
std::string vector_text(const std::array<float, N>& values) {
  return fmt::format("[{}]", fmt::join(values, ", "));
}

}  // namespace

std::uint32_t SceneSystem::camera_count() const {
  std::uint32_t count = 0;
  for_each_live_instance(model_instances(), *streaming_, [&](const StreamedModel& model, const RuntimeModel&) {
    count += static_cast<std::uint32_t>(model.cameras.size());
    return true;
  });
  return count;
}

// The index is counted down model by model. With models of 2 and 3 cameras, index 3 becomes 1
// after the first and picks the second model's cameras[1]; index 5 runs past both and gives
// nullopt. A model without cameras subtracts 0.
std::optional<PresetCamera> SceneSystem::camera(std::uint32_t index) const {
  std::optional<PresetCamera> found;
  for_each_live_instance(model_instances(), *streaming_, [&](const StreamedModel& model, const RuntimeModel&) {
    if (index >= model.cameras.size()) {
      index -= static_cast<std::uint32_t>(model.cameras.size());
      return true;
    }
    // Copied out, since the model reference is only good during the visit.
    found = model.cameras[index];
    return false;
  });
  return found;
}

bool SceneSystem::preset_cameras_ui(std::uint32_t& selected) const {
  bool any = false;
  for_each_live_instance(model_instances(), *streaming_, [&](const StreamedModel& model, const RuntimeModel&) {
    // Plain assignment is enough because the walk stops at the first model that has a camera.
    any = !model.cameras.empty();
    return !any;
  });
  ImGui::TextUnformatted("Model Preset Cameras");
  if (!any) {
    ImGui::TextDisabled("No cameras available");
    return false;
  }
  bool changed = false;
  ImGui::BeginChild("model-preset-cameras", ImVec2(0.0F, 0.0F), false, ImGuiWindowFlags_AlwaysVerticalScrollbar);
  std::uint32_t index = 0;
  for_each_live_instance(model_instances(), *streaming_, [&](const StreamedModel& model, const RuntimeModel& runtime) {
    for (const PresetCamera& camera : model.cameras) {
      // The buttons share one label, so the flat index keeps their ImGui ids apart.
      ImGui::PushID(static_cast<int>(index));
      if (ImGui::Button("Apply")) {
        selected = index;
        changed = true;
      }
      // Compared after the button, so a clicked row lights up in the same frame. The stored result
      // keeps the style push and pop paired.
      const bool highlighted = index == selected;
      if (highlighted) ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
      // Grouping makes both texts one item for the hover test, which leaves the button out.
      ImGui::BeginGroup();
      ImGui::TextUnformatted(camera.name.c_str());
      ImGui::SameLine();
      ImGui::TextDisabled("%s", runtime.name ? runtime.name->c_str() : "<unnamed>");
      ImGui::EndGroup();
      if (highlighted) ImGui::PopStyleColor();
      if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::Text("Position: %s", vector_text(camera.translation).c_str());
        ImGui::Text("Rotation: %s", vector_text(camera.rotation).c_str());
        ImGui::EndTooltip();
      }
      ImGui::PopID();
      ++index;
    }
    return true;
  });
  // ImGui requires EndChild whatever BeginChild returned.
  ImGui::EndChild();
  return changed;
}

}  // namespace tavik_scene_runtime::scene_system
