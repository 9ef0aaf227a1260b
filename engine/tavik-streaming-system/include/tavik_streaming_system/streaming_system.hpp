#pragma once
// `StreamingSystem`: the engine's one entry point to streamed assets. It opens
// the local cooked store ("cooked_data/asset.db"), reads content through it
// (verified against each content id when asked), owns the IO threads, the
// typed store of every registered asset type, the frame's byte budget and the
// admission budgets that bound the bytes its loads hold at once, hands out
// streaming contexts and storage queues, and resolves worlds, neural materials
// and the shader database by name through the table of contents of the
// installed build recipe. It never talks to an asset server.
//
// Thread safety: `update`, `request`, `create_storage_queue` and the lookups
// are called on the render thread; the recipe and the table of contents each
// sit behind a reader-writer lock (the table's lock is always taken first),
// and readers get shared handles that a later `set_build_recipe` leaves alone.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_asset_store/raw_asset_store.hpp"
#include "tavik_asset_streamer/storage_queue.hpp"
#include "tavik_asset_streamer/streaming.hpp"
#include "tavik_asset_streamer/streaming_budget.hpp"
#include "tavik_content_addressable_storage/cid.hpp"
#include "tavik_foundation/channel.hpp"
#include "tavik_neural_material_api/neural_material_asset.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_table_of_contents/table_of_contents.hpp"
#include "tavik_workspace_recipe/build_recipe.hpp"
#include "tavik_world_api/world_asset.hpp"

namespace tavik_streaming_system {

inline constexpr std::string_view kLogTarget = "tavik_streaming_system";

using tavik_content_addressable_storage::Cid;
using tavik_workspace_recipe::BuildRecipe;

struct LocalAssetStoreRoot {
  std::optional<std::filesystem::path> custom;  // absent: the engine's per-user data directory
};

struct StreamingSystemDesc {
  LocalAssetStoreRoot local_asset_store_root;
  // Opens the store read-only and verifies every content object read.
  bool integrity_check = false;
};

struct StorageQueueConfig {
  std::string name;
  std::uint64_t slot_size = 0;  // a multiple of 512
  std::uint32_t slot_count = 0;
  std::uint32_t io_thread_count = 1;
};

// One head change of the table of contents, for subscribers.
struct HeadChange {
  std::string section;
  std::string name;
  std::optional<Cid> previous;
  std::optional<Cid> head;
};
using HeadChanges = std::vector<HeadChange>;

class StreamingSystemError {
 public:
  enum class Kind : std::uint8_t {
    TocNotSetError,
    BuildRecipeNotSetError,
    InvalidAssetName,
    MissingContentVersion,
    SingleShaderTarget,
    AssetLoadFailure,
  };

  explicit StreamingSystemError(Kind kind, std::string name = {}, std::string cause = {})
      : kind_(kind), name_(std::move(name)), cause_(std::move(cause)) {}

  Kind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  // Why an asset failed to load (`AssetLoadFailure` only); not part of the message.
  const std::string& cause() const { return cause_; }
  std::string message() const;

 private:
  Kind kind_;
  std::string name_;
  std::string cause_;
};

class StreamingSystem {
 public:
  // Stops the program when the store cannot be opened or no IO thread starts.
  explicit StreamingSystem(const StreamingSystemDesc& desc);
  // Over a store `open_store` opened for `desc`; stops the program when no IO thread starts.
  StreamingSystem(const StreamingSystemDesc& desc, std::shared_ptr<tavik_key_value_store_api::KvStore> store);
  // The cooked store `desc` names, or why it cannot be opened (naming the damaged folder).
  static std::expected<std::shared_ptr<tavik_key_value_store_api::KvStore>, std::string> open_store(
      const StreamingSystemDesc& desc);
  StreamingSystem(const StreamingSystem&) = delete;
  StreamingSystem& operator=(const StreamingSystem&) = delete;

  // Once per frame: renews the byte budget, then installs every registered
  // store's finished loads, in registration order.
  void update();

  // A context through which the caller requests assets on `device`; its
  // loads are admitted through the system's two admission budgets.
  tavik_asset_streamer::StreamingContext request(const std::shared_ptr<tavik_render_backend_api::Device>& device,
                                                 bool keep_cpu_mesh_data = false, bool meshlet_rendering = false);

  // Five staging buffers of (slot_count / 2) × slot_size bytes, the queue's
  // own IO threads and two more. Stops the program on a configuration it
  // cannot serve (no IO thread, a slot size that is no multiple of 512).
  std::shared_ptr<tavik_asset_streamer::StorageQueue> create_storage_queue(tavik_render_backend_api::Device& device,
                                                                           const StorageQueueConfig& config);

  tavik_foundation::Receiver<HeadChanges> subscribe_table_of_contents_changes();
  // What a watcher of the published build calls when heads moved: every
  // subscriber receives the changes, in the order they were announced.
  void announce_table_of_contents_changes(const HeadChanges& changes);

  // Installs the recipe and the stored table of contents together. A stored
  // table that cannot be read is refused with the store's error and nothing
  // changes; a store without one gives an empty table.
  std::expected<void, tavik_asset_store::TableOfContentReadError> set_build_recipe(BuildRecipe recipe);
  std::expected<std::shared_ptr<const tavik_table_of_contents::TableOfContent>, StreamingSystemError>
  table_of_contents() const;
  std::expected<std::shared_ptr<const BuildRecipe>, StreamingSystemError> build_recipe() const;

  std::expected<tavik_world_api::WorldAsset, StreamingSystemError> load_world_asset(std::string_view name) const;
  std::expected<tavik_neural_material_api::NeuralMaterialAsset, StreamingSystemError> load_neural_material_asset(
      std::string_view name) const;
  // The versions of the shader database of the recipe's one shader target.
  std::expected<std::vector<Cid>, StreamingSystemError> shader_database_entries() const;

  const tavik_content_addressable_storage::ContentStoreHandle& content_store() const { return content_; }
  const std::shared_ptr<tavik_key_value_store_api::KvStore>& kv_store() const { return kv_; }
  const std::shared_ptr<tavik_asset_streamer::AssetDatabase>& asset_database() const { return database_; }
  const std::shared_ptr<tavik_asset_streamer::StreamingBudget>& budget() const { return budget_; }

 private:
  std::shared_ptr<tavik_key_value_store_api::KvStore> kv_;
  std::shared_ptr<tavik_asset_store::RawAssetStore> raw_store_;
  tavik_content_addressable_storage::ContentStoreHandle content_;
  std::shared_ptr<tavik_asset_streamer::AssetDatabase> database_;
  std::shared_ptr<tavik_asset_streamer::StreamingBudget> budget_;
  std::shared_ptr<tavik_asset_streamer::StreamingByteBudget> admission_;
  std::shared_ptr<tavik_asset_streamer::StreamingByteBudget> texture_admission_;
  std::optional<tavik_asset_streamer::IoThread> io_threads_;

  mutable std::shared_mutex recipe_lock_;
  std::shared_ptr<const BuildRecipe> recipe_;
  mutable std::shared_mutex toc_lock_;
  std::shared_ptr<const tavik_table_of_contents::TableOfContent> toc_;
  mutable std::shared_mutex subscriber_lock_;
  std::vector<tavik_foundation::Sender<HeadChanges>> subscribers_;
};

}  // namespace tavik_streaming_system
