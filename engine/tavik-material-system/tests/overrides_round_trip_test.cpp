// What the Materials editor saves is what a later run applies: the material
// database's overrides, written to TOML and read back, give a fresh database
// the same packed records, for both material models.
#include <gtest/gtest.h>

#include "tavik_collections/tracking_map.hpp"
#include "tavik_material_diffuse_specular/runtime_material.hpp"
#include "tavik_material_overrides/material_overrides.hpp"
#include "tavik_material_system/material_database.hpp"
#include "tavik_material_weidlich_wilkie/runtime_material.hpp"

namespace tavik_material_system {
namespace {

namespace ms = tavik_material_system;
using tavik_material_overrides::from_toml;
using tavik_material_overrides::to_toml;
namespace ds = tavik_material_diffuse_specular;
namespace ww = tavik_material_weidlich_wilkie;
namespace api = tavik_material_api;

// Each asset's aux_u32 equals the number of layers it fills in, 1 for the floor and 2 for the
// metal; the lamp sets only a name and keeps the defaults elsewhere.
std::vector<ms::StreamedMaterialAsset> scene_materials() {
  std::vector<ms::StreamedMaterialAsset> out(3);
  out[0].name = "floor";
  out[0].aux_u32 = 1;
  out[0].layers[0].base_color = {0.5f, 0.4f, 0.3f, 1.0f};
  out[0].layers[0].layer_factors = {0.8f, 1.5f, 0.0f};
  out[1].name = "metal";
  out[1].aux_u32 = 2;
  out[1].layers[0].layer_type = 1;
  out[1].layers[0].is_conductor = true;
  out[1].layers[0].layer_factors = {0.2f, 1.5f, 0.0f};
  out[1].layers[1].layer_type = 1;
  out[1].layers[1].layer_factors = {0.05f, 1.6f, 1.0f};
  out[2].name = "lamp";
  return out;
}

// The edits a user makes, as overrides of the streamed assets.
std::vector<MaterialOverride> edits() {
  MaterialOverride floor;
  floor.name = "floor";
  // The override's layer list has to be sized before it is indexed. Entry i stands for the
  // material's layer i, and fields not assigned here keep their defaults.
  floor.layer.resize(1);
  floor.layer[0].base_color = std::array{0.9f, 0.1f, 0.2f};
  floor.layer[0].roughness_factor = 0.35f;
  MaterialOverride metal;
  metal.name = "metal";
  metal.layer.resize(2);
  metal.layer[0].conductor_type = api::ConductorType::Au;
  metal.layer[0].roughness_factor = 0.6f;
  metal.layer[1].ior = 2.25f;
  metal.layer[1].thickness = 3.0f;
  MaterialOverride lamp;
  lamp.name = "lamp";
  lamp.radiance = std::array{4.0f, 3.0f, 0.5f};
  return {floor, metal, lamp};
}

// Packs the mesh's materials with the ops of the database's own model into one word list, so a
// single comparison covers the whole mesh. The pointers are borrowed from the batch, so the
// database must stay alive through the call.
std::vector<std::uint32_t> records(const ms::MaterialDatabase& database, const ms::MeshDataHandle& mesh) {
  const ms::MaterialModelOps& ops =
      database.material_model() == ms::MaterialModel::DiffuseSpecular ? ds::ops() : ww::ops();
  std::vector<const ms::RuntimeMaterialModel*> materials;
  for (const auto& m : database.batch_of_mesh(mesh).runtime_materials) materials.push_back(m.get());
  ms::TextureWaitingLists waiting;
  std::vector<std::uint32_t> out;
  ms::pack_materials(ops, materials, {}, waiting, {}, out);
  return out;
}

// For each model, the edits go from the first database through collect_overrides, TOML text and
// from_toml into a second database built from the same assets, while a third gets the assets
// alone.
TEST(MaterialOverridesRoundTrip, SavedOverridesAppliedToAFreshDatabaseGiveTheSameRecords) {
  for (const ms::MaterialModel model : {ms::MaterialModel::WeidlichWilkie, ms::MaterialModel::DiffuseSpecular}) {
    SCOPED_TRACE(static_cast<int>(model));
    // The three databases are fed the same mesh handle; the value 1 stored under it is not read.
    tavik_collections::TrackingSlotMap<int> meshes;
    const auto mesh = meshes.insert(1);
    const auto assets = scene_materials();
    const ms::MeshMaterialsInput input{assets, &mesh};
    const auto edited = edits();
    ms::MaterialDatabase database({.weidlich_wilkie = ww::ops(), .diffuse_specular = ds::ops()}, model, std::nullopt);
    database.add_model_materials(std::span(&input, 1), edited);
    const std::vector<std::uint32_t> before = records(database, mesh);

    const auto text = to_toml({database.collect_overrides()});
    // These ASSERTs return from the test body, so text and read are dereferenced only when they
    // hold a value. A failure under the first model therefore also skips the second.
    ASSERT_TRUE(text.has_value()) << text.error();
    const auto read = from_toml(*text);
    ASSERT_TRUE(read.has_value()) << read.error();
    ASSERT_FALSE(read->material_override.empty());

    ms::MaterialDatabase fresh({.weidlich_wilkie = ww::ops(), .diffuse_specular = ds::ops()}, model, std::nullopt);
    fresh.add_model_materials(std::span(&input, 1), read->material_override);
    EXPECT_EQ(records(fresh, mesh), before) << *text;

    // Without this control, the equality above would also hold if both databases dropped their
    // overrides.
    ms::MaterialDatabase unedited({.weidlich_wilkie = ww::ops(), .diffuse_specular = ds::ops()}, model, std::nullopt);
    unedited.add_model_materials(std::span(&input, 1));
    EXPECT_NE(records(unedited, mesh), before) << "the edits change the records";
  }
}

}  // namespace
}  // namespace tavik_material_system
