// H.264 decode sessions and decode recording against a recording function
// table (lavapipe has no video decode). Output textures and bitstream buffers
// are real lavapipe objects; the session's objects are fake handles.

#include <gtest/gtest.h>

#include <tavik_render_backend_api/video_encoder.hpp>

#include <cstring>
#include <map>

#include "buffer.hpp"
#include "device.hpp"
#include "recorded_calls.hpp"
#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"
#include "texture.hpp"
#include "video.hpp"
#include "video_command_buffer.hpp"

namespace tavik_render_backend_vulkan {
namespace {

namespace api = tavik_render_backend_api;
using recorded::calls;
using recorded::next_handle;
using recorded::record;

// What the fake driver answers; each test sets it up.
struct FakeDriver {
  // Returned by fake_capabilities after the limits have been filled in, so a caller has to look at
  // the result and not at the limits to notice a failure.
  VkResult capabilities_result = VK_SUCCESS;
  VkExtent2D min_extent{16, 16};
  // 1088 is 1080 rounded up to whole 16-pixel macroblocks (68 * 16).
  VkExtent2D max_extent{1920, 1088};
  std::uint32_t max_dpb_slots = 17;
  std::uint32_t max_active_references = 16;
  // Zero means the driver states no alignment; the session is expected to turn it into 1.
  VkDeviceSize bitstream_size_alignment = 0;
  // Each pair becomes one memory requirement and so one allocation. Bit i of the second number
  // allows memory type i: 0b110 allows types 1 and 2.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> session_requirements;  // (size, type bits)
  std::uint32_t dpb_type_bits = 0b11;
};
// The entries of the function table are plain function pointers, so the lambdas can't capture
// anything. They reach their settings through this static object, which SetUp resets for each
// test.
FakeDriver& driver() {
  static FakeDriver fake;
  return fake;
}

// Lets the recorded text show a stable name in place of a handle value. The map outlives a single
// test; a handle handed out again simply gets its name overwritten.
std::map<std::uint64_t, std::string>& image_names() {
  static std::map<std::uint64_t, std::string> names;
  return names;
}
std::string image_name(VkImage image) {
  const auto found = image_names().find(reinterpret_cast<std::uint64_t>(image));
  // An image nobody registered shows as "?", so a wrong image in a barrier or copy makes the text
  // comparison fail instead of crashing.
  return found != image_names().end() ? found->second : "?";
}
// DPB views are made in layer order, so a view handle names its slot.
std::map<std::uint64_t, std::uint32_t>& view_layers() {
  static std::map<std::uint64_t, std::uint32_t> layers;
  return layers;
}
std::string picture(const VkVideoPictureResourceInfoKHR& resource) {
  // at() throws for a view that was not made through the fake vkCreateImageView, so such a view
  // can't pass unnoticed.
  return fmt::format("view{}@{}x{}", view_layers().at(reinterpret_cast<std::uint64_t>(resource.imageViewBinding)),
                     resource.codedExtent.width, resource.codedExtent.height);
}
template <typename Flags>
std::uint32_t flag_word(const Flags& flags) {
  std::uint32_t word = 0;
  // The flag structs consist of bit-fields, which can't be printed as one number. Copying the
  // first four bytes gives a word with the first field in bit 0, so is_reference, the fifth
  // picture flag, reads as 0x10. The struct must be at least four bytes long.
  std::memcpy(&word, &flags, sizeof(word));
  return word;
}

VkResult fake_capabilities(VkPhysicalDevice, const VkVideoProfileInfoKHR* profile, VkVideoCapabilitiesKHR* caps) {
  // The profile must have the H.264 decode profile chained directly behind it, as the cast does
  // not check the type.
  const auto* h264 = static_cast<const VkVideoDecodeH264ProfileInfoKHR*>(profile->pNext);
  record("vkGetPhysicalDeviceVideoCapabilitiesKHR op={:#x} chroma={:#x} depth={}/{} layout={} idc={}",
         int(profile->videoCodecOperation), profile->chromaSubsampling, profile->lumaBitDepth, profile->chromaBitDepth,
         int(h264->pictureLayout), int(h264->stdProfileIdc));
  // The output chain is expected in a fixed order, decode capabilities first and the H.264 ones
  // behind them. The sType checks report a caller that chains them differently.
  auto* decode = static_cast<VkVideoDecodeCapabilitiesKHR*>(caps->pNext);
  EXPECT_EQ(decode->sType, VK_STRUCTURE_TYPE_VIDEO_DECODE_CAPABILITIES_KHR);
  EXPECT_EQ(static_cast<VkVideoDecodeH264CapabilitiesKHR*>(decode->pNext)->sType,
            VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_CAPABILITIES_KHR);
  caps->minCodedExtent = driver().min_extent;
  caps->maxCodedExtent = driver().max_extent;
  caps->maxDpbSlots = driver().max_dpb_slots;
  caps->maxActiveReferencePictures = driver().max_active_references;
  caps->minBitstreamBufferSizeAlignment = driver().bitstream_size_alignment;
  return driver().capabilities_result;
}

DeviceFunctions video_functions() {
  // Entries not assigned below stay null, so code under test that starts to use another Vulkan
  // function crashes until a fake for it is added here.
  DeviceFunctions f{};
  f.vkCreateVideoSessionKHR = [](VkDevice, const VkVideoSessionCreateInfoKHR* info, const VkAllocationCallbacks*,
                                 VkVideoSessionKHR* session) {
    record("vkCreateVideoSessionKHR family={} extent={}x{} slots={} active={} formats={}/{}", info->queueFamilyIndex,
           info->maxCodedExtent.width, info->maxCodedExtent.height, info->maxDpbSlots, info->maxActiveReferencePictures,
           int(info->pictureFormat), int(info->referencePictureFormat));
    *session = next_handle<VkVideoSessionKHR>();
    return VK_SUCCESS;
  };
  f.vkDestroyVideoSessionKHR = [](VkDevice, VkVideoSessionKHR, const VkAllocationCallbacks*) {
    record("vkDestroyVideoSessionKHR");
  };
  f.vkGetVideoSessionMemoryRequirementsKHR = [](VkDevice, VkVideoSessionKHR, std::uint32_t* count,
                                                VkVideoSessionMemoryRequirementsKHR* requirements) {
    const auto& wanted = driver().session_requirements;
    // Follows Vulkan's two-call pattern: the first call passes null and gets just the count, the
    // second passes an array of that size. The loop trusts the caller's count, which must not
    // exceed the configured requirements.
    if (requirements != nullptr) {
      for (std::uint32_t i = 0; i < *count; ++i) {
        // Bind indices start at 10 so that they differ from the array positions. Code that binds
        // by position would record 0 and 1 instead of 10 and 11.
        requirements[i].memoryBindIndex = 10 + i;
        requirements[i].memoryRequirements = {wanted[i].first, 256, wanted[i].second};
      }
    }
    *count = static_cast<std::uint32_t>(wanted.size());
    return VK_SUCCESS;
  };
  f.vkAllocateMemory = [](VkDevice, const VkMemoryAllocateInfo* info, const VkAllocationCallbacks*,
                          VkDeviceMemory* memory) {
    record("vkAllocateMemory size={} type={}", info->allocationSize, info->memoryTypeIndex);
    *memory = next_handle<VkDeviceMemory>();
    return VK_SUCCESS;
  };
  f.vkFreeMemory = [](VkDevice, VkDeviceMemory, const VkAllocationCallbacks*) { record("vkFreeMemory"); };
  f.vkBindVideoSessionMemoryKHR = [](VkDevice, VkVideoSessionKHR, std::uint32_t count,
                                     const VkBindVideoSessionMemoryInfoKHR* binds) {
    // All binds go into one line, so the tests also see that they were made in a single call.
    std::string text = fmt::format("vkBindVideoSessionMemoryKHR count={}", count);
    for (std::uint32_t i = 0; i < count; ++i)
      text += fmt::format(" {}:{}", binds[i].memoryBindIndex, binds[i].memorySize);
    record("{}", text);
    return VK_SUCCESS;
  };
  f.vkCreateVideoSessionParametersKHR = [](VkDevice, const VkVideoSessionParametersCreateInfoKHR* info,
                                           const VkAllocationCallbacks*, VkVideoSessionParametersKHR* parameters) {
    const auto* h264 = static_cast<const VkVideoDecodeH264SessionParametersCreateInfoKHR*>(info->pNext);
    // Both the H.264 struct and its add info are read without a null check, so even an empty
    // update has to supply them; it then records max=0/0 and no ids.
    const auto* add = h264->pParametersAddInfo;
    std::string ids;
    for (std::uint32_t i = 0; i < add->stdSPSCount; ++i) {
      ids += fmt::format(" sps{}(cycle={})", add->pStdSPSs[i].seq_parameter_set_id,
                         add->pStdSPSs[i].num_ref_frames_in_pic_order_cnt_cycle);
    }
    for (std::uint32_t i = 0; i < add->stdPPSCount; ++i)
      ids += fmt::format(" pps{}", add->pStdPPSs[i].pic_parameter_set_id);
    record("vkCreateVideoSessionParametersKHR max={}/{}{}", h264->maxStdSPSCount, h264->maxStdPPSCount, ids);
    *parameters = next_handle<VkVideoSessionParametersKHR>();
    return VK_SUCCESS;
  };
  f.vkDestroyVideoSessionParametersKHR = [](VkDevice, VkVideoSessionParametersKHR, const VkAllocationCallbacks*) {
    record("vkDestroyVideoSessionParametersKHR");
  };
  f.vkCreateImage = [](VkDevice, const VkImageCreateInfo* info, const VkAllocationCallbacks*, VkImage* image) {
    // A video image has to name the profiles it will be used with, so the profile list is expected
    // first in the chain.
    const auto* profiles = static_cast<const VkVideoProfileListInfoKHR*>(info->pNext);
    record("vkCreateImage {}x{} layers={} usage={:#x} format={} profiles={}", info->extent.width, info->extent.height,
           info->arrayLayers, info->usage, int(info->format), profiles->profileCount);
    *image = next_handle<VkImage>();
    // Images made through this table are the session's picture buffers. The output texture comes
    // from the real device and is registered separately by VideoRecording.
    image_names()[reinterpret_cast<std::uint64_t>(*image)] = "dpb";
    return VK_SUCCESS;
  };
  f.vkDestroyImage = [](VkDevice, VkImage, const VkAllocationCallbacks*) { record("vkDestroyImage"); };
  f.vkGetImageMemoryRequirements2 = [](VkDevice, const VkImageMemoryRequirementsInfo2*, VkMemoryRequirements2* out) {
    // Size 1 MiB, which the tests see as 1048576, then the alignment, then the allowed memory
    // types.
    out->memoryRequirements = {1 << 20, 4096, driver().dpb_type_bits};
  };
  f.vkBindImageMemory = [](VkDevice, VkImage, VkDeviceMemory, VkDeviceSize offset) {
    record("vkBindImageMemory offset={}", offset);
    return VK_SUCCESS;
  };
  f.vkCreateImageView = [](VkDevice, const VkImageViewCreateInfo* info, const VkAllocationCallbacks*,
                           VkImageView* view) {
    // The usage of a view can be narrower than that of its image, so it is read from the chained
    // struct: the image has 0x1401 and its views 0x1400, without the transfer source bit.
    const auto* usage = static_cast<const VkImageViewUsageCreateInfo*>(info->pNext);
    record("vkCreateImageView layer={} usage={:#x} type={}", info->subresourceRange.baseArrayLayer, usage->usage,
           int(info->viewType));
    *view = next_handle<VkImageView>();
    // picture() looks the layer up here to print a view as "view2" rather than as a handle.
    view_layers()[reinterpret_cast<std::uint64_t>(*view)] = info->subresourceRange.baseArrayLayer;
    return VK_SUCCESS;
  };
  // Not recorded, so the destruction order expected in the tests has no entries for the views.
  f.vkDestroyImageView = [](VkDevice, VkImageView, const VkAllocationCallbacks*) {};

  // Recording.
  f.vkCmdPipelineBarrier2 = [](VkCommandBuffer, const VkDependencyInfo* info) {
    // One line is recorded per image barrier, even when several share a call. Pipeline stages and
    // other barrier kinds are left out, so the tests do not cover them.
    for (std::uint32_t i = 0; i < info->imageMemoryBarrierCount; ++i) {
      const VkImageMemoryBarrier2& b = info->pImageMemoryBarriers[i];
      record("barrier {} layers={}+{} {}->{} access={:#x}->{:#x}", image_name(b.image),
             b.subresourceRange.baseArrayLayer, b.subresourceRange.layerCount, int(b.oldLayout), int(b.newLayout),
             b.srcAccessMask, b.dstAccessMask);
    }
  };
  f.vkCmdBeginVideoCodingKHR = [](VkCommandBuffer, const VkVideoBeginCodingInfoKHR* info) {
    std::string slots;
    // A slot index of -1 marks a picture resource that is bound for the coding scope but not yet
    // an active reference, as the slot about to be written is.
    for (std::uint32_t i = 0; i < info->referenceSlotCount; ++i) {
      slots += fmt::format(" {}:{}", info->pReferenceSlots[i].slotIndex,
                           picture(*info->pReferenceSlots[i].pPictureResource));
    }
    record("vkCmdBeginVideoCodingKHR parameters={}{}", info->videoSessionParameters != VK_NULL_HANDLE ? "set" : "null",
           slots);
  };
  f.vkCmdControlVideoCodingKHR = [](VkCommandBuffer, const VkVideoCodingControlInfoKHR* info) {
    record("vkCmdControlVideoCodingKHR flags={:#x}", info->flags);
  };
  f.vkCmdEndVideoCodingKHR = [](VkCommandBuffer, const VkVideoEndCodingInfoKHR*) { record("vkCmdEndVideoCodingKHR"); };
  f.vkCmdDecodeVideoKHR = [](VkCommandBuffer, const VkVideoDecodeInfoKHR* info) {
    const auto* h264 = static_cast<const VkVideoDecodeH264PictureInfoKHR*>(info->pNext);
    // A decode must name a setup slot with H.264 info chained to it, since both are read here
    // unconditionally.
    const auto* setup = static_cast<const VkVideoDecodeH264DpbSlotInfoKHR*>(info->pSetupReferenceSlot->pNext);
    std::string references;
    for (std::uint32_t i = 0; i < info->referenceSlotCount; ++i) {
      const auto* dpb = static_cast<const VkVideoDecodeH264DpbSlotInfoKHR*>(info->pReferenceSlots[i].pNext);
      references += fmt::format(" ref{}:{}:flags={:#x}:frame={}", info->pReferenceSlots[i].slotIndex,
                                picture(*info->pReferenceSlots[i].pPictureResource),
                                flag_word(dpb->pStdReferenceInfo->flags), dpb->pStdReferenceInfo->FrameNum);
    }
    record("vkCmdDecodeVideoKHR range={}+{} dst={} setup={}:frame={} picture_flags={:#x} slices={}{}",
           info->srcBufferOffset, info->srcBufferRange, picture(info->dstPictureResource),
           info->pSetupReferenceSlot->slotIndex, setup->pStdReferenceInfo->FrameNum,
           flag_word(h264->pStdPictureInfo->flags), h264->sliceCount, references);
  };
  f.vkCmdCopyImage = [](VkCommandBuffer, VkImage src, VkImageLayout src_layout, VkImage dst, VkImageLayout dst_layout,
                        std::uint32_t count, const VkImageCopy* regions) {
    std::string text = fmt::format("vkCmdCopyImage {}({})->{}({})", image_name(src), int(src_layout), image_name(dst),
                                   int(dst_layout));
    // The copy has one region per plane, told apart by the aspect: 0x10 is the first plane (luma),
    // 0x20 the second (chroma).
    for (std::uint32_t i = 0; i < count; ++i) {
      const VkImageCopy& r = regions[i];
      text += fmt::format(" [aspect={:#x} layer {}->{} {}x{}]", r.srcSubresource.aspectMask,
                          r.srcSubresource.baseArrayLayer, r.dstSubresource.baseArrayLayer, r.extent.width,
                          r.extent.height);
    }
    record("{}", text);
  };
  return f;
}

api::H264SessionParameters parameter_sets() {
  api::H264Sps sps;
  sps.seq_parameter_set_id = 1;
  // Two entries, so that the derived cycle count differs from both the set id 1 and the default of
  // an empty list.
  sps.offset_for_ref_frame = {1, 2};
  api::H264Pps pps;
  pps.pic_parameter_set_id = 3;
  return {.sps = {sps}, .pps = {pps}};
}

// Base fixture with two separate sides. The sessions under test run on context_, whose function
// table records calls and returns fake handles, while device() is a real lavapipe device that
// supplies textures and buffers. The device list lives for the whole suite; the fake driver, the
// call log and the context are set up afresh for each test.
class Video : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { devices_ = test_support::create_test_devices("tavik-video-tests"); }
  static void TearDownTestSuite() {
    delete devices_;
    devices_ = nullptr;
  }
  void SetUp() override {
    calls().clear();
    driver() = FakeDriver{};
    // Requirement 0 may use types 1 and 2, requirement 1 just type 0. With the memory types below,
    // the first has a real choice to make and the second has none.
    driver().session_requirements = {{1000, 0b110}, {2000, 0b001}};
    functions_ = std::make_shared<DeviceFunctions>(video_functions());
    context_.device = functions_;
    context_.get_video_capabilities = &fake_capabilities;
    context_.video_queue_functions = true;
    // An arbitrary non-zero family, so that the recorded session creation shows it was passed on.
    context_.decode_queue_family = 2;
    // Type 0 and 2 device-local, type 1 host-only.
    context_.memory_properties.memoryTypeCount = 3;
    context_.memory_properties.memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    context_.memory_properties.memoryTypes[1].propertyFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    context_.memory_properties.memoryTypes[2].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  }
  void TearDown() override { test_support::expect_no_validation_errors(); }

