/*
 * Opens AMD's library with dlopen, starts it through its C entry points and presents its
 * function-table objects as the program's own ADLX interfaces. `load_adlx_helper` hands out a
 * `System`, and GPU lists, GPUs, settings services and metrics are reached from there. Calls on
 * those objects that return a result code go through `invoke`, which picks a function by its table
 * position, and calls that yield a further interface also go through `wrap`. Every wrapper keeps a
 * share of the same `Library`, so the code behind an interface stays loaded for as long as the
 * interface is held.
 */
#include "orsane_auxiliary_driver_api/adlx_library.hpp"

#include <dlfcn.h>

#include <cstring>
#include <string>

#include <fmt/format.h>

#include "tavik_foundation/log.hpp"

namespace orsane_auxiliary_driver_api {

namespace adlx = orsane_hardware_metrics::amd::adlx;
using orsane_hardware_metrics::AdlxHelper;

namespace {

// Every ADLX object starts with a pointer to its table of functions; the
// slots below are positions in those tables as ADLX publishes them.
struct Object {
  // The entries carry no type; the signature is supplied by the cast at each call, so the compiler
  // can't notice a slot used with the wrong arguments.
  void* const* functions;
};

namespace slot {
// IADLXInterface, the start of every reference-counted interface.
constexpr std::size_t kRelease = 1;
constexpr std::size_t kQueryInterface = 2;
// IADLXSystem (not reference counted: it lives until the library is terminated).
constexpr std::size_t kSystemGpus = 1;
constexpr std::size_t kSystem3DSettingsServices = 7;
constexpr std::size_t kSystemPerformanceMonitoringServices = 9;
// IADLXGPUList
constexpr std::size_t kListSize = 3;
constexpr std::size_t kGpuListAt = 11;
// IADLXGPU and IADLXGPU2
constexpr std::size_t kGpuUniqueId = 18;
// This position exists for the extended interface, so it is used only on the object that
// `query_interface` returned, never on a plain `Gpu`.
constexpr std::size_t kGpu2Luid = 34;
// IADLXPerformanceMonitoringServices
constexpr std::size_t kServicesCurrentGpuMetrics = 18;
// IADLXGPUMetrics: the readings from the time stamp on, in this order.
constexpr std::size_t kMetricsTimeStamp = 3;
// IADLX3DSettingsServices
constexpr std::size_t kServicesChill = 4;
constexpr std::size_t kServicesWaitForVerticalRefresh = 8;
constexpr std::size_t kServicesFrameRateTargetControl = 9;
// IADLX3DChill, IADLX3DFrameRateTargetControl, IADLX3DWaitForVerticalRefresh
constexpr std::size_t kIsEnabled = 4;
// The three settings share slot 4 for their enabled flag, but from slot 5 on each table has its
// own meaning. Each of these positions therefore belongs to one wrapper only.
constexpr std::size_t kChillMaxFps = 7;
constexpr std::size_t kTargetFps = 6;
constexpr std::size_t kWaitMode = 5;
}  // namespace slot

using Bool = std::uint8_t;  // adlx_bool of the C interface

// Calls the function at position `index` with `object` as its first argument. The function type is
// built from the argument types as they are passed, so they must match the C signature exactly: a
// `std::uint32_t` and an `Object**` call a function taking just those two after the object. An
// empty slot gives `kNotSupported` without a call.
template <class... Args>
adlx::Result invoke(Object* object, std::size_t index, Args... args) {
  using Function = adlx::Result (*)(Object*, Args...);
  const auto function = reinterpret_cast<Function>(object->functions[index]);
  return function != nullptr ? function(object, args...) : adlx::kNotSupported;
}

// The loaded library; ADLX is terminated when the last holder goes.
struct Library {
  void* handle = nullptr;
  adlx::Result (*terminate)() = nullptr;
  // Termination has to come before dlclose, because its code lives in the library being closed.
  // With `terminate` still null only the handle is closed, and with both null nothing happens.
  ~Library() {
    if (terminate != nullptr) terminate();
    if (handle != nullptr) ::dlclose(handle);
  }
};

// A reference-counted ADLX interface, released once with the wrapper that holds it.
class Held {
 public:
  // Takes over the reference that came with `object` without adding one. The object must not be
  // null, since the destructor reads its table.
  Held(std::shared_ptr<Library> library, Object* object) : library_(std::move(library)), object_(object) {}
  // A copy would release the same reference a second time.
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  // The body runs before `library_` is destroyed, so the library is still loaded when the object
  // is released, even if this wrapper holds its last share.
  ~Held() {
    using Release = long (*)(Object*);
    if (const auto release = reinterpret_cast<Release>(object_->functions[slot::kRelease])) release(object_);
  }
  Object* get() const { return object_; }
  const std::shared_ptr<Library>& library() const { return library_; }

