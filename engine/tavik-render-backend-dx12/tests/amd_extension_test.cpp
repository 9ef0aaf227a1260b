// The AMD driver extension through a fake extension library built by these
// tests, on the vkd3d device for real: each failure's message, the interfaces
// asked for, and the references the device holds.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <tavik_foundation/testing/log_capture.hpp>

#include <algorithm>
#include <string>

#include "amd_extension.hpp"
#include "dx12_test_device.hpp"
#include "tavik_source_root.hpp"

namespace tavik_render_backend_dx12 {
namespace {

namespace testing_support = tavik_foundation::testing;

// Joins the shared vkd3d test device with the fake extension library. The raw function pointers
// are good only while the library is loaded, so a test that closes handle_ may not use them
// afterwards.
class AmdExtension : public Dx12Test {
 protected:
  void SetUp() override {
    Dx12Test::SetUp();
    handle_ = ::dlopen(TAVIK_FAKE_AMD_EXTENSION_PATH.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
    calls_ = reinterpret_cast<const char* (*)()>(::dlsym(handle_, "fakeAmdCalls"));
    reset_ = reinterpret_cast<void (*)(int)>(::dlsym(handle_, "fakeAmdReset"));
    live_objects_ = reinterpret_cast<int (*)()>(::dlsym(handle_, "fakeAmdLiveObjects"));
    // Zero makes no step fail. The library may still be loaded from an earlier test, so its
    // recorded calls and its chosen failure have to be reset here.
    reset_(0);
  }
  void TearDown() override {
    // Null when SetUp could not open the library or when the test closed it.
    if (handle_ != nullptr) ::dlclose(handle_);
    Dx12Test::TearDown();
  }

  // A second device on the test device's native one, said to be AMD's.
  static DeviceParts amd_parts(std::filesystem::path library) {
    DeviceParts parts;
    // The ComPtr made next releases a reference when it goes; this one is added for it, so the
    // test device's own stays untouched.
    test_device().native()->AddRef();
    parts.device = ComPtr<ID3D12Device>(test_device().native());
    parts.driver_info = test_device().driver_info();
    // Changes only this copy of the driver information; the test device keeps its real vendor.
    parts.driver_info.vendor = api::Vendor::named(api::Vendor::Kind::Amd);
    parts.device_removal_handler = std::make_shared<DeviceRemovalHandler>();
    parts.amd_extension_library = std::move(library);
    return parts;
  }

  void* handle_ = nullptr;
  const char* (*calls_)() = nullptr;
  void (*reset_)(int) = nullptr;
  int (*live_objects_)() = nullptr;
};

TEST_F(AmdExtension, EachFailureNamesItsStep) {
  struct Case {
    std::filesystem::path library;
    // Which step the fake makes fail: 1 and 2 while the factory is made, 3 while the device
    // extension is made, 0 none. In case 2 the reported HRESULT is 0x00000000, so a loader that
    // looked at the code alone would miss it.
    int fail_at;
    std::string error;
  };
  const std::string fake = TAVIK_FAKE_AMD_EXTENSION_PATH.filename().string();
  // Absolute and in a folder that exists, so opening the file is what fails and not the path
  // check.
  const std::filesystem::path missing = TAVIK_FAKE_AMD_EXTENSION_PATH.parent_path() / "no-such-libamdxc64.so";
  const Case cases[] = {
      {std::string(kAmdExtensionFileName), 0,
       "Could not open `libamdxc64.so`: `libamdxc64.so` is not an absolute path"},
      {missing, 0, "Could not open `no-such-libamdxc64.so`: "},
      {TAVIK_FAKE_AMD_EXTENSION_INCOMPLETE_PATH, 0,
       "Could not find `AmdExtD3DCreateInterface` symbol in `" +
           TAVIK_FAKE_AMD_EXTENSION_INCOMPLETE_PATH.filename().string() + "`: "},
      {TAVIK_FAKE_AMD_EXTENSION_PATH, 1, "While creating `IAmdExtD3DFactory`: HRESULT(0x80004005)"},
      {TAVIK_FAKE_AMD_EXTENSION_PATH, 2, "While creating `IAmdExtD3DFactory`: HRESULT(0x00000000)"},
      {TAVIK_FAKE_AMD_EXTENSION_PATH, 3, "While creating `IAmdExtD3DDevice1`: HRESULT(0x80004005)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Set anew for each case, so a failure chosen for one case does not reach the next.
    reset_(c.fail_at);
    const auto extension = load_amd_extension(test_device().native(), c.library);
    ASSERT_FALSE(extension.has_value());
    EXPECT_TRUE(extension.error().starts_with(c.error)) << extension.error();
    // Matters most for step 3: the factory exists by then and has to be released on the way out.
    EXPECT_EQ(live_objects_(), 0) << "a failed load keeps no object";
  }
}

TEST_F(AmdExtension, TheFactoryMakesTheDeviceExtensionAndIsReleased) {
  auto extension = load_amd_extension(test_device().native(), TAVIK_FAKE_AMD_EXTENSION_PATH);
  ASSERT_TRUE(extension.has_value()) << extension.error();
  EXPECT_TRUE(static_cast<bool>(*extension));
  EXPECT_EQ(std::string(calls_()),
            "AmdExtD3DCreateInterface({014937EC-9288-446F-...}, outer set)\n"
            "IAmdExtD3DFactory::CreateInterface({4BBCAF68-EAF7-4FA4-...}, outer set)\n");
  // One object, not two: the factory was released after making the extension.
  EXPECT_EQ(live_objects_(), 1) << "only the extension lives on";
  *extension = ComPtr<IUnknown>();
  EXPECT_EQ(live_objects_(), 0);
  // The extension's code lives in the library, so it stays loaded, past this test's own handle too.
  ::dlclose(handle_);
  // The handle is closed already; null keeps TearDown from closing it again.
  handle_ = nullptr;
  // RTLD_NOLOAD finds the image only if something else still holds it, and takes a reference that
  // the dlclose below gives back.
  void* still_loaded = ::dlopen(TAVIK_FAKE_AMD_EXTENSION_PATH.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(still_loaded, nullptr);
  if (still_loaded != nullptr) ::dlclose(still_loaded);
}

// A device made on an AMD adapter (the vendor stated here) holds the
// extension for its life; on any other adapter nothing is tried.
TEST_F(AmdExtension, AnAmdDeviceHoldsItsExtensionAndOthersTryNothing) {
  EXPECT_EQ(test_device().amd_extension(), nullptr);
  for (const auto& record : creation_logs()) EXPECT_FALSE(record.message.contains("AmdExtD3D")) << record.message;
  {
    // The inner scope ends this device's life before the last count of live objects.
    Device device(amd_parts(TAVIK_FAKE_AMD_EXTENSION_PATH));
    EXPECT_NE(device.amd_extension(), nullptr);
    EXPECT_EQ(live_objects_(), 1);
  }
  EXPECT_EQ(live_objects_(), 0) << "the device releases its extension";
}

TEST_F(AmdExtension, AnAmdDeviceWithoutTheLibraryWarnsOnceAndGoesOn) {
  // A library that is not there costs the device its extension, not its creation: the constructor
  // returns and amd_extension() is null.
  const Device device(amd_parts(TAVIK_FAKE_AMD_EXTENSION_PATH.parent_path() / "no-such-libamdxc64.so"));
  EXPECT_EQ(device.amd_extension(), nullptr);
  const auto records = testing_support::capture_logs().records();
  // Counts only records that match in level, target and text, so other messages do not disturb the
  // expected 1.
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [](const auto& record) {
                            return record.level == tavik_foundation::log::Level::Warn &&
                                   record.target == kDeviceLogTarget &&
                                   record.message.starts_with(
                                       "`AmdExtD3D` could not be loaded: Could not open `no-such-libamdxc64.so`: ");
                          }),
            1);
}

}  // namespace
}  // namespace tavik_render_backend_dx12
