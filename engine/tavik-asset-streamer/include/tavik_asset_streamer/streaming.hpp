#pragma once
// Requests of stored assets by content id. A `StreamingContext` carries the
// IO threads' job channel, the database, the content store, the device's
// sub-key and a load group; the first request of a key sends one load job,
// which reads the object, checks its archive and runs the type's loader. A
// load that fails marks its entry Failed, logs once and still gives back its
// unit of the group, so waiters always see their group complete.
//
// Thread safety: contexts are copied freely and used from any thread; a copy
// shares the load group. `IoThread` threads run jobs one at a time each.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tavik_archive/archive.hpp"
#include "tavik_asset_streamer/asset_store.hpp"
#include "tavik_asset_streamer/byte_budget.hpp"
#include "tavik_asset_streamer/streaming_budget.hpp"
#include "tavik_content_addressable_storage/content_store.hpp"
#include "tavik_render_backend_api/device.hpp"

namespace tavik_asset_streamer {

using tavik_content_addressable_storage::ContentStoreHandle;

// Number of streaming threads (0073716d7be495e5, 4).
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kStreamingThreadCount;

using LoadJob = std::function<void()>;

enum class IoThreadError : std::uint8_t { NoThreads };
std::string_view io_thread_error_text(IoThreadError error);

// A pool of detached worker threads, "Streaming thread 0" and on, sharing one
// job channel. The threads end once every sending end is gone and the queue is
// empty; a job that throws is logged and the thread takes the next one.
class IoThread {
 public:
  // Zero threads would leave every later send without a receiver.
  static std::expected<IoThread, IoThreadError> new_with_threads(std::uint32_t count);
  static std::expected<IoThread, IoThreadError> create() { return new_with_threads(kStreamingThreadCount.get()); }

  const tavik_foundation::Sender<LoadJob>& jobs() const { return jobs_; }

 private:
  explicit IoThread(tavik_foundation::Sender<LoadJob> jobs) : jobs_(std::move(jobs)) {}
  tavik_foundation::Sender<LoadJob> jobs_;
};

class StreamingContext;

// An asset type the streamer can load: its type path, the size of its archived
// root record, the check of that record, and the loader, which ends by
// delivering through `StreamingContext::loading_asset` or answers an error.
template <class T>
concept StreamedAsset = NamedAsset<T> && requires(tavik_archive::Validator& validator, tavik_archive::ByteSpan root,
                                                  const Cid& cid, StreamingContext& context) {
  { T::kRootSize } -> std::convertible_to<std::size_t>;
  { T::check(validator, std::uint64_t{}) } -> std::same_as<tavik_archive::Check>;
  { T::load(root, cid, context) } -> std::same_as<std::expected<void, std::string>>;
};

// What loads use besides the stored bytes: the device that creates their GPU
// resources and pipelines, the frame's byte budget for those resources, the
// admission budgets that bound the bytes loads hold at once (the stored
// objects loaders work on, and the texels textures upload), and the
// requester's choices that shape the loaded data. Without an admission budget
// nothing is held back. Shader pipelines are created as they load, unless
// `pipelines_on_first_use` defers each to its first lookup: a test that
// draws with a few pipelines of the whole database creates only those.
struct LoadSettings {
  std::shared_ptr<tavik_render_backend_api::DeviceResources> resources;
  std::shared_ptr<tavik_render_backend_api::DevicePipelines> pipelines;
  std::shared_ptr<StreamingBudget> budget;
  std::shared_ptr<StreamingByteBudget> admission;
  std::shared_ptr<StreamingByteBudget> texture_admission;
  bool keep_cpu_mesh_data = false;
  bool meshlet_rendering = false;
  bool compressed_textures = true;
  bool pipelines_on_first_use = false;
};

class StreamingContext {
 public:
  StreamingContext(tavik_foundation::Sender<LoadJob> jobs, std::weak_ptr<AssetDatabase> database,
                   ContentStoreHandle content, std::optional<SubKey> subkey, LoadGroupRef group = LoadGroup::create(),
                   LoadSettings settings = {})
      : jobs_(std::move(jobs)),
        database_(std::move(database)),
        content_(std::move(content)),
        subkey_(subkey),
        group_(std::move(group)),
        settings_(std::move(settings)) {}

  // The same context with a new load group of its own.
  StreamingContext with_new_group() const {
    return StreamingContext(jobs_, database_, content_, subkey_, LoadGroup::create(), settings_);
  }

  // The same context, with a new load group, reading through `content`
  // (a verifying store over the same objects, say).
  StreamingContext with_content(ContentStoreHandle content) const {
    return StreamingContext(jobs_, database_, std::move(content), subkey_, LoadGroup::create(), settings_);
  }

  const LoadGroupRef& group() const { return group_; }
  const LoadSettings& settings() const { return settings_; }
  const std::optional<SubKey>& subkey() const { return subkey_; }
  AssetKey key(const Cid& cid) const { return AssetKey{subkey_, cid}; }

