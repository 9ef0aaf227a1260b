/*
 * Loads the Aftermath library at run time and saves the GPU crash dumps it delivers as files.
 * `load` yields an object only when the entry points it looks up are present, so the other methods
 * call through them unchecked. `enable_gpu_crash_dumps` stores the target folder and registers
 * `gpu_crash_dump`; that callback later reads the folder under its mutex and passes the bytes to
 * `write_gpu_crash_dump`. Failures come back as text in `std::expected`, and the callback can only
 * log them.
 */
#include "aftermath.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <tavik_foundation/log.hpp>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

namespace tavik_render_backend_dx12::aftermath {
namespace {

// Where the library's dump callback writes; set once dumps are enabled.
struct DumpFolder {
  // Guards `path`, which is set by the enabling thread and read by the library's.
  std::mutex mutex;
  std::filesystem::path path;
};

DumpFolder& dump_folder() {
  // Allocated once and never freed, so a dump arriving while the program exits still finds a live
  // mutex and path.
  static DumpFolder* const folder = new DumpFolder;
  return *folder;
}

// Runs on a thread of the library; nothing may unwind into it.
void gpu_crash_dump(const void* dump, std::uint32_t size, void*) noexcept {
  TAVIK_ERROR(kLogTarget, "Writing crash dump");
  std::filesystem::path folder;
  {
    DumpFolder& slot = dump_folder();
    const std::lock_guard lock(slot.mutex);
    // Copied out so that the lock is not held during the file writing.
    folder = slot.path;
  }
  // A null pointer with a size cannot be read. Null with size 0 goes on and gives an empty file.
  if (dump == nullptr && size != 0) return;
  const auto written = write_gpu_crash_dump(folder, {static_cast<const std::byte*>(dump), size});
  if (written) {
    TAVIK_ERROR(kLogTarget, "GPU crash dump written to {}", written->string());
  } else {
    TAVIK_ERROR(kLogTarget, "GPU crash dump not written: {}", written.error());
  }
}

// The function type is deduced from the member being filled, so nothing checks it against the
// library's real signature. A missing symbol stores null and returns false.
template <typename Function>
bool resolve(void* handle, const char* name, Function& function) {
  void* symbol = ::dlsym(handle, name);
  function = reinterpret_cast<Function>(symbol);
  return symbol != nullptr;
}

}  // namespace

std::expected<Aftermath, std::string> Aftermath::load(const std::filesystem::path& library) {
  // `dlopen` searches the system's library folders for a name without a slash; an absolute path
  // pins down the file that is loaded.
  if (!library.is_absolute()) return std::unexpected(fmt::format("`{}` is not an absolute path", library.string()));
  ::dlerror();
  // Never closed: the library calls back into the program for as long as a device may fail.
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::unexpected(fmt::format("Failed to load `{}`: {}", library.string(), ::dlerror()));
  Functions functions;
  // The lookups have all run once this array is built; the loop then reports the first missing
  // name.
  const std::pair<const char*, bool> entry_points[] = {
      {"GFSDK_Aftermath_DX12_Initialize",
       resolve(handle, "GFSDK_Aftermath_DX12_Initialize", functions.dx12_initialize)},
      {"GFSDK_Aftermath_DX12_CreateContextHandle",
       resolve(handle, "GFSDK_Aftermath_DX12_CreateContextHandle", functions.dx12_create_context_handle)},
      {"GFSDK_Aftermath_ReleaseContextHandle",
       resolve(handle, "GFSDK_Aftermath_ReleaseContextHandle", functions.release_context_handle)},
      {"GFSDK_Aftermath_DX12_RegisterResource",
       resolve(handle, "GFSDK_Aftermath_DX12_RegisterResource", functions.dx12_register_resource)},
      {"GFSDK_Aftermath_DX12_UnregisterResource",
       resolve(handle, "GFSDK_Aftermath_DX12_UnregisterResource", functions.dx12_unregister_resource)},
      {"GFSDK_Aftermath_EnableGpuCrashDumps",
       resolve(handle, "GFSDK_Aftermath_EnableGpuCrashDumps", functions.enable_gpu_crash_dumps)},
  };
  for (const auto& [name, found] : entry_points) {
    if (!found) return std::unexpected(fmt::format("`{}` has no {}", library.string(), name));
  }
  return Aftermath(functions);
}

void Aftermath::enable_gpu_crash_dumps(std::filesystem::path folder) const {
  {
    DumpFolder& slot = dump_folder();
    const std::lock_guard lock(slot.mutex);
    // Stored before the callback is registered, so the first dump already has a folder. The block
    // releases the lock before the library is called, as the callback takes the same lock.
    slot.path = std::move(folder);
  }
  // What the library answers changes nothing: without dumps the program runs as before.
  functions_.enable_gpu_crash_dumps(kApiVersion, kWatchedApiDx, kDeferDebugInfoCallbacks, gpu_crash_dump, nullptr,
                                    nullptr, nullptr);
}

void Aftermath::initialize_device(ID3D12Device* device) const {
  functions_.dx12_initialize(kApiVersion, kDeviceFeatureFlags, device);
}

std::filesystem::path library_path() { return beside_program(kLibraryFileName); }

std::expected<std::filesystem::path, std::string> write_gpu_crash_dump(const std::filesystem::path& folder,
                                                                       std::span<const std::byte> dump) {
  // The folder is empty until `enable_gpu_crash_dumps` has set one.
  if (folder.empty()) return std::unexpected(std::string("no dump folder"));
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(fmt::format("cannot make `{}`: {}", folder.string(), error.message()));
  // Shared by the whole process, so dumps written at the same time take different numbers.
  static std::atomic<std::uint32_t> counter{0};
  // A file that exists already belongs to an earlier crash: the next number is tried.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // Each attempt uses up a number: process 4321 tries `tavik-4321-0`, then `tavik-4321-1`, each
    // followed by the extension.
    const std::filesystem::path path =
        folder / fmt::format("tavik-{}-{}{}", ::getpid(), counter.fetch_add(1), kDumpExtension);
    // `O_EXCL` makes creation fail on an existing name instead of overwriting it; mode 0600 limits
    // the file to its owner.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return std::unexpected(fmt::format("cannot create `{}`: {}", path.string(), std::strerror(errno)));
    std::size_t done = 0;
    // `write` may take only part of the data. If 4096 of 10000 bytes are accepted, the next call
    // starts at 4096 with 5904 left.
    while (done < dump.size()) {
      const ssize_t wrote = ::write(fd, dump.data() + done, dump.size() - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        // Copied before `close`, which may change `errno`.
        const std::string reason = std::strerror(errno);
        ::close(fd);
        return std::unexpected(fmt::format("cannot write `{}`: {}", path.string(), reason));
      }
      done += static_cast<std::size_t>(wrote);
    }
    // `close` can still report a delayed write error, so the path is returned only after it
    // succeeds.
    if (::close(fd) != 0)
      return std::unexpected(fmt::format("cannot write `{}`: {}", path.string(), std::strerror(errno)));
    return path;
  }
  return std::unexpected(fmt::format("no free dump file name in `{}`", folder.string()));
}

}  // namespace tavik_render_backend_dx12::aftermath