  static Device& device() { return api::downcast<Device>(*devices_->at(0)); }
  static api::VideoCreateDesc create_desc(std::uint32_t width, std::uint32_t height, std::uint32_t references) {
    return {.profile = {.codec_profile = api::H264Profile::High},
            .max_coded_extent = {width, height},
            .max_reference_pictures = references,
            .max_active_references = references,
            .parameter_sets = parameter_sets()};
  }
  // Creates a session and then drops the calls this took, so a test sees just what it triggers
  // itself. Changes to driver(), such as the bitstream alignment, have to be made before this call
  // because the session takes its limits at creation.
  std::shared_ptr<VideoSession> session(std::uint32_t width = 1920, std::uint32_t height = 1080,
                                        std::uint32_t references = 3) {
    std::shared_ptr<VideoSession> created = VideoSession::create(context_, create_desc(width, height, references));
    EXPECT_NE(created, nullptr);
    calls().clear();
    return created;
  }

  static std::vector<std::shared_ptr<api::Device>>* devices_;
  std::shared_ptr<DeviceFunctions> functions_;
  VideoDeviceContext context_;
};
std::vector<std::shared_ptr<api::Device>>* Video::devices_ = nullptr;

TEST_F(Video, LavapipeHasNoVideoDecode) {
  // The real device must answer with empty results and not abort, so callers can probe for video
  // support.
  EXPECT_EQ(device().video_decode_capabilities({}), std::nullopt);
  EXPECT_EQ(device().create_video_session(create_desc(64, 64, 2)), nullptr);
  EXPECT_EQ(device().video_queue(), nullptr);
}

TEST_F(Video, CapabilitiesAreAnsweredOnlyFor8Bit420) {
  struct Case {
    api::VideoProfile profile;
    std::vector<std::string> calls;  // none: not asked, no answer
  };
  const std::string query = "vkGetPhysicalDeviceVideoCapabilitiesKHR op=0x1 chroma=0x2 depth=1/1 layout=0 idc=";
  // The first two cases differ in the profile number of the query alone. The 10-bit and the 4:4:4
  // case must be turned down before the driver is asked, hence their empty call lists.
  for (const Case& c : {Case{{.codec_profile = api::H264Profile::ConstrainedBaseline}, {query + "66"}},
                        Case{{.codec_profile = api::H264Profile::Main}, {query + "77"}},
                        Case{{.luma_bit_depth = 10}, {}}, Case{{.chroma = api::VideoChroma::Yuv444}, {}}}) {
    calls().clear();
    const auto answer = video_decode_capabilities(context_, c.profile);
    EXPECT_EQ(answer.has_value(), !c.calls.empty()) << api::debug_text(c.profile);
    EXPECT_EQ(calls(), c.calls);
  }
  const auto answer = video_decode_capabilities(context_, {});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->max_coded_extent, (api::VideoExtent{1920, 1088}));
  // The answer is the DPB slot limit of 17, not the limit of 16 active references.
  EXPECT_EQ(answer->max_reference_pictures, 17U);
  driver().capabilities_result = VK_ERROR_VIDEO_PROFILE_CODEC_NOT_SUPPORTED_KHR;
  EXPECT_EQ(video_decode_capabilities(context_, {}), std::nullopt);
}

