/*
 * Sets up H.264 decoding: asks the device what it supports, then builds a video session with its
 * memory, a parameter object and the image that holds decoded pictures. `VideoSession::create`
 * does this in a fixed order, because later steps need the session handle or the clamped sizes. It
 * returns null up to the point where the session's memory requirements are known, and panics on
 * failures after that. From then on the parameter object is the one thing replaced, under a mutex
 * that its readers also take.
 */
#include "video.hpp"

#include <tavik_foundation/panic.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <deque>

#include "h264_parameters.hpp"
#include "vk_result.hpp"

namespace tavik_render_backend_vulkan {

namespace {

// Shared by the session's output and reference formats, the DPB image and its views, which have to
// agree. It is 8-bit 4:2:0 with a luma plane and an interleaved chroma plane, the same shape
// `VulkanVideoProfile` declares.
constexpr VkFormat kDpbFormat = VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;

StdVideoH264ProfileIdc std_profile(api::H264Profile profile) {
  switch (profile) {
    // Constrained Baseline has no value of its own in the standard headers: a stream marks it as
    // Baseline plus a constraint flag, so both share one value.
    case api::H264Profile::ConstrainedBaseline:
    case api::H264Profile::Baseline: return STD_VIDEO_H264_PROFILE_IDC_BASELINE;
    case api::H264Profile::Main: return STD_VIDEO_H264_PROFILE_IDC_MAIN;
    case api::H264Profile::High: return STD_VIDEO_H264_PROFILE_IDC_HIGH;
  }
  // Reached by a value that none of the cases names, such as one cast from an integer.
  TAVIK_PANIC("unknown H.264 profile {}", static_cast<int>(profile));
}

// `VulkanVideoProfile` takes only the codec profile and fixes chroma and bit depths itself. This
// check keeps a 10-bit profile from being answered with the limits of the 8-bit one.
bool is_8bit_420(const api::VideoProfile& profile) {
  return profile.chroma == api::VideoChroma::Yuv420 && profile.luma_bit_depth == 8 && profile.chroma_bit_depth == 8;
}

// The capability chain of one query; pointers into itself, so it stays put.
struct CapabilityQuery {
  VkVideoDecodeH264CapabilitiesKHR h264{};
  VkVideoDecodeCapabilitiesKHR decode{};
  VkVideoCapabilitiesKHR capabilities{};

  CapabilityQuery() {
    h264.sType = VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_CAPABILITIES_KHR;
    decode.sType = VK_STRUCTURE_TYPE_VIDEO_DECODE_CAPABILITIES_KHR;
    // Links capabilities to decode to h264. The driver fills all three through the head, and an
    // H.264 decode query needs both extension structs in the chain.
    decode.pNext = &h264;
    capabilities.sType = VK_STRUCTURE_TYPE_VIDEO_CAPABILITIES_KHR;
    capabilities.pNext = &decode;
  }
  CapabilityQuery(const CapabilityQuery&) = delete;
  CapabilityQuery& operator=(const CapabilityQuery&) = delete;

