#pragma once
// The subset of NVML's C interface this source calls, written from NVML's
// published reference: the entry points by name and the records they fill.

#include <cstdint>

namespace orsane_hardware_metrics::nvidia::nvml {

using Return = int;  // nvmlReturn_t; 0 is success
using Device = struct DeviceOpaque*;

inline constexpr Return kSuccess = 0;

struct PciInfo {  // nvmlPciInfo_t (the "_v3" query fills it)
  char bus_id_legacy[16];
  unsigned int domain;
  unsigned int bus;
  unsigned int device;
  unsigned int pci_device_id;
  unsigned int pci_sub_system_id;
  char bus_id[32];
};

struct Utilization {  // nvmlUtilization_t, percent
  unsigned int gpu;
  unsigned int memory;
};

struct MemoryV2 {  // nvmlMemory_v2_t, bytes
  unsigned int version = 0;
  unsigned long long total = 0;
  unsigned long long reserved = 0;
  unsigned long long free = 0;
  unsigned long long used = 0;
};
inline constexpr unsigned int kMemoryV2Version = sizeof(MemoryV2) | (2u << 24);

struct FanSpeedInfo {  // nvmlFanSpeedInfo_t
  unsigned int version;
  unsigned int fan;
  unsigned int speed;
};
inline constexpr unsigned int kFanSpeedInfoVersion = sizeof(FanSpeedInfo) | (1u << 24);

inline constexpr unsigned int kTemperatureGpu = 0;
inline constexpr unsigned int kClockGraphics = 0;
inline constexpr unsigned int kClockMemory = 2;
inline constexpr unsigned int kClockIdCurrent = 0;

extern "C" {
using InitV2 = Return (*)();
using Shutdown = Return (*)();
using DeviceGetCountV2 = Return (*)(unsigned int*);
using DeviceGetHandleByIndexV2 = Return (*)(unsigned int, Device*);
using DeviceGetPciInfoV3 = Return (*)(Device, PciInfo*);
using DeviceGetUtilizationRates = Return (*)(Device, Utilization*);
using DeviceGetMemoryInfoV2 = Return (*)(Device, MemoryV2*);
using DeviceGetTemperature = Return (*)(Device, unsigned int, unsigned int*);
using DeviceGetClock = Return (*)(Device, unsigned int, unsigned int, unsigned int*);
using DeviceGetPowerUsage = Return (*)(Device, unsigned int*);
using DeviceGetNumFans = Return (*)(Device, unsigned int*);
using DeviceGetFanSpeedRpm = Return (*)(Device, FanSpeedInfo*);
}

}  // namespace orsane_hardware_metrics::nvidia::nvml