TEST_F(Video, SessionCreationFollowsTheDriverLimits) {
  driver().bitstream_size_alignment = 0;
  // Asks for more than the driver offers: 4096x4096 is cut to 1920x1088, while 16 references fit
  // within the 17 slots and stay 16.
  auto created = VideoSession::create(context_, create_desc(4096, 4096, 16));
  ASSERT_NE(created, nullptr);
  // Requirement 0 allows types 1 and 2 and takes device-local 2; requirement 1 allows only type 0.
  ASSERT_EQ(calls().size(), 9U + 16U) << "one view per DPB slot";
  // The nine leading calls are fixed: query, session, two allocations, their bind, parameters,
  // then image, allocation and bind for the DPB. The remaining 16 create the views. Usage 0x1401
  // is decode DPB, decode destination and transfer source, the last because decoded pictures are
  // copied out.
  EXPECT_EQ(std::vector<std::string>(calls().begin(), calls().begin() + 9),
            (std::vector<std::string>{
                "vkGetPhysicalDeviceVideoCapabilitiesKHR op=0x1 chroma=0x2 depth=1/1 layout=0 idc=100",
                "vkCreateVideoSessionKHR family=2 extent=1920x1088 slots=16 active=16 formats=1000156003/1000156003",
                "vkAllocateMemory size=1000 type=2", "vkAllocateMemory size=2000 type=0",
                "vkBindVideoSessionMemoryKHR count=2 10:1000 11:2000",
                "vkCreateVideoSessionParametersKHR max=1/1 sps1(cycle=2) pps3",
                "vkCreateImage 1920x1088 layers=16 usage=0x1401 format=1000156003 profiles=1",
                "vkAllocateMemory size=1048576 type=0", "vkBindImageMemory offset=0"}));
  EXPECT_EQ(calls()[9], "vkCreateImageView layer=0 usage=0x1400 type=5");
  EXPECT_EQ(calls().back(), "vkCreateImageView layer=15 usage=0x1400 type=5");
  EXPECT_EQ(created->dpb_slot_count(), 16U);
  EXPECT_EQ(created->coded_extent().width, 1920U);
  EXPECT_EQ(created->coded_extent().height, 1088U);
  // The driver reported 0; 1 leaves a size unchanged when it is rounded up to a multiple.
  EXPECT_EQ(created->bitstream_size_alignment(), 1U);

  // Now the driver is the tighter side: 16 references are asked for and 8 slots come out.
  driver().max_dpb_slots = 8;
  EXPECT_EQ(VideoSession::create(context_, create_desc(64, 64, 16))->dpb_slot_count(), 8U);
}

