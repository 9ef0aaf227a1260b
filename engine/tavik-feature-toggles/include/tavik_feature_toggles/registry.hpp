#pragma once
// The process-wide feature-toggle registry: every toggle enters it during
// static initialisation (see development_feature_toggle.hpp), keyed by its
// identifier, and is reached through it by the values file, the inspection
// server and the crash report. Entries are never removed. Tests build their
// own `FeatureToggleRegistry`; the algorithms take the registry to work on.
//
// Thread safety: one mutex guards the map. Lookups and walks call into toggles
// while holding it, so the lock order is always registry lock, then a toggle's
// own lock; no toggle operation takes the registry lock.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "tavik_feature_toggles/dyn_feature_toggle.hpp"

namespace tavik_feature_toggles {

// Toggle identifiers are XXH64 of the toggle's name with this seed, written as
// the eight bytes of the hash from least to most significant, two lower-case
// hexadecimal digits each ("camera-initial-rotation" -> "d135ae723525bae6").
inline constexpr std::uint64_t kFeatureToggleIdSeed = 823749723894;

std::string feature_toggle_id(std::string_view name);

// The 16 hexadecimal digits of XXH64(bytes, seed) in the byte order above.
std::string xxh64_hex(std::string_view bytes, std::uint64_t seed);

class FeatureToggleRegistry {
 public:
  FeatureToggleRegistry() = default;
  FeatureToggleRegistry(const FeatureToggleRegistry&) = delete;
  FeatureToggleRegistry& operator=(const FeatureToggleRegistry&) = delete;

  // Adds a toggle; the program ends with "Feature `<id>` already exists" when
  // the identifier is taken. The toggle must outlive the registry.
  void insert(DynFeatureToggle& toggle);

  // Calls `use` with the toggle of this exact identifier (nullptr when none)
  // while holding the registry lock, and returns what it returns.
  template <typename Use>
  decltype(auto) with_toggle(std::string_view id, Use&& use) const {
    const Guard guard(*this);
    const auto entry = toggles_.find(id);
    return use(entry == toggles_.end() ? nullptr : entry->second);
  }

  // Calls `visit` for every toggle in identifier order (byte-wise ascending)
  // while holding the registry lock.
  template <typename Visit>
  void for_each(Visit&& visit) const {
    const Guard guard(*this);
    for (const auto& [id, toggle] : toggles_) visit(*toggle);
  }

  std::size_t size() const;

 private:
  // Holds the lock, except on the thread that already holds it while a panic is
  // reported: the crash report walks the registry from the panic hook, and the
  // panic may have struck inside a walk. Entries are only added during static
  // initialisation, so reading the map there is safe.
  class Guard {
   public:
    explicit Guard(const FeatureToggleRegistry& registry);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    const FeatureToggleRegistry* locked_ = nullptr;
  };

  mutable std::mutex mutex_;
  mutable std::atomic<std::thread::id> holder_{};
  std::map<std::string, DynFeatureToggle*, std::less<>> toggles_;
};

// The registry every declared toggle enters; created on first use, never destroyed.
FeatureToggleRegistry& global_feature_toggle_registry();

// Enters a toggle into the global registry (the registration step of every declaration).
void register_feature_toggle(DynFeatureToggle& toggle);

}  // namespace tavik_feature_toggles
