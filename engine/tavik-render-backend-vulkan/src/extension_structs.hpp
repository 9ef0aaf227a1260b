/*
 * Declares Vulkan extension names, structure-type values and C-compatible records that are
 * exchanged with the driver by memory layout alone. The first part lives in the ext namespace,
 * where records carrying an sType fill it in and start with a null pNext, so a default-constructed
 * one is ready to be chained. The second part sits in the global namespace under registry
 * spellings, is skipped when the Vulkan headers already define the extension, and has no default
 * values. Compile-time size and offset checks guard the layouts, so a field that is added, removed
 * or resized usually stops the build.
 */
#pragma once
// Extension structures the Vulkan headers of this platform (1.3.239) do not
// declare yet, written from the registry's layout. Only what the device probe
// reads is here; the sizes are checked against the registry's x86-64 layout.

#include "vulkan_functions.hpp"

#include <cstddef>

namespace tavik_render_backend_vulkan::ext {

// Vulkan matches extension names as exact text, so these strings must keep the registry's spelling
// and case.
inline constexpr const char* kClusterAccelerationStructureName = "VK_NV_cluster_acceleration_structure";
inline constexpr const char* kPartitionedAccelerationStructureName = "VK_NV_partitioned_acceleration_structure";

// Values come in one block per extension: 1000569xxx for clusters and 1000570xxx for partitioned
// structures, with the last digits telling the records apart. The casts are valid constant
// expressions because VkStructureType reserves 0x7FFFFFFF as its largest enumerator, which makes
// its range wide enough.
inline constexpr auto kStructureTypeClusterFeatures = static_cast<VkStructureType>(1000569000);
inline constexpr auto kStructureTypeClusterProperties = static_cast<VkStructureType>(1000569001);
inline constexpr auto kStructureTypePartitionedFeatures = static_cast<VkStructureType>(1000570000);
inline constexpr auto kStructureTypePartitionedProperties = static_cast<VkStructureType>(1000570001);

// A feature query record: chained through pNext, it has its flag written by a driver that knows
// the sType. A driver that does not know it skips the record, so the VK_FALSE default then reads
// as unsupported.
struct PhysicalDeviceClusterAccelerationStructureFeaturesNV {
  VkStructureType sType = kStructureTypeClusterFeatures;
  void* pNext = nullptr;
  VkBool32 clusterAccelerationStructure = VK_FALSE;
};
// With 64-bit pointers, sType takes 4 bytes plus 4 of padding and pNext takes 8, so the payload
// starts at 16. One 4-byte flag ends at 20, and 8-byte alignment rounds the size up to 24. The
// other single-flag records here follow the same sum.
static_assert(sizeof(PhysicalDeviceClusterAccelerationStructureFeaturesNV) == 24);

// Limits written by the driver. They stay 0 when the record was not filled in, so a zero alignment
// must not be used as a divisor or rounding step before support is confirmed.
struct PhysicalDeviceClusterAccelerationStructurePropertiesNV {
  VkStructureType sType = kStructureTypeClusterProperties;
  void* pNext = nullptr;
  std::uint32_t maxVerticesPerCluster = 0;
  std::uint32_t maxTrianglesPerCluster = 0;
  std::uint32_t clusterScratchByteAlignment = 0;
  std::uint32_t clusterByteAlignment = 0;
  std::uint32_t clusterTemplateByteAlignment = 0;
  std::uint32_t clusterBottomLevelByteAlignment = 0;
  std::uint32_t clusterTemplateBoundsByteAlignment = 0;
  std::uint32_t maxClusterGeometryIndex = 0;
};
static_assert(sizeof(PhysicalDeviceClusterAccelerationStructurePropertiesNV) == 48);
// The size check alone would not notice two fields of equal width changing places; this one at
// least pins where the eight limits begin, 16 + 8 * 4 = 48.
static_assert(offsetof(PhysicalDeviceClusterAccelerationStructurePropertiesNV, maxVerticesPerCluster) == 16);

struct PhysicalDevicePartitionedAccelerationStructureFeaturesNV {
  VkStructureType sType = kStructureTypePartitionedFeatures;
  void* pNext = nullptr;
  VkBool32 partitionedAccelerationStructure = VK_FALSE;
};
static_assert(sizeof(PhysicalDevicePartitionedAccelerationStructureFeaturesNV) == 24);

struct PhysicalDevicePartitionedAccelerationStructurePropertiesNV {
  VkStructureType sType = kStructureTypePartitionedProperties;
  void* pNext = nullptr;
  // Zero until a driver that supports the extension fills it in.
  std::uint32_t maxPartitionCount = 0;
};
static_assert(sizeof(PhysicalDevicePartitionedAccelerationStructurePropertiesNV) == 24);

// ---- Device-address commands, KHR opacity micromaps, cooperative matrices ----

inline constexpr const char* kDeviceAddressCommandsName = "VK_KHR_device_address_commands";
inline constexpr const char* kOpacityMicromapName = "VK_KHR_opacity_micromap";
inline constexpr const char* kCooperativeMatrixName = "VK_KHR_cooperative_matrix";

inline constexpr auto kStructureTypeDeviceAddressCommandsFeatures = static_cast<VkStructureType>(1000318006);
// The features value, 1000623000, is used again further down for a geometry type and an
// acceleration-structure type. The numbers do not clash because they belong to different enums.
inline constexpr auto kStructureTypeOpacityMicromapFeatures = static_cast<VkStructureType>(1000623000);
inline constexpr auto kStructureTypeOpacityMicromapProperties = static_cast<VkStructureType>(1000623001);
inline constexpr auto kStructureTypeCooperativeMatrixFeatures = static_cast<VkStructureType>(1000506000);
// The entry value marks one element of the array of supported matrix combinations, while the
// properties value marks the single per-device record. Swapping them would make the driver misread
// the structure.
inline constexpr auto kStructureTypeCooperativeMatrixEntry = static_cast<VkStructureType>(1000506001);
inline constexpr auto kStructureTypeCooperativeMatrixProperties = static_cast<VkStructureType>(1000506002);

struct PhysicalDeviceDeviceAddressCommandsFeaturesKHR {
  VkStructureType sType = kStructureTypeDeviceAddressCommandsFeatures;
  void* pNext = nullptr;
  VkBool32 deviceAddressCommands = VK_FALSE;
};
static_assert(sizeof(PhysicalDeviceDeviceAddressCommandsFeaturesKHR) == 24);

struct PhysicalDeviceOpacityMicromapFeaturesKHR {
  VkStructureType sType = kStructureTypeOpacityMicromapFeatures;
  void* pNext = nullptr;
  VkBool32 micromap = VK_FALSE;
};
static_assert(sizeof(PhysicalDeviceOpacityMicromapFeaturesKHR) == 24);

struct PhysicalDeviceOpacityMicromapPropertiesKHR {
  VkStructureType sType = kStructureTypeOpacityMicromapProperties;
  void* pNext = nullptr;
  std::uint32_t maxOpacity2StateSubdivisionLevel = 0;
  std::uint32_t maxOpacity4StateSubdivisionLevel = 0;
  std::uint32_t maxOpacityLossy4StateSubdivisionLevel = 0;
  // The three levels before this end at byte 28, and a 64-bit field needs 8-byte alignment, so 4
  // bytes of padding put it at 32 and the total at 40. The offset check below pins this.
  std::uint64_t maxMicromapTriangles = 0;
};
static_assert(sizeof(PhysicalDeviceOpacityMicromapPropertiesKHR) == 40);
static_assert(offsetof(PhysicalDeviceOpacityMicromapPropertiesKHR, maxMicromapTriangles) == 32);

struct PhysicalDeviceCooperativeMatrixFeaturesKHR {
  VkStructureType sType = kStructureTypeCooperativeMatrixFeatures;
  void* pNext = nullptr;
  VkBool32 cooperativeMatrix = VK_FALSE;
  // This second flag fills what is tail padding in the single-flag records, so the size is still
  // 24.
  VkBool32 cooperativeMatrixRobustBufferAccess = VK_FALSE;
};
static_assert(sizeof(PhysicalDeviceCooperativeMatrixFeaturesKHR) == 24);

struct PhysicalDeviceCooperativeMatrixPropertiesKHR {
  VkStructureType sType = kStructureTypeCooperativeMatrixProperties;
  void* pNext = nullptr;
  VkShaderStageFlags cooperativeMatrixSupportedStages = 0;
};
static_assert(sizeof(PhysicalDeviceCooperativeMatrixPropertiesKHR) == 24);

// The component types and scopes of VkComponentTypeKHR and VkScopeKHR.
enum class ComponentTypeKHR : std::uint32_t {
  // The fixed 32-bit underlying type keeps the width of the C enum and lets a field hold values
  // not listed here. A driver may report such a component type, so a switch over it needs a
  // default branch.
  Float16 = 0,
  Float32 = 1,
  Float64 = 2,
  Sint8 = 3,
  Sint16 = 4,
  Sint32 = 5,
  Sint64 = 6,
  Uint8 = 7,
  Uint16 = 8,
  Uint32 = 9,
  Uint64 = 10,
};
// The numbering has no 4 and does not begin at 0, so a scope cannot be used as a dense array
// index, and a zeroed field is not one of the listed scopes.
enum class ScopeKHR : std::uint32_t { Device = 1, Workgroup = 2, Subgroup = 3, QueueFamily = 5 };

// One supported multiply-add combination: A is MSize by KSize, B is KSize by NSize, and C and the
// result are MSize by NSize. The query fills an array of these, and every element needs its sType
// set before the call, which default construction does.
struct CooperativeMatrixPropertiesKHR {
  VkStructureType sType = kStructureTypeCooperativeMatrixEntry;
  void* pNext = nullptr;
  std::uint32_t MSize = 0;
  std::uint32_t NSize = 0;
  std::uint32_t KSize = 0;
  ComponentTypeKHR AType = ComponentTypeKHR::Float16;
  ComponentTypeKHR BType = ComponentTypeKHR::Float16;
  ComponentTypeKHR CType = ComponentTypeKHR::Float16;
  ComponentTypeKHR ResultType = ComponentTypeKHR::Float16;
  VkBool32 saturatingAccumulation = VK_FALSE;
  ScopeKHR scope = ScopeKHR::Subgroup;
};
// Nine 4-byte fields follow the 16-byte header, 16 + 36 = 52, rounded up to 56. The driver steps
// through the array with this stride, so a wrong size would corrupt every element after the first.
static_assert(sizeof(CooperativeMatrixPropertiesKHR) == 56);

// ---- Tensors, data graphs and data-graph optical flow ----

inline constexpr const char* kTensorsName = "VK_ARM_tensors";
inline constexpr const char* kDataGraphName = "VK_ARM_data_graph";
inline constexpr const char* kMaintenance5Name = "VK_KHR_maintenance5";
inline constexpr const char* kDataGraphOpticalFlowName = "VK_ARM_data_graph_optical_flow";

inline constexpr auto kStructureTypeTensorFeatures = static_cast<VkStructureType>(1000460009);
inline constexpr auto kStructureTypeDataGraphFeatures = static_cast<VkStructureType>(1000507006);
inline constexpr auto kStructureTypeMaintenance5Features = static_cast<VkStructureType>(1000470000);
inline constexpr auto kStructureTypeDataGraphOpticalFlowFeatures = static_cast<VkStructureType>(1000631000);

// Field order is part of the layout: the driver writes these flags by position, and since they
// share one type, the size check cannot detect a reordering.
struct PhysicalDeviceTensorFeaturesARM {
  VkStructureType sType = kStructureTypeTensorFeatures;
  void* pNext = nullptr;
  VkBool32 tensorNonPacked = VK_FALSE;
  VkBool32 shaderTensorAccess = VK_FALSE;
  VkBool32 shaderStorageTensorArrayDynamicIndexing = VK_FALSE;
  VkBool32 shaderStorageTensorArrayNonUniformIndexing = VK_FALSE;
  VkBool32 descriptorBindingStorageTensorUpdateAfterBind = VK_FALSE;
  VkBool32 tensors = VK_FALSE;
};
static_assert(sizeof(PhysicalDeviceTensorFeaturesARM) == 40);

struct PhysicalDeviceDataGraphFeaturesARM {
  VkStructureType sType = kStructureTypeDataGraphFeatures;
  void* pNext = nullptr;
  VkBool32 dataGraph = VK_FALSE;
  VkBool32 dataGraphUpdateAfterBind = VK_FALSE;
  VkBool32 dataGraphSpecializationConstants = VK_FALSE;
  VkBool32 dataGraphDescriptorBuffer = VK_FALSE;
  VkBool32 dataGraphShaderModule = VK_FALSE;
};
// Five flags end at byte 36 and padding brings the size to 40, the same as six flags would. The
// check would therefore not notice one more flag appended at the end.
static_assert(sizeof(PhysicalDeviceDataGraphFeaturesARM) == 40);

struct PhysicalDeviceMaintenance5FeaturesKHR {
  VkStructureType sType = kStructureTypeMaintenance5Features;
  void* pNext = nullptr;
  VkBool32 maintenance5 = VK_FALSE;
};
static_assert(sizeof(PhysicalDeviceMaintenance5FeaturesKHR) == 24);

struct PhysicalDeviceDataGraphOpticalFlowFeaturesARM {
  VkStructureType sType = kStructureTypeDataGraphOpticalFlowFeatures;
  void* pNext = nullptr;
  VkBool32 dataGraphOpticalFlow = VK_FALSE;
};
static_assert(sizeof(PhysicalDeviceDataGraphOpticalFlowFeaturesARM) == 24);

using PFN_vkGetPhysicalDeviceCooperativeMatrixPropertiesKHR = VkResult(VKAPI_PTR*)(VkPhysicalDevice, std::uint32_t*,
                                                                                   CooperativeMatrixPropertiesKHR*);

// Lets a ray-tracing pipeline trace against cluster acceleration structures.
inline constexpr auto kStructureTypeRayTracingPipelineClusterCreateInfo = static_cast<VkStructureType>(1000569007);
struct RayTracingPipelineClusterAccelerationStructureCreateInfoNV {
  VkStructureType sType = kStructureTypeRayTracingPipelineClusterCreateInfo;
  void* pNext = nullptr;
  // Chaining the record is not enough to turn the option on; the flag starts as VK_FALSE and has
  // to be set as well.
  VkBool32 allowClusterAccelerationStructure = VK_FALSE;
};
static_assert(sizeof(RayTracingPipelineClusterAccelerationStructureCreateInfoNV) == 24);

// The descriptor write of a partitioned top level: its device address.
inline constexpr auto kStructureTypeWritePartitionedAccelerationStructure = static_cast<VkStructureType>(1000570002);
struct WriteDescriptorSetPartitionedAccelerationStructureNV {
  VkStructureType sType = kStructureTypeWritePartitionedAccelerationStructure;
  void* pNext = nullptr;
  std::uint32_t accelerationStructureCount = 0;
  // Points to a host array of device addresses, not to acceleration-structure handles. The record
  // does not own the array, which must stay alive until the descriptor update call returns.
  const VkDeviceAddress* pAccelerationStructures = nullptr;
};
static_assert(sizeof(WriteDescriptorSetPartitionedAccelerationStructureNV) == 32);

// ---- Opacity micromaps (VK_KHR_opacity_micromap) and the address-based
// acceleration-structure creation of VK_KHR_device_address_commands ----

inline constexpr auto kStructureTypeAccelerationStructureCreateInfo2 = static_cast<VkStructureType>(1000318015);
inline constexpr auto kStructureTypeOpacityMicromapGeometryData = static_cast<VkStructureType>(1000623002);
inline constexpr auto kStructureTypeTrianglesOpacityMicromap = static_cast<VkStructureType>(1000623003);
// Cast to the geometry and acceleration-structure enums, whose header versions may have no such
// enumerator; a switch over those types will not list these values.
inline constexpr auto kGeometryTypeOpacityMicromap = static_cast<VkGeometryTypeKHR>(1000623000);
inline constexpr auto kAccelerationStructureTypeOpacityMicromap =
    static_cast<VkAccelerationStructureTypeKHR>(1000623000);

// One entry of a micromap histogram, as Vulkan reads the usage counts.
struct MicromapUsage {
  std::uint32_t count = 0;
  std::uint32_t subdivisionLevel = 0;
  std::uint32_t format = 0;
};
// Has no sType or pNext, because entries are laid side by side in an array; the stride must be
// exactly 12 bytes.
static_assert(sizeof(MicromapUsage) == 12);

struct AccelerationStructureCreateInfo2KHR {
  VkStructureType sType = kStructureTypeAccelerationStructureCreateInfo2;
  const void* pNext = nullptr;
  VkAccelerationStructureCreateFlagsKHR createFlags = 0;
  VkDeviceAddress address = 0;  // start of the address range
  VkDeviceSize size = 0;        // its length
  std::uint32_t addressFlags = 0;
  // Defaults to the micromap type, so creating any other kind of acceleration structure requires
  // setting this field. It follows addressFlags without padding, at 40 + 4 = 44.
  VkAccelerationStructureTypeKHR type = kAccelerationStructureTypeOpacityMicromap;
};
static_assert(sizeof(AccelerationStructureCreateInfo2KHR) == 48);
static_assert(offsetof(AccelerationStructureCreateInfo2KHR, address) == 24);
static_assert(offsetof(AccelerationStructureCreateInfo2KHR, type) == 44);

// The input of an opacity-micromap array build, chained behind its geometry.
struct AccelerationStructureGeometryOpacityMicromapDataKHR {
  VkStructureType sType = kStructureTypeOpacityMicromapGeometryData;
  const void* pNext = nullptr;
  std::uint32_t usageCountsCount = 0;
  // pUsageCounts leads to entries stored in a row, ppUsageCounts to an array of pointers to single
  // entries. usageCountsCount gives the number of entries, and the memory stays with the caller.
  const MicromapUsage* pUsageCounts = nullptr;
  const MicromapUsage* const* ppUsageCounts = nullptr;
  // A union of a device address and a host pointer; nothing in it records which one was stored.
  // The empty braces zero the address.
  VkDeviceOrHostAddressConstKHR data{};
  VkDeviceOrHostAddressConstKHR triangleArray{};
  VkDeviceSize triangleArrayStride = 0;
};
static_assert(sizeof(AccelerationStructureGeometryOpacityMicromapDataKHR) == 64);
static_assert(offsetof(AccelerationStructureGeometryOpacityMicromapDataKHR, data) == 40);

// The link of a triangle geometry to an opacity-micromap array.
struct AccelerationStructureTrianglesOpacityMicromapKHR {
  VkStructureType sType = kStructureTypeTrianglesOpacityMicromap;
  void* pNext = nullptr;
  VkIndexType indexType = VK_INDEX_TYPE_UINT32;
  VkDeviceOrHostAddressConstKHR indexBuffer{};
  VkDeviceSize indexStride = 0;
  std::uint32_t baseTriangle = 0;
  // A 64-bit handle, so 4 bytes of padding follow baseTriangle and place it at 48. The null
  // default means no micromap array is linked.
  VkAccelerationStructureKHR micromap = VK_NULL_HANDLE;
};
static_assert(sizeof(AccelerationStructureTrianglesOpacityMicromapKHR) == 56);
static_assert(offsetof(AccelerationStructureTrianglesOpacityMicromapKHR, indexBuffer) == 24);

}  // namespace tavik_render_backend_vulkan::ext