TEST_F(Video, SessionMemoryWithoutADeviceLocalTypeTakesTheLowestAllowed) {
  VkPhysicalDeviceMemoryProperties properties{};
  properties.memoryTypeCount = 4;
  // Type 3 is the sole device-local one. Mask 0b0110 does not include it, so the lowest allowed
  // type, 1, is taken; mask 0b1110 does, so 3 wins over the lower types.
  properties.memoryTypes[3].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  EXPECT_EQ(video_memory_type(properties, 0b0110), 1U);
  EXPECT_EQ(video_memory_type(properties, 0b1110), 3U);
  EXPECT_EQ(video_memory_type(properties, 0), std::nullopt);
  // With no allowed type at all, the picture buffer can't be placed and creation stops the program
  // instead of returning null.
  driver().dpb_type_bits = 0;
  EXPECT_DEATH(VideoSession::create(context_, create_desc(64, 64, 2)), "dpb memory type");
}

TEST_F(Video, MissingPiecesGiveNoSession) {
  VideoDeviceContext no_queue = context_;
  no_queue.decode_queue_family.reset();
  EXPECT_EQ(VideoSession::create(no_queue, create_desc(64, 64, 2)), nullptr);
  VideoDeviceContext no_functions = context_;
  no_functions.video_queue_functions = false;
  EXPECT_EQ(VideoSession::create(no_functions, create_desc(64, 64, 2)), nullptr);
  driver().capabilities_result = VK_ERROR_INITIALIZATION_FAILED;
  EXPECT_EQ(VideoSession::create(context_, create_desc(64, 64, 2)), nullptr);
  // The first two attempts return before they reach the driver, so the single call belongs to the
  // third. It also shows that a failed query leaves nothing behind to destroy.
  EXPECT_EQ(calls().size(), 1U) << "only the capability query";
}

