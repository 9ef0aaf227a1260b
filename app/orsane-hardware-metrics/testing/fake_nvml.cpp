// A stand-in for NVML with two cards: index 0 on bus 1, index 1 on bus 2 (in
// another PCI domain). Card 0 has two fans of which the second cannot be read;
// card 1 has fans at 1500 and 1700 rpm. `fakeNvmlSetHandleFailure` makes
// handle lookups fail after creation, as when the card is lost.

#include <cstring>

#include "nvml_functions.hpp"

using namespace orsane_hardware_metrics::nvidia::nvml;

namespace {

// What one pretend card reports. fans is how many entries of the two arrays are in use, and
// fan_readable says whether that fan's speed query succeeds.
struct Card {
  const char* bus_id;
  unsigned int utilization;
  unsigned long long used_bytes;
  unsigned int temperature;
  unsigned int graphics_clock;
  unsigned int memory_clock;
  unsigned int milliwatts;
  unsigned int fans;
  unsigned int fan_speeds[2];
  bool fan_readable[2];
};

// Some values reach edge cases in the caller: 3,145,727 bytes is one short of 3 MiB and shows
// rounding down, 8,589,934,592 exceeds 32 bits, and 287,400 mW is not a whole number of watts.
Card cards[2] = {
    {"00000000:01:00.0", 11, 3'145'727, 40, 1000, 5000, 100'000, 2, {900, 0}, {true, false}},
    {"0001:02:00.0", 97, 8'589'934'592, 67, 2520, 10501, 287'400, 2, {1500, 1700}, {true, true}},
};
// This state is shared by all users of the loaded library; no function here sets shutdowns back to
// zero.
bool initialised = false;
bool handle_failure = false;
int shutdowns = 0;

// A handle is the address of an entry in cards. Comparing addresses instead of casting back gives
// null for a handle that is not one of them.
Card* card_of(Device device) {
  for (auto& card : cards) {
    if (reinterpret_cast<Device>(&card) == device) return &card;
  }
  return nullptr;
}

}  // namespace

extern "C" {

// Default visibility exports the symbol, so dlsym finds it even in a build that hides symbols by
// default. The setting lasts until another call changes it.
__attribute__((visibility("default"))) void fakeNvmlSetHandleFailure(bool fail) { handle_failure = fail; }
// Lets a test see whether releasing a source called nvmlShutdown.
__attribute__((visibility("default"))) int fakeNvmlShutdowns() { return shutdowns; }

__attribute__((visibility("default"))) Return nvmlInit_v2() {
  initialised = true;
  return kSuccess;
}
__attribute__((visibility("default"))) Return nvmlShutdown() {
  initialised = false;
  ++shutdowns;
  return kSuccess;
}
// The count is written even before nvmlInit_v2, so only the return code tells whether the call
// succeeded.
__attribute__((visibility("default"))) Return nvmlDeviceGetCount_v2(unsigned int* count) {
  *count = 2;
  return initialised ? kSuccess : 1;
}
__attribute__((visibility("default"))) Return nvmlDeviceGetHandleByIndex_v2(unsigned int index, Device* device) {
  if (!initialised || index >= 2) return 2;
  // 15 is the code that nvmlErrorString words as a lost GPU.
  if (handle_failure) return 15;
  *device = reinterpret_cast<Device>(&cards[index]);
  return kSuccess;
}
__attribute__((visibility("default"))) Return nvmlDeviceGetPciInfo_v3(Device device, PciInfo* info) {
  Card* card = card_of(device);
  if (card == nullptr) return 2;
  // Clearing the record and copying at most 31 characters leaves bus_id null-terminated. The
  // numeric fields stay zero, so a caller has to parse the text.
  std::memset(info, 0, sizeof *info);
  std::strncpy(info->bus_id, card->bus_id, sizeof info->bus_id - 1);
  return kSuccess;
}
__attribute__((visibility("default"))) Return nvmlDeviceGetUtilizationRates(Device device, Utilization* rates) {
  rates->gpu = card_of(device)->utilization;
  return kSuccess;
}
__attribute__((visibility("default"))) Return nvmlDeviceGetMemoryInfo_v2(Device device, MemoryV2* memory) {
  // A caller that does not set version fails here instead of getting memory figures.
  if (memory->version != kMemoryV2Version) return 25;
  memory->used = card_of(device)->used_bytes;
  return kSuccess;
}
__attribute__((visibility("default"))) Return nvmlDeviceGetTemperature(Device device, unsigned int sensor,
                                                                       unsigned int* celsius) {
  if (sensor != kTemperatureGpu) return 2;
  *celsius = card_of(device)->temperature;
  return kSuccess;
}
__attribute__((visibility("default"))) Return nvmlDeviceGetClock(Device device, unsigned int type, unsigned int id,
                                                                 unsigned int* mhz) {
  if (id != kClockIdCurrent) return 2;
  if (type == kClockGraphics)
    *mhz = card_of(device)->graphics_clock;
  else if (type == kClockMemory)
    *mhz = card_of(device)->memory_clock;
  else
    return 2;
  return kSuccess;
}
__attribute__((visibility("default"))) Return nvmlDeviceGetPowerUsage(Device device, unsigned int* milliwatts) {
  *milliwatts = card_of(device)->milliwatts;
  return kSuccess;
}
__attribute__((visibility("default"))) Return nvmlDeviceGetNumFans(Device device, unsigned int* fans) {
  *fans = card_of(device)->fans;
  return kSuccess;
}
__attribute__((visibility("default"))) Return nvmlDeviceGetFanSpeedRPM(Device device, FanSpeedInfo* info) {
  Card* card = card_of(device);
  // The range check comes before the array lookup, so fan is a valid index there. On card 0, fan 1
  // is refused and speed stays as the caller set it.
  if (info->version != kFanSpeedInfoVersion || info->fan >= card->fans || !card->fan_readable[info->fan]) return 3;
  info->speed = card->fan_speeds[info->fan];
  return kSuccess;
}
__attribute__((visibility("default"))) const char* nvmlErrorString(Return code) {
  return code == 15 ? "GPU is lost" : "Unknown Error";
}
}