// ---------------------------------------------------------------------------
// Cluster and partitioned acceleration-structure builds: the input and command
// records of VK_NV_cluster_acceleration_structure and
// VK_NV_partitioned_acceleration_structure, under their registry names so the
// entry-point types of device_functions_cluster.hpp take them unchanged.

#ifndef VK_NV_cluster_acceleration_structure
typedef enum VkClusterAccelerationStructureOpTypeNV {
  // The operation type also decides which pointer of VkClusterAccelerationStructureOpInputNV is
  // read, so the two must be set together.
  VK_CLUSTER_ACCELERATION_STRUCTURE_OP_TYPE_MOVE_OBJECTS_NV = 0,
  VK_CLUSTER_ACCELERATION_STRUCTURE_OP_TYPE_BUILD_CLUSTERS_BOTTOM_LEVEL_NV = 1,
  VK_CLUSTER_ACCELERATION_STRUCTURE_OP_TYPE_BUILD_TRIANGLE_CLUSTER_NV = 2,
  VK_CLUSTER_ACCELERATION_STRUCTURE_OP_TYPE_BUILD_TRIANGLE_CLUSTER_TEMPLATE_NV = 3,
  VK_CLUSTER_ACCELERATION_STRUCTURE_OP_TYPE_INSTANTIATE_TRIANGLE_CLUSTER_NV = 4,
  VK_CLUSTER_ACCELERATION_STRUCTURE_OP_TYPE_GET_CLUSTER_TEMPLATE_INDICES_NV = 5,
} VkClusterAccelerationStructureOpTypeNV;

