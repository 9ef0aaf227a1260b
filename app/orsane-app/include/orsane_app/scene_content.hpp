#pragma once
// The loaded scene of the application: the world created over the engine's
// streaming system, the scene system and the content the start-up places (the world asset named by the world-name
// toggle and the model named on the command line or by the spawn-model-name toggle). The render-thread runner builds
// one at start-up and owns it until teardown; everything here runs on the render thread.
//
// The world gets the engine's material database, fed with the scene's models.
// Its other neighbour systems (physics, animation, procedural meshes and
// textures, raster and ray-traced worlds) belong to later parts of the engine;
// until they exist the world runs with inert ones, which hold no state and
// answer "nothing there". A world asset's terrain component gives the world
// the real terrain, whose material load counts towards `ready`.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavik_asset_streamer/streaming.hpp"
#include "tavik_interface/extended_context.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_graph/persistent_store.hpp"
#include "tavik_scene_runtime/hierarchy_visualizer.hpp"
#include "tavik_scene_runtime/scene_system.hpp"
#include "tavik_scene_runtime/scene_system_world.hpp"
#include "tavik_scene_runtime/world.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"
#include "tavik_streaming_system/streaming_system.hpp"

namespace orsane_app {

// The world's neighbour systems: Bullet physics, the animation composer
// (skeletal and node timelines, skinning) with its node passes, the raster
// and ray-traced worlds; the ones whose real systems are absent do nothing.
tavik_scene_runtime::world::WorldNeighbours inert_world_neighbours(
    const std::shared_ptr<tavik_render_backend_api::Device>& device,
    const tavik_shader_database::ShaderPipelineSource& shaders);

// Installs the program's build recipe (the Vulkan back end's shader target)
// with the store's table of contents; the error names the store's fault.
std::expected<void, std::string> set_program_build_recipe(tavik_streaming_system::StreamingSystem& streaming);

class SceneMaterials;

struct SceneContentDesc {
  std::optional<std::string> world_name;
  // Content models placed once each at the origin.
  std::vector<std::string> model_names;
  // The program's render-graph store, in which the world's neural materials
  // are made (the `neubtf` toggle and the neural material names say which);
  // absent: none are made.
  tavik_render_graph::RenderGraphPersistentStore* store = nullptr;
};

class SceneContent {
 public:
  // Creates the world and the scene system over `streaming`, whose build
  // recipe is set, instantiates the world asset's entities and spawns the
  // named models. The error text names the step that failed.
  static std::expected<std::unique_ptr<SceneContent>, std::string> create(
      const std::shared_ptr<tavik_render_backend_api::Device>& device,
      const tavik_shader_database::ShaderPipelineSource& shaders,
      std::shared_ptr<tavik_streaming_system::StreamingSystem> streaming, const SceneContentDesc& desc);
  ~SceneContent();
  SceneContent(const SceneContent&) = delete;
  SceneContent& operator=(const SceneContent&) = delete;

  // A context with a load group of its own, as each frame's requests have.
  tavik_asset_streamer::StreamingContext& next_context();
  tavik_scene_runtime::scene_system::SceneWorld scene_world() { return services_->scene_world(); }

  // Everything requested so far has loaded, the terrain's material too, and, with `with_instances`, no
  // model load or model instance waits in the scene system either.
  bool ready(bool with_instances) const;

  tavik_render_backend_api::Device& device() { return *device_; }
  tavik_streaming_system::StreamingSystem& streaming() { return *streaming_; }
  tavik_scene_runtime::world::World& world() { return *world_; }
  tavik_scene_runtime::scene_system::SceneSystem& scene() { return *scene_; }
  // The world's material database.
  const SceneMaterials& materials() const { return *materials_; }
  // The "Materials Editor" over the world's materials; its saves are named
  // after the scene's one model ("unnamed_model" without a name), or
  // "overrides" when the scene holds several or none.
  // A mesh part picked in `selection` selects its material; choosing another
  // in the editor clears the pick.
  void draw_material_editor(tavik_interface::ExtendedContext& context,
                            tavik_scene_runtime::hierarchy_visualizer::NodeSelection& selection);

 private:
  SceneContent() = default;

  std::shared_ptr<tavik_render_backend_api::Device> device_;
  std::shared_ptr<tavik_streaming_system::StreamingSystem> streaming_;
  std::optional<tavik_asset_streamer::StreamingContext> root_context_;
  std::optional<tavik_asset_streamer::StreamingContext> frame_context_;
  std::vector<tavik_asset_streamer::LoadGroupRef> groups_;
  std::unique_ptr<tavik_scene_runtime::world::World> world_;
  SceneMaterials* materials_ = nullptr;  // owned by the world
  std::unique_ptr<tavik_scene_runtime::scene_system::SceneServices> neighbours_;
  std::unique_ptr<tavik_scene_runtime::scene_system::WorldSceneServices> services_;
  std::unique_ptr<tavik_scene_runtime::scene_system::SceneSystem> scene_;
};

}  // namespace orsane_app