 private:
  std::shared_ptr<Library> library_;
  Object* object_;
};

// Makes the request `call` (which fills the interface it is given) and hands
// the interface to `out` wrapped as `Wrapper`; a failed call or a null
// interface leaves `out` empty, and an interface that came with a failure is released.
template <class Wrapper, class Interface, class Call>
adlx::Result wrap(const std::shared_ptr<Library>& library, Call call, std::shared_ptr<Interface>* out) {
  // Emptied before the request, so a failure can't leave the caller with an interface from an
  // earlier call.
  out->reset();
  Object* object = nullptr;
  const adlx::Result result = call(&object);
  // Success without an object becomes a failure, so callers that see `kOk` may use `*out` without
  // a null check.
  if (result == adlx::kOk && object == nullptr) return adlx::kFail;
  if (object != nullptr) {
    // Wrapped before the result is looked at: if the call failed, `wrapper` goes out of scope here
    // and its destructor releases the object.
    auto wrapper = std::make_shared<Wrapper>(library, object);
    if (result == adlx::kOk) *out = std::move(wrapper);
  }
  return result;
}

// `Held` is a private base, so users of the public interface see nothing of the reference counting
// or the raw object.
class Gpu2 final : public adlx::Gpu2, Held {
 public:
  using Held::Held;
  adlx::Result luid(tavik_render_backend_api::Luid* luid) override {
    // The library fills two 32-bit halves, low part first; the layout of this struct has to match
    // what it writes.
    struct {
      std::uint32_t low_part;
      std::int32_t high_part;
    } value{};
    const adlx::Result result = invoke(get(), slot::kGpu2Luid, &value);
    if (result == adlx::kOk) {
      // The halves are copied byte for byte in the machine's own order, low part at offsets 0 to 3
      // and high part at 4 to 7. On a little-endian machine a low part of 0x00010203 is stored as
      // 03 02 01 00. After a failed call `luid` keeps its old bytes.
      std::memcpy(luid->luid.data(), &value.low_part, 4);
      std::memcpy(luid->luid.data() + 4, &value.high_part, 4);
    }
    return result;
  }
};

class Gpu final : public adlx::Gpu, Held {
 public:
  using Held::Held;
  Object* object() const { return get(); }
  adlx::Result query_interface(std::u16string_view name, std::shared_ptr<adlx::Gpu2>* extended) override {
    // The library is given a wchar_t string, so each 16-bit unit is widened to one wchar_t;
    // surrogate pairs are not joined. The string is a local because its pointer must stay valid
    // until the call returns.
    const std::wstring wide(name.begin(), name.end());
    return wrap<Gpu2>(
        library(),
        [&](Object** object) {
          return invoke(get(), slot::kQueryInterface, wide.c_str(), reinterpret_cast<void**>(object));
        },
        extended);
  }
  adlx::Result unique_id(int* id) override { return invoke(get(), slot::kGpuUniqueId, id); }
};

class GpuList final : public adlx::GpuList, Held {
 public:
  using Held::Held;
  std::uint32_t size() override {
    using Size = std::uint32_t (*)(Object*);
    // Called directly because this slot returns a count and not a result code. An empty slot reads
    // as an empty list.
    const auto function = reinterpret_cast<Size>(get()->functions[slot::kListSize]);
    return function != nullptr ? function(get()) : 0;
  }
  adlx::Result at(std::uint32_t index, std::shared_ptr<adlx::Gpu>* gpu) override {
    // The index is not checked here; any result but `kOk` leaves `gpu` empty.
    return wrap<Gpu>(library(), [&](Object** object) { return invoke(get(), slot::kGpuListAt, index, object); }, gpu);
  }
};

// Shared by the three settings, whose flag sits in the same slot. The library writes a one-byte
// flag, so it is received in a `Bool` and any non-zero value counts as true; on failure `enabled`
// is left as it was.
adlx::Result read_enabled(Object* object, bool* enabled) {
  Bool value = 0;
  const adlx::Result result = invoke(object, slot::kIsEnabled, &value);
  if (result == adlx::kOk) *enabled = value != 0;
  return result;
}

class WaitForVerticalRefresh final : public adlx::WaitForVerticalRefresh, Held {
 public:
  using Held::Held;
  adlx::Result is_enabled(bool* enabled) override { return read_enabled(get(), enabled); }
  adlx::Result mode(int* mode) override { return invoke(get(), slot::kWaitMode, mode); }
};

class Chill final : public adlx::Chill, Held {
 public:
  using Held::Held;
  adlx::Result is_enabled(bool* enabled) override { return read_enabled(get(), enabled); }
  adlx::Result max_fps(int* fps) override { return invoke(get(), slot::kChillMaxFps, fps); }
};

class FrameRateTargetControl final : public adlx::FrameRateTargetControl, Held {
 public:
  using Held::Held;
  adlx::Result is_enabled(bool* enabled) override { return read_enabled(get(), enabled); }
  adlx::Result fps(int* fps) override { return invoke(get(), slot::kTargetFps, fps); }
};

class GpuMetrics final : public adlx::GpuMetrics, Held {
 public:
  using Held::Held;
  adlx::Result time_stamp(std::int64_t* milliseconds) override { return read(0, milliseconds); }
  adlx::Result gpu_usage(double* percent) override { return read(1, percent); }
  adlx::Result gpu_clock_speed(int* mhz) override { return read(2, mhz); }
  adlx::Result gpu_vram_clock_speed(int* mhz) override { return read(3, mhz); }
  adlx::Result gpu_temperature(double* celsius) override { return read(4, celsius); }
  adlx::Result gpu_hotspot_temperature(double* celsius) override { return read(5, celsius); }
  adlx::Result gpu_power(double* watts) override { return read(6, watts); }
  adlx::Result gpu_total_board_power(double* watts) override { return read(7, watts); }
  adlx::Result gpu_fan_speed(int* rpm) override { return read(8, rpm); }
  adlx::Result gpu_vram(int* megabytes) override { return read(9, megabytes); }
  adlx::Result gpu_voltage(int* millivolts) override { return read(10, millivolts); }