typedef enum VkClusterAccelerationStructureOpModeNV {
  // The mode decides which destination fields count: implicit packs results into the
  // dstImplicitData buffer, explicit takes one address per result from dstAddressesArray, and
  // compute-sizes builds nothing and reports sizes only.
  VK_CLUSTER_ACCELERATION_STRUCTURE_OP_MODE_IMPLICIT_DESTINATIONS_NV = 0,
  VK_CLUSTER_ACCELERATION_STRUCTURE_OP_MODE_EXPLICIT_DESTINATIONS_NV = 1,
  VK_CLUSTER_ACCELERATION_STRUCTURE_OP_MODE_COMPUTE_SIZES_NV = 2,
} VkClusterAccelerationStructureOpModeNV;

// These reuse the registry's own names in the global namespace, which would collide with headers
// that declare them. The surrounding guard prevents that, provided the Vulkan headers are included
// before it, as the include at the top does.
inline constexpr auto VK_STRUCTURE_TYPE_CLUSTER_ACCELERATION_STRUCTURE_CLUSTERS_BOTTOM_LEVEL_INPUT_NV =
    static_cast<VkStructureType>(1000569002);
inline constexpr auto VK_STRUCTURE_TYPE_CLUSTER_ACCELERATION_STRUCTURE_TRIANGLE_CLUSTER_INPUT_NV =
    static_cast<VkStructureType>(1000569003);
