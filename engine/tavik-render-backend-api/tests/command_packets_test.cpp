/*
 * Checks how command packets are recorded by the encoders and what replay does with them. The
 * tests record through a compute, DMA or acceleration structure encoder, or fill in a packet by
 * hand, then read the packet back from packets() or pass it to a replay check. Fakes replace
 * pipelines, buffers and query pools, so the results are log lines, packet fields and death
 * messages. Encoders that a test builds itself are marked as submitted before they are destroyed.
 */
#include <tavik_foundation/testing/log_capture.hpp>
#include <tavik_render_backend_api/command_encoders.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tavik_render_backend_api/testing/recording_fakes.hpp"

namespace {

using namespace tavik_render_backend_api;
using fakes::CountedQueryPool;
using fakes::HandleBuffer;
using fakes::NamedPipeline;
using fakes::ReplayLogCommandBuffer;
using ::testing::ElementsAre;

class PacketTest : public ::testing::Test {
 protected:
  // Captured log records outlive a test, so they are emptied here to start each fixture test from
  // nothing.
  void SetUp() override { tavik_foundation::testing::capture_logs().clear(); }
};

// Each call makes a separate object under the same name, so tests that compare buffers must
// compare the pointer and not the name.
std::shared_ptr<Buffer> buffer(std::uint64_t size) { return std::make_shared<HandleBuffer>("b", size); }

TEST_F(PacketTest, TableNamesEveryVariantInDeclarationOrder) {
  EXPECT_EQ(packet_name(RenderPacket{render_packet::SetStencilReference{}}), "SetStencilReference");
  EXPECT_EQ(packet_name(ComputePacket{compute_packet::DispatchGraphIndirect{}}), "DispatchGraphIndirect");
  EXPECT_EQ(packet_name(DmaPacket{dma_packet::MsaaResolve{}}), "MsaaResolve");
  EXPECT_EQ(packet_name(RaytracePacket{raytrace_packet::RaytraceIndirect{}}), "RaytraceIndirect");
  EXPECT_EQ(packet_name(
                AccelerationStructurePacket{acceleration_structure_packet::InstantiateClusterAccelerationStructures{}}),
            "InstantiateClusterAccelerationStructures");
  EXPECT_EQ(packet_name(VideoPacket{video_packet::ResetSession{}}), "ResetSession");
  // Pinning the counts makes this test fail when a packet type is added or removed, a reminder to
  // extend the name tables too.
  EXPECT_EQ(std::variant_size_v<DmaPacket>, 14u);
  EXPECT_EQ(std::variant_size_v<AccelerationStructurePacket>, 15u);

  EXPECT_EQ(replay_scope_name(DmaPacket{dma_packet::CopyBufferToTextureSubresource{}}),
            "Copy buffer to texture (subresource)");
  // An empty scope name is a valid answer: this packet has a packet name but no replay scope text.
  EXPECT_EQ(replay_scope_name(DmaPacket{dma_packet::MarkBufferForReadback{}}), "");
  EXPECT_EQ(replay_scope_name(ComputePacket{compute_packet::ConvertLinearAlgebraMatrix{}}),
            "Convert Linear Algebra Matrix");
  EXPECT_EQ(replay_scope_name(AccelerationStructurePacket{acceleration_structure_packet::RefitTopLevel{}}),
            "Refit tlas");
}

// A packet without push constants hands its shaders zeros, never the words a
// previous packet set; the descriptor set's handle always goes first.
TEST_F(PacketTest, ReplayWritesEveryConstantSlotForEveryPacket) {
  ReplayLogCommandBuffer command_buffer;
  const auto set = DescriptorSet::create(DescriptorSetBuilder(nullptr), command_buffer);
  const std::uint32_t set_word = set->render_handle().raw();
  const std::uint32_t words[] = {7, 8};

  auto compute = command_buffer.begin_compute();
  // The first dispatch sets two words so that the next two, which set none, would show 7 and 8 if
  // replay left old slots in place.
  compute->dispatch(std::make_shared<NamedPipeline>("a"), set, 1, 1, 1, words);
  compute->dispatch(std::make_shared<NamedPipeline>("b"), set, 1, 1, 1);
  compute->dispatch(std::make_shared<NamedPipeline>("c"), nullptr, 1, 1, 1);
  command_buffer.end_compute(std::move(compute));

  // Seven words are written per dispatch: the set's handle, then six push constant slots padded
  // with zeros. Without a set the first word is 4294967295, which is 0xFFFFFFFF, and the slots
  // still follow.
  EXPECT_THAT(command_buffer.replayed,
              ElementsAre(fmt::format("Dispatch [{} 7 8 0 0 0 0]", set_word),
                          fmt::format("Dispatch [{} 0 0 0 0 0 0]", set_word), "Dispatch [4294967295 0 0 0 0 0 0]"));
}

TEST(PacketDeathTest, ReplayRejectsMoreThanSixPushConstants) {
  const std::uint32_t seven[] = {1, 2, 3, 4, 5, 6, 7};
  // Recording accepts the list (only mesh dispatches check it); replay refuses it.
  ComputeCommandEncoder compute(false);
  compute.dispatch(std::make_shared<NamedPipeline>("p"), nullptr, 1, 1, 1, seven);
  const auto& dispatch = std::get<compute_packet::Dispatch>(compute.packets()[0]);
  EXPECT_FALSE(dispatch.push_constants.is_inline());
  // The six slots have indices 0 to 5, so the seventh word is the one that asks for index 6.
  EXPECT_DEATH(replay_constants(nullptr, dispatch.push_constants),
               "index out of bounds: the len is 6 but the index is 6");
  compute.mark_submitted();
}

TEST(PacketDeathTest, ReplayChecksIndirectDrawsAndQueryResolves) {
  render_packet::DrawIndexedIndirect draw;
  // One indexed indirect record takes 24 bytes, so this buffer of 72 bytes holds exactly three.
  // Three draws pass and a fourth needs 96 bytes.
  draw.indirect_buffer = buffer(3 * 24);
  draw.max_draw_count = 3;
  check_draw_indexed_indirect(draw);
  draw.max_draw_count = 4;
  EXPECT_DEATH(check_draw_indexed_indirect(draw),
               "The indirect draws \\(96 bytes at offset 0\\) must fit in the buffer of 72");
  // Records that start past byte 0 must fit from there.
  draw.max_draw_count = 2;
  // Two records from byte 24 end at 24 + 48 = 72, exactly the buffer's size. From byte 48 they
  // would end at 96.
  draw.indirect_offset_in_bytes = 24;
  check_draw_indexed_indirect(draw);
  draw.indirect_offset_in_bytes = 48;
  EXPECT_DEATH(check_draw_indexed_indirect(draw), "The indirect draws \\(48 bytes at offset 48\\) must fit");

  const auto pool = std::make_shared<CountedQueryPool>(8);
  // Each query result is a 64-bit value, so queries 0 to 7 fill the 64 bytes exactly. The range is
  // half open, as the empty {3, 3} below shows.
  dma_packet::ResolveQueryPoolSegment resolve{pool, buffer(64), {0, 8}, 0};
  check_query_resolve(resolve);
  check_query_resolve({pool, buffer(8), {3, 3}, 8});  // an empty range writes nothing
  EXPECT_DEATH(check_query_resolve({pool, buffer(64), {0, 9}, 0}), "Cannot resolve pool out of range!");
  // The buffer is 72 bytes so that 4 + 64 = 68 would fit, which leaves the alignment of the offset
  // as the only reason to stop.
  EXPECT_DEATH(check_query_resolve({pool, buffer(72), {0, 8}, 4}),
               "assertion failed: buffer_offset_in_bytes % sizeof\\(std::uint64_t\\) == 0");
  EXPECT_DEATH(check_query_resolve({pool, buffer(64), {0, 8}, 8}),
               "The query results \\(64 bytes at offset 8\\) must fit in the buffer of 64 bytes");
}

TEST_F(PacketTest, DerivedDmaOperationsRecordTheirWholeRanges) {
  DmaCommandEncoder dma;
  const auto source = buffer(96);
  // The destination is larger than the source on purpose: the recorded size of 96 must come from
  // the source, not from the 128 bytes available.
  dma.copy_buffer_to_buffer(source, buffer(128));
  // No range is passed, so the encoder has to take it from the pool. Twelve results of 8 bytes
  // need the full 96 bytes.
  dma.resolve_query_pool(std::make_shared<CountedQueryPool>(12), buffer(96), 0);

  const auto& copy = std::get<dma_packet::CopyBufferToBuffer>(dma.packets()[0]);
  EXPECT_EQ(copy.src, source);
  EXPECT_EQ(copy.src_offset_in_bytes, 0u);
  EXPECT_EQ(copy.dst_offset_in_bytes, 0u);
  EXPECT_EQ(copy.size_in_bytes, 96u);
  EXPECT_EQ(std::get<dma_packet::ResolveQueryPoolSegment>(dma.packets()[1]).resolve_range, (QueryRange{0, 12}));
  dma.mark_submitted();
}

TEST_F(PacketTest, RefitsInPlaceHaveNoDestination) {
  // Null structures are enough here, because the test reads only the request count and the
  // destination and never replays the packet.
  auto blas = std::shared_ptr<BottomLevelAccelerationStructure>();
  const BottomLevelBuildRequest requests[] = {{blas, nullptr}, {blas, nullptr}};
  AccelerationStructureCommandEncoder encoder;
  encoder.refit_bottom_levels(requests, buffer(64));
  const auto& in_place = std::get<acceleration_structure_packet::BatchRefitBottomLevel>(encoder.packets()[0]);
  ASSERT_EQ(in_place.refit_requests.size(), 2u);
  EXPECT_EQ(in_place.refit_requests[1].destination, nullptr);
  encoder.mark_submitted();
}

// A packet holds one reference per object it names, so dropping the caller's
// references keeps the objects alive until the encoder goes.
TEST_F(PacketTest, PacketsKeepWhatTheyNameAlive) {
  auto pipeline = std::make_shared<NamedPipeline>("keep");
  auto indirect = buffer(12);
  const std::weak_ptr<Pipeline> weak_pipeline = pipeline;
  const std::weak_ptr<Buffer> weak_buffer = indirect;

  auto encoder = std::make_unique<ComputeCommandEncoder>(true);
  // The null argument is the descriptor set, so the pipeline and the indirect buffer are the only
  // objects this packet has to hold.
  encoder->dispatch_indirect(pipeline, nullptr, indirect, 0);
  pipeline.reset();
  indirect.reset();
  EXPECT_FALSE(weak_pipeline.expired());
  EXPECT_FALSE(weak_buffer.expired());

  // Destroying the encoder drops its packets and with them the last references, so both weak
  // pointers must expire now and not earlier.
  encoder->mark_submitted();
  encoder.reset();
  EXPECT_TRUE(weak_pipeline.expired());
  EXPECT_TRUE(weak_buffer.expired());
}

}  // namespace
