#include "tavik_feature_toggles/registry.hpp"

#include <fmt/format.h>
#include <xxhash.h>

#include "tavik_foundation/panic.hpp"

namespace tavik_feature_toggles {

std::string xxh64_hex(std::string_view bytes, std::uint64_t seed) {
  const XXH64_hash_t hash = XXH64(bytes.data(), bytes.size(), seed);
  std::string text;
  text.reserve(16);
  for (int byte = 0; byte < 8; ++byte) {
    text += fmt::format("{:02x}", static_cast<unsigned>((hash >> (8 * byte)) & 0xFF));
  }
  return text;
}

std::string feature_toggle_id(std::string_view name) { return xxh64_hex(name, kFeatureToggleIdSeed); }

FeatureToggleRegistry::Guard::Guard(const FeatureToggleRegistry& registry) {
  if (tavik_foundation::is_panicking() && registry.holder_.load() == std::this_thread::get_id()) return;
  registry.mutex_.lock();
  registry.holder_.store(std::this_thread::get_id());
  locked_ = &registry;
}

FeatureToggleRegistry::Guard::~Guard() {
  if (locked_ == nullptr) return;
  locked_->holder_.store(std::thread::id());
  locked_->mutex_.unlock();
}

void FeatureToggleRegistry::insert(DynFeatureToggle& toggle) {
  bool inserted = false;
  {
    const Guard guard(*this);
    inserted = toggles_.emplace(std::string(toggle.id()), &toggle).second;
  }
  if (!inserted) TAVIK_PANIC("Feature `{}` already exists", toggle.id());
}

std::size_t FeatureToggleRegistry::size() const {
  const Guard guard(*this);
  return toggles_.size();
}

FeatureToggleRegistry& global_feature_toggle_registry() {
  static FeatureToggleRegistry* const registry = new FeatureToggleRegistry();
  return *registry;
}

void register_feature_toggle(DynFeatureToggle& toggle) { global_feature_toggle_registry().insert(toggle); }

}  // namespace tavik_feature_toggles