inline constexpr auto VK_STRUCTURE_TYPE_CLUSTER_ACCELERATION_STRUCTURE_INPUT_INFO_NV =
    static_cast<VkStructureType>(1000569005);
inline constexpr auto VK_STRUCTURE_TYPE_CLUSTER_ACCELERATION_STRUCTURE_COMMANDS_INFO_NV =
    static_cast<VkStructureType>(1000569006);
inline constexpr VkBuildAccelerationStructureFlagsKHR
    VK_BUILD_ACCELERATION_STRUCTURE_ALLOW_CLUSTER_OPACITY_MICROMAPS_BIT_NV =
        0x00001000;  // a 1.4-era flag the 1.3.239 headers lack

// Unlike the records in the ext namespace, this one and those after it have no default values.
// Initialise them with braces and set sType explicitly, or the driver reads indeterminate memory.
typedef struct VkClusterAccelerationStructureClustersBottomLevelInputNV {
  VkStructureType sType;
  void* pNext;
  uint32_t maxTotalClusterCount;
  uint32_t maxClusterCountPerAccelerationStructure;
} VkClusterAccelerationStructureClustersBottomLevelInputNV;
static_assert(sizeof(VkClusterAccelerationStructureClustersBottomLevelInputNV) == 24);

// The max fields are upper bounds that sizing and building both depend on, so a build must use the
// same bounds its memory was sized with.
typedef struct VkClusterAccelerationStructureTriangleClusterInputNV {
  VkStructureType sType;
  void* pNext;
  VkFormat vertexFormat;
  uint32_t maxGeometryIndexValue;
  uint32_t maxClusterUniqueGeometryCount;
  uint32_t maxClusterTriangleCount;
  uint32_t maxClusterVertexCount;
  uint32_t maxTotalTriangleCount;
  uint32_t maxTotalVertexCount;
  uint32_t minPositionTruncateBitCount;
} VkClusterAccelerationStructureTriangleClusterInputNV;
static_assert(sizeof(VkClusterAccelerationStructureTriangleClusterInputNV) == 48);

