#pragma once
// `ArcFinalOwner<T>`: the one owner of a reference-counted object that other
// objects share, such as the streaming system held by the engine or the
// resource uploader held by a device. Others hold `Arc<T>` clones, released in
// any order on any thread; the owner's destruction must release the last strong
// reference, so T is destroyed right there on the destroying thread. A holder
// still alive at that point is a broken teardown: it stops the program naming
// the wrapper's full type, or, while this thread is already panicking, logs one
// error record instead of raising a second panic.
//
// Thread safety: `Arc<T>` and `WeakArc<T>` objects may be cloned and released
// concurrently on any thread (the counts are atomic); one object is not shared
// between threads without a lock. The owner itself stays with one thread.

#include <fmt/format.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_arc_final_owner {

template <typename T>
class Arc;
template <typename T>
class WeakArc;
template <typename T>
class ArcFinalOwner;

namespace detail {

// T and both counts live in one allocation. The weak count includes one
// implicit reference held jointly by all strong references, so the allocation
// outlives T exactly as long as real weak references remain.
template <typename T>
struct ArcInner {
  std::atomic<std::size_t> strong{1};
  std::atomic<std::size_t> weak{1};
  alignas(T) unsigned char storage[sizeof(T)];

  T* value() { return std::launder(reinterpret_cast<T*>(storage)); }
};

template <typename T>
void release_weak(ArcInner<T>* inner) noexcept {
  // The last weak release frees memory other threads may have just used, so it
  // must acquire their releases; every release publishes its own uses.
  if (inner->weak.fetch_sub(1, std::memory_order_acq_rel) == 1) delete inner;
}

// Called once the strong count is 0 and the caller has acquired every earlier
// holder's writes to T.
template <typename T>
void destroy_value(ArcInner<T>* inner) noexcept {
  inner->value()->~T();
  release_weak(inner);
}

template <typename T>
void release_strong(ArcInner<T>* inner) noexcept {
  // Release publishes this holder's writes to T; acquire on the final decrement
  // makes all holders' writes visible before T's destructor runs.
  if (inner->strong.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy_value(inner);
}

template <typename T>
constexpr auto pretty_function() {
  return std::string_view(__PRETTY_FUNCTION__);
}

// T's fully qualified name as the compiler spells it, taken from the signature
// text of `pretty_function<T>` ("... [with T = ns::Type]" on GCC, "[T = ns::Type]"
// on Clang).
template <typename T>
constexpr std::string_view type_name_of() {
  constexpr std::string_view signature = pretty_function<T>();
  constexpr std::string_view marker = "T = ";
  constexpr std::size_t start = signature.find(marker) + marker.size();
  constexpr std::size_t end = signature.rfind(']');
  return signature.substr(start, end - start);
}

}  // namespace detail

// A strong reference. Copying (or `clone`) adds a strong reference; a moved-from
// Arc holds nothing and must not be dereferenced.
template <typename T>
class Arc {
 public:
  template <typename... Args>
  static Arc make(Args&&... args) {
    auto* inner = new detail::ArcInner<T>;
    try {
      ::new (static_cast<void*>(inner->storage)) T(std::forward<Args>(args)...);
    } catch (...) {
      delete inner;
      throw;
    }
    return Arc(inner);
  }

  Arc(const Arc& other) noexcept : inner_(other.inner_) {
    // Relaxed suffices: the new reference is made from an existing one, which
    // already keeps T alive.
    if (inner_ != nullptr) inner_->strong.fetch_add(1, std::memory_order_relaxed);
  }
  Arc(Arc&& other) noexcept : inner_(std::exchange(other.inner_, nullptr)) {}
  Arc& operator=(Arc other) noexcept {
    std::swap(inner_, other.inner_);
    return *this;
  }
  ~Arc() {
    if (inner_ != nullptr) detail::release_strong(inner_);
  }

  Arc clone() const { return *this; }
  WeakArc<T> downgrade() const { return WeakArc<T>(inner_); }

  T& operator*() const { return *inner_->value(); }
  T* operator->() const { return inner_->value(); }
  T* get() const { return inner_->value(); }
  explicit operator bool() const { return inner_ != nullptr; }

  // A snapshot for diagnostics; other threads may change it at any moment.
  std::size_t strong_count() const { return inner_->strong.load(std::memory_order_relaxed); }

  friend bool ptr_eq(const Arc& a, const Arc& b) { return a.inner_ == b.inner_; }

 private:
  friend class WeakArc<T>;
  friend class ArcFinalOwner<T>;

  // Adopts one strong reference already counted in `inner`.
  explicit Arc(detail::ArcInner<T>* inner) : inner_(inner) {}

  detail::ArcInner<T>* inner_;
};

// A weak reference: keeps the allocation, not T, alive. `upgrade` gives a strong
// reference while T still exists.
template <typename T>
class WeakArc {
 public:
  WeakArc() = default;  // upgrades to nothing
  WeakArc(const WeakArc& other) noexcept : inner_(other.inner_) {
    if (inner_ != nullptr) inner_->weak.fetch_add(1, std::memory_order_relaxed);
  }
  WeakArc(WeakArc&& other) noexcept : inner_(std::exchange(other.inner_, nullptr)) {}
  WeakArc& operator=(WeakArc other) noexcept {
    std::swap(inner_, other.inner_);
    return *this;
  }
  ~WeakArc() {
    if (inner_ != nullptr) detail::release_weak(inner_);
  }

