/*
 * Turns recorded video packets into Vulkan commands. Encoding and recording are separate:
 * `begin_video` hands out an encoder that gathers packets, and `end_video` walks them in order and
 * records a session reset or a frame decode for each. A decode writes into one layer of the
 * session's DPB image, and that layer is then copied to the caller's texture. Between packets the
 * DPB image rests in the decode DPB layout, which a reset establishes and each decode restores, so
 * a session's reset has to be recorded before its first decode. Layout changes are queued in
 * `pending_` and flushed before the commands that depend on them.
 */
#include "video_command_buffer.hpp"

#include <tavik_foundation/panic.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "buffer.hpp"
#include "h264_parameters.hpp"
#include "texture.hpp"
#include "video.hpp"

namespace tavik_render_backend_vulkan {

namespace {

constexpr std::uint64_t kDecodeRead = VK_ACCESS_2_VIDEO_DECODE_READ_BIT_KHR;
constexpr std::uint64_t kDecodeWrite = VK_ACCESS_2_VIDEO_DECODE_WRITE_BIT_KHR;
constexpr std::uint64_t kTransferRead = VK_ACCESS_2_TRANSFER_READ_BIT;
constexpr std::uint64_t kTransferWrite = VK_ACCESS_2_TRANSFER_WRITE_BIT;

// Returns a reference borrowed from the shared pointer, so the packet holding that pointer has to
// outlive its use. The null check comes first because the cast dereferences the pointer.
const VideoSession& vulkan_session(const std::shared_ptr<api::VideoSession>& session) {
  TAVIK_ASSERT(session != nullptr);
  return api::downcast<VideoSession>(static_cast<const api::BackendObject&>(*session),
                                     "video session is a Vulkan VideoSession");
}

// A DPB slot index doubles as an array layer index: slot 3 is `dpb_layers(3, 1)`, and the whole
// buffer is `dpb_layers(0, slot_count)`. The colour aspect covers both planes at once, which suits
// barriers; copies name the planes one by one.
VkImageSubresourceRange dpb_layers(std::uint32_t first, std::uint32_t count) {
  return {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, first, count};
}

// Stores only the pointer, so `reference` has to stay at the same address until the Vulkan calls
// that read the record have returned.
VkVideoDecodeH264DpbSlotInfoKHR dpb_slot_info(const StdVideoDecodeH264ReferenceInfo* reference) {
  return {
      .sType = VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_DPB_SLOT_INFO_KHR, .pNext = nullptr, .pStdReferenceInfo = reference};
}

// The bitstream range a decode reads: the frame's bytes rounded up to the
// session's size alignment, but never past the end of the buffer.
std::uint64_t source_range(const Buffer& bitstream, std::uint64_t offset, std::uint64_t size, std::uint64_t alignment) {
  // Integer division rounds up to the next multiple: size 1000 with alignment 256 gives 1255 / 256
  // = 4, then 1024. The alignment must not be zero.
  const std::uint64_t rounded = (size + alignment - 1) / alignment * alignment;
  // The values are unsigned, so an offset beyond the buffer's end would wrap to a huge count if
  // subtracted directly; it yields 0 instead.
  const std::uint64_t available = bitstream.size_in_bytes() > offset ? bitstream.size_in_bytes() - offset : 0;
  return std::min(rounded, available);
}

}  // namespace

// Missing video functions are accepted here and only end the program once `end_video` is called.
VideoCommandBuffer::VideoCommandBuffer(VideoCommandBufferCreateInfo info)
    : device_(std::move(info.device)),
      command_buffer_(info.command_buffer),
      video_queue_functions_(info.video_queue_functions),
      video_decode_functions_(info.video_decode_functions) {}

std::string VideoCommandBuffer::debug_text() const {
  return fmt::format("Vulkan VideoCommandBuffer @ {}", static_cast<const void*>(command_buffer_));
}

// Touches no Vulkan state; the command buffer stays as it is until the encoder comes back through
// `end_video`.
std::unique_ptr<api::VideoCommandEncoder> VideoCommandBuffer::begin_video() {
  return std::make_unique<api::VideoCommandEncoder>();
}

void VideoCommandBuffer::end_video(std::unique_ptr<api::VideoCommandEncoder> encoder) {
  TAVIK_ASSERT(encoder != nullptr, "VideoCommandEncoder is the backend-agnostic packet encoder");
  encoder->mark_submitted();
  // Both checks run before the packet loop, so even an encoder without packets panics when the
  // functions are absent, and no video entry point is reached without them.
  if (!video_queue_functions_) tavik_panic(kVideoQueueMissingMessage);
  if (!video_decode_functions_) tavik_panic(kVideoDecodeMissingMessage);
  for (const api::VideoPacket& packet : encoder->packets()) {
    std::visit(
        [&](const auto& p) {
          using P = std::decay_t<decltype(p)>;
          // The branch is chosen at compile time for each packet type, so a type matching neither
          // case records nothing.
          if constexpr (std::is_same_v<P, api::video_packet::DecodeFrame>) {
            decode_frame(p.desc);
          } else if constexpr (std::is_same_v<P, api::video_packet::ResetSession>) {
            reset_session(p);
          }
          // Timestamps: the Vulkan video path does not time its work.
        },
        packet);
  }
  // The recorded commands refer to sessions, buffers and textures by raw handle, so the encoder
  // and its packets are kept after the replay instead of being destroyed on return.
  keep_alive_.push_back(std::move(encoder));
}

void VideoCommandBuffer::reset_session(const api::video_packet::ResetSession& packet) {
  const VideoSession& session = vulkan_session(packet.session);
  // Starting from the undefined layout discards whatever the DPB held, which is fine because a
  // reset drops all references. Every layer is moved, since `decode_frame` names the DPB layout as
  // the old layout for the whole image.
  pending_.image_barriers.push_back(image_transition(session.dpb_image(), dpb_layers(0, session.dpb_slot_count()),
                                                     VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_VIDEO_DECODE_DPB_KHR, 0,
                                                     kDecodeRead | kDecodeWrite));
  flush();
  const VkVideoBeginCodingInfoKHR begin{.sType = VK_STRUCTURE_TYPE_VIDEO_BEGIN_CODING_INFO_KHR,
                                        .pNext = nullptr,
                                        .flags = 0,
                                        .videoSession = session.handle(),
                                        .videoSessionParameters = session.parameters(),
                                        .referenceSlotCount = 0,
                                        .pReferenceSlots = nullptr};
  vk().vkCmdBeginVideoCodingKHR(command_buffer_, &begin);
  // Vulkan requires a new session to be reset before it decodes, and the control command is valid
  // only between begin and end coding. No reference slots are bound because none survive the
  // reset.
  const VkVideoCodingControlInfoKHR control{.sType = VK_STRUCTURE_TYPE_VIDEO_CODING_CONTROL_INFO_KHR,
                                            .pNext = nullptr,
                                            .flags = VK_VIDEO_CODING_CONTROL_RESET_BIT_KHR};
  vk().vkCmdControlVideoCodingKHR(command_buffer_, &control);
  const VkVideoEndCodingInfoKHR end{.sType = VK_STRUCTURE_TYPE_VIDEO_END_CODING_INFO_KHR, .pNext = nullptr, .flags = 0};
  vk().vkCmdEndVideoCodingKHR(command_buffer_, &end);
}

// Decodes into the DPB layer `output_slot`, then copies that layer to the output texture. The copy
// happens for distinct and coincident output alike; the two differ only in where the texture is
// taken from.
void VideoCommandBuffer::decode_frame(const api::VideoDecodeFrameDesc& frame) {
  const VideoSession& session = vulkan_session(frame.session);
  const std::shared_ptr<api::Texture>* output_texture = nullptr;
  if (const auto* distinct = std::get_if<api::DistinctOutput>(&frame.output)) {
    output_texture = &distinct->texture;
  } else {
    if (!frame.setup_reference) tavik_panic("coincident output requires a setup reference");
    output_texture = &frame.setup_reference->texture;
  }
  TAVIK_ASSERT(*output_texture != nullptr);
  Texture& output =
      api::downcast<Texture>(static_cast<api::BackendObject&>(**output_texture), "output is a Vulkan Texture");
  TAVIK_ASSERT(frame.bitstream != nullptr);
  const Buffer& bitstream =
      api::downcast<Buffer>(static_cast<const api::BackendObject&>(*frame.bitstream), "bitstream is a Vulkan Buffer");

  // Each decode waits for the previous decode's writes to the DPB.
  const std::uint32_t slot_count = session.dpb_slot_count();
  // The layout stays the same, so this is purely a memory dependency. It spans all slots because
  // earlier decodes may have written any of the layers read or overwritten here.
  pending_.image_barriers.push_back(
      image_transition(session.dpb_image(), dpb_layers(0, slot_count), VK_IMAGE_LAYOUT_VIDEO_DECODE_DPB_KHR,
                       VK_IMAGE_LAYOUT_VIDEO_DECODE_DPB_KHR, kDecodeWrite, kDecodeRead | kDecodeWrite));
  flush();

  // Sized up front: the slot records point into these lists.
  const std::size_t reference_count = frame.reference_slots.size();
  const VkExtent2D extent = session.coded_extent();
  std::vector<StdVideoDecodeH264ReferenceInfo> std_references(reference_count);
  std::vector<VkVideoDecodeH264DpbSlotInfoKHR> dpb_infos(reference_count);
  std::vector<VkVideoPictureResourceInfoKHR> resources(reference_count);
  std::vector<VkVideoReferenceSlotInfoKHR> reference_slots(reference_count);
  // Entry i of the four lists forms one chain: the slot record points to its DPB info and picture
  // resource, and the DPB info points to the standard reference info. `std::get` throws if the
  // reference info is not H.264.
  for (std::size_t i = 0; i < reference_count; ++i) {
    const api::VideoReferenceSlot& slot = frame.reference_slots[i];
    std_references[i] = to_std_reference_info(std::get<api::H264ReferenceInfo>(slot.reference_info));
    dpb_infos[i] = dpb_slot_info(&std_references[i]);
    resources[i] = session.picture_resource(slot.slot_index, extent);
    reference_slots[i] = {.sType = VK_STRUCTURE_TYPE_VIDEO_REFERENCE_SLOT_INFO_KHR,
                          .pNext = &dpb_infos[i],
                          .slotIndex = slot.slot_index,
                          .pPictureResource = &resources[i]};
  }
  const VkVideoPictureResourceInfoKHR output_picture = session.picture_resource(frame.output_slot, extent);

  const auto& picture = std::get<api::H264PictureInfo>(frame.picture_params);
  // Value initialisation leaves the remaining fields and flags at zero, so the new picture is
  // described as a short-term frame reference. The two order counts belong to its top and bottom
  // fields.
  StdVideoDecodeH264ReferenceInfo setup_reference{};
  setup_reference.FrameNum = picture.frame_num;
  setup_reference.PicOrderCnt[0] = picture.pic_order_cnt[0];
  setup_reference.PicOrderCnt[1] = picture.pic_order_cnt[1];
  const VkVideoDecodeH264DpbSlotInfoKHR setup_dpb_info = dpb_slot_info(&setup_reference);
  const VkVideoReferenceSlotInfoKHR setup_slot{.sType = VK_STRUCTURE_TYPE_VIDEO_REFERENCE_SLOT_INFO_KHR,
                                               .pNext = &setup_dpb_info,
                                               .slotIndex = frame.output_slot,
                                               .pPictureResource = &output_picture};

  // Begin coding has to bind every picture the decode uses, including the one about to be written.
  // That one gets index -1 because its slot is not yet associated with the picture; the decode's
  // setup slot does that. With references in slots 0 and 2 and output slot 3, begin lists 0, 2 and
  // -1, while the decode lists 0 and 2 with setup slot 3. The copied records still point into the
  // lists above.
  std::vector<VkVideoReferenceSlotInfoKHR> begin_slots = reference_slots;
  begin_slots.push_back({.sType = VK_STRUCTURE_TYPE_VIDEO_REFERENCE_SLOT_INFO_KHR,
                         .pNext = nullptr,
                         .slotIndex = -1,
                         .pPictureResource = &output_picture});
  // The parameters object is fetched at replay, so a packet uses the SPS and PPS current when
  // `end_video` runs, not those current when it was encoded.
  const VkVideoBeginCodingInfoKHR begin{.sType = VK_STRUCTURE_TYPE_VIDEO_BEGIN_CODING_INFO_KHR,
                                        .pNext = nullptr,
                                        .flags = 0,
                                        .videoSession = session.handle(),
                                        .videoSessionParameters = session.parameters(),
                                        .referenceSlotCount = static_cast<std::uint32_t>(begin_slots.size()),
                                        .pReferenceSlots = begin_slots.data()};
  vk().vkCmdBeginVideoCodingKHR(command_buffer_, &begin);

  const StdVideoDecodeH264PictureInfo std_picture = to_std_picture_info(picture);
  const std::vector<std::uint32_t> slice_offsets = frame.slice_offsets;
  const VkVideoDecodeH264PictureInfoKHR h264_picture{.sType = VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_PICTURE_INFO_KHR,
                                                     .pNext = nullptr,
                                                     .pStdPictureInfo = &std_picture,
                                                     .sliceCount = static_cast<std::uint32_t>(slice_offsets.size()),
                                                     .pSliceOffsets = slice_offsets.data()};
  // The destination and the setup slot share one picture resource, so the decoded image and the
  // future reference are the same DPB layer. Slice offsets count from `srcBufferOffset`, not from
  // the start of the buffer.
  const VkVideoDecodeInfoKHR decode{
      .sType = VK_STRUCTURE_TYPE_VIDEO_DECODE_INFO_KHR,
      .pNext = &h264_picture,
      .flags = 0,
      .srcBuffer = bitstream.handle(),
      .srcBufferOffset = frame.bitstream_offset,
      .srcBufferRange =
          source_range(bitstream, frame.bitstream_offset, frame.bitstream_size, session.bitstream_size_alignment()),
      .dstPictureResource = output_picture,
      .pSetupReferenceSlot = &setup_slot,
      .referenceSlotCount = static_cast<std::uint32_t>(reference_slots.size()),
      .pReferenceSlots = reference_slots.data()};
  vk().vkCmdDecodeVideoKHR(command_buffer_, &decode);
  // The coding scope has to close before the copy, since Vulkan allows image copies only outside
  // it.
  const VkVideoEndCodingInfoKHR end{.sType = VK_STRUCTURE_TYPE_VIDEO_END_CODING_INFO_KHR, .pNext = nullptr, .flags = 0};
  vk().vkCmdEndVideoCodingKHR(command_buffer_, &end);

  // Only the slot just written moves to the output texture, plane by plane.
  const VkImageSubresourceRange output_layer{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  pending_.image_barriers.push_back(
      image_transition(session.dpb_image(), dpb_layers(frame.output_slot, 1), VK_IMAGE_LAYOUT_VIDEO_DECODE_DPB_KHR,
                       VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, kDecodeWrite, kTransferRead));
  pending_.image_barriers.push_back(image_transition(output.image(), output_layer, output.layout_before_use(),
                                                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, kTransferWrite));
  flush();
  // Reads array layer `output_slot` of the DPB image and writes layer 0 of the output texture.
  const auto plane_copy = [&](VkImageAspectFlagBits aspect, std::uint32_t width, std::uint32_t height) {
    return VkImageCopy{.srcSubresource = {static_cast<VkImageAspectFlags>(aspect), 0, frame.output_slot, 1},
                       .srcOffset = {0, 0, 0},
                       .dstSubresource = {static_cast<VkImageAspectFlags>(aspect), 0, 0, 1},
                       .dstOffset = {0, 0, 0},
                       .extent = {width, height, 1}};
  };
  // In 4:2:0 the second plane has half the width and height, and plane copies are measured in that
  // plane's own texels: a 1920x1088 picture copies 1920x1088 and then 960x544. The size is the
  // session's coded extent, so the output texture must be at least that large.
  const VkImageCopy regions[] = {plane_copy(VK_IMAGE_ASPECT_PLANE_0_BIT, extent.width, extent.height),
                                 plane_copy(VK_IMAGE_ASPECT_PLANE_1_BIT, extent.width / 2, extent.height / 2)};
  vk().vkCmdCopyImage(command_buffer_, session.dpb_image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, output.image(),
                      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 2, regions);
  // Puts the slot back in the DPB layout. Without this the next decode's barrier would name the
  // wrong old layout for this layer.
  pending_.image_barriers.push_back(image_transition(session.dpb_image(), dpb_layers(frame.output_slot, 1),
                                                     VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                                     VK_IMAGE_LAYOUT_VIDEO_DECODE_DPB_KHR, kTransferRead, 0));
  // Leaves the texture in its steady layout, and the flush below records both transitions now
  // instead of leaving them for the next packet.
  pending_.image_barriers.push_back(image_transition(output.image(), output_layer, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                                     output.steady_layout(), kTransferWrite, 0));
  flush();
}

}  // namespace tavik_render_backend_vulkan
