/*
 * Checks how scratch memory is split among builds and how request records print as debug text. A
 * helper feeds build sizes in order to an allocator of a given size; the tests compare the ranges
 * it hands out with a hand-computed layout, then pass buffers that are too small and expect the
 * program to end. The records are compared as whole strings, so a renamed, added or reordered
 * field shows up here.
 */
#include <tavik_render_backend_api/build_requests.hpp>
#include <tavik_render_backend_api/video_decode_records.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "tavik_render_backend_api/testing/recording_fakes.hpp"

namespace {

using namespace tavik_render_backend_api;

// Serves both as the allocator's failure text and as the regular expression of EXPECT_DEATH. That
// works because the text has no regex metacharacters, and data() is null-terminated because the
// view covers a whole string literal.
constexpr std::string_view kOverflow = "BLAS build/refit is using more scratch memory than the buffer is large";

std::vector<ScratchRange> place(std::uint64_t scratch_size, std::uint64_t alignment,
                                const std::vector<std::uint64_t>& sizes) {
  BatchScratchAllocator allocator(scratch_size, alignment);
  std::vector<ScratchRange> ranges;
  for (const std::uint64_t size : sizes) ranges.push_back(allocator.take(size, kOverflow));
  return ranges;
}

// Builds of 100, 200 and 300 bytes: back to back only where the device allows
// any offset; otherwise every range starts at a multiple of the alignment.
TEST(BatchScratch, RangesStartAtAlignedOffsets) {
  const std::vector<std::uint64_t> sizes = {100, 200, 300};
  struct Case {
    std::uint64_t alignment;
    std::vector<ScratchRange> ranges;
    std::uint64_t required;
  };
  // Alignment moves the starts, not the end: at 256 the second range ends at 456, so the third
  // starts at 512 and ends at 812. The required size is that last end, not rounded up to 1024.
  const Case cases[] = {
      {1, {{0, 100}, {100, 200}, {300, 300}}, 600},
      {128, {{0, 100}, {128, 200}, {384, 300}}, 684},
      {256, {{0, 100}, {256, 200}, {512, 300}}, 812},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alignment);
    EXPECT_EQ(BatchScratchAllocator::required_size(sizes, c.alignment), c.required);
    // Placing into exactly the required size shows that the size computation and the allocator
    // agree; the death test below shows that one byte less fails.
    EXPECT_EQ(place(c.required, c.alignment, sizes), c.ranges);
  }
  EXPECT_EQ(BatchScratchAllocator::required_size({}, 256), 0u);
}

TEST(BatchScratchDeathTest, ABuildPastTheScratchBufferStops) {
  EXPECT_DEATH(place(599, 1, {100, 200, 300}), kOverflow.data());
  EXPECT_DEATH(place(811, 256, {100, 200, 300}), kOverflow.data());
  // 600 bytes were enough when packed, but the aligned third range ends at 812.
  EXPECT_DEATH(place(600, 256, {100, 200, 300}), kOverflow.data());
  // An aligned start past the end must not wrap around into a small size.
  EXPECT_DEATH(place(200, 256, {200, 0}), kOverflow.data());
}

// Null pointers print as None, a filled optional as Some(...) and an empty list as [], while the
// picture and reference variants wrap their content in the name of the alternative, as in
// H264(...).
TEST(RequestRecords, DebugTextListsEveryFieldInOrder) {
  const auto buffer = std::make_shared<fakes::HandleBuffer>("src", 64);
  EXPECT_EQ(
      debug_text(BottomLevelRefit{{nullptr, nullptr}, nullptr}),
      "BottomLevelRefit { request: BottomLevelBuildRequest { blas: None, build_info: None }, destination: None }");
  EXPECT_EQ(debug_text(ClasInstantiateBuildRequest{
                {nullptr, 12, ClasOpMode::ComputeSizes, nullptr, buffer, buffer, nullptr, nullptr}}),
            "ClasInstantiateBuildRequest { build_info: None, cluster_count: 12, op_mode: ComputeSizes, "
            "dst_implicit_data: None, src_infos: HandleBuffer src, src_infos_count: HandleBuffer src, "
            "dst_addresses_array: None, dst_sizes_array: None }");

  VideoDecodeFrameDesc frame;
  frame.bitstream = buffer;
  frame.bitstream_size = 4096;
  frame.slice_offsets = {0, 1500};
  frame.picture_params = H264PictureInfo{0, 1, 7, 0, {14, 15}, false, true, false, false};
  frame.output = CoincidentOutput{};
  frame.output_slot = 2;
  frame.setup_reference = VideoReferenceSlot{2, nullptr, H264ReferenceInfo{7, {14, 15}, false, true, true}};
  EXPECT_EQ(
      debug_text(frame),
      "VideoDecodeFrameDesc { session: None, bitstream: HandleBuffer src, bitstream_offset: 0, bitstream_size: "
      "4096, slice_offsets: [0, 1500], picture_params: H264(H264PictureInfo { seq_parameter_set_id: 0, "
      "pic_parameter_set_id: 1, frame_num: 7, idr_pic_id: 0, pic_order_cnt: [14, 15], is_idr: false, "
      "is_reference: true, field_pic_flag: false, bottom_field_flag: false }), output: Coincident, output_slot: 2, "
      "setup_reference: Some(VideoReferenceSlot { slot_index: 2, texture: None, reference_info: "
      "H264(H264ReferenceInfo { frame_num: 7, pic_order_cnt: [14, 15], long_term: false, top_field_used: true, "
      "bottom_field_used: true }) }), reference_slots: [] }");
}

}  // namespace
