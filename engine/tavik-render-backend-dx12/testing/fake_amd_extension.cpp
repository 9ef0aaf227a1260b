// A stand-in for the AMD driver extension library, loaded by path like the
// real one. Its objects are COM objects in the Microsoft x64 convention, as
// the interfaces are seen by the back end. It records the interfaces asked
// for, counts its live objects, and fails where `fakeAmdFailAt` says:
// 1 the factory call, 2 a factory call that succeeds with nothing, 3 the
// device extension call. Built once more without the entry point
// (FAKE_AMD_WITHOUT_ENTRY_POINT).

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#define FAKE_COM __attribute__((ms_abi))

namespace {

struct Guid {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
};

constexpr std::int32_t kOk = 0;
constexpr std::int32_t kFail = static_cast<std::int32_t>(0x80004005);
constexpr std::int32_t kNoInterface = static_cast<std::int32_t>(0x80004002);
// The factory is reached only through the entry point, which the incomplete build leaves out.
[[maybe_unused]] constexpr Guid kFactory = {
    0x014937EC, 0x9288, 0x446F, {0xA9, 0xAC, 0xD7, 0x5A, 0x8E, 0x3A, 0x98, 0x4F}};
constexpr Guid kDevice1 = {0x4BBCAF68, 0xEAF7, 0x4FA4, {0xB6, 0x53, 0xCB, 0x45, 0x8C, 0x33, 0x4A, 0x4E}};

std::string calls;
int fail_at = 0;
int live_objects = 0;

bool same(const Guid& a, const Guid& b) { return std::memcmp(&a, &b, sizeof(Guid)) == 0; }

void record(const char* call, const Guid& iid, const void* outer) {
  char line[160];
  std::snprintf(line, sizeof line, "%s({%08X-%04X-%04X-...}, outer %s)\n", call, iid.data1, iid.data2, iid.data3,
                outer != nullptr ? "set" : "null");
  calls += line;
}

// Laid out by hand, so that the first three slots are IUnknown's and the
// methods take the convention the interfaces are declared with.
struct ComObject {
  struct Vtable {
    std::int32_t(FAKE_COM* query_interface)(ComObject*, const Guid&, void**);
    std::uint32_t(FAKE_COM* add_ref)(ComObject*);
    std::uint32_t(FAKE_COM* release)(ComObject*);
    std::int32_t(FAKE_COM* create_interface)(ComObject*, void*, const Guid&, void**);
  };
  const Vtable* vtable;
  std::uint32_t references;
};

FAKE_COM std::int32_t query_interface(ComObject*, const Guid&, void** object) {
  *object = nullptr;
  return kNoInterface;
}
FAKE_COM std::uint32_t add_ref(ComObject* self) { return ++self->references; }
FAKE_COM std::uint32_t release(ComObject* self) {
  const std::uint32_t left = --self->references;
  if (left == 0) {
    --live_objects;
    delete self;
  }
  return left;
}
FAKE_COM std::int32_t no_interface(ComObject*, void*, const Guid&, void** object) {
  *object = nullptr;
  return kNoInterface;
}

ComObject* make_object(const ComObject::Vtable* vtable) {
  ++live_objects;
  return new ComObject{vtable, 1};
}

constexpr ComObject::Vtable kDevice1Vtable{query_interface, add_ref, release, no_interface};

FAKE_COM std::int32_t factory_create_interface(ComObject*, void* outer, const Guid& iid, void** object) {
  record("IAmdExtD3DFactory::CreateInterface", iid, outer);
  *object = nullptr;
  if (fail_at == 3) return kFail;
  if (!same(iid, kDevice1)) return kNoInterface;
  *object = make_object(&kDevice1Vtable);
  return kOk;
}

[[maybe_unused]] constexpr ComObject::Vtable kFactoryVtable{query_interface, add_ref, release,
                                                            factory_create_interface};

}  // namespace

extern "C" {

#ifndef FAKE_AMD_WITHOUT_ENTRY_POINT
__attribute__((visibility("default"))) FAKE_COM std::int32_t AmdExtD3DCreateInterface(void* outer, const Guid& iid,
                                                                                      void** object) {
  record("AmdExtD3DCreateInterface", iid, outer);
  *object = nullptr;
  if (fail_at == 1) return kFail;
  if (fail_at == 2) return kOk;
  if (!same(iid, kFactory)) return kNoInterface;
  *object = make_object(&kFactoryVtable);
  return kOk;
}
#endif

__attribute__((visibility("default"))) const char* fakeAmdCalls() { return calls.c_str(); }
__attribute__((visibility("default"))) void fakeAmdReset(int stage) {
  calls.clear();
  fail_at = stage;
}
__attribute__((visibility("default"))) int fakeAmdLiveObjects() { return live_objects; }
}