TEST_F(Video, UpdateCreatesTheNewParametersBeforeDestroyingTheOld) {
  auto created = session();
  // Empty parameter sets are accepted and give an object with room for none, recorded as max=0/0.
  created->update_parameters(api::H264SessionParameters{});
  created.reset();
  // The first two entries come from the update, the rest from destroying the session. The picture
  // image goes before its memory, and the two session allocations are freed last, once the session
  // they are bound to is gone.
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"vkCreateVideoSessionParametersKHR max=0/0", "vkDestroyVideoSessionParametersKHR",
                                      "vkDestroyImage", "vkFreeMemory", "vkDestroyVideoSessionParametersKHR",
                                      "vkDestroyVideoSessionKHR", "vkFreeMemory", "vkFreeMemory"}));
}

// Adds a command recorder on the fake table to the Video fixture, plus a real output texture and
// bitstream buffer. The command buffer handle can be null because the fakes ignore it.
class VideoRecording : public Video {
 protected:
  void SetUp() override {
    // The base has to run first: it creates functions_, which the recorder is given here.
    Video::SetUp();
    recorder_ = std::make_unique<VideoCommandBuffer>(VideoCommandBufferCreateInfo{.device = functions_,
                                                                                  .command_buffer = VK_NULL_HANDLE,
                                                                                  .video_queue_functions = true,
                                                                                  .video_decode_functions = true});
    api::TextureCreateDesc desc;
    desc.usage = api::TextureUsage::SAMPLED;
    desc.format = api::TextureFormat::R8g8b8a8Unorm;
    desc.width = 64;
    desc.height = 64;
    output_ = device().create_texture("decoded", desc);
    // Without this entry the barriers and copies on the output texture would show "?" in place of
    // "out".
    image_names()[reinterpret_cast<std::uint64_t>(api::downcast<Texture>(*output_).image())] = "out";
    bitstream_ = device().create_buffer("bitstream", 4096, {});
  }
  // Describes an IDR frame of two slices, at bytes 100 to 1099 of the bitstream, decoded into slot
  // 2 and copied to the output texture. The session therefore needs at least three slots. Tests
  // change single fields of the result.
  api::VideoDecodeFrameDesc frame(const std::shared_ptr<VideoSession>& session) const {
    api::VideoDecodeFrameDesc desc;
    desc.session = session;
    desc.bitstream = bitstream_;
    desc.bitstream_offset = 100;
    desc.bitstream_size = 1000;
    desc.slice_offsets = {0, 400};
    desc.picture_params = api::H264PictureInfo{.frame_num = 7, .is_idr = true, .is_reference = true};
    desc.output = api::DistinctOutput{output_};
    desc.output_slot = 2;
    return desc;
  }
  // Runs one full encoder scope: begin, the given commands, end. The encoder is moved back into
  // the recorder, so it can't be used after the callback returns.
  void end(const std::function<void(api::VideoCommandEncoder&)>& fill) {
    auto encoder = recorder_->begin_video();
    fill(*encoder);
    recorder_->end_video(std::move(encoder));
  }

