/*
 * Checks a folder and one file in it, loads the file with dlopen and hands out a shared owner of
 * the handle. open() goes in a fixed order: absolute folder, plain name, lstat checks of the
 * folder, the same checks of the file, dlopen, then a second lstat compared with the first. The
 * first step that fails returns its own message and ends the call. Entry points are then looked up
 * through the returned library, whose destructor closes the handle.
 */
#include "platform_vendor/trusted_loader.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include <optional>

namespace platform_vendor {

namespace {

// dlerror gives null when no error is pending, which a std::string cannot be built from. Reading
// the message also clears it, so call this once, right after the failure.
std::string dl_error() {
  const char* text = ::dlerror();
  return text != nullptr ? text : "unknown error";
}

// Why `path` may not be trusted, or nothing when it may; `status` is filled
// from lstat so that a link is seen as a link.
std::optional<std::string> untrusted_reason(const std::filesystem::path& path, bool directory, uid_t user,
                                            struct stat& status) {
  if (::lstat(path.c_str(), &status) != 0) return fmt::format("`{}`: {}", path.string(), std::strerror(errno));
  if (S_ISLNK(status.st_mode)) return fmt::format("`{}` is a symbolic link", path.string());
  if (directory && !S_ISDIR(status.st_mode)) return fmt::format("`{}` is not a folder", path.string());
  if (!directory && !S_ISREG(status.st_mode)) return fmt::format("`{}` is not a regular file", path.string());
  if (status.st_uid != user && status.st_uid != 0) {
    return fmt::format("`{}` is owned by another user ({})", path.string(), status.st_uid);
  }
  // One of the two bits is enough to refuse: mode 0775 has the group bit 0020 set and fails, while
  // 0755 passes.
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fmt::format("`{}` is writable by group or others", path.string());
  }
  return std::nullopt;
}

// Keeps the joined path directly inside the folder: a slash could lead out of it, and an absolute
// name would replace the folder in operator/. A NUL would cut the name short once it is passed as
// a C string.
bool plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

std::filesystem::path installed_vendor_directory() { return PLATFORM_VENDOR_DIRECTORY; }

VendorLibrary::~VendorLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

std::expected<void*, std::string> VendorLibrary::symbol(const std::string& name) const {
  ::dlerror();
  void* address = ::dlsym(handle_, name.c_str());
  if (address == nullptr) {
    return std::unexpected(fmt::format("`{}` has no entry point `{}`", path_.filename().string(), name));
  }
  return address;
}

TrustedLoader::TrustedLoader(std::filesystem::path directory) : directory_(std::move(directory)), user_(::geteuid()) {}

std::expected<std::shared_ptr<VendorLibrary>, std::string> TrustedLoader::open(std::string_view file_name) const {
  if (!directory_.is_absolute()) {
    return std::unexpected(fmt::format("The vendor folder `{}` is not an absolute path", directory_.string()));
  }
  if (!plain_file_name(file_name)) {
    return std::unexpected(fmt::format("`{}` is not a plain library file name", file_name));
  }
  struct stat folder{};
  if (auto reason = untrusted_reason(directory_, true, user_, folder)) return std::unexpected(std::move(*reason));
  const std::filesystem::path path = directory_ / file_name;
  struct stat before{};
  if (auto reason = untrusted_reason(path, false, user_, before)) return std::unexpected(std::move(*reason));

  ::dlerror();
  // RTLD_LOCAL: the vendor's symbols never resolve anyone else's references.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::unexpected(fmt::format("Could not open `{}`: {}", path.string(), dl_error()));
  // The library owns the handle from here on, so the refusal below closes it through the
  // destructor.
  auto library = std::make_shared<VendorLibrary>(handle, path);
  // The checks and the open are two steps: a file swapped in between is refused.
  struct stat after{};
  if (::lstat(path.c_str(), &after) != 0 || after.st_dev != before.st_dev || after.st_ino != before.st_ino) {
    return std::unexpected(fmt::format("`{}` changed while it was opened", path.string()));
  }
  return library;
}

}  // namespace platform_vendor
