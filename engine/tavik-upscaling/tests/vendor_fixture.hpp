#pragma once
// For the vendor-library tests: a vendor folder of the test's own holding the
// fake libraries under the names the real ones have, in an install's modes;
// the loader that reads it; and the fake SDK's state, reached through the
// library the loader opened.

#include <dlfcn.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "fake_sdk.hpp"
#include "platform_vendor/trusted_loader.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_source_root.hpp"

namespace tavik_upscaling::testing {

// The error of `result`, or a text that no expected error equals when it holds a value.
template <typename T, typename E>
std::string error_text(const std::expected<T, E>& result) {
  if (result.has_value()) return "<no error: the call succeeded>";
  return result.error();
}

class VendorFolder {
 public:
  VendorFolder() {
    std::filesystem::create_directory(folder_);
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                              std::filesystem::perms::group_exec);
  }
  // Installs the fake at `fake` as `name`.
  void install(const std::filesystem::path& fake, std::string_view name) const {
    const auto path = folder_ / name;
    std::filesystem::copy_file(fake, path, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
  }
  const platform_vendor::TrustedLoader& loader() const { return loader_; }
  const std::filesystem::path& folder() const { return folder_; }

  // The fake SDK's state in the copy named `name`, opened (and kept open) as the loader would.
  FakeSdkState& sdk_state(std::string_view name) {
    auto library = loader_.open(name);
    if (!library) TAVIK_PANIC("{}", library.error());
    kept_ = *library;
    auto symbol = kept_->symbol("fake_sdk_state");
    if (!symbol) TAVIK_PANIC("{}", symbol.error());
    return *reinterpret_cast<FakeSdkStateFunction>(*symbol)();
  }

  // The state a stand-in exports through `symbol`, in the copy named `name`,
  // opened (and kept open, so the state lives on) as the loader would.
  template <typename State>
  State& fake_state(std::string_view name, const char* symbol) {
    auto library = loader_.open(name);
    if (!library) TAVIK_PANIC("{}", library.error());
    kept_ = *library;
    auto found = kept_->symbol(symbol);
    if (!found) TAVIK_PANIC("{}", found.error());
    return *reinterpret_cast<State* (*)()>(*found)();
  }

  // Whether the file `name` of the folder is loaded in the process.
  bool loaded(std::string_view name) const {
    void* handle = ::dlopen((folder_ / name).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
  }

 private:
  tavik_foundation::testing::TempDir root_{"tavik-upscaling-vendor"};
  std::filesystem::path folder_ = root_ / "vendor";
  platform_vendor::TrustedLoader loader_{folder_};
  std::shared_ptr<platform_vendor::VendorLibrary> kept_;
};

}  // namespace tavik_upscaling::testing