  std::unique_ptr<VideoCommandBuffer> recorder_;
  std::shared_ptr<api::Texture> output_;
  std::shared_ptr<api::Buffer> bitstream_;
};

// Layouts: 1000024002 DPB, 6 transfer source, 7 transfer destination, 5 shader read (the texture's resting layout).
TEST_F(VideoRecording, DecodeWithTwoReferencesIntoSlotTwo) {
  driver().bitstream_size_alignment = 256;
  // The width is cut to the driver's 1920, while the height of 1081 is within the limit and kept.
  // Its odd value shows the chroma rounding in the copy: 1081 / 2 gives 540.
  const auto s = session(1921, 1081, 3);
  api::VideoDecodeFrameDesc desc = frame(s);
  // Not an IDR frame, so of the picture flags just the reference bit, 0x10, remains.
  desc.picture_params = api::H264PictureInfo{.frame_num = 7, .is_reference = true};
  // Each reference carries one different flag: long term shows as 0x4 on slot 0, the top field as
  // 0x1 on slot 1.
  desc.reference_slots = {{.slot_index = 0,
                           .texture = nullptr,
                           .reference_info = api::H264ReferenceInfo{.frame_num = 5, .long_term = true}},
                          {.slot_index = 1,
                           .texture = nullptr,
                           .reference_info = api::H264ReferenceInfo{.frame_num = 6, .top_field_used = true}}};
  end([&](api::VideoCommandEncoder& encoder) { encoder.decode_frame(desc); });
  // The order is the point here. A barrier makes earlier decode writes visible to the new decode,
  // the scope binds both references and the target as -1, and the copy follows once the scope has
  // ended. Afterwards layer 2 returns to the DPB layout for later frames and the output to its
  // resting layout. The range shows 1000 bytes rounded up to 1024, a multiple of 256.
  EXPECT_EQ(
      calls(),
      (std::vector<std::string>{
          "barrier dpb layers=0+3 1000024002->1000024002 access=0x1000000000->0x1800000000",
          "vkCmdBeginVideoCodingKHR parameters=set 0:view0@1920x1081 1:view1@1920x1081 -1:view2@1920x1081",
          "vkCmdDecodeVideoKHR range=100+1024 dst=view2@1920x1081 setup=2:frame=7 picture_flags=0x10 slices=2 "
          "ref0:view0@1920x1081:flags=0x4:frame=5 ref1:view1@1920x1081:flags=0x1:frame=6",
          "vkCmdEndVideoCodingKHR", "barrier dpb layers=2+1 1000024002->6 access=0x1000000000->0x800",
          "barrier out layers=0+1 0->7 access=0x10000->0x1000",
          "vkCmdCopyImage dpb(6)->out(7) [aspect=0x10 layer 2->0 1920x1081] [aspect=0x20 layer 2->0 960x540]",
          "barrier dpb layers=2+1 6->1000024002 access=0x800->0x0", "barrier out layers=0+1 7->5 access=0x1000->0x0"}));
  EXPECT_EQ(recorder_->keep_alive_count(), 1U);
}