  // A failure such as an unsupported profile becomes false, which both callers turn into an empty
  // result and not a panic. The function pointer is not checked here; both callers do that first.
  bool run(const VideoDeviceContext& context, const VulkanVideoProfile& profile) {
    return context.get_video_capabilities(context.physical_device, &profile.profile, &capabilities) == VK_SUCCESS;
  }
};

// `std::clamp` is undefined when min exceeds max, hence the panic before it. In a range of 64 to
// 4096, 32 becomes 64, 1920 stays as it is and 8192 becomes 4096.
std::uint32_t clamp_extent(std::uint32_t value, std::uint32_t min, std::uint32_t max) {
  if (min > max) TAVIK_PANIC("min > max. min = {}, max = {}", min, max);
  return std::clamp(value, min, max);
}

}  // namespace

// `profile` points at the sibling member `h264`, so the object has to stay alive and at its
// address while a Vulkan struct refers to it. Callers keep it as a local across the Vulkan calls
// that read it.
VulkanVideoProfile::VulkanVideoProfile(api::H264Profile codec_profile) {
  h264.sType = VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_PROFILE_INFO_KHR;
  h264.stdProfileIdc = std_profile(codec_profile);
  // Progressive means whole frames: streams with interlaced pictures fall outside this profile.
  h264.pictureLayout = VK_VIDEO_DECODE_H264_PICTURE_LAYOUT_PROGRESSIVE_KHR;
  profile.sType = VK_STRUCTURE_TYPE_VIDEO_PROFILE_INFO_KHR;
  profile.pNext = &h264;
  profile.videoCodecOperation = VK_VIDEO_CODEC_OPERATION_DECODE_H264_BIT_KHR;
  profile.chromaSubsampling = VK_VIDEO_CHROMA_SUBSAMPLING_420_BIT_KHR;
  profile.lumaBitDepth = VK_VIDEO_COMPONENT_BIT_DEPTH_8_BIT_KHR;
  profile.chromaBitDepth = VK_VIDEO_COMPONENT_BIT_DEPTH_8_BIT_KHR;
}

std::optional<api::VideoDecodeCapabilities> video_decode_capabilities(const VideoDeviceContext& context,
                                                                      const api::VideoProfile& profile) {
  if (context.get_video_capabilities == nullptr || !is_8bit_420(profile)) return std::nullopt;
  const VulkanVideoProfile vk_profile(profile.codec_profile);
  CapabilityQuery query;
  if (!query.run(context, vk_profile)) return std::nullopt;
  const VkVideoCapabilitiesKHR& c = query.capabilities;
  // These are the same two limits `VideoSession::create` caps a request with, so a request within
  // them is not lowered.
  return api::VideoDecodeCapabilities{.max_coded_extent = {c.maxCodedExtent.width, c.maxCodedExtent.height},
                                      .max_reference_pictures = c.maxDpbSlots,
                                      .max_active_references = c.maxActiveReferencePictures};
}

// Returns the first allowed device-local type, else the first allowed type, else nullopt. With
// `type_bits` 0b1010, type 1 is remembered if it is not device-local, and type 3 is returned if it
// is; if neither is, the result is 1.
std::optional<std::uint32_t> video_memory_type(const VkPhysicalDeviceMemoryProperties& properties,
                                               std::uint32_t type_bits) {
  std::optional<std::uint32_t> any;
  for (std::uint32_t i = 0; i < properties.memoryTypeCount; ++i) {
    // Bit i of `type_bits` says whether the resource may live in memory type i. Vulkan has at most
    // 32 types, so the shift stays in range.
    if ((type_bits & (1U << i)) == 0) continue;
    if ((properties.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) != 0) return i;
    if (!any) any = i;
  }
  return any;
}

VideoSession::VideoSession(const VideoDeviceContext& context, const api::VideoCreateDesc& desc)
    : device_(context.device), desc_(desc) {}

// `session` owns each handle as soon as it is made, so an early return destroys whatever exists so
// far. The destructor therefore has to cope with a half-built session.
std::unique_ptr<VideoSession> VideoSession::create(const VideoDeviceContext& context,
                                                   const api::VideoCreateDesc& desc) {
  if (!context.video_queue_functions || context.get_video_capabilities == nullptr) return nullptr;
  if (!context.decode_queue_family) return nullptr;
  const VulkanVideoProfile profile(desc.profile.codec_profile);
  CapabilityQuery query;
  if (!query.run(context, profile)) return nullptr;
  const VkVideoCapabilitiesKHR& caps = query.capabilities;

  std::unique_ptr<VideoSession> session(new VideoSession(context, desc));
  const DeviceFunctions& vk = *context.device;
  // Used for both the session and the DPB image, so each slot is large enough for the biggest
  // picture the session accepts.
  session->coded_extent_ = {
      clamp_extent(desc.max_coded_extent.width, caps.minCodedExtent.width, caps.maxCodedExtent.width),
      clamp_extent(desc.max_coded_extent.height, caps.minCodedExtent.height, caps.maxCodedExtent.height)};
  // A request above the device limit is lowered without an error: with a limit of 17, a request
  // for 4 gives 4 slots and one for 20 gives 17. The same count sets the session's slots, the
  // image layers and the number of views, so slot n is layer n.
  const std::uint32_t dpb_slots = std::min(caps.maxDpbSlots, desc.max_reference_pictures);
  const std::uint32_t active_references = std::min(caps.maxActiveReferencePictures, desc.max_active_references);

  // The standard header version is passed back just as the capability query reported it, so the
  // session asks for one the driver knows.
  const VkVideoSessionCreateInfoKHR create_info{.sType = VK_STRUCTURE_TYPE_VIDEO_SESSION_CREATE_INFO_KHR,
                                                .pNext = nullptr,
                                                .queueFamilyIndex = *context.decode_queue_family,
                                                .flags = 0,
                                                .pVideoProfile = &profile.profile,
                                                .pictureFormat = kDpbFormat,
                                                .maxCodedExtent = session->coded_extent_,
                                                .referencePictureFormat = kDpbFormat,
                                                .maxDpbSlots = dpb_slots,
                                                .maxActiveReferencePictures = active_references,
                                                .pStdHeaderVersion = &caps.stdHeaderVersion};
  if (vk.vkCreateVideoSessionKHR(vk.device, &create_info, nullptr, &session->session_) != VK_SUCCESS) {
    // The destructor runs on the return below and tells by the null handle that there is no
    // session to destroy.
    session->session_ = VK_NULL_HANDLE;
    return nullptr;
  }

  std::uint32_t requirement_count = 0;
  // Called twice: with a null array it gives the count, and the second call fills the entries.
  // Each entry needs its sType set before that, which the vector's fill value does.
  if (vk.vkGetVideoSessionMemoryRequirementsKHR(vk.device, session->session_, &requirement_count, nullptr) !=
      VK_SUCCESS) {
    return nullptr;
  }
  std::vector<VkVideoSessionMemoryRequirementsKHR> requirements(
      requirement_count, {.sType = VK_STRUCTURE_TYPE_VIDEO_SESSION_MEMORY_REQUIREMENTS_KHR,
                          .pNext = nullptr,
                          .memoryBindIndex = 0,
                          .memoryRequirements = {}});
  if (vk.vkGetVideoSessionMemoryRequirementsKHR(vk.device, session->session_, &requirement_count,
                                                requirements.data()) != VK_SUCCESS) {
    return nullptr;
  }
  // The second call writes back how many entries it filled, so surplus ones are dropped.
  requirements.resize(requirement_count);

  std::vector<VkBindVideoSessionMemoryInfoKHR> binds;
  // Each requirement gets an allocation of its own, bound from offset 0. The bind index is taken
  // from the requirement, as it need not match the position in the list.
  for (const VkVideoSessionMemoryRequirementsKHR& requirement : requirements) {
    const auto type = video_memory_type(context.memory_properties, requirement.memoryRequirements.memoryTypeBits);
    if (!type) tavik_panic("video session memory type");
    const VkMemoryAllocateInfo allocate{.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
                                        .pNext = nullptr,
                                        .allocationSize = requirement.memoryRequirements.size,
                                        .memoryTypeIndex = *type};
    VkDeviceMemory memory = VK_NULL_HANDLE;
    if (const VkResult result = vk.vkAllocateMemory(vk.device, &allocate, nullptr, &memory); result != VK_SUCCESS) {
      TAVIK_PANIC("video memory: {}", result_name(result));
    }
    session->session_memory_.push_back(memory);
    binds.push_back({.sType = VK_STRUCTURE_TYPE_BIND_VIDEO_SESSION_MEMORY_INFO_KHR,
                     .pNext = nullptr,
                     .memoryBindIndex = requirement.memoryBindIndex,
                     .memory = memory,
                     .memoryOffset = 0,
                     .memorySize = requirement.memoryRequirements.size});
  }
  if (const VkResult result = vk.vkBindVideoSessionMemoryKHR(vk.device, session->session_,
                                                             static_cast<std::uint32_t>(binds.size()), binds.data());
      result != VK_SUCCESS) {
    TAVIK_PANIC("bind video memory: {}", result_name(result));
  }

  // Has to follow the session's creation, since the parameter object is made for `session_`. No
  // lock is taken because nobody else can see the session yet.
  session->parameters_ = session->create_parameters(desc.parameter_sets);

  // An image used for decoding must name the profile it serves, and this is the one the session
  // was created with.
  const VkVideoProfileListInfoKHR profile_list{.sType = VK_STRUCTURE_TYPE_VIDEO_PROFILE_LIST_INFO_KHR,
                                               .pNext = nullptr,
                                               .profileCount = 1,
                                               .pProfiles = &profile.profile};
  // A single image holds the slots as array layers. Using it as both decode output and DPB lets a
  // picture be decoded into the slot it is later referenced from, and TRANSFER_SRC lets the result
  // be copied out.
  const VkImageCreateInfo image_info{.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO,
                                     .pNext = &profile_list,
                                     .flags = 0,
                                     .imageType = VK_IMAGE_TYPE_2D,
                                     .format = kDpbFormat,
                                     .extent = {session->coded_extent_.width, session->coded_extent_.height, 1},
                                     .mipLevels = 1,
                                     .arrayLayers = dpb_slots,
                                     .samples = VK_SAMPLE_COUNT_1_BIT,
                                     .tiling = VK_IMAGE_TILING_OPTIMAL,
                                     .usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                              VK_IMAGE_USAGE_VIDEO_DECODE_DST_BIT_KHR |
                                              VK_IMAGE_USAGE_VIDEO_DECODE_DPB_BIT_KHR,
                                     .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
                                     .queueFamilyIndexCount = 0,
                                     .pQueueFamilyIndices = nullptr,
                                     .initialLayout = VK_IMAGE_LAYOUT_UNDEFINED};
  if (const VkResult result = vk.vkCreateImage(vk.device, &image_info, nullptr, &session->dpb_image_);
      result != VK_SUCCESS) {
    TAVIK_PANIC("create dpb image: {}", result_name(result));
  }
  const VkImageMemoryRequirementsInfo2 image_requirements_info{
      .sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_REQUIREMENTS_INFO_2, .pNext = nullptr, .image = session->dpb_image_};
  VkMemoryRequirements2 image_requirements{
      .sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2, .pNext = nullptr, .memoryRequirements = {}};
  vk.vkGetImageMemoryRequirements2(vk.device, &image_requirements_info, &image_requirements);
  const auto dpb_type =
      video_memory_type(context.memory_properties, image_requirements.memoryRequirements.memoryTypeBits);
  if (!dpb_type) tavik_panic("dpb memory type");
  const VkMemoryAllocateInfo dpb_allocate{.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
                                          .pNext = nullptr,
                                          .allocationSize = image_requirements.memoryRequirements.size,
                                          .memoryTypeIndex = *dpb_type};
  if (const VkResult result = vk.vkAllocateMemory(vk.device, &dpb_allocate, nullptr, &session->dpb_memory_);
      result != VK_SUCCESS) {
    TAVIK_PANIC("dpb memory: {}", result_name(result));
  }
  if (const VkResult result = vk.vkBindImageMemory(vk.device, session->dpb_image_, session->dpb_memory_, 0);
      result != VK_SUCCESS) {
    TAVIK_PANIC("bind dpb memory: {}", result_name(result));
  }

  // Narrows the views to decoding; the image's transfer usage is not needed through a view.
  const VkImageViewUsageCreateInfo view_usage{
      .sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO,
      .pNext = nullptr,
      .usage = VK_IMAGE_USAGE_VIDEO_DECODE_DST_BIT_KHR | VK_IMAGE_USAGE_VIDEO_DECODE_DPB_BIT_KHR};
  for (std::uint32_t layer = 0; layer < dpb_slots; ++layer) {
    // Each view is an array view of exactly one layer, so `picture_resource` can pick a slot by
    // picking a view. Zeroed components mean the identity swizzle.
    const VkImageViewCreateInfo view_info{.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO,
                                          .pNext = &view_usage,
                                          .flags = 0,
                                          .image = session->dpb_image_,
                                          .viewType = VK_IMAGE_VIEW_TYPE_2D_ARRAY,
                                          .format = kDpbFormat,
                                          .components = {},
                                          .subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, layer, 1}};
    VkImageView view = VK_NULL_HANDLE;
    if (const VkResult result = vk.vkCreateImageView(vk.device, &view_info, nullptr, &view); result != VK_SUCCESS) {
      vulkan_call_failed("vkCreateImageView (DPB slot)", result);
    }
    session->dpb_views_.push_back(view);
  }
  // A reported alignment of 0 is stored as 1, so the value can be divided by or rounded to.
  session->bitstream_size_alignment_ = std::max<std::uint64_t>(caps.minBitstreamBufferSizeAlignment, 1);
  return session;
}

