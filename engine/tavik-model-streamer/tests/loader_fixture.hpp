/*
 * Gives a test one object that stores payloads, loads them by content id and looks up the typed
 * stores. put() returns the id of the bytes it wrote, context() ties the job sender to the shared
 * database and content store, and load() drains the queue that requests on that context fill. The
 * context passed to load() must come from the same fixture, as its jobs would otherwise wait in
 * another channel.
 */
#pragma once
// A content store in memory, an asset database with this library's types and
// a job channel the test drains by hand, so a load runs on the test's thread.
#include <gtest/gtest.h>

#include <memory>

#include "tavik_asset_streamer/streaming.hpp"
#include "tavik_content_addressable_storage/content_store.hpp"
#include "tavik_content_addressable_storage/object.hpp"
#include "tavik_key_value_store_api/testing/memory_kv_store.hpp"
#include "tavik_model_streamer/animation_database.hpp"
#include "tavik_model_streamer/camera.hpp"
#include "tavik_model_streamer/mesh.hpp"
#include "tavik_model_streamer/model.hpp"

namespace tavik_model_streamer::testing {

namespace cas = tavik_content_addressable_storage;
namespace streamer = tavik_asset_streamer;

class LoaderFixture {
 public:
  LoaderFixture() {
    // The member initializers below have run by now, so the database exists before the types are
    // added to it.
    database->register_type<camera::StreamedCameraAnimation>();
    database->register_type<StreamedSkeleton>();
    database->register_type<StreamedAnimation>();
    database->register_type<mesh::StreamedMesh>();
    database->register_type<model::StreamedModel>();
    database->register_type<tavik_material_streamer::StreamedMaterialListAsset>();
    database->register_type<tavik_texture_streamer::StreamedTextureAsset>();
  }

  // A failed write marks the test as failed but doesn't stop it; the caller then goes on with a
  // default id.
  cas::Cid put(const tavik_archive::Bytes& payload) {
    auto cid = content->put(cas::Plain{{}, cas::ObjectData{payload}});
    EXPECT_TRUE(cid.has_value());
    return cid.value_or(cas::Cid{});
  }

  streamer::StreamingContext context(streamer::LoadSettings settings = {}) {
    return streamer::StreamingContext(job_channel.sender, database, content, std::nullopt,
                                      streamer::LoadGroup::create(), std::move(settings));
  }

  // Requests `cid`, runs every job it queues on this thread and installs the results.
  template <class T>
  streamer::AssetHandle<T> load(streamer::StreamingContext& ctx, const cas::Cid& cid) {
    auto handle = ctx.request_asset<T>(cid);
    while (auto job = job_channel.receiver.try_recv()) (*job)();
    // Runs after the queue is empty, since results of jobs that haven't run can't be installed. A
    // job that queues another on this channel is covered by the same loop.
    database->update();
    return handle;
  }

  template <class T>
  streamer::TypedAssetStore<T>& store() {
    return streamer::TypedAssetStore<T>::get(*database);
  }

  std::shared_ptr<tavik_key_value_store_api::testing::MemoryKvStore> kv =
      std::make_shared<tavik_key_value_store_api::testing::MemoryKvStore>();
  // Its initializer reads kv, so kv must stay declared above it.
  std::shared_ptr<cas::ContentStore> content =
      std::make_shared<cas::IntegrityCheckedContentStore>(std::make_shared<cas::KvContentStore>(kv));
  std::shared_ptr<streamer::AssetDatabase> database = std::make_shared<streamer::AssetDatabase>();
  tavik_foundation::Channel<streamer::LoadJob> job_channel = tavik_foundation::channel<streamer::LoadJob>();
};

}  // namespace tavik_model_streamer::testing