TEST_F(VideoRecording, IdrFrameSetsIdrPicFlagAndTheRangeStopsAtTheBufferEnd) {
  driver().bitstream_size_alignment = 256;
  const auto s = session(64, 64, 3);
  api::VideoDecodeFrameDesc desc = frame(s);
  // Rounding to 256 would give 1024 bytes, so the range is cut to 4096 - 3500 = 596.
  desc.bitstream_offset = 3500;  // 596 bytes left in the buffer
  // The reset comes first because it moves the new picture image out of the undefined layout and
  // resets the session in a coding scope of its own.
  end([&](api::VideoCommandEncoder& encoder) {
    encoder.reset_session(s);
    encoder.decode_frame(desc);
  });
  // Guards the iterator arithmetic below: with fewer calls, begin() + 7 would run past the end.
  ASSERT_GE(calls().size(), 7U);
  // Control flag 0x1 is the session reset. The decode's barrier then starts from the DPB layout,
  // where the first one started from 0. Picture flags 0x16 are reference (0x10), IDR (0x4) and
  // intra (0x2).
  EXPECT_EQ(
      std::vector<std::string>(calls().begin(), calls().begin() + 7),
      (std::vector<std::string>{
          "barrier dpb layers=0+3 0->1000024002 access=0x10000->0x1800000000",
          "vkCmdBeginVideoCodingKHR parameters=set", "vkCmdControlVideoCodingKHR flags=0x1", "vkCmdEndVideoCodingKHR",
          "barrier dpb layers=0+3 1000024002->1000024002 access=0x1000000000->0x1800000000",
          "vkCmdBeginVideoCodingKHR parameters=set -1:view2@64x64",
          "vkCmdDecodeVideoKHR range=3500+596 dst=view2@64x64 setup=2:frame=7 picture_flags=0x16 slices=2"}));
}