// The order matters: views go before their image, the parameter object before the session, and the
// memory after the objects bound to it. Null checks cover a session that `create` gave up on
// halfway.
VideoSession::~VideoSession() {
  for (VkImageView view : dpb_views_) vk().vkDestroyImageView(vk().device, view, nullptr);
  if (dpb_image_ != VK_NULL_HANDLE) vk().vkDestroyImage(vk().device, dpb_image_, nullptr);
  if (dpb_memory_ != VK_NULL_HANDLE) vk().vkFreeMemory(vk().device, dpb_memory_, nullptr);
  {
    const std::lock_guard lock(parameters_mutex_);
    if (parameters_ != VK_NULL_HANDLE) vk().vkDestroyVideoSessionParametersKHR(vk().device, parameters_, nullptr);
  }
  if (session_ != VK_NULL_HANDLE) vk().vkDestroyVideoSessionKHR(vk().device, session_, nullptr);
  for (VkDeviceMemory memory : session_memory_) vk().vkFreeMemory(vk().device, memory, nullptr);
}

std::string VideoSession::debug_text() const {
  return fmt::format("Vulkan VideoSession {}", static_cast<const void*>(session_));
}

VkVideoSessionParametersKHR VideoSession::create_parameters(const api::VideoSessionParameters& parameters) const {
  const auto& h264 = std::get<api::H264SessionParameters>(parameters);
  // A deque keeps each converted SPS (and the offset list it points into) in place.
  std::deque<H264SequenceParameterSet> converted;
  std::vector<StdVideoH264SequenceParameterSet> sps;
  // Vulkan reads one contiguous array, so each struct is copied into `sps`, but pointers inside
  // the copies still lead into `converted`. That is why `converted` has to outlive the create
  // call.
  for (const api::H264Sps& in : h264.sps) sps.push_back(converted.emplace_back(in).std);
  std::vector<StdVideoH264PictureParameterSet> pps;
  for (const api::H264Pps& in : h264.pps) pps.push_back(to_std_pps(in));

  const VkVideoDecodeH264SessionParametersAddInfoKHR add_info{
      .sType = VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_SESSION_PARAMETERS_ADD_INFO_KHR,
      .pNext = nullptr,
      .stdSPSCount = static_cast<std::uint32_t>(sps.size()),
      .pStdSPSs = sps.data(),
      .stdPPSCount = static_cast<std::uint32_t>(pps.size()),
      .pStdPPSs = pps.data()};
  // The capacities equal the current counts, which leaves no room to add sets later.
  // `update_parameters` thus builds a whole new object.
  const VkVideoDecodeH264SessionParametersCreateInfoKHR h264_info{
      .sType = VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_SESSION_PARAMETERS_CREATE_INFO_KHR,
      .pNext = nullptr,
      .maxStdSPSCount = static_cast<std::uint32_t>(sps.size()),
      .maxStdPPSCount = static_cast<std::uint32_t>(pps.size()),
      .pParametersAddInfo = &add_info};
  const VkVideoSessionParametersCreateInfoKHR create_info{
      .sType = VK_STRUCTURE_TYPE_VIDEO_SESSION_PARAMETERS_CREATE_INFO_KHR,
      .pNext = &h264_info,
      .flags = 0,
      .videoSessionParametersTemplate = VK_NULL_HANDLE,
      .videoSession = session_};
  VkVideoSessionParametersKHR created = VK_NULL_HANDLE;
  // Vulkan reads the chained structs during this call and keeps no pointer to them, so the local
  // arrays can go once it returns.
  if (const VkResult result = vk().vkCreateVideoSessionParametersKHR(vk().device, &create_info, nullptr, &created);
      result != VK_SUCCESS) {
    TAVIK_PANIC("create_video_session_parameters: {}", result_name(result));
  }
  return created;
}