// All members are pointers, so the union takes 8 bytes whichever is set, and the pointed-to record
// must outlive the call that reads it.
typedef union VkClusterAccelerationStructureOpInputNV {
  VkClusterAccelerationStructureClustersBottomLevelInputNV* pClustersBottomLevel;
  VkClusterAccelerationStructureTriangleClusterInputNV* pTriangleClusters;
  void* pMoveObjects;
} VkClusterAccelerationStructureOpInputNV;

struct VkClusterAccelerationStructureInputInfoNV {
  VkStructureType sType;
  void* pNext;
  uint32_t maxAccelerationStructureCount;
  VkBuildAccelerationStructureFlagsKHR flags;
  VkClusterAccelerationStructureOpTypeNV opType;
  VkClusterAccelerationStructureOpModeNV opMode;
  VkClusterAccelerationStructureOpInputNV opInput;
};
static_assert(sizeof(VkClusterAccelerationStructureInputInfoNV) == 40);
static_assert(offsetof(VkClusterAccelerationStructureInputInfoNV, opInput) == 32);

struct VkClusterAccelerationStructureCommandsInfoNV {
  VkStructureType sType;
  void* pNext;
  // Embedded by value rather than by pointer, so it carries its own sType and pNext, which need
  // setting too. It fills bytes 16 to 56, where dstImplicitData begins.
  VkClusterAccelerationStructureInputInfoNV input;
  VkDeviceAddress dstImplicitData;
  VkDeviceAddress scratchData;
  VkStridedDeviceAddressRegionKHR dstAddressesArray;
  VkStridedDeviceAddressRegionKHR dstSizesArray;
  VkStridedDeviceAddressRegionKHR srcInfosArray;
  // The device address where the count is stored, not the count itself; writing a plain number
  // here would make the GPU read from that number as an address.
  VkDeviceAddress srcInfosCount;
  VkFlags addressResolutionFlags;
};
// Three 24-byte regions run from 72 to 144, the count address ends at 152, and the 4-byte flags
// plus padding give 160.
static_assert(sizeof(VkClusterAccelerationStructureCommandsInfoNV) == 160);
static_assert(offsetof(VkClusterAccelerationStructureCommandsInfoNV, dstImplicitData) == 56);
static_assert(offsetof(VkClusterAccelerationStructureCommandsInfoNV, srcInfosCount) == 144);
#endif

