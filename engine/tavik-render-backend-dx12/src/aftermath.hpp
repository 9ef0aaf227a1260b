#pragma once
// NVIDIA Aftermath GPU crash dumps (`dx12-aftermath`). The library is loaded
// at run time by absolute path from the program's own folder only, never from
// the loader's search path, where anyone could place one; it is never unloaded,
// since it calls back into the program whenever a device fails. Device creation
// loads it and enables dumps before any device exists, then initialises it for
// each device. A dump is written unchanged to a new file in the per-user crash
// folder that only the user can read.
//
// Thread safety: `load`, `enable_gpu_crash_dumps` and `initialize_device` are
// called by device creation; the dump callback runs on a thread of the library
// and reads only the dump folder, fixed before dumps are enabled.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "native.hpp"

namespace tavik_render_backend_dx12::aftermath {

inline constexpr std::string_view kLogTarget = "tavik_render_backend_dx12::aftermath";
inline constexpr std::string_view kLibraryFileName = "libGFSDK_Aftermath_Lib.x64.so";
inline constexpr std::string_view kDumpFolderName = "gpu-crash-dumps";
inline constexpr std::string_view kDumpExtension = ".nv-gpudmp";

inline constexpr std::uint32_t kApiVersion = 0x20B;
inline constexpr std::uint32_t kWatchedApiDx = 0x1;
inline constexpr std::uint32_t kDeferDebugInfoCallbacks = 0x1;
// Markers, resource tracking, shader debug information and call stacks.
inline constexpr std::uint32_t kDeviceFeatureFlags = 0x4000000B;

using Result = std::uint32_t;
using GpuCrashDumpCallback = void (*)(const void* dump, std::uint32_t size, void* user_data);
using ShaderDebugInfoCallback = void (*)(const void* info, std::uint32_t size, void* user_data);
using DescriptionCallback = void (*)(void* add_description, void* user_data);

struct Functions {
  Result (*dx12_initialize)(std::uint32_t version, std::uint32_t flags, ID3D12Device* device) = nullptr;
  void* dx12_create_context_handle = nullptr;
  void* release_context_handle = nullptr;
  void* dx12_register_resource = nullptr;
  void* dx12_unregister_resource = nullptr;
  Result (*enable_gpu_crash_dumps)(std::uint32_t version, std::uint32_t watched_apis, std::uint32_t flags,
                                   GpuCrashDumpCallback dump, ShaderDebugInfoCallback shader_debug_info,
                                   DescriptionCallback description, void* user_data) = nullptr;
};

class Aftermath {
 public:
  // The library at `library` (an absolute path) with its six entry points, or
  // why not ("Failed to load `<path>`: ...", "`<path>` has no <entry point>").
  static std::expected<Aftermath, std::string> load(const std::filesystem::path& library);

  // Dumps go to `dump_folder` from now on, for the rest of the process.
  void enable_gpu_crash_dumps(std::filesystem::path dump_folder) const;
  void initialize_device(ID3D12Device* device) const;

 private:
  explicit Aftermath(Functions functions) : functions_(functions) {}
  Functions functions_;
};

// kLibraryFileName in the folder of the running program; empty when the
// program's path cannot be read.
std::filesystem::path library_path();

// Writes `dump` to a new file "tavik-<pid>-<n>.nv-gpudmp" in `folder` (made
// when missing), readable and writable by its owner only; never replaces a
// file. The file's path, or why it could not be written.
std::expected<std::filesystem::path, std::string> write_gpu_crash_dump(const std::filesystem::path& folder,
                                                                       std::span<const std::byte> dump);

}  // namespace tavik_render_backend_dx12::aftermath
