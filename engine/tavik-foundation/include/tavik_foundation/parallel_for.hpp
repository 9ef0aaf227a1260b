#pragma once
// Data-parallel loops on oneTBB's workers, in the caller's task arena.
//
// ThreadSanitizer cannot see the hand-offs inside libtbb, which is not built
// with it: it reports oneTBB's own work stealing as races. A ThreadSanitizer
// build therefore runs the same bodies on plain threads of its own, which the
// sanitizer follows, so races between the bodies are still found. The link
// to TBB::tbb is the including library's.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#if defined(__SANITIZE_THREAD__)
#define TAVIK_FOUNDATION_PLAIN_THREADS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAVIK_FOUNDATION_PLAIN_THREADS 1
#endif
#endif

namespace tavik_foundation {

// Calls `body(begin, end)` for ranges that together cover [0, count) once,
// each about `grain` long, on as many threads as the caller's arena allows.
// An exception of a body reaches the caller once every range has ended.
template <class Body>
void parallel_for_ranges(std::size_t count, std::size_t grain, const Body& body) {
  if (count == 0) return;
  grain = std::max<std::size_t>(grain, 1);
#if defined(TAVIK_FOUNDATION_PLAIN_THREADS)
  const std::size_t ranges = (count + grain - 1) / grain;
  // Nested loops each start their own threads: a few each is enough to race.
  const std::size_t thread_count = std::min(
      {ranges, static_cast<std::size_t>(std::max(tbb::this_task_arena::max_concurrency(), 1)), std::size_t{4}});
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  const auto work = [&] {
    for (std::size_t range = next++; range < ranges; range = next++) {
      try {
        body(range * grain, std::min(count, (range + 1) * grain));
      } catch (...) {
        const std::lock_guard lock(failure_mutex);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(thread_count - 1);
  for (std::size_t i = 1; i < thread_count; ++i) {
    // Fewer threads when no more can start: the ones there take all ranges.
    try {
      threads.emplace_back(work);
    } catch (...) {
      break;
    }
  }
  work();
  for (std::thread& thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);
#else
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, grain),
                    [&](const tbb::blocked_range<std::size_t>& range) { body(range.begin(), range.end()); });
#endif
}

// Calls `body(i)` for every `i` below `count`, each as a task of its own.
template <class Body>
void parallel_for_each_index(std::size_t count, const Body& body) {
  parallel_for_ranges(count, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) body(i);
  });
}

}  // namespace tavik_foundation
