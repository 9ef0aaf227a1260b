#pragma once
// `TrustedLoader`: the one place vendor code (upscalers, driver extensions)
// enters the process. A library is opened only by its absolute path inside one
// folder, fixed when the program is built (<prefix>/lib/orsane/vendor), never
// through the loader's search path, LD_LIBRARY_PATH or the working folder. The
// folder and the file must be what they say: no symbolic link, not writable by
// group or others, owned by the user running the program or by root (the owner
// of an installed folder). Anything else is refused with an error that names the
// path and the reason; nothing is opened.
//
// Any thread. Opened libraries are shared: a `VendorLibrary` closes its handle
// when its last holder goes, so a function table keeps its library open by
// holding the pointer.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace platform_vendor {

// The folder of the installed vendor libraries.
std::filesystem::path installed_vendor_directory();

class VendorLibrary {
 public:
  VendorLibrary(void* handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
  ~VendorLibrary();
  VendorLibrary(const VendorLibrary&) = delete;
  VendorLibrary& operator=(const VendorLibrary&) = delete;

  // The address of the entry point `name`, or an error naming it and the file.
  std::expected<void*, std::string> symbol(const std::string& name) const;
  const std::filesystem::path& path() const { return path_; }

 private:
  void* handle_;
  std::filesystem::path path_;
};

class TrustedLoader {
 public:
  // `directory` must be absolute; tests pass a folder of their own.
  explicit TrustedLoader(std::filesystem::path directory = installed_vendor_directory());

  // Opens `file_name` (a plain file name such as "libxess.so") from the folder.
  std::expected<std::shared_ptr<VendorLibrary>, std::string> open(std::string_view file_name) const;
  const std::filesystem::path& directory() const { return directory_; }

 private:
  std::filesystem::path directory_;
  uid_t user_;
};

}  // namespace platform_vendor
