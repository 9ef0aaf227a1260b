// A stand-in for AMD's ADLX library, loaded by path like the real one and
// reached the same way: its three exports and the C function tables of its
// interfaces, in ADLX's published slot order. It has one GPU, at PCI bus 3
// device 0 function 0 (unique id 0x0300), with scripted 3D settings and one fixed metrics reading. Every
// reference-counted interface it hands out is counted until released, so a
// test can tell that the program released all of them. The exports prefixed
// "fakeAdlx" script it.

#include <cstddef>
#include <cstdint>
#include <cwchar>

namespace {

using Result = int;
constexpr Result kOk = 0;
constexpr Result kUnknownInterface = 6;
using Bool = std::uint8_t;

// The caller sees just a pointer to a function table, finds a function by its slot and passes the
// object back as first argument. The objects carry no data of their own, so scripted answers come
// from the global state.
struct Object {
  void* const* functions;
};

// One scripted setting interface: whether the services hand it out, whether
// its enabled query succeeds and what it answers, and its value read.
struct Setting {
  // The defaults describe a setting that can be obtained and read without error, is switched off
  // and has the value 0.
  Result obtain = kOk;
  Result enabled_result = kOk;
  bool enabled = false;
  Result value_result = kOk;
  int value = 0;
};

// Everything a test can script or count sits in this one structure, so assigning a fresh State
// puts all of it back to the defaults.
struct State {
  Result full_version_result = kOk;
  Result initialize_result = kOk;
  Result services_result = kOk;
  Setting chill, target, vertical_refresh;
  std::uint64_t requested_version = 0;
  // The major number sits from bit 48 and the minor from bit 32, so 1.3 is 0x0001000300000000 and
  // versions compare as plain integers.
  std::uint64_t installed_version = (1ull << 48) | (3ull << 32);  // 1.3: GPUs are matched by PCI location
  int live = 0;                                                   // interfaces handed out and not yet released
  int terminations = 0;
};
// Shared by all interfaces and exports without any locking, so tests have to use the library from
// one thread at a time.
State state;

// The count is one total over all objects, not one per object, and the object passed in is
// ignored. Two interfaces held once each, or one held twice, both give 2.
long acquire(Object*) { return ++state.live; }
long release(Object*) { return --state.live; }

// The flag is written even when the scripted result is a failure, so a caller that skips the
// result check would pick up the scripted flag.
Result chill_enabled(Object*, Bool* enabled) {
  *enabled = state.chill.enabled;
  return state.chill.enabled_result;
}
// On a scripted failure the caller's variable is left untouched, unlike in the enabled query
// above.
Result chill_max_fps(Object*, int* fps) {
  if (state.chill.value_result == kOk) *fps = state.chill.value;
  return state.chill.value_result;
}
Result target_enabled(Object*, Bool* enabled) {
  *enabled = state.target.enabled;
  return state.target.enabled_result;
}
Result target_fps(Object*, int* fps) {
  if (state.target.value_result == kOk) *fps = state.target.value;
  return state.target.value_result;
}
Result vertical_refresh_enabled(Object*, Bool* enabled) {
  *enabled = state.vertical_refresh.enabled;
  return state.vertical_refresh.enabled_result;
}
// The scripted number is passed through unchecked. With the setting enabled,
// AmdDriverApi::vertical_sync counts modes 2 and 3 as on and other numbers as off.
Result vertical_refresh_mode(Object*, int* mode) {
  if (state.vertical_refresh.value_result == kOk) *mode = state.vertical_refresh.value;
  return state.vertical_refresh.value_result;
}

// IADLX3DChill: IADLXInterface, IsSupported, IsEnabled, GetFPSRange, GetMinFPS, GetMaxFPS, ...
void* const chill_functions[] = {reinterpret_cast<void*>(&acquire),
                                 reinterpret_cast<void*>(&release),
                                 nullptr,
                                 nullptr,
                                 reinterpret_cast<void*>(&chill_enabled),
                                 nullptr,
                                 nullptr,
                                 reinterpret_cast<void*>(&chill_max_fps)};
// IADLX3DFrameRateTargetControl: IADLXInterface, IsSupported, IsEnabled, GetFPSRange, GetFPS, ...
void* const target_functions[] = {reinterpret_cast<void*>(&acquire),
                                  reinterpret_cast<void*>(&release),
                                  nullptr,
                                  nullptr,
                                  reinterpret_cast<void*>(&target_enabled),
                                  nullptr,
                                  reinterpret_cast<void*>(&target_fps)};
// IADLX3DWaitForVerticalRefresh: IADLXInterface, IsSupported, IsEnabled, GetMode, ...
void* const vertical_refresh_functions[] = {reinterpret_cast<void*>(&acquire),
                                            reinterpret_cast<void*>(&release),
                                            nullptr,
                                            nullptr,
                                            reinterpret_cast<void*>(&vertical_refresh_enabled),
                                            reinterpret_cast<void*>(&vertical_refresh_mode)};
// The slot is the contract, so an entry must not move: the enabled query is slot 4 in all three
// tables, while the value is slot 7 for Chill, 6 for the target and 5 for vertical refresh. Null
// slots are functions this library does not provide, and calling one is a call through a null
// pointer.
Object chill{chill_functions}, target{target_functions}, vertical_refresh{vertical_refresh_functions};

Result gpu2_luid(Object*, std::uint32_t* luid) {  // ADLX_LUID: low part, then high part
  // Two consecutive 32-bit words are written, so the caller must supply room for both. Read as one
  // number with the high part on top they make 0x5566778811223344.
  luid[0] = 0x11223344;
  luid[1] = 0x55667788;
  return kOk;
}

// IADLXGPU2: IADLXInterface, the IADLXGPU and IADLXGPU1 functions, the
// IADLXGPU2 functions up to AMDWindowsDriverVersion (slots 3 to 33), LUID (34).
void* const gpu2_functions[35] = {reinterpret_cast<void*>(&acquire),
                                  reinterpret_cast<void*>(&release),
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  reinterpret_cast<void*>(&gpu2_luid)};
// A separate object from gpu_object, although both stand for the same GPU. Functions that take a
// GPU compare addresses and accept only gpu_object, so this one serves for the LUID alone.
Object gpu2_object{gpu2_functions};

Result gpu_query_interface(Object*, const wchar_t* name, void** out) {
  *out = nullptr;
  // ADLX before 1.4 has no IADLXGPU2.
  if (std::wcscmp(name, L"IADLXGPU2") != 0 || state.installed_version < ((1ull << 48) | (4ull << 32))) {
    // With the default 1.3 the comparison 0x0001000300000000 < 0x0001000400000000 holds and the
    // query fails. After a test installs 1.4 the same query succeeds. The output is already null
    // by then, and nothing has been counted.
    return kUnknownInterface;
  }
  // The new interface is a reference of its own: the caller has to release it in addition to the
  // GPU it was queried from.
  acquire(&gpu2_object);
  *out = &gpu2_object;
  return kOk;
}
// The comma expression stores the id first and then yields kOk as the return value; the metric
// functions further down use the same form.
Result gpu_unique_id(Object*, int* id) { return *id = 0x0300, kOk; }

// IADLXGPU: IADLXInterface, VendorId ... SubSystemVendorId (slots 3 to 17), UniqueId (18).
void* const gpu_functions[19] = {reinterpret_cast<void*>(&acquire),
                                 reinterpret_cast<void*>(&release),
                                 reinterpret_cast<void*>(&gpu_query_interface),
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 reinterpret_cast<void*>(&gpu_unique_id)};

// Its address is the identity of the only GPU: list_at hands it out, and hand_out and
// current_gpu_metrics compare against it.
Object gpu_object{gpu_functions};

// Common path for the three setting interfaces. The output is cleared first, so every failure
// leaves null there, and a foreign GPU is refused before the scripted result is looked at.
Result hand_out(const Setting& setting, Object* gpu, Object& object, Object** out) {
  *out = nullptr;
  if (gpu != &gpu_object) return 4;  // ADLX_INVALID_ARGS: not one of this library's GPUs
  if (setting.obtain != kOk) return setting.obtain;
  // Counted only once success is certain, so a refused request does not change the live total and
  // leaves the caller nothing to release.
  acquire(&object);
  *out = &object;
  return kOk;
}

Result get_chill(Object*, Object* gpu, Object** out) { return hand_out(state.chill, gpu, chill, out); }
Result get_target(Object*, Object* gpu, Object** out) { return hand_out(state.target, gpu, target, out); }
Result get_vertical_refresh(Object*, Object* gpu, Object** out) {
  return hand_out(state.vertical_refresh, gpu, vertical_refresh, out);
}

// IADLX3DSettingsServices: IADLXInterface, GetAntiLag, GetChill, GetBoost,
// GetImageSharpening, GetEnhancedSync, GetWaitForVerticalRefresh, GetFrameRateTargetControl, ...
void* const services_functions[] = {reinterpret_cast<void*>(&acquire),
                                    reinterpret_cast<void*>(&release),
                                    nullptr,
                                    nullptr,
                                    reinterpret_cast<void*>(&get_chill),
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    reinterpret_cast<void*>(&get_vertical_refresh),
                                    reinterpret_cast<void*>(&get_target)};
// GetChill sits in slot 4, GetWaitForVerticalRefresh in 8 and GetFrameRateTargetControl in 9. The
// null entries between them keep those positions and must stay.
Object services{services_functions};

// Has to agree with list_at, which accepts index 0 and nothing else.
std::uint32_t list_size(Object*) { return 1; }
Result list_at(Object*, std::uint32_t index, Object** out) {
  *out = nullptr;
  if (index != 0) return 9;  // ADLX_NOT_FOUND
  // Each fetch adds a reference to the same GPU object, so fetching it twice calls for two
  // releases.
  acquire(&gpu_object);
  *out = &gpu_object;
  return kOk;
}

// IADLXGPUList: IADLXInterface, Size, Empty, Begin, End, At, Clear, Remove_Back, Add_Back, At_GPUList.
void* const list_functions[12] = {reinterpret_cast<void*>(&acquire),
                                  reinterpret_cast<void*>(&release),
                                  nullptr,
                                  reinterpret_cast<void*>(&list_size),
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  reinterpret_cast<void*>(&list_at)};
// Callers reach the GPU through slot 11, the typed At_GPUList; the generic At in slot 7 is null.
Object gpu_list{list_functions};

// One reading of the metrics: fixed values, the fan speed unreadable.
Result time_stamp(Object*, std::int64_t* ms) { return *ms = 1500, kOk; }
// All the readings differ from one another, so a value taken from the wrong slot shows up as a
// wrong number. The parameter type matters as well: the table casts to void* and drops it, so an
// int function in a double slot would still compile.
Result usage(Object*, double* value) { return *value = 42.5, kOk; }
Result clock(Object*, int* value) { return *value = 2100, kOk; }
Result vram_clock(Object*, int* value) { return *value = 1250, kOk; }
Result temperature(Object*, double* value) { return *value = 61.0, kOk; }
Result hotspot(Object*, double* value) { return *value = 75.5, kOk; }
Result power(Object*, double* value) { return *value = 180.0, kOk; }
Result board_power(Object*, double* value) { return *value = 220.0, kOk; }
// Returns without writing, so the caller's variable keeps its earlier content and only the result
// tells that there is no reading.
Result fan_speed(Object*, int*) { return 12; }  // ADLX_NOT_SUPPORTED
Result vram(Object*, int* value) { return *value = 3072, kOk; }
Result voltage(Object*, int* value) { return *value = 1050, kOk; }

// IADLXGPUMetrics: IADLXInterface, TimeStamp, GPUUsage, GPUClockSpeed, GPUVRAMClockSpeed,
// GPUTemperature, GPUHotspotTemperature, GPUPower, GPUTotalBoardPower, GPUFanSpeed, GPUVRAM, GPUVoltage.
void* const metrics_functions[] = {
    reinterpret_cast<void*>(&acquire),    reinterpret_cast<void*>(&release),     nullptr,
    reinterpret_cast<void*>(&time_stamp), reinterpret_cast<void*>(&usage),       reinterpret_cast<void*>(&clock),
    reinterpret_cast<void*>(&vram_clock), reinterpret_cast<void*>(&temperature), reinterpret_cast<void*>(&hotspot),
    reinterpret_cast<void*>(&power),      reinterpret_cast<void*>(&board_power), reinterpret_cast<void*>(&fan_speed),
    reinterpret_cast<void*>(&vram),       reinterpret_cast<void*>(&voltage)};
// The same object serves every request, and its readings depend on nothing in state, so no export
// can change them.
Object metrics{metrics_functions};

Result current_gpu_metrics(Object*, Object* gpu, Object** out) {
  *out = nullptr;
  // The same address check as in hand_out, with the output already set to null for the refused
  // case.
  if (gpu != &gpu_object) return 4;
  acquire(&metrics);
  *out = &metrics;
  return kOk;
}

// IADLXPerformanceMonitoringServices: IADLXInterface, fifteen sampling and
// history functions (slots 3 to 17), GetCurrentGPUMetrics (18), ...
void* const monitoring_functions[19] = {reinterpret_cast<void*>(&acquire),
                                        reinterpret_cast<void*>(&release),
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        reinterpret_cast<void*>(&current_gpu_metrics)};
// Only slot 18 is filled besides the two counting functions, so of the monitoring services just
// the current reading can be used.
Object monitoring{monitoring_functions};

// Cannot be scripted to fail: the monitoring interface is handed out on each call and counted each
// time.
Result system_monitoring(Object*, Object** out) {
  acquire(&monitoring);
  *out = &monitoring;
  return kOk;
}

// Also succeeds on each call. The list is counted separately from the GPU fetched from it, so a
// caller holding both has two releases to make.
Result system_gpus(Object*, Object** out) {
  acquire(&gpu_list);
  *out = &gpu_list;
  return kOk;
}
Result system_services(Object*, Object** out) {
  *out = nullptr;
  // A scripted failure leaves the output null and the live total as it was. It is the way to test
  // a program that gets the system but no 3D settings.
  if (state.services_result != kOk) return state.services_result;
  acquire(&services);
  *out = &services;
  return kOk;
}

// IADLXSystem: GetHybridGraphicsType, GetGPUs, QueryInterface, GetDisplaysServices,
// GetDesktopsServices, GetGPUsChangedHandling, EnableLog, Get3DSettingsServices,
// GetGPUTuningServices, GetPerformanceMonitoringServices, ...
void* const system_functions[10] = {nullptr, reinterpret_cast<void*>(&system_gpus),
                                    nullptr, nullptr,
                                    nullptr, nullptr,
                                    nullptr, reinterpret_cast<void*>(&system_services),
                                    nullptr, reinterpret_cast<void*>(&system_monitoring)};
// This table starts with the system's own functions and has no acquire or release, so the system
// pointer never enters the live total. Slots 1, 7 and 9 are the usable ones.
Object system{system_functions};

// Numbers other than 0 and 1 all select vertical refresh, so a mistyped index changes that setting
// instead of failing.
Setting* setting_named(int which) {
  switch (which) {
    case 0: return &state.chill;
    case 1: return &state.target;
    default: return &state.vertical_refresh;
  }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) Result ADLXQueryFullVersion(std::uint64_t* version) {
  *version = state.installed_version;
  // The version is written whatever the scripted result is, so the result alone tells whether the
  // query failed.
  return state.full_version_result;
}

__attribute__((visibility("default"))) Result ADLXInitialize(std::uint64_t version, Object** out) {
  // Recorded before the outcome is decided, so a test can read the requested version even after a
  // scripted failure, where the caller gets a null system.
  state.requested_version = version;
  *out = state.initialize_result == kOk ? &system : nullptr;
  return state.initialize_result;
}

// Only counts the call. Live interfaces stay counted, so a test can still see after termination
// what was not released.
__attribute__((visibility("default"))) Result ADLXTerminate() {
  ++state.terminations;
  return kOk;
}

// Also sets the live total to 0, so it belongs where nothing is held: releasing an interface
// obtained before the reset would take the total to -1.
__attribute__((visibility("default"))) void fakeAdlxReset() { state = State{}; }

// Results of the full-version query, the initialisation and the 3D-settings services request.
__attribute__((visibility("default"))) void fakeAdlxSetResults(Result full_version, Result initialize,
                                                               Result services_request) {
  // These stay in force until set again or reset. The setting interfaces and the installed version
  // are not affected.
  state.full_version_result = full_version;
  state.initialize_result = initialize;
  state.services_result = services_request;
}

// Setting 0 Chill, 1 frame-rate target control, 2 wait for vertical refresh.
__attribute__((visibility("default"))) void fakeAdlxSetSetting(int which, Result obtain, Result enabled_result,
                                                               bool enabled, Result value_result, int value) {
  *setting_named(which) = Setting{obtain, enabled_result, enabled, value_result, value};
}

// The full version the library reports from now on.
__attribute__((visibility("default"))) void fakeAdlxSetInstalledVersion(std::uint64_t version) {
  // Changes more than the reported number: from 1.4 on, gpu_query_interface also hands out
  // IADLXGPU2, so this selects whether a GPU can be matched by LUID.
  state.installed_version = version;
}

// Zero means that every interface handed out since the last reset has been released.
__attribute__((visibility("default"))) int fakeAdlxLiveInterfaces() { return state.live; }
__attribute__((visibility("default"))) int fakeAdlxTerminations() { return state.terminations; }
// The version given to the latest ADLXInitialize call, or 0 if there has been none since the last
// reset.
__attribute__((visibility("default"))) std::uint64_t fakeAdlxRequestedVersion() { return state.requested_version; }
}
