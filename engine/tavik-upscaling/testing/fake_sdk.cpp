// A stand-in for the FFX-style vendor SDKs: the five entry points answer from
// `FakeSdkState` and record what they receive. Built once complete and once
// without "ffxDispatch".
#include <cstring>

#include "fake_sdk.hpp"
#include "fake_vulkan_work.hpp"

namespace {

using tavik_upscaling::testing::FakeSdkState;

struct Header {
  std::uint64_t type;
  Header* next;
};

FakeSdkState& state() {
  static FakeSdkState fake;
  return fake;
}

template <typename T>
T field(const Header* descriptor, std::size_t offset) {
  T value;
  std::memcpy(&value, reinterpret_cast<const std::uint8_t*>(descriptor) + offset, sizeof(T));
  return value;
}

template <typename T>
T* pointer_field(const Header* descriptor, std::size_t offset) {
  return field<T*>(descriptor, offset);
}

int context_token;

}  // namespace

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_EXPORT FakeSdkState* fake_sdk_state() { return &state(); }

FAKE_EXPORT std::uint32_t ffxCreateContext(void** context, Header* head, const void*) {
  FakeSdkState& fake = state();
  fake.calls.push_back("ffxCreateContext");
  fake.create_chain.clear();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(head);
  // The head's own size: 56 bytes for NSS's create descriptor, 48 for FSR's.
  const std::size_t head_size = head->type == 0x000F0000u ? 56 : 48;
  fake.create_head.assign(bytes, bytes + head_size);
  for (const Header* d = head; d != nullptr; d = d->next) {
    fake.create_chain.push_back(d->type);
    if (d->type == 5) fake.override_version = field<std::uint64_t>(d, 16);
    if (d->type == 3) {
      fake.vk_device = field<std::uint64_t>(d, 16);
      fake.get_device_proc_addr = field<void*>(d, 40);
    }
  }
  if (fake.create_code != 0) return fake.create_code;
  *context = &context_token;
  ++fake.live_contexts;
  return 0;
}

FAKE_EXPORT std::uint32_t ffxDestroyContext(void** context, const void*) {
  FakeSdkState& fake = state();
  fake.calls.push_back("ffxDestroyContext");
  if (*context == &context_token) --fake.live_contexts;
  return fake.destroy_code;
}

FAKE_EXPORT std::uint32_t ffxConfigure(void**, const Header* descriptor) {
  FakeSdkState& fake = state();
  fake.calls.push_back("ffxConfigure");
  if (descriptor->type == 1) {
    fake.debug_callback = field<void*>(descriptor, 16);
    fake.debug_level = field<std::uint32_t>(descriptor, 24);
  }
  return fake.configure_code;
}

FAKE_EXPORT std::uint32_t ffxQuery(void** context, Header* descriptor) {
  FakeSdkState& fake = state();
  fake.calls.push_back(context == nullptr ? "ffxQuery(global)" : "ffxQuery");
  switch (descriptor->type) {
    case 4: {
      auto* count = pointer_field<std::uint64_t>(descriptor, 32);
      auto* ids = pointer_field<std::uint64_t>(descriptor, 40);
      auto* names = pointer_field<const char*>(descriptor, 48);
      if (ids != nullptr && names != nullptr) {
        for (std::size_t i = 0; i < fake.version_ids.size() && i < *count; ++i) {
          ids[i] = fake.version_ids[i];
          names[i] = fake.version_names[i].c_str();
        }
      }
      *count = fake.claimed_count != 0 ? fake.claimed_count : fake.version_ids.size();
      return 0;
    }
    case 6:
      std::memcpy(reinterpret_cast<std::uint8_t*>(descriptor) + 16, &fake.provider_id, 8);
      *pointer_field<const char*>(descriptor, 24) = fake.provider_name.c_str();
      return 0;
    case 0x00010003:
      *pointer_field<std::uint32_t>(descriptor, 32) = field<std::uint32_t>(descriptor, 16) / 2;
      *pointer_field<std::uint32_t>(descriptor, 40) = field<std::uint32_t>(descriptor, 20) / 2;
      return 0;
    case 0x00010004:
    case 0x000F0004: *pointer_field<std::int32_t>(descriptor, 24) = fake.phase_count; return 0;
    case 0x00010008: return fake.memory_query_code;
    default: return 2;
  }
}

#ifndef FAKE_SDK_WITHOUT_DISPATCH
FAKE_EXPORT std::uint32_t ffxDispatch(void**, const Header* descriptor) {
  FakeSdkState& fake = state();
  fake.calls.push_back("ffxDispatch");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(descriptor);
  fake.last_dispatch.assign(bytes, bytes + 432);
  ++fake.dispatches;
  if (fake.dispatch_code != 0) return fake.dispatch_code;
  if (descriptor->type == 0x000F0001 && fake.record_copy) {
    // The command buffer at 16, the colour record at 24 and the output's at
    // 192: native image first, width and height at 16 and 20, state at 48.
    const auto image = [&](std::size_t offset) {
      const std::uint32_t resource_state = field<std::uint32_t>(descriptor, offset + 48);
      return tavik_upscaling::testing::FakeCopyImage{
          reinterpret_cast<VkImage>(field<std::uint64_t>(descriptor, offset)),
          resource_state == 24 ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_GENERAL,
          field<std::uint32_t>(descriptor, offset + 16), field<std::uint32_t>(descriptor, offset + 20)};
    };
    tavik_upscaling::testing::record_fake_copy(fake.get_device_proc_addr, fake.vk_device,
                                               field<std::uint64_t>(descriptor, 16), image(24), image(192));
  }
  return 0;
}
#endif