  template <StreamedAsset T>
  AssetHandle<T> request_asset(const Cid& cid);
  // What loaders call for what they depend on: it joins the job's group, and
  // its failures become failures of the key being loaded for every later
  // requester of that key.
  template <StreamedAsset T>
  AssetHandle<T> request_dependency(const Cid& cid) {
    return request_asset<T>(cid);
  }
  // Hands a loaded value to its store; it becomes visible with its group.
  template <StreamedAsset T>
  void loading_asset(const Cid& cid, T value) {
    TypedAssetStore<T>::get(*database())
        .send(StoreMessage<T>{typename StoreMessage<T>::Loaded{std::move(value), key(cid), group_}});
  }

  std::shared_ptr<AssetDatabase> database() const {
    auto database = database_.lock();
    TAVIK_ASSERT(database != nullptr, "the asset database is gone");
    return database;
  }
  const ContentStoreHandle& content() const { return content_; }

  // The context a key's loader runs with: the same group, and what it asks
  // for feeds `outcome`, the outcome of the key.
  StreamingContext for_loader_of(LoadGroupRef outcome) const {
    StreamingContext loader = *this;
    loader.dependent_ = std::move(outcome);
    return loader;
  }

 private:
  tavik_foundation::Sender<LoadJob> jobs_;
  std::weak_ptr<AssetDatabase> database_;
  ContentStoreHandle content_;
  std::optional<SubKey> subkey_;
  LoadGroupRef group_;
  LoadSettings settings_;
  LoadGroupRef dependent_;  // in a loader's context: the outcome of the key it loads
};

namespace detail {
// Reads the object and checks its archive; the payload whose last bytes are
// the root record of `root_size` bytes, or the text of what went wrong.
struct OpenedObject {
  std::unique_ptr<tavik_key_value_store_api::Blob> blob;
  tavik_archive::ByteSpan payload;
};
std::expected<OpenedObject, std::string> open_object(
    tavik_content_addressable_storage::ContentStore& content, const Cid& cid, std::size_t root_size,
    const std::function<tavik_archive::Check(tavik_archive::Validator&, std::uint64_t)>& check);
void log_failed_load(std::string_view type_path, const Cid& cid, std::string_view text);
[[noreturn]] void panic_no_streaming_thread();
}  // namespace detail

// Runs once on a streaming thread: read, check, load. Every failure, including
// an exception thrown by the loader, becomes the entry's Failed state.
template <StreamedAsset T>
void run_load_job(StreamingContext& context, const Cid& cid) {
  std::string failure;
  try {
    auto opened = detail::open_object(*context.content(), cid, T::kRootSize, &T::check);
    if (opened) {
      // The stored object stays in memory until its loader is done with it.
      const auto load = [&] { return T::load(opened->payload, cid, context); };
      const std::shared_ptr<StreamingByteBudget>& admission = context.settings().admission;
      auto loaded = admission ? admission->run_admitted(opened->blob->bytes().size(), load) : load();
      if (loaded) return;
      failure = std::move(loaded.error());
    } else {
      failure = std::move(opened.error());
    }
  } catch (const std::exception& error) {
    failure = fmt::format("loader threw: {}", error.what());
  } catch (...) {
    failure = "loader threw an unknown exception";
  }
  detail::log_failed_load(T::kTypePath, cid, failure);
  context.database()->record_failed_load({std::string(T::kTypePath), cid, failure});
  TypedAssetStore<T>::get(*context.database())
      .send(StoreMessage<T>{typename StoreMessage<T>::Failed{context.key(cid), context.group(), std::move(failure)}});
}

template <StreamedAsset T>
AssetHandle<T> StreamingContext::request_asset(const Cid& cid) {
  const std::shared_ptr<AssetDatabase> held = database();
  return TypedAssetStore<T>::get(*held).request(key(cid), group_, dependent_, [&](LoadGroupRef outcome) {
    LoadJob job = [context = for_loader_of(std::move(outcome)), cid]() mutable { run_load_job<T>(context, cid); };
    if (!jobs_.send(std::move(job))) detail::panic_no_streaming_thread();
  });
}

// The newest version when it is visible; else the newest older version that is
// visible as a fallback while the newest loads; else pending. Only the newest
// version is ever requested.
template <StreamedAsset T>
RequestOutcome<T> get_or_request(StreamingContext& context, const std::vector<Cid>& versions) {
  TAVIK_ASSERT(!versions.empty(), "get_or_request needs at least one version");
  const std::shared_ptr<AssetDatabase> held = context.database();
  TypedAssetStore<T>& store = TypedAssetStore<T>::get(*held);
  const Cid& newest = versions.back();
  AssetHandle<T> requested;
  if (auto existing = store.handle_of(context.key(newest))) {
    if (store.try_get(context.key(newest)) && context.group()->is_complete()) {
      return RequestOutcome<T>{typename RequestOutcome<T>::Ready{std::move(*existing)}};
    }
    requested = std::move(*existing);
  } else {
    requested = context.request_asset<T>(newest);
  }
  for (auto version = versions.rbegin(); version != versions.rend(); ++version) {
    if (*version == newest) continue;
    if (auto older = store.handle_of(context.key(*version)); older && store.try_get(context.key(*version))) {
      return RequestOutcome<T>{typename RequestOutcome<T>::Fallback{std::move(requested), std::move(*older)}};
    }
  }
  return RequestOutcome<T>{typename RequestOutcome<T>::Pending{std::move(requested)}};
}

}  // namespace tavik_asset_streamer
