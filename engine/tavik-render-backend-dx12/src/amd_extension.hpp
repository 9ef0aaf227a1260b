#pragma once
// The AMD driver extension of an AMD device: the driver's extension library,
// its entry point `AmdExtD3DCreateInterface`, the factory `IAmdExtD3DFactory`
// it makes for the device and, from that, the device extension
// `IAmdExtD3DDevice1`. The back end calls no method of the extension; the
// device holds it for as long as its queues and command buffers live.
//
// The library is loaded by absolute path from the program's own folder only,
// never from the loader's search path, and it stays loaded: the extension's
// code, down to its `Release`, lives in it.
//
// Thread safety: loaded once per device on the thread that creates it; the
// reference is never called, so it needs no lock.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "native.hpp"

namespace tavik_render_backend_dx12 {

inline constexpr std::string_view kAmdExtensionFileName = "libamdxc64.so";
// {014937EC-9288-446F-A9AC-D75A8E3A984F}
inline constexpr GUID kIidAmdExtD3DFactory = {
    0x014937EC, 0x9288, 0x446F, {0xA9, 0xAC, 0xD7, 0x5A, 0x8E, 0x3A, 0x98, 0x4F}};
// {4BBCAF68-EAF7-4FA4-B653-CB458C334A4E}
inline constexpr GUID kIidAmdExtD3DDevice1 = {
    0x4BBCAF68, 0xEAF7, 0x4FA4, {0xB6, 0x53, 0xCB, 0x45, 0x8C, 0x33, 0x4A, 0x4E}};

// The factory as the extension lays it out: `CreateInterface` is its first
// method after those of IUnknown.
struct IAmdExtD3DFactory : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateInterface(IUnknown* outer, REFIID iid, void** object) = 0;
};

// The device extension from the library at `library` (an absolute path), or
// why not: "Could not open `<file>`", "Could not find `AmdExtD3DCreateInterface`
// symbol in `<file>`", "While creating `IAmdExtD3DFactory`" or "While creating
// `IAmdExtD3DDevice1`", each followed by ": " and the cause.
std::expected<ComPtr<IUnknown>, std::string> load_amd_extension(ID3D12Device* device,
                                                                const std::filesystem::path& library);

}  // namespace tavik_render_backend_dx12
