/*
 * Keeps each thread's full name in thread-local storage, so the returned view holds only until
 * that thread is renamed or ends.
 */
#include "tavik_foundation/thread.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tavik_foundation {
namespace {
thread_local std::string t_thread_name;
thread_local bool t_thread_named = false;
}  // namespace

void set_current_thread_name(std::string name) {
  // pthread_setname_np refuses a longer name outright instead of cutting it.
  std::string os_name = name.substr(0, 15);
  pthread_setname_np(pthread_self(), os_name.c_str());
  t_thread_name = std::move(name);
  t_thread_named = true;
}

std::string_view current_thread_name() {
  if (t_thread_named) return t_thread_name;
  // On Linux the main thread's id equals the process id.
  if (static_cast<pid_t>(syscall(SYS_gettid)) == getpid()) return "main";
  return {};
}

}  // namespace tavik_foundation