 private:
  template <class T>
  adlx::Result read(std::size_t reading, T* value) {
    // The readings follow one another in the table, so the slot is 3 plus the reading's number:
    // the time stamp is 3 + 0 = 3, the fan speed 3 + 8 = 11 and the voltage 3 + 10 = 13. `T` also
    // fixes the signature, so int and double readings must not be mixed up.
    return invoke(get(), slot::kMetricsTimeStamp + reading, value);
  }
};

// The GPU argument of a settings request: the library's own interface behind
// one of our wrappers (interfaces from elsewhere are not the library's GPUs).
Object* library_gpu(const std::shared_ptr<adlx::Gpu>& gpu) {
  // The cast gives null both for a null `gpu` and for another implementation of the interface. The
  // pointer returned is borrowed and is valid only while `gpu` is held.
  const auto* ours = dynamic_cast<const Gpu*>(gpu.get());
  return ours != nullptr ? ours->object() : nullptr;
}

class ThreeDSettingsServices final : public adlx::ThreeDSettingsServices, Held {
 public:
  using Held::Held;
  adlx::Result wait_for_vertical_refresh(const std::shared_ptr<adlx::Gpu>& gpu,
                                         std::shared_ptr<adlx::WaitForVerticalRefresh>* setting) override {
    return request<WaitForVerticalRefresh>(slot::kServicesWaitForVerticalRefresh, gpu, setting);
  }
  adlx::Result chill(const std::shared_ptr<adlx::Gpu>& gpu, std::shared_ptr<adlx::Chill>* setting) override {
    return request<Chill>(slot::kServicesChill, gpu, setting);
  }
  adlx::Result frame_rate_target_control(const std::shared_ptr<adlx::Gpu>& gpu,
                                         std::shared_ptr<adlx::FrameRateTargetControl>* setting) override {
    return request<FrameRateTargetControl>(slot::kServicesFrameRateTargetControl, gpu, setting);
  }

