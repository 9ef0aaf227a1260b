#pragma once
// `DevelopmentFeatureToggle<T>`: one typed, process-wide development setting
// with a 16-hex-digit identifier, a retail value built into the program, a
// current value and a changed flag. Components declare their toggles next to
// the code that reads them and read them through the typed form; everything
// else reaches them through `DynFeatureToggle` in the registry.
//
// Declaring a toggle (the value type needs a `ToggleValue<T>` form):
//
//   // header, for the readers
//   extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kHashGridCells;
//   // one .cpp, which includes define_feature_toggle.hpp, in the same
//   // namespace: identifier, then the retail value
//   TAVIK_FEATURE_TOGGLE(kHashGridCells, "8bb1adf49d10cda6", 524288);
//
//   std::uint32_t cells = kHashGridCells.get();
//
// The toggle object is created on first use by a once-only initialiser and
// registered during static initialisation, so every toggle is in the registry
// before `main`; it is never destroyed. A library that declares toggles is
// declared with `tavik_library(<name> WHOLE_ARCHIVE ...)` so that the linker
// keeps every registration. `TAVIK_SECRET_FEATURE_TOGGLE` declares a toggle
// holding a key or password: its value works as usual but shows as
// "[redacted]" in the listing and the crash report.
//
// Thread safety: any thread may read or write any toggle. Each toggle has its
// own reader-writer lock: `get`, `read`, `current_json` and `is_retail` share
// it, `set`, `write` and the set operations take it exclusively. The changed
// flag is atomic and is set before the lock is taken; `set_if_unchanged`
// claims it with one exchange.
//
// Readers include this header, which forward-declares JSON; the members that
// convert values, and the declaration macros, are in define_feature_toggle.hpp
// for the one unit that constructs the toggle and so instantiates them.

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "tavik_feature_toggles/dyn_feature_toggle.hpp"
#include "tavik_feature_toggles/registry.hpp"
#include "tavik_feature_toggles/value_forms.hpp"
#include "tavik_feature_toggles/yaml_tree.hpp"

namespace tavik_feature_toggles {

namespace detail {
// Complete only where define_feature_toggle.hpp is included: constructing a
// toggle without its member definitions would leave its vtable unresolved.
template <typename T>
struct ToggleMemberDefinitions;
}  // namespace detail

template <ToggleValueType T>
class DevelopmentFeatureToggle final : public DynFeatureToggle {
 public:
  // Shared access to the current value while the guard lives.
  class ReadGuard {
   public:
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

   private:
    friend class DevelopmentFeatureToggle;
    ReadGuard(std::shared_mutex& mutex, const T& value) : lock_(mutex), value_(&value) {}
    std::shared_lock<std::shared_mutex> lock_;
    const T* value_;
  };

  // Exclusive access for editors that change the value in place; such changes
  // leave the changed flag alone.
  class WriteGuard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class DevelopmentFeatureToggle;
    WriteGuard(std::shared_mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
    std::unique_lock<std::shared_mutex> lock_;
    T* value_;
  };

  // `id` and `description` must be texts of process lifetime (literals).
  DevelopmentFeatureToggle(T retail, std::string_view id, std::string_view description = {},
                           Visibility visibility = Visibility::Listed)
      : id_(id),
        description_(description),
        type_name_(ToggleValue<T>::type_name()),
        visibility_(visibility),
        retail_(std::move(retail)),
        current_(retail_) {
    static_assert(sizeof(detail::ToggleMemberDefinitions<T>) > 0,
                  "a unit that constructs a toggle includes define_feature_toggle.hpp");
  }

  T get() const {
    std::shared_lock lock(mutex_);
    return current_;
  }
  ReadGuard read() const { return ReadGuard(mutex_, current_); }
  WriteGuard write() { return WriteGuard(mutex_, current_); }
  void set(T value) { store(std::move(value)); }
  // Writes `value` only when nothing has written this toggle since the process
  // started ("dev.yaml", a settings window, a server, an earlier set); the
  // changed flag is claimed in one atomic exchange, so of concurrent callers
  // exactly one writes. Returns whether it wrote; a refused value is released.
  bool set_if_unchanged(T value) {
    if (changed_.exchange(true)) return false;
    std::unique_lock lock(mutex_);
    current_ = std::move(value);
    return true;
  }

  // True once any set operation stored a value (even an equal one); never cleared.
  bool changed() const { return changed_.load(); }
  const T& retail() const { return retail_; }

  std::string_view id() const override { return id_; }
  std::string_view description() const override { return description_; }
  std::string_view type_name() const override { return type_name_; }
  Visibility visibility() const override { return visibility_; }

  bool is_retail() const override {
    std::shared_lock lock(mutex_);
    return ToggleValue<T>::equal(current_, retail_);
  }

  // Defined in define_feature_toggle.hpp.
  std::expected<void, FeatureToggleError> set_from_yaml(std::string_view text) override;
  std::expected<void, FeatureToggleError> set_from_json(Json json) override;
  std::expected<bool, FeatureToggleError> set_from_json_if_unchanged(Json json) override;
  Json current_json() const override;
  Json retail_json() const override;
  // One document: named value types are defined under "$defs" and referred to.
  Json json_schema() const override;

 private:
  void store(T value) {
    changed_.store(true);
    std::unique_lock lock(mutex_);
    // The old value is released here, under the lock, by the assignment.
    current_ = std::move(value);
  }

  const std::string_view id_;
  const std::string_view description_;
  const std::string type_name_;
  const Visibility visibility_;
  const T retail_;
  mutable std::shared_mutex mutex_;
  T current_;
  std::atomic<bool> changed_{false};
};

// The handle a component declares and reads: a constant-initialised object
// that reaches the toggle through its once-only initialiser, so it can be used
// from any static initialiser and from any thread.
template <ToggleValueType T>
class FeatureToggle {
 public:
  using value_type = T;
  using Instance = DevelopmentFeatureToggle<T>& (*)();

  constexpr explicit FeatureToggle(Instance instance) : instance_(instance) {}

  DevelopmentFeatureToggle<T>& operator*() const { return instance_(); }
  DevelopmentFeatureToggle<T>* operator->() const { return &instance_(); }

  T get() const { return instance_().get(); }
  typename DevelopmentFeatureToggle<T>::ReadGuard read() const { return instance_().read(); }
  typename DevelopmentFeatureToggle<T>::WriteGuard write() const { return instance_().write(); }
  void set(T value) const { instance_().set(std::move(value)); }
  bool set_if_unchanged(T value) const { return instance_().set_if_unchanged(std::move(value)); }

 private:
  Instance instance_;
};

template <typename Handle>
using toggle_value_t = typename std::remove_cvref_t<Handle>::value_type;

}  // namespace tavik_feature_toggles

// The declaration macros (TAVIK_FEATURE_TOGGLE and its secret and local-only
// forms) are in define_feature_toggle.hpp.

namespace tavik_feature_toggles {

// The two toggles of this library itself; nothing reads them.
extern constinit const FeatureToggle<bool> kLibraryToggleOn;   // a8bebe7eb9316e71, retail true
extern constinit const FeatureToggle<bool> kLibraryToggleOff;  // 70435da6412701f9, retail false

}  // namespace tavik_feature_toggles
