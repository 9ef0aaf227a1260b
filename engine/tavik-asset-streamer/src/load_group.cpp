/*
 * Lets one load group wait for another without letting groups wait in a circle. Joining searches
 * the graph of earlier joins under one lock, records the new edge, and then holds the requester
 * open until the other group completes and hands over its failures.
 */
#include "tavik_asset_streamer/load_group.hpp"

#include <unordered_set>

namespace tavik_asset_streamer {
namespace {
// One lock for the whole graph of joins, so that two threads joining two
// groups each way round cannot both miss the other's edge.
std::mutex& join_lock() {
  static std::mutex lock;
  return lock;
}

bool waits_for(const LoadGroup* from, const LoadGroup* target, std::unordered_set<const LoadGroup*>& seen,
               const std::vector<std::weak_ptr<LoadGroup>>& (*joined)(const LoadGroup&)) {
  if (from == target) return true;
  // The seen set keeps a group reached by two paths from being walked twice; a completed group
  // holds nobody up, so the walk stops there.
  if (!seen.insert(from).second || from->is_complete()) return false;
  for (const auto& weak : joined(*from)) {
    if (const auto next = weak.lock(); next && waits_for(next.get(), target, seen, joined)) return true;
  }
  return false;
}
}  // namespace

bool join_group(const LoadGroupRef& loading, const LoadGroupRef& requester) {
  if (loading == requester) return true;
  if (loading->is_complete()) return false;
  {
    std::lock_guard lock(join_lock());
    std::unordered_set<const LoadGroup*> seen;
    const auto joined = [](const LoadGroup& group) -> const std::vector<std::weak_ptr<LoadGroup>>& {
      return group.joined_;
    };
    // If A already waits for B, letting B join A would leave both waiting for ever.
    if (waits_for(loading.get(), requester.get(), seen, joined)) return false;
    std::erase_if(requester->joined_, [](const auto& weak) {
      const auto group = weak.lock();
      return !group || group->is_complete();
    });
    requester->joined_.push_back(loading);
  }
  // Taken before the callback is registered, because the callback may run on another thread at
  // once and release it.
  requester->acquire();
  const bool registered = loading->on_complete([loading_weak = std::weak_ptr(loading), requester] {
    if (auto group = loading_weak.lock()) {
      for (std::string& text : group->failures()) requester->add_failure(std::move(text));
    }
    requester->release();
  });
  if (!registered) requester->release();
  return registered;
}

}  // namespace tavik_asset_streamer