TEST_F(VideoRecording, CoincidentOutputNeedsASetupReference) {
  const auto s = session(64, 64, 3);
  api::VideoDecodeFrameDesc desc = frame(s);
  desc.output = api::CoincidentOutput{};
  // A death test runs its statement in a child process, so the recorder and call log here are
  // untouched and the same recorder can be used again below.
  EXPECT_DEATH(end([&](api::VideoCommandEncoder& encoder) { encoder.decode_frame(desc); }),
               "coincident output requires a setup reference");
  // The texture of the setup reference takes the place of the separate output: the decoded slot 2
  // is still copied into it, one region per plane.
  desc.setup_reference = api::VideoReferenceSlot{.slot_index = 2, .texture = output_, .reference_info = {}};
  end([&](api::VideoCommandEncoder& encoder) { encoder.decode_frame(desc); });
  EXPECT_NE(std::find(calls().begin(), calls().end(),
                      "vkCmdCopyImage dpb(6)->out(7) [aspect=0x10 layer 2->0 64x64] [aspect=0x20 layer 2->0 32x32]"),
            calls().end());
}

TEST_F(VideoRecording, RefusalsStopTheProgram) {
  const auto s = session(64, 64, 3);
  api::VideoDecodeFrameDesc desc = frame(s);
  // Three slots allow indices 0 to 2, so 3 is the first one out of range.
  desc.output_slot = 3;
  EXPECT_DEATH(end([&](api::VideoCommandEncoder& encoder) { encoder.decode_frame(desc); }),
               "index out of bounds: the len is 3 but the index is 3");
  recorder_ = std::make_unique<VideoCommandBuffer>(VideoCommandBufferCreateInfo{.device = functions_,
                                                                                .command_buffer = VK_NULL_HANDLE,
                                                                                .video_queue_functions = true,
                                                                                .video_decode_functions = false});
  // The callback is empty, so the refusal comes from opening or closing the video scope itself,
  // before a decode is asked for.
  EXPECT_DEATH(end([](api::VideoCommandEncoder&) {}), "video decode device loader present when decoding");
  // The opposite combination: the queue functions are missing and the decode functions present.
  // The message has to name the other loader.
  recorder_ = std::make_unique<VideoCommandBuffer>(VideoCommandBufferCreateInfo{.device = functions_,
                                                                                .command_buffer = VK_NULL_HANDLE,
                                                                                .video_queue_functions = false,
                                                                                .video_decode_functions = true});
  EXPECT_DEATH(end([](api::VideoCommandEncoder&) {}), "video device loader present when decoding");
}

}  // namespace
}  // namespace tavik_render_backend_vulkan