  std::optional<Arc<T>> upgrade() const {
    if (inner_ == nullptr) return std::nullopt;
    std::size_t strong = inner_->strong.load(std::memory_order_relaxed);
    do {
      // Once the count has reached 0, T is gone or going and must not be revived.
      if (strong == 0) return std::nullopt;
    } while (!inner_->strong.compare_exchange_weak(strong, strong + 1, std::memory_order_acquire,
                                                   std::memory_order_relaxed));
    return Arc<T>(inner_);
  }

 private:
  friend class Arc<T>;

  // Made from a strong reference, whose implicit weak reference keeps the
  // allocation alive while this one is counted; a moved-from Arc gives an empty
  // weak reference.
  explicit WeakArc(detail::ArcInner<T>* inner) : inner_(inner) {
    if (inner_ != nullptr) inner_->weak.fetch_add(1, std::memory_order_relaxed);
  }

  detail::ArcInner<T>* inner_ = nullptr;
};

// A `std::shared_ptr` sharing one strong reference, for code that holds its
// shared objects that way: the reference is released as soon as the last
// `std::shared_ptr` copy goes (weak pointers keep nothing).
template <typename T>
std::shared_ptr<T> shared_from_arc(Arc<T> arc) {
  struct Release {
    std::optional<Arc<T>> held;
    void operator()(T*) { held.reset(); }
  };
  T* value = arc.get();
  return std::shared_ptr<T>(value, Release{std::move(arc)});
}

template <typename T>
class ArcFinalOwner {
 public:
  // Creates T with strong count 1 (this owner) and weak count 1.
  template <typename... Args>
  static ArcFinalOwner make(Args&&... args) {
    return ArcFinalOwner(Arc<T>::make(std::forward<Args>(args)...));
  }

  ArcFinalOwner(ArcFinalOwner&& other) noexcept = default;
  // Ends the owner being replaced exactly as its destruction would.
  ArcFinalOwner& operator=(ArcFinalOwner&& other) noexcept {
    if (this != &other) {
      release_final();
      arc_ = std::move(other.arc_);
    }
    return *this;
  }
  ArcFinalOwner(const ArcFinalOwner&) = delete;
  ArcFinalOwner& operator=(const ArcFinalOwner&) = delete;
  ~ArcFinalOwner() { release_final(); }

  T& operator*() const { return *arc_; }
  T* operator->() const { return arc_.get(); }
  T* get() const { return arc_.get(); }

  // A strong reference for another holder; it must be released before this
  // owner is destroyed.
  Arc<T> clone() const { return arc_; }
  WeakArc<T> downgrade() const { return arc_.downgrade(); }
  const Arc<T>& arc() const { return arc_; }

  // "tavik_arc_final_owner::ArcFinalOwner<" + T's full name + ">".
  static std::string type_name() {
    return fmt::format("tavik_arc_final_owner::ArcFinalOwner<{}>", detail::type_name_of<T>());
  }

 private:
  explicit ArcFinalOwner(Arc<T> arc) : arc_(std::move(arc)) {}

  void release_final() noexcept {
    detail::ArcInner<T>* inner = std::exchange(arc_.inner_, nullptr);
    if (inner == nullptr) return;  // moved from

    // One compare-and-swap from 1 to 0: on success no other strong reference
    // exists and none can be made (upgrades refuse a count of 0), so T is ours
    // alone. Acquire pairs with the release of every clone dropped before.
    std::size_t expected = 1;
    if (inner->strong.compare_exchange_strong(expected, 0, std::memory_order_acquire, std::memory_order_relaxed)) {
      detail::destroy_value(inner);
      return;
    }

    // Others still hold T. Let go like any holder (if they have just gone, this
    // destroys T after all), then report the broken teardown.
    detail::release_strong(inner);
    report_late_holders();
  }

  static void report_late_holders() {
    const std::string name = type_name();
    if (tavik_foundation::is_panicking()) {
      TAVIK_ERROR("tavik_arc_final_owner",
                  "`{}` cannot be dropped as it has more than one strong reference (ignored while panicking)", name);
      return;
    }
    TAVIK_PANIC("`{}` cannot be dropped as it has more than one strong reference", name);
  }

  Arc<T> arc_;
};

}  // namespace tavik_arc_final_owner

// Debug text: an Arc shows T's own text; the owner shows "ArcFinalOwner(<T's text>)".
template <typename T>
  requires fmt::is_formattable<T>::value
struct fmt::formatter<tavik_arc_final_owner::Arc<T>> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <typename Context>
  auto format(const tavik_arc_final_owner::Arc<T>& arc, Context& ctx) const {
    return fmt::format_to(ctx.out(), "{}", *arc);
  }
};

template <typename T>
  requires fmt::is_formattable<T>::value
struct fmt::formatter<tavik_arc_final_owner::ArcFinalOwner<T>> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <typename Context>
  auto format(const tavik_arc_final_owner::ArcFinalOwner<T>& owner, Context& ctx) const {
    return fmt::format_to(ctx.out(), "ArcFinalOwner({})", *owner);
  }
};
