#pragma once
// The Direct3D 12 declarations the DX12 back end compiles against: the
// DirectX-Headers interfaces with the calling convention of the implementation
// underneath. vkd3d implements every COM method with the Microsoft x64
// convention, while DirectX-Headers on Linux declares them with the compiler's
// own (System V); the convention macros are switched before `IUnknown` is
// declared so every method and entry point matches. Methods that return an
// aggregate (`GetDesc` and its kind) still differ and go through
// `platform_d3d12::aggregate_return` (aggregate_return.hpp).
//
// Include this header instead of <d3d12.h>; vkd3d's own headers are seen only
// by the bridge (vkd3d_bridge.hpp), since the two sets cannot share a unit.

// basetsd.h (DirectX-Headers' Linux stand-in) defines the convention macros as
// empty and is included once; redefining them after it changes every later
// declaration.
#include <basetsd.h>

#undef STDMETHODCALLTYPE
#undef STDAPICALLTYPE
#undef WINAPI
#define STDMETHODCALLTYPE __attribute__((ms_abi))
#define STDAPICALLTYPE __attribute__((ms_abi))
#define WINAPI __attribute__((ms_abi))

#include <wsl/winadapter.h>

#include <directx/d3d12.h>
#include <dxguids/dxguids.h>

// The convention of an interface method as seen by a function pointer.
#define PLATFORM_D3D12_METHOD_ABI __attribute__((ms_abi))
