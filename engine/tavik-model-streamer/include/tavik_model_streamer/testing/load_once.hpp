/*
 * One payload goes through two passes, the first with archive validation, meshlet rendering and
 * kept CPU mesh data off, the second with all three on. Each pass builds its own stores, database
 * and job channel, so the second cannot find the asset already loaded by the first. No outcome is
 * returned or asserted: a refused payload is an ordinary result.
 */
#pragma once
// Runs one stored object through the whole load of an asset type (request,
// read, archive check at both levels, loader, store update) on the calling
// thread, with a recording fake device: how the fuzz targets drive the loaders.
#include <memory>

#include "tavik_asset_streamer/streaming.hpp"
#include "tavik_content_addressable_storage/archive_access.hpp"
#include "tavik_content_addressable_storage/content_store.hpp"
#include "tavik_content_addressable_storage/object.hpp"
#include "tavik_key_value_store_api/testing/memory_kv_store.hpp"
#include "tavik_model_streamer/animation_database.hpp"
#include "tavik_model_streamer/camera.hpp"
#include "tavik_model_streamer/mesh.hpp"
#include "tavik_model_streamer/model.hpp"
#include "tavik_render_backend_api/testing/fake_device.hpp"

namespace tavik_model_streamer::testing {

template <class T>
void load_once(tavik_archive::ByteSpan payload) {
  namespace cas = tavik_content_addressable_storage;
  namespace streamer = tavik_asset_streamer;
  for (const bool full : {false, true}) {
    cas::kArchiveValidation.set(full);
    auto kv = std::make_shared<tavik_key_value_store_api::testing::MemoryKvStore>();
    auto content = std::make_shared<cas::KvContentStore>(kv);
    auto database = std::make_shared<streamer::AssetDatabase>();
    // Every type is registered whatever T is, since loading a model requests its meshes,
    // animations, skeletons, camera animations and materials from the same database.
    database->register_type<camera::StreamedCameraAnimation>();
    database->register_type<StreamedSkeleton>();
    database->register_type<StreamedAnimation>();
    database->register_type<mesh::StreamedMesh>();
    database->register_type<model::StreamedModel>();
    database->register_type<tavik_material_streamer::StreamedMaterialListAsset>();
    database->register_type<tavik_texture_streamer::StreamedTextureAsset>();
    auto jobs = tavik_foundation::channel<streamer::LoadJob>();
    streamer::LoadSettings settings;
    settings.resources = std::make_shared<tavik_render_backend_api::fakes::FakeDevice>();
    settings.meshlet_rendering = full;
    settings.keep_cpu_mesh_data = full;
    auto context = streamer::StreamingContext(jobs.sender, database, content, std::nullopt,
                                              streamer::LoadGroup::create(), std::move(settings));
    const auto cid =
        content->put(cas::Plain{{}, cas::ObjectData{tavik_archive::Bytes(payload.begin(), payload.end())}});
    if (!cid) return;
    // Running a job can queue more, as a model requests its parts while it loads, so the loop
    // below drains the channel until it is empty before the database is updated.
    auto handle = context.request_asset<T>(*cid);
    while (auto job = jobs.receiver.try_recv()) (*job)();
    database->update();
  }
  cas::kArchiveValidation.set(false);
}

}  // namespace tavik_model_streamer::testing
