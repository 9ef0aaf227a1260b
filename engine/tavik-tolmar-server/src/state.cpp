/*
 * Keeps the state that threads pass to each other through one shared object, and turns build and
 * readback records into JSON. Producers append readback requests and build events, and a consumer
 * drains a queue whole, so an entry is handed out once. The snapshot, the two queues, the provider
 * and the profiler source each have their own mutex, and no method here takes two of them. A
 * process-wide slot lets code reach the state without being passed a pointer.
 */
#include "tavik_tolmar_server/state.hpp"

namespace tavik_tolmar_server {

Json BuildEvent::to_json() const {
  Json out = Json::object();
  out["timestamp"] = timestamp;
  out["success"] = success;
  out["message"] = message;
  return out;
}

Json TextureReadbackInfo::to_json() const {
  Json out = Json::object();
  out["width"] = width;
  out["height"] = height;
  out["depth"] = depth;
  out["format"] = format;
  out["bytes_per_pixel"] = bytes_per_pixel;
  out["row_pitch_bytes"] = row_pitch_bytes;
  return out;
}

Json BufferReadbackResult::to_json() const {
  Json out = Json::object();
  out["resource_name"] = resource_name;
  out["size_in_bytes"] = size_in_bytes;
  out["raw_file"] = raw_file;
  return out;
}

Json TextureReadbackResult::to_json() const {
  Json out = Json::object();
  out["resource_name"] = resource_name;
  out["size_in_bytes"] = size_in_bytes;
  out["texture_info"] = texture_info.to_json();
  out["output_file"] = output_file;
  return out;
}

void TolmarState::publish_snapshot(Json snapshot) {
  {
    std::unique_lock lock(snapshot_mutex_);
    snapshot_ = std::move(snapshot);
  }
  std::uint32_t current = snapshot_request_counter_.load();
  // Takes one off the count without passing zero. A failed exchange reloads current, so 2 becomes
  // 1 even under contention, while 0 ends the loop instead of wrapping to the largest value.
  while (current != 0 && !snapshot_request_counter_.compare_exchange_weak(current, current - 1)) {
  }
}

void TolmarState::push_readback_request(TolmarReadbackRequest request) {
  std::lock_guard lock(readback_mutex_);
  readback_requests_.push_back(std::move(request));
}

std::vector<TolmarReadbackRequest> TolmarState::take_readback_requests() {
  std::lock_guard lock(readback_mutex_);
  return std::exchange(readback_requests_, {});
}

void TolmarState::push_build_event(BuildEvent event) {
  std::lock_guard lock(build_events_mutex_);
  build_events_.push_back(std::move(event));
}

std::vector<BuildEvent> TolmarState::take_build_events() {
  std::lock_guard lock(build_events_mutex_);
  return std::exchange(build_events_, {});
}

void TolmarState::set_allocator_report_provider(std::shared_ptr<AllocatorReportProvider> provider) {
  std::lock_guard lock(provider_mutex_);
  provider_ = std::move(provider);
}

std::optional<std::vector<std::pair<std::string, std::string>>> TolmarState::allocator_report(std::uint32_t max_lines) {
  std::lock_guard lock(provider_mutex_);
  if (!provider_) return std::nullopt;
  // The report runs with provider_mutex_ held, so a provider must not call back into this method
  // or the setter, and replacing the provider waits until a running report ends.
  return provider_->report(max_lines);
}

void TolmarState::set_profiler_frame_source(std::shared_ptr<ProfilerFrameSource> source) {
  std::lock_guard lock(profiler_mutex_);
  profiler_ = std::move(source);
}

std::shared_ptr<ProfilerFrameSource> TolmarState::profiler_frame_source() const {
  std::lock_guard lock(profiler_mutex_);
  return profiler_;
}

namespace {
struct GlobalState {
  std::mutex mutex;
  std::shared_ptr<TolmarState> state;
};
GlobalState& global() {
  static GlobalState g;
  return g;
}
}  // namespace

void set_tolmar_state(std::shared_ptr<TolmarState> state) {
  GlobalState& g = global();
  std::lock_guard lock(g.mutex);
  // The first non-null state stays in place; later calls change nothing.
  if (!g.state) g.state = std::move(state);
}

std::shared_ptr<TolmarState> tolmar_state() {
  GlobalState& g = global();
  std::lock_guard lock(g.mutex);
  return g.state;
}

}  // namespace tavik_tolmar_server