void VideoSession::update_parameters(const api::VideoSessionParameters& parameters) {
  // Built before the lock is taken, so readers of `parameters()` wait only for the swap and not
  // for the driver's work.
  const VkVideoSessionParametersKHR created = create_parameters(parameters);
  const std::lock_guard lock(parameters_mutex_);
  vk().vkDestroyVideoSessionParametersKHR(vk().device, parameters_, nullptr);
  parameters_ = created;
}

// Takes the lock `update_parameters` swaps under, so a caller gets the old handle or the new one,
// never a half-written value.
VkVideoSessionParametersKHR VideoSession::parameters() const {
  const std::lock_guard lock(parameters_mutex_);
  return parameters_;
}

// `extent` is the size of the picture at hand, which may be smaller than the slot.
VkVideoPictureResourceInfoKHR VideoSession::picture_resource(std::uint32_t slot, VkExtent2D extent) const {
  if (slot >= dpb_views_.size()) tavik_foundation::panic_index_out_of_bounds(slot, dpb_views_.size());
  // `baseArrayLayer` counts within the view and not the image. The view for slot 2 already starts
  // at image layer 2, so 0 is right for each slot.
  return {.sType = VK_STRUCTURE_TYPE_VIDEO_PICTURE_RESOURCE_INFO_KHR,
          .pNext = nullptr,
          .codedOffset = {0, 0},
          .codedExtent = extent,
          .baseArrayLayer = 0,
          .imageViewBinding = dpb_views_[slot]};
}

}  // namespace tavik_render_backend_vulkan
