#pragma once
// Forward declarations of the back-end API's types, including those declared
// by its later modules, so that the interfaces can name them before those
// modules exist:
//   command_encoders: the six encoders and their packets;
//   descriptor_set:   `DescriptorSet`;
//   resource_uploader: `ResourceUploader`;
//   profiling:        `ScopeNameInterner` (the scope-name interner shared with the queue);
//   video decode records: `VideoCreateDesc`, `VideoSessionParameters`;
//   geometry:         `ClusterInput`;
//   back-end owned records: `OpacityMicromapInputDesc`, `OpacityMicromapAttachment`, `WorkGraphData`.
// Shader-database and windowing types the device takes are named here too.

namespace tavik_render_backend_api {

// Interfaces of this library.
class Device;
class DevicePipelines;
class DeviceResources;
class Queue;
class VideoQueue;
class CommandBuffer;
class VideoCommandBuffer;
class Swapchain;
class ShaderDispatcher;
class Buffer;
class Texture;
class Fence;
class QueryPool;
class SwapchainSync;
class Pipeline;
class RenderPass;
class Geometry;
class VideoSession;
class OpacityMicromapArray;
class OpacityMicromapBuildInfo;
class BottomLevelAccelerationStructure;
class TopLevelAccelerationStructure;
class BottomLevelBuildInfo;
class TopLevelBuildInfo;
class AccelerationStructurePropertiesReadback;
class ClusterAccelerationStructure;
class ClusterBottomLevelAccelerationStructure;
class ClusterAccelerationStructureBuildInfo;
class ClusterBottomLevelBuildInfo;

// Declared by the command_encoders module.
class RenderCommandEncoder;
class ComputeCommandEncoder;
class DmaCommandEncoder;
class AccelerationStructureCommandEncoder;
class RaytraceCommandEncoder;
class VideoCommandEncoder;

// Declared by the descriptor_set module.
class DescriptorSet;
// Declared by the resource_uploader module.
class ResourceUploader;
// Declared by the profiling module.
class ScopeNameInterner;

// Records whose fields belong to the back ends and their callers.
struct ClusterInput;
struct OpacityMicromapInputDesc;   // opacity_micromap.hpp
struct OpacityMicromapAttachment;  // opacity_micromap.hpp
struct WorkGraphData;

// The shader database's compiled shader and render state (graphics pipelines).
struct CompiledShaderAsset;
struct GraphicsState;

// Sources of the native display and window handles a surface is made from.
class DisplayHandleSource;
class WindowHandleSource;

}  // namespace tavik_render_backend_api
