#pragma once
// Calls of COM methods that return an aggregate (`ID3D12Resource::GetDesc`,
// `ID3D12DescriptorHeap::GetCPUDescriptorHandleForHeapStart`,
// `ID3D12Device::GetResourceAllocationInfo`, `GetAdapterLuid`, ...). The
// Microsoft x64 convention returns every aggregate of a member function through
// a hidden pointer passed after `this`, and the method returns that pointer;
// DirectX-Headers declares these methods as returning the value, which the
// compiler would read from registers. `aggregate_return` reads the method's
// vtable slot from the member pointer and calls it the Microsoft way.
//
//   const D3D12_RESOURCE_DESC desc = platform_d3d12::aggregate_return<&ID3D12Resource::GetDesc>(resource);
//
// Only for virtual methods of single-inheritance COM interfaces (the member
// pointer's adjustment is 0); anything else ends the program.

#include <tavik_foundation/panic.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform_d3d12/d3d12.hpp"

namespace platform_d3d12 {

// The byte offset of a virtual method's slot in its interface's vtable, read
// from the member pointer (Itanium C++ ABI: a virtual member pointer holds the
// slot offset plus one).
template <typename MemberPointer>
std::size_t vtable_slot_offset(MemberPointer method) {
  struct ItaniumMemberPointer {
    std::uintptr_t pointer_or_offset;
    std::ptrdiff_t this_adjustment;
  };
  static_assert(sizeof(MemberPointer) == sizeof(ItaniumMemberPointer));
  ItaniumMemberPointer raw{};
  std::memcpy(&raw, &method, sizeof raw);
  TAVIK_ASSERT((raw.pointer_or_offset & 1u) != 0 && raw.this_adjustment == 0,
               "aggregate_return needs a virtual method of a single-inheritance interface");
  return raw.pointer_or_offset - 1;
}

template <auto Method, typename Interface, typename... Arguments>
auto aggregate_return(Interface* object, Arguments... arguments) {
  using Result = decltype((object->*Method)(arguments...));
  using Slot = Result*(PLATFORM_D3D12_METHOD_ABI*)(Interface*, Result*, Arguments...);
  TAVIK_ASSERT(object != nullptr, "aggregate_return on a null interface");
  const auto* vtable = *reinterpret_cast<const std::byte* const*>(object);
  Slot slot = nullptr;
  std::memcpy(&slot, vtable + vtable_slot_offset(Method), sizeof slot);
  Result result{};
  slot(object, &result, arguments...);
  return result;
}

}  // namespace platform_d3d12
