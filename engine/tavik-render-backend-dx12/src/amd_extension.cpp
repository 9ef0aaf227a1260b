/*
 * Opens the AMD extension library and walks from its exported entry point to a factory and from
 * that to the device extension, which it returns as an owned reference. Each step runs only if the
 * one before succeeded, and a failure returns text naming the step and its cause.
 */
#include "amd_extension.hpp"

#include <dlfcn.h>

namespace tavik_render_backend_dx12 {

namespace {

using CreateInterface = HRESULT(WINAPI*)(IUnknown* outer, REFIID iid, void** object);

}  // namespace

std::expected<ComPtr<IUnknown>, std::string> load_amd_extension(ID3D12Device* device,
                                                                const std::filesystem::path& library) {
  const std::string file = library.filename().string();
  // dlopen searches the loader's path for a name without a slash, so a path that is not absolute
  // is refused before it gets there.
  if (!library.is_absolute()) {
    return std::unexpected(fmt::format("Could not open `{}`: `{}` is not an absolute path", file, library.string()));
  }
  ::dlerror();
  // Never closed: the extension's methods, its `Release` among them, are code of the library.
  void* module = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return std::unexpected(fmt::format("Could not open `{}`: {}", file, ::dlerror()));
  void* symbol = ::dlsym(module, "AmdExtD3DCreateInterface");
  if (symbol == nullptr) {
    return std::unexpected(
        fmt::format("Could not find `AmdExtD3DCreateInterface` symbol in `{}`: {}", file, ::dlerror()));
  }
  const auto create_interface = reinterpret_cast<CreateInterface>(symbol);
  ComPtr<IAmdExtD3DFactory> factory;
  HRESULT result = create_interface(device, kIidAmdExtD3DFactory, factory.put());
  if (FAILED(result) || !factory) {
    return std::unexpected(fmt::format("While creating `IAmdExtD3DFactory`: {}", hresult_text(result)));
  }
  ComPtr<IUnknown> extension;
  result = factory->CreateInterface(device, kIidAmdExtD3DDevice1, extension.put());
  if (FAILED(result) || !extension) {
    return std::unexpected(fmt::format("While creating `IAmdExtD3DDevice1`: {}", hresult_text(result)));
  }
  // The factory is released on return; the extension carries its own reference.
  return extension;
}

}  // namespace tavik_render_backend_dx12
