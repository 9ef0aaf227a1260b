/*
 * Opens the Vulkan loader with dlopen and fills the function tables from it. Control runs in
 * stages: the library yields vkGetInstanceProcAddr, which fills the global and instance-level
 * tables, and the instance table's vkGetDeviceProcAddr then fills the device table. The macro
 * lists drive both the name constants and the assignments, and or_stub replaces a null lookup with
 * a panicking function.
 */
#include "vulkan_functions.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

namespace tavik_render_backend_vulkan {
namespace {

constexpr const char* kSystemLoader = "libvulkan.so.1";

// One stub per entry point: it knows its own name and has the entry point's
// exact signature, so a table never holds a null pointer the caller could jump to.
template <typename Pfn, const char* const* Name>
struct MissingEntryPoint;

// Splits the function pointer type into result and parameters so that call can repeat them. The
// primary template stays undefined, so any other kind of type fails to compile.
template <typename R, typename... Args, const char* const* Name>
struct MissingEntryPoint<R(VKAPI_PTR*)(Args...), Name> {
  static R VKAPI_PTR call(Args...) { TAVIK_PANIC("Unable to load {}", *Name); }
};

// A string literal cannot be a template argument, but the address of a named constant can, hence
// one constant per entry point.
#define TAVIK_VK_DEFINE_NAME(name) inline constexpr const char* kName_##name = #name;
TAVIK_VK_GLOBAL_FUNCTIONS(TAVIK_VK_DEFINE_NAME)
TAVIK_VK_INSTANCE_FUNCTIONS(TAVIK_VK_DEFINE_NAME)
TAVIK_VK_SURFACE_FUNCTIONS(TAVIK_VK_DEFINE_NAME)
TAVIK_VK_DISPLAY_FUNCTIONS(TAVIK_VK_DEFINE_NAME)
TAVIK_VK_HEADLESS_SURFACE_FUNCTIONS(TAVIK_VK_DEFINE_NAME)
TAVIK_VK_DEBUG_UTILS_INSTANCE_FUNCTIONS(TAVIK_VK_DEFINE_NAME)
TAVIK_VK_DEVICE_FUNCTIONS(TAVIK_VK_DEFINE_NAME)

template <typename Pfn, const char* const* Name>
Pfn or_stub(PFN_vkVoidFunction function) {
  return function != nullptr ? reinterpret_cast<Pfn>(function) : &MissingEntryPoint<Pfn, Name>::call;
}

// Relies on the expanding function having locals called table, get_instance_proc_addr and
// instance.
#define TAVIK_VK_LOAD_INSTANCE_LEVEL(name) \
  table.name = or_stub<PFN_##name, &kName_##name>(get_instance_proc_addr(instance, #name));
// Here instance is the InstanceFunctions table, not a VkInstance handle.
#define TAVIK_VK_LOAD_DEVICE_LEVEL(name) \
  table.name = or_stub<PFN_##name, &kName_##name>(instance.vkGetDeviceProcAddr(device, #name));

#define TAVIK_VK_1_2_ALIASES(X)                                \
  X(vkGetSemaphoreCounterValue, vkGetSemaphoreCounterValueKHR) \
  X(vkWaitSemaphores, vkWaitSemaphoresKHR)                     \
  X(vkSignalSemaphore, vkSignalSemaphoreKHR)                   \
  X(vkCmdDrawIndexedIndirectCount, vkCmdDrawIndexedIndirectCountKHR)
// The constant holds the alias, so a stub names the KHR entry point that was really looked up.
#define TAVIK_VK_DEFINE_ALIAS_NAME(name, alias) inline constexpr const char* kName_##alias = #alias;
TAVIK_VK_1_2_ALIASES(TAVIK_VK_DEFINE_ALIAS_NAME)
TAVIK_VK_DEFINE_ALIAS_NAME(vkGetBufferDeviceAddress, vkGetBufferDeviceAddressKHR)
#define TAVIK_VK_LOAD_ALIAS(name, alias) \
  table.name = or_stub<PFN_##name, &kName_##alias>(instance.vkGetDeviceProcAddr(device, #alias));

}  // namespace

std::expected<std::shared_ptr<LoaderLibrary>, std::string> LoaderLibrary::open(
    const std::optional<std::filesystem::path>& path) {
  const std::string file = path ? path->string() : std::string(kSystemLoader);
  // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL keeps the
  // loader's symbols from resolving references in other libraries.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::unexpected(fmt::format("failed to load `{}`: {}", file, ::dlerror()));
  void* symbol = ::dlsym(handle, "vkGetInstanceProcAddr");
  if (symbol == nullptr) {
    // The message is built before dlclose, which may replace the text dlerror returns.
    std::string error = fmt::format("`{}` has no vkGetInstanceProcAddr: {}", file, ::dlerror());
    ::dlclose(handle);
    return std::unexpected(std::move(error));
  }
  // The constructor is private, so std::make_shared could not call it. The new object takes over
  // the handle.
  return std::shared_ptr<LoaderLibrary>(new LoaderLibrary(handle, reinterpret_cast<PFN_vkGetInstanceProcAddr>(symbol)));
}

// Pointers resolved through this library must not be called after this point.
LoaderLibrary::~LoaderLibrary() { ::dlclose(handle_); }

GlobalFunctions load_global_functions(PFN_vkGetInstanceProcAddr get_instance_proc_addr) {
  GlobalFunctions table;
  // Vulkan resolves global commands with a null instance, since none exists yet.
  const VkInstance instance = VK_NULL_HANDLE;
  // The list also binds vkEnumerateInstanceVersion to a stub if missing, so the raw lookup must
  // come afterwards to restore the null.
  TAVIK_VK_GLOBAL_FUNCTIONS(TAVIK_VK_LOAD_INSTANCE_LEVEL)
  // Its absence means a Vulkan 1.0 loader, which callers must be able to see.
  table.vkEnumerateInstanceVersion =
      reinterpret_cast<PFN_vkEnumerateInstanceVersion>(get_instance_proc_addr(instance, "vkEnumerateInstanceVersion"));
  return table;
}

InstanceFunctions load_instance_functions(PFN_vkGetInstanceProcAddr get_instance_proc_addr, VkInstance instance) {
  InstanceFunctions table;
  table.instance = instance;
  TAVIK_VK_INSTANCE_FUNCTIONS(TAVIK_VK_LOAD_INSTANCE_LEVEL)
  return table;
}

// Missing entry points become stubs, so loading succeeds even without the surface extension; only
// calling one panics.
SurfaceFunctions load_surface_functions(PFN_vkGetInstanceProcAddr get_instance_proc_addr, VkInstance instance) {
  SurfaceFunctions table;
  TAVIK_VK_SURFACE_FUNCTIONS(TAVIK_VK_LOAD_INSTANCE_LEVEL)
  return table;
}

DisplayFunctions load_display_functions(PFN_vkGetInstanceProcAddr get_instance_proc_addr, VkInstance instance) {
  DisplayFunctions table;
  TAVIK_VK_DISPLAY_FUNCTIONS(TAVIK_VK_LOAD_INSTANCE_LEVEL)
  return table;
}

HeadlessSurfaceFunctions load_headless_surface_functions(PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                                                         VkInstance instance) {
  HeadlessSurfaceFunctions table;
  TAVIK_VK_HEADLESS_SURFACE_FUNCTIONS(TAVIK_VK_LOAD_INSTANCE_LEVEL)
  return table;
}

DebugUtilsInstanceFunctions load_debug_utils_functions(PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                                                       VkInstance instance) {
  DebugUtilsInstanceFunctions table;
  table.instance = instance;
  TAVIK_VK_DEBUG_UTILS_INSTANCE_FUNCTIONS(TAVIK_VK_LOAD_INSTANCE_LEVEL)
  return table;
}

// Needs an instance table that is already loaded, because each lookup goes through its
// vkGetDeviceProcAddr.
DeviceFunctions load_device_functions(const InstanceFunctions& instance, VkDevice device) {
  DeviceFunctions table;
  table.device = device;
  TAVIK_VK_DEVICE_FUNCTIONS(TAVIK_VK_LOAD_DEVICE_LEVEL)
  return table;
}

// Run this after load_device_functions, whose entries it overwrites unconditionally: where the KHR
// names do not resolve, working core pointers would be replaced by stubs. Without
// buffer_device_address, that entry keeps what it had.
void load_vulkan_1_1_aliases(const InstanceFunctions& instance, VkDevice device, bool buffer_device_address,
                             DeviceFunctions& table) {
  TAVIK_VK_1_2_ALIASES(TAVIK_VK_LOAD_ALIAS)
  if (buffer_device_address) TAVIK_VK_LOAD_ALIAS(vkGetBufferDeviceAddress, vkGetBufferDeviceAddressKHR)
}

}  // namespace tavik_render_backend_vulkan

#undef TAVIK_VK_DEFINE_NAME
#undef TAVIK_VK_LOAD_INSTANCE_LEVEL
#undef TAVIK_VK_LOAD_DEVICE_LEVEL
#undef TAVIK_VK_1_2_ALIASES
#undef TAVIK_VK_DEFINE_ALIAS_NAME
#undef TAVIK_VK_LOAD_ALIAS