#ifndef VK_NV_partitioned_acceleration_structure
// These continue the 1000570xxx block after the descriptor-write value 1000570002 in the ext
// namespace, so the four lower values are already taken.
inline constexpr auto VK_STRUCTURE_TYPE_PARTITIONED_ACCELERATION_STRUCTURE_INSTANCES_INPUT_NV =
    static_cast<VkStructureType>(1000570003);
inline constexpr auto VK_STRUCTURE_TYPE_BUILD_PARTITIONED_ACCELERATION_STRUCTURE_INFO_NV =
    static_cast<VkStructureType>(1000570004);

// Five 4-byte fields end at byte 36, and padding makes 40. That padding matters to the build
// record below, which embeds this one.
struct VkPartitionedAccelerationStructureInstancesInputNV {
  VkStructureType sType;
  void* pNext;
  VkBuildAccelerationStructureFlagsKHR flags;
  uint32_t instanceCount;
  uint32_t maxInstancePerPartitionCount;
  uint32_t partitionCount;
  uint32_t maxInstanceInGlobalPartitionCount;
};
static_assert(sizeof(VkPartitionedAccelerationStructureInstancesInputNV) == 40);

struct VkBuildPartitionedAccelerationStructureInfoNV {
  VkStructureType sType;
  void* pNext;
  // Needs its own sType as well as the outer one. It spans bytes 16 to 56, and the five 8-byte
  // addresses after it bring the total to 96.
  VkPartitionedAccelerationStructureInstancesInputNV input;
  VkDeviceAddress srcAccelerationStructureData;
  VkDeviceAddress dstAccelerationStructureData;
  VkDeviceAddress scratchData;
  VkDeviceAddress srcInfos;
  // As in the cluster commands, this is the address of a count in device memory, not a number of
  // operations.
  VkDeviceAddress srcInfosCount;
};
static_assert(sizeof(VkBuildPartitionedAccelerationStructureInfoNV) == 96);
static_assert(offsetof(VkBuildPartitionedAccelerationStructureInfoNV, srcAccelerationStructureData) == 56);
#endif