 private:
  // `index` and `Wrapper` must name the same setting, as slot 4 does with `Chill`, because the
  // object returned is used through that wrapper's slots.
  template <class Wrapper, class Interface>
  adlx::Result request(std::size_t index, const std::shared_ptr<adlx::Gpu>& gpu, std::shared_ptr<Interface>* out) {
    Object* const device = library_gpu(gpu);
    if (device == nullptr) {
      // `wrap` is not reached on this path, so the old interface has to be cleared here.
      out->reset();
      return adlx::kInvalidArgs;
    }
    return wrap<Wrapper>(library(), [&](Object** object) { return invoke(get(), index, device, object); }, out);
  }
};

class PerformanceMonitoringServices final : public adlx::PerformanceMonitoringServices, Held {
 public:
  using Held::Held;
  adlx::Result current_gpu_metrics(const std::shared_ptr<adlx::Gpu>& gpu,
                                   std::shared_ptr<adlx::GpuMetrics>* metrics) override {
    // The raw object must come from this library, since it is passed straight into its function.
    Object* const device = library_gpu(gpu);
    if (device == nullptr) {
      metrics->reset();
      return adlx::kInvalidArgs;
    }
    return wrap<GpuMetrics>(
        library(), [&](Object** object) { return invoke(get(), slot::kServicesCurrentGpuMetrics, device, object); },
        metrics);
  }
};

// Not built on `Held`, whose destructor calls slot 1: in this table slot 1 is the GPU list
// request. Holding `library_` is what keeps `system_` valid.
class System final : public adlx::System {
 public:
  System(std::shared_ptr<Library> library, Object* system) : library_(std::move(library)), system_(system) {}
  adlx::Result performance_monitoring_services(std::shared_ptr<adlx::PerformanceMonitoringServices>* out) override {
    return wrap<PerformanceMonitoringServices>(
        library_, [&](Object** object) { return invoke(system_, slot::kSystemPerformanceMonitoringServices, object); },
        out);
  }
  adlx::Result gpus(std::shared_ptr<adlx::GpuList>* list) override {
    return wrap<GpuList>(library_, [&](Object** object) { return invoke(system_, slot::kSystemGpus, object); }, list);
  }
  adlx::Result three_d_settings_services(std::shared_ptr<adlx::ThreeDSettingsServices>* services) override {
    return wrap<ThreeDSettingsServices>(
        library_, [&](Object** object) { return invoke(system_, slot::kSystem3DSettingsServices, object); }, services);
  }

 private:
  std::shared_ptr<Library> library_;
  Object* system_;
};

}  // namespace

std::expected<std::shared_ptr<AdlxHelper>, std::string> load_adlx_helper(const char* library_name) {
  auto library = std::make_shared<Library>();
  // RTLD_NOW resolves the symbols at once, so an unresolved one fails here and not in a later
  // call; RTLD_LOCAL keeps the library's symbols from being used to resolve those of other
  // libraries.
  library->handle = ::dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
  if (library->handle == nullptr) return std::unexpected(fmt::format("Failed to load {}", library_name));
  const auto query_full_version =
      reinterpret_cast<adlx::Result (*)(std::uint64_t*)>(::dlsym(library->handle, "ADLXQueryFullVersion"));
  const auto initialize =
      reinterpret_cast<adlx::Result (*)(std::uint64_t, Object**)>(::dlsym(library->handle, "ADLXInitialize"));
  const auto terminate = reinterpret_cast<adlx::Result (*)()>(::dlsym(library->handle, "ADLXTerminate"));
  // The three entry points are checked together before the first is called, so ADLX is not started
  // unless it can also be terminated.
  if (query_full_version == nullptr || initialize == nullptr || terminate == nullptr) {
    return std::unexpected(fmt::format("{} lacks the ADLX entry points", library_name));
  }
  // The version is only recorded in the helper; it is not compared with `kAdlxInterfaceVersion`.
  std::uint64_t full_version = 0;
  if (const adlx::Result result = query_full_version(&full_version); result != adlx::kOk) {
    return std::unexpected("ADLXQueryFullVersion failed: " + adlx::describe_result(result));
  }
  Object* system = nullptr;
  if (const adlx::Result result = initialize(kAdlxInterfaceVersion, &system); result != adlx::kOk) {
    return std::unexpected("ADLXInitialize failed: " + adlx::describe_result(result));
  }
  if (system == nullptr) return std::unexpected(std::string("ADLXInitialize returned no system interface"));
  // From here on the destructor of `Library` also terminates ADLX; before this it only closes the
  // handle.
  library->terminate = terminate;
  auto helper = std::make_shared<AdlxHelper>();
  helper->system = std::make_shared<System>(std::move(library), system);
  helper->full_version = full_version;
  return helper;
}

std::shared_ptr<AdlxHelper> adlx_helper_for(const tavik_render_backend_api::DriverInfo& driver_info,
                                            const char* library) {
  // Checked first, so the library is not even opened for another vendor's adapter.
  if (driver_info.vendor.kind() != tavik_render_backend_api::Vendor::Kind::Amd) return nullptr;
  auto helper = load_adlx_helper(library);
  if (!helper) {
    // A failed load is not fatal: the null helper makes `DriverApi::for_vendor` report an error
    // for an AMD adapter.
    TAVIK_WARN("orsane", "Could not create ADLX helper. Reason: {}.", helper.error());
    return nullptr;
  }
  return std::move(*helper);
}

}  // namespace orsane_auxiliary_driver_api
