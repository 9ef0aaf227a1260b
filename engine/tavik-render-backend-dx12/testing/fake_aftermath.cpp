// A stand-in for the Aftermath library, loaded by path like the real one: it
// records the calls it gets as text, and `fakeAftermathCrash` hands bytes to
// the dump callback as the library does when a device fails. Built once more
// without `GFSDK_Aftermath_DX12_UnregisterResource` (FAKE_AFTERMATH_INCOMPLETE).

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

using DumpCallback = void (*)(const void* dump, std::uint32_t size, void* user_data);

// Grows by one line per recorded call until `fakeAftermathClear`. No lock guards it, so calls must
// not overlap.
std::string calls;
DumpCallback dump_callback = nullptr;
void* dump_user_data = nullptr;

void record(const char* line) {
  calls += line;
  calls += '\n';
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) std::uint32_t GFSDK_Aftermath_DX12_Initialize(std::uint32_t version,
                                                                                     std::uint32_t flags,
                                                                                     void* device) {
  char line[160];
  // Pointers are written as set or null, because addresses differ between runs and would spoil
  // text comparisons. With `%#x` a zero prints as plain 0, without the 0x prefix.
  std::snprintf(line, sizeof line, "DX12_Initialize(%#x, %#x, device %s)", version, flags,
                device != nullptr ? "set" : "null");
  record(line);
  return 0x1;
}

__attribute__((visibility("default"))) std::uint32_t GFSDK_Aftermath_EnableGpuCrashDumps(
    std::uint32_t version, std::uint32_t watched_apis, std::uint32_t flags, DumpCallback dump, void* shader_debug_info,
    void* description, void* user_data) {
  // The latest registration wins, and a null `dump` makes `fakeAftermathCrash` return false again.
  dump_callback = dump;
  dump_user_data = user_data;
  char line[160];
  std::snprintf(line, sizeof line, "EnableGpuCrashDumps(%#x, %u, %u, dump %s)", version, watched_apis, flags,
                dump != nullptr ? "set" : "null");
  record(line);
  // Adds an indented line below the call when the caller passes more than the dump callback, so
  // that such extras show in the text.
  const bool extras = shader_debug_info != nullptr || description != nullptr || user_data != nullptr;
  calls += extras ? "  with other callbacks or user data\n" : "";
  return 0x1;
}

// These three only have to be found by name; calls to them are not recorded.
__attribute__((visibility("default"))) std::uint32_t GFSDK_Aftermath_DX12_CreateContextHandle() { return 0; }
__attribute__((visibility("default"))) std::uint32_t GFSDK_Aftermath_ReleaseContextHandle() { return 0; }
__attribute__((visibility("default"))) std::uint32_t GFSDK_Aftermath_DX12_RegisterResource() { return 0; }
#ifndef FAKE_AFTERMATH_INCOMPLETE
__attribute__((visibility("default"))) std::uint32_t GFSDK_Aftermath_DX12_UnregisterResource() { return 0; }
#endif

// The pointer is good only until the next recorded call or clear, which may move or change the
// text.
__attribute__((visibility("default"))) const char* fakeAftermathCalls() { return calls.c_str(); }
// Clears the text only; the registered callback stays in place.
__attribute__((visibility("default"))) void fakeAftermathClear() { calls.clear(); }
// Runs the callback on the calling thread before returning, and reports false when none is
// registered.
__attribute__((visibility("default"))) bool fakeAftermathCrash(const void* dump, std::uint32_t size) {
  if (dump_callback == nullptr) return false;
  dump_callback(dump, size, dump_user_data);
  return true;
}
}
