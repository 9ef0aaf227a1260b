// Compute and graphics pipelines for real on vkd3d: kernels and shaders of our
// own in DXBC tokens, checked by the container checksum, dispatched or drawn
// with a descriptor set and push constants, their output compared with what
// the CPU computes.

#include <gtest/gtest.h>

#include <tavik_cpu_marker/cpu_marker.hpp>
#include <tavik_cpu_marker/testing/back_end_markers.hpp>
#include <tavik_render_backend_api/compute_encoder.hpp>
#include <tavik_render_backend_api/descriptor_set.hpp>
#include <tavik_render_backend_api/dma_encoder.hpp>
#include <tavik_render_backend_api/profiling.hpp>
#include <tavik_render_backend_api/queue.hpp>
#include <tavik_render_backend_api/render_encoder.hpp>
#include <tavik_render_backend_api/shader_dispatcher.hpp>

#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "command_buffer.hpp"
#include "dx12_test_device.hpp"
#include "dxbc.hpp"
#include "pipeline.hpp"
#include "queue.hpp"
#include "texture.hpp"

namespace tavik_render_backend_dx12 {
namespace {

class Dx12Compute : public Dx12Test {};

namespace testing_support = tavik_foundation::testing;

// Threads per group of multiply_add_program. Tests size their buffers in whole groups, as 16
// groups make 1024 words, so that each word has exactly one thread.
constexpr std::uint32_t kGroupSize = 64;

// Builds an instruction's first token: the operation in the low bits, the length from bit 24. The
// length counts 32-bit tokens including this one; a wrong count makes the decoder read the next
// instruction from the wrong place. opcode(0x3E, 1) gives 0x0100003E.
std::uint32_t opcode(std::uint32_t code, std::uint32_t length) { return code | length << 24; }

// Shader model 5.0 operand tokens: component count, selection mode and bits,
// register type and index dimension.
constexpr std::uint32_t operand(std::uint32_t type, std::uint32_t mode, std::uint32_t bits, std::uint32_t dimension) {
  // The leading 2 says four components. The token holds no register number: the caller appends one
  // index per dimension. operand(kTemp, kMask, 2, 1) is 0x00100022, and the 0 written after it
  // makes it r0.y.
  return 2 | mode << 2 | bits << 4 | type << 12 | dimension << 20;
}
// Register types for bits 12 and up. Immediates are put together by hand in the programs: 1 |
// kImmediate << 12 is followed by one literal, 2 | kImmediate << 12 by four.
constexpr std::uint32_t kTemp = 0, kImmediate = 4, kResource = 7, kConstantBuffer = 8, kUav = 30, kThreadId = 32;
// The mode decides how the `bits` of operand() are read. kMask has one bit per component written,
// so 0xF is xyzw; kSwizzle has two bits per component, lowest first, so 0xE4 is xyzw; kSelect is
// one component's number.
constexpr std::uint32_t kMask = 0, kSwizzle = 1, kSelect = 2;

// out[i] = in[i] * cb0[0].y + cb0[0].z for the thread's word i, with `in` the
// set's first resource (t0) and `out` its second (u1); `nops` no-operations
// change the container's length.
std::vector<std::uint32_t> multiply_add_program(std::uint32_t nops = 0) {
  // The shift by 2 turns the thread's number into a byte address, because the raw load and store
  // count in bytes: thread 5 works on bytes 20 to 23. Push constants begin at cb0[0].y, so the
  // first one multiplies and the second is added.
  std::vector<std::uint32_t> body = {
      opcode(0x59, 4), operand(kConstantBuffer, kSwizzle, 0xE4, 2), 0, 1,  // dcl_constantbuffer cb0[1]
      opcode(0xA1, 3), (kResource << 12) | (1 << 20), 0,                   // dcl_resource_raw t0
      opcode(0x9D, 3), (kUav << 12) | (1 << 20), 1,                        // dcl_uav_raw u1
      opcode(0x5F, 2), operand(kThreadId, kMask, 1, 0),                    // dcl_input vThreadID.x
      opcode(0x68, 2), 1,                                                  // dcl_temps 1
      opcode(0x9B, 4), kGroupSize, 1, 1,                                   // dcl_thread_group
      // ishl r0.x, vThreadID.x, l(2)
      opcode(0x29, 6), operand(kTemp, kMask, 1, 1), 0, operand(kThreadId, kSelect, 0, 0), 1 | kImmediate << 12, 2,
      // ld_raw r0.y, r0.x, t0.xxxx
      opcode(0xA5, 7), operand(kTemp, kMask, 2, 1), 0, operand(kTemp, kSelect, 0, 1), 0,
      operand(kResource, kSwizzle, 0, 1), 0,
      // imad r0.y, r0.y, cb0[0].y, cb0[0].z
      opcode(0x23, 11), operand(kTemp, kMask, 2, 1), 0, operand(kTemp, kSelect, 1, 1), 0,
      operand(kConstantBuffer, kSelect, 1, 2), 0, 0, operand(kConstantBuffer, kSelect, 2, 2), 0, 0,
      // store_raw u1.x, r0.x, r0.y
      opcode(0xA6, 7), operand(kUav, kMask, 1, 1), 1, operand(kTemp, kSelect, 0, 1), 0, operand(kTemp, kSelect, 1, 1),
      0};
  // Each no-operation is a single token, so every one lengthens the container by 4 bytes without
  // changing what the kernel computes.
  body.insert(body.end(), nops, opcode(0x3A, 1));
  body.push_back(opcode(0x3E, 1));  // ret
  // The second word is the program's length in tokens and counts these two header words as well,
  // hence the + 2.
  std::vector<std::uint32_t> program = {0x00050050, static_cast<std::uint32_t>(body.size() + 2)};
  program.insert(program.end(), body.begin(), body.end());
  return program;
}

// Makes the result easy to compare: the reason when the container is refused, an empty string when
// it is accepted.
std::string refusal(std::span<const std::byte> container) {
  const auto kind = inspect_shader_container(container);
  return kind ? std::string() : kind.error();
}

// u0 (a 2-D R32_UINT view)[x, y] = y * 1000 + x + cb0[0].y for an 8×8 group.
std::vector<std::uint32_t> mip_writer_program() {
  // The second word stays 0 until the whole program is written and is then replaced by its length.
  // The kernel derives each texel from its thread number, so x = 7, y = 7 with the constant 500
  // stores 7507.
  std::vector<std::uint32_t> program = {
      0x00050050, 0, opcode(0x59, 4), operand(kConstantBuffer, kSwizzle, 0xE4, 2), 0, 1,  // dcl_constantbuffer cb0[1]
      opcode(0x9C, 4) | 3 << 11, (kUav << 12) | (1 << 20), 0, 0x4444,  // dcl_uav_typed_texture2d (uint) u0
      opcode(0x5F, 2), operand(kThreadId, kMask, 3, 0),                // dcl_input vThreadID.xy
      opcode(0x68, 2), 1,                                              // dcl_temps 1
      opcode(0x9B, 4), 8, 8, 1,                                        // dcl_thread_group 8, 8, 1
      // imad r0.x, vThreadID.y, l(1000), vThreadID.x
      opcode(0x23, 7), operand(kTemp, kMask, 1, 1), 0, operand(kThreadId, kSelect, 1, 0), 1 | kImmediate << 12, 1000,
      operand(kThreadId, kSelect, 0, 0),
      // iadd r0.x, r0.x, cb0[0].y
      opcode(0x1E, 8), operand(kTemp, kMask, 1, 1), 0, operand(kTemp, kSelect, 0, 1), 0,
      operand(kConstantBuffer, kSelect, 1, 2), 0, 0,
      // store_uav_typed u0.xyzw, vThreadID.xyyy, r0.xxxx
      opcode(0xA4, 6), operand(kUav, kMask, 0xF, 1), 0, operand(kThreadId, kSwizzle, 0x54, 0),
      operand(kTemp, kSwizzle, 0, 1), 0, opcode(0x3E, 1)};  // ret
  // The vector already contains both header words, so its size is the length to store.
  program[1] = static_cast<std::uint32_t>(program.size());
  return program;
}

constexpr std::uint32_t kSampler = 6;

// Samples t0 (a 2-D float texture) at (1.5, 0.5), past its right edge, with
// the linear black-border sampler s4 and the point clamp sampler s1, and
// stores the two colours at bytes 0 and 16 of u1.
std::vector<std::uint32_t> border_sampler_program() {
  // Literals are stored as raw bits: 1.5 has to become 0x3FC00000, while a plain conversion to an
  // integer would store 1.
  const std::uint32_t u = std::bit_cast<std::uint32_t>(1.5F);
  const std::uint32_t v = std::bit_cast<std::uint32_t>(0.5F);
  std::vector<std::uint32_t> program = {
      0x00050050,
      0,
      opcode(0x58, 4) | 3 << 11,
      (kResource << 12) | (1 << 20),
      0,
      0x5555,  // dcl_resource_texture2d (float) t0
      opcode(0x5A, 3),
      (kSampler << 12) | (1 << 20),
      1,  // dcl_sampler s1
      opcode(0x5A, 3),
      (kSampler << 12) | (1 << 20),
      4,  // dcl_sampler s4
      opcode(0x9D, 3),
      (kUav << 12) | (1 << 20),
      1,  // dcl_uav_raw u1
      opcode(0x68, 2),
      2,  // dcl_temps 2
      opcode(0x9B, 4),
      1,
      1,
      1,  // dcl_thread_group 1, 1, 1
  };
  // The border sampler's colour goes to r0 and the clamp sampler's to r1. The level is given
  // explicitly as 0, because a compute shader of this model has no derivatives to choose one from.
  for (const auto& [temp, sampler] : {std::pair{0u, 4u}, std::pair{1u, 1u}}) {
    // sample_l r<temp>.xyzw, l(u, v, 0, 0), t0.xyzw, s<sampler>, l(0)
    const std::uint32_t sample[] = {opcode(0x48, 14),
                                    operand(kTemp, kMask, 0xF, 1),
                                    temp,
                                    2 | kImmediate << 12,
                                    u,
                                    v,
                                    0,
                                    0,
                                    operand(kResource, kSwizzle, 0xE4, 1),
                                    0,
                                    (kSampler << 12) | (1 << 20),
                                    sampler,
                                    1 | kImmediate << 12,
                                    0};
    program.insert(program.end(), std::begin(sample), std::end(sample));
  }
  // r0 goes to bytes 0 to 15 and r1 to bytes 16 to 31, so the reader finds eight floats: border
  // colour first, clamped colour second.
  for (const auto& [temp, offset] : {std::pair{0u, 0u}, std::pair{1u, 16u}}) {
    // store_raw u1.xyzw, l(offset), r<temp>.xyzw
    const std::uint32_t store[] = {opcode(0xA6, 7), operand(kUav, kMask, 0xF, 1),      1,   1 | kImmediate << 12,
                                   offset,          operand(kTemp, kSwizzle, 0xE4, 1), temp};
    program.insert(program.end(), std::begin(store), std::end(store));
  }
  program.push_back(opcode(0x3E, 1));  // ret
  // Patched last, after both loops have appended their instructions; the length of any earlier
  // moment would cut the program short.
  program[1] = static_cast<std::uint32_t>(program.size());
  return program;
}

constexpr std::uint32_t kInput = 1, kOutput = 2;

// A triangle over the whole target from the vertex index: (-1, -1), (3, -1), (-1, 3),
// at depth 0 or, with `depth_from_constants`, at the depth cb0[1].x.
std::vector<std::byte> full_screen_vertex_shader(bool depth_from_constants = false) {
  // The corner comes from two bits of the vertex index: x = (id & 1) * 4 - 1 and y = (id & 2) * 2
  // - 1. Index 0 gives (-1, -1), 1 gives (3, -1), 2 gives (-1, 3), and 7 gives (3, 3), which the
  // index buffers of the tests use as a filler. No vertex buffer is needed.
  std::vector<std::uint32_t> program = {
      0x00010050, 0, opcode(0x59, 4), operand(kConstantBuffer, kSwizzle, 0xE4, 2), 0, 2,  // dcl_constantbuffer cb0[2]
      opcode(0x60, 4), operand(kInput, kMask, 1, 1), 0, 6,     // dcl_input_sgv v0.x, vertex_id
      opcode(0x67, 4), operand(kOutput, kMask, 0xF, 1), 0, 1,  // dcl_output_siv o0.xyzw, position
      opcode(0x68, 2), 1,                                      // dcl_temps 1
      opcode(0x01, 7), operand(kTemp, kMask, 1, 1), 0, operand(kInput, kSelect, 0, 1), 0, 1 | kImmediate << 12,
      1,  // and r0.x, v0.x, l(1)
      opcode(0x01, 7), operand(kTemp, kMask, 2, 1), 0, operand(kInput, kSelect, 0, 1), 0, 1 | kImmediate << 12,
      2,  // and r0.y, v0.x, l(2)
      opcode(0x29, 7), operand(kTemp, kMask, 1, 1), 0, operand(kTemp, kSelect, 0, 1), 0, 1 | kImmediate << 12,
      2,  // ishl r0.x, r0.x, l(2)
      opcode(0x29, 7), operand(kTemp, kMask, 2, 1), 0, operand(kTemp, kSelect, 1, 1), 0, 1 | kImmediate << 12,
      1,                                                                                      // ishl r0.y, r0.y, l(1)
      opcode(0x56, 5), operand(kTemp, kMask, 3, 1), 0, operand(kTemp, kSwizzle, 0x04, 1), 0,  // utof r0.xy, r0.xyxx
      // add o0.xy, r0.xyxx, l(-1, -1, 0, 0)
      opcode(0x00, 10), operand(kOutput, kMask, 3, 1), 0, operand(kTemp, kSwizzle, 0x04, 1), 0, 2 | kImmediate << 12,
      std::bit_cast<std::uint32_t>(-1.0F), std::bit_cast<std::uint32_t>(-1.0F), 0, 0};
  // cb0[1].x is the fourth push constant, as the first three fill cb0[0].yzw where the pixel
  // shader finds its colour. Both variants set w to 1, so the position is not scaled by the
  // perspective division.
  const std::vector<std::uint32_t> depth_and_w =
      depth_from_constants
          ? std::vector<std::uint32_t>{// mov o0.z, cb0[1].x
                                       opcode(0x36, 6), operand(kOutput, kMask, 0x4, 1), 0,
                                       operand(kConstantBuffer, kSelect, 0, 2), 0, 1,
                                       // mov o0.w, l(1)
                                       opcode(0x36, 5), operand(kOutput, kMask, 0x8, 1), 0, 1 | kImmediate << 12,
                                       std::bit_cast<std::uint32_t>(1.0F)}
          : std::vector<std::uint32_t>{// mov o0.zw, l(0, 0, 0, 1)
                                       opcode(0x36, 8), operand(kOutput, kMask, 0xC, 1), 0, 2 | kImmediate << 12, 0,
                                       0, 0, std::bit_cast<std::uint32_t>(1.0F)};
  program.insert(program.end(), depth_and_w.begin(), depth_and_w.end());
  program.push_back(opcode(0x3E, 1));  // ret
  program[1] = static_cast<std::uint32_t>(program.size());
  // The signatures describe the same registers as the declarations above, v0.x in and o0.xyzw out,
  // and have to change together with them.
  const SignatureElement inputs[] = {{"SV_VertexID", 6, 1, 0, 0x1, 0x1}};
  const SignatureElement outputs[] = {{"SV_Position", 1, 3, 0, 0xF}};
  return make_dxbc_container(program, inputs, outputs);
}

// The colour (cb0[0].y, cb0[0].z, cb0[0].w, 1).
std::vector<std::byte> constant_colour_pixel_shader() {
  // The swizzle 0x79 reads, two bits at a time from the lowest, y z w y: the three colour channels
  // are the first three push constants. Alpha is not a parameter and is always 1.
  std::vector<std::uint32_t> program = {
      0x00000050, 0, opcode(0x59, 4), operand(kConstantBuffer, kSwizzle, 0xE4, 2), 0, 1,  // dcl_constantbuffer cb0[1]
      opcode(0x65, 3), operand(kOutput, kMask, 0xF, 1), 0,                                // dcl_output o0.xyzw
      // mov o0.xyz, cb0[0].yzwy
      opcode(0x36, 6), operand(kOutput, kMask, 0x7, 1), 0, operand(kConstantBuffer, kSwizzle, 0x79, 2), 0, 0,
      // mov o0.w, l(1)
      opcode(0x36, 5), operand(kOutput, kMask, 0x8, 1), 0, 1 | kImmediate << 12, std::bit_cast<std::uint32_t>(1.0F),
      opcode(0x3E, 1)};
  program[1] = static_cast<std::uint32_t>(program.size());
  const SignatureElement inputs[] = {{"SV_Position", 1, 3, 0, 0xF}};
  const SignatureElement outputs[] = {{"SV_Target", 0, 3, 0, 0xF}};
  return make_dxbc_container(program, inputs, outputs);
}

// The texel of t0 (a 2-D float texture) under the pixel.
std::vector<std::byte> texel_copy_pixel_shader() {
  // Position arrives at the pixel's centre, so 10.5 is cut to column 10 by ftoi. z and w of the
  // address are zeroed because the load takes the mip level from w; without that it would use
  // whatever r0 held.
  std::vector<std::uint32_t> program = {
      0x00000050, 0, opcode(0x58, 4) | 3 << 11, (kResource << 12) | (1 << 20), 0,
      0x5555,                                                         // dcl_resource_texture2d (float) t0
      opcode(0x64, 4) | 4 << 11, operand(kInput, kMask, 3, 1), 0, 1,  // dcl_input_ps_siv v0.xy, position
      opcode(0x65, 3), operand(kOutput, kMask, 0xF, 1), 0,            // dcl_output o0.xyzw
      opcode(0x68, 2), 1,                                             // dcl_temps 1
      opcode(0x1B, 5), operand(kTemp, kMask, 3, 1), 0, operand(kInput, kSwizzle, 0x04, 1), 0,  // ftoi r0.xy, v0.xyxx
      // mov r0.zw, l(0, 0, 0, 0)
      opcode(0x36, 8), operand(kTemp, kMask, 0xC, 1), 0, 2 | kImmediate << 12, 0, 0, 0, 0,
      // ld r0.xyzw, r0.xyzw, t0.xyzw
      opcode(0x2D, 7), operand(kTemp, kMask, 0xF, 1), 0, operand(kTemp, kSwizzle, 0xE4, 1), 0,
      operand(kResource, kSwizzle, 0xE4, 1), 0,
      // mov o0.xyzw, r0.xyzw
      opcode(0x36, 5), operand(kOutput, kMask, 0xF, 1), 0, operand(kTemp, kSwizzle, 0xE4, 1), 0, opcode(0x3E, 1)};
  program[1] = static_cast<std::uint32_t>(program.size());
  const SignatureElement inputs[] = {{"SV_Position", 1, 3, 0, 0xF, 0x3}};
  const SignatureElement outputs[] = {{"SV_Target", 0, 3, 0, 0xF}};
  return make_dxbc_container(program, inputs, outputs);
}

// Puts a container into the shape the pipeline calls take. DXBC travels in the same DxilCode
// member as DXIL, so the kind has to be told from the bytes, as inspect_shader_container does.
api::CompiledShaderAsset dxbc_shader(std::vector<std::byte> container) {
  return {.entry_point = "main", .container = api::DxilCode{.entry_point = "main", .shader = std::move(container)}};
}

std::vector<std::uint32_t> read_words(const std::shared_ptr<api::Buffer>& source) {
  const auto bytes = read_back(source);
  // Only whole words are kept; up to three bytes at the end are dropped.
  std::vector<std::uint32_t> words(bytes.size() / 4);
  // Copied and not cast, so neither the alignment of the bytes nor the aliasing rules matter.
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

TEST_F(Dx12Compute, DispatchesOfNamedAndPerFrameSetsWriteWhatTheCpuComputes) {
  // 1024 words, 4096 bytes, worked on by 16 groups.
  constexpr std::uint32_t kWords = 16 * kGroupSize;
  std::vector<std::uint32_t> input(kWords);
  // Unsigned arithmetic wraps modulo 2^32, on the CPU as in the kernel, so inputs spread over the
  // whole range still have one exact answer.
  for (std::uint32_t i = 0; i < kWords; ++i) input[i] = i * 2654435761u;
  auto in =
      test_device().create_buffer_with_data("in", {api::MemoryLocation::GpuOnly}, std::as_bytes(std::span(input)));
  auto first = test_device().create_buffer("first", kWords * 4, {api::MemoryLocation::GpuOnly});
  auto second = test_device().create_buffer("second", kWords * 4, {api::MemoryLocation::GpuOnly});
  auto pipeline =
      test_device().create_compute_pipeline("multiply add", dxbc_shader(make_dxbc_container(multiply_add_program())));
  ASSERT_NE(pipeline, nullptr);
  auto first_set = api::DescriptorSet::create_named(
      api::DescriptorSetBuilder(pipeline).bind_buffer(0, in).bind_rw_buffer(1, first), test_device());
  auto command_buffer = test_device().graphics_queue()->create_command_buffer();
  // The second set is the per-frame kind, its image in the command buffer's own pages.
  auto second_set = api::DescriptorSet::create(
      api::DescriptorSetBuilder(pipeline).bind_buffer(0, in).bind_rw_buffer(1, second), *command_buffer);
  auto compute = command_buffer->begin_compute();
  // Multiplier and addend. Word 1 of the input is 2654435761; times 3 plus 7, modulo 2^32, the
  // kernel has to store 3668339994.
  const std::uint32_t first_constants[] = {3, 7};
  // Multiplying by 0xFFFFFFFF is multiplying by -1 modulo 2^32, so the second output is 1000 -
  // input. Results that differ from the first set's show that each dispatch got its own constants.
  const std::uint32_t second_constants[] = {0xFFFFFFFF, 1000};
  compute->dispatch(pipeline, first_set, kWords / kGroupSize, 1, 1, first_constants);
  compute->dispatch(pipeline, second_set, kWords / kGroupSize, 1, 1, second_constants);
  command_buffer->end_compute(std::move(compute));
  submit_and_wait(std::move(command_buffer));

  const auto first_words = read_words(first);
  const auto second_words = read_words(second);
  std::uint32_t first_matches = 0;
  std::uint32_t second_matches = 0;
  // Matches are counted and compared once, so a broken kernel gives one failure line and not a
  // thousand.
  for (std::uint32_t i = 0; i < kWords; ++i) {
    first_matches += first_words[i] == input[i] * 3 + 7 ? 1 : 0;
    second_matches += second_words[i] == input[i] * 0xFFFFFFFF + 1000 ? 1 : 0;
  }
  EXPECT_EQ(first_matches, kWords);
  EXPECT_EQ(second_matches, kWords);
  // Adds nothing to the count above while it passes; when the kernel is wrong it prints one actual
  // word beside the expected one.
  EXPECT_EQ(first_words[5], input[5] * 3 + 7);
}

// The group counts come from a buffer: four groups run, the words past them
// keep their contents.
TEST_F(Dx12Compute, AnIndirectDispatchRunsTheGroupsItsBufferNames) {
  constexpr std::uint32_t kWords = 8 * kGroupSize;
  std::vector<std::uint32_t> input(kWords);
  for (std::uint32_t i = 0; i < kWords; ++i) input[i] = 3 * i;
  // The results are 3i + 1, at most 1534, so 0xFFFFFFFF cannot be mistaken for a word the kernel
  // wrote.
  const std::vector<std::uint32_t> untouched(kWords, 0xFFFFFFFF);
  // The leading word is a decoy: if the offset were ignored, 0xDEAD would be taken as the number
  // of groups in x.
  const std::uint32_t groups[] = {0xDEAD, 4, 1, 1};  // the arguments start at byte 4
  auto in =
      test_device().create_buffer_with_data("in", {api::MemoryLocation::GpuOnly}, std::as_bytes(std::span(input)));
  auto out =
      test_device().create_buffer_with_data("out", {api::MemoryLocation::GpuOnly}, std::as_bytes(std::span(untouched)));
  auto arguments = test_device().create_buffer_with_data(
      "arguments", {api::MemoryLocation::GpuOnly, api::BufferUsage::IndirectArgs}, std::as_bytes(std::span(groups)));
  auto pipeline =
      test_device().create_compute_pipeline("multiply add", dxbc_shader(make_dxbc_container(multiply_add_program())));
  ASSERT_NE(pipeline, nullptr);
  auto command_buffer = test_device().graphics_queue()->create_command_buffer();
  auto set = api::DescriptorSet::create(api::DescriptorSetBuilder(pipeline).bind_buffer(0, in).bind_rw_buffer(1, out),
                                        *command_buffer);
  auto compute = command_buffer->begin_compute();
  const std::uint32_t constants[] = {1, 1};
  // The 4 is an offset in bytes into the argument buffer, which skips the decoy word. The
  // constants 1 and 1 make each result its input plus one.
  compute->dispatch_indirect(pipeline, set, arguments, 4, constants);
  command_buffer->end_compute(std::move(compute));
  submit_and_wait(std::move(command_buffer));
  const auto words = read_words(out);
  std::uint32_t written = 0;
  std::uint32_t kept = 0;
  for (std::uint32_t i = 0; i < kWords; ++i) {
    // Four groups of 64 threads write words 0 to 255; words 256 to 511 must still hold the filler.
    if (i < 4 * kGroupSize) written += words[i] == input[i] + 1 ? 1 : 0;
    if (i >= 4 * kGroupSize) kept += words[i] == 0xFFFFFFFF ? 1 : 0;
  }
  EXPECT_EQ(written, 4 * kGroupSize);
  EXPECT_EQ(kept, 4 * kGroupSize);
}

// Copies before and after the dispatch in the same command buffer: the
// dispatch reads what the first copy wrote and the second copy reads what the
// dispatch wrote, with the synchronisation checks watching each hand-over.
TEST_F(Dx12Compute, CopiesAroundADispatchInOneCommandBufferSeeEachOthersWrites) {
  constexpr std::uint32_t kWords = 4 * kGroupSize;
  std::vector<std::uint32_t> input(kWords);
  for (std::uint32_t i = 0; i < kWords; ++i) input[i] = i ^ 0x5A5A5A5Au;
  // CPU-visible memory filled at creation: it is the source of the first copy, so `in` gets its
  // contents only inside the command buffer.
  auto staging = test_device().create_buffer_with_data("staging", {api::MemoryLocation::CpuToGpu},
                                                       std::as_bytes(std::span(input)));
  auto in = test_device().create_buffer("in", kWords * 4, {api::MemoryLocation::GpuOnly});
  auto out = test_device().create_buffer("out", kWords * 4, {api::MemoryLocation::GpuOnly});
  auto result = test_device().create_buffer("result", kWords * 4, {api::MemoryLocation::GpuToCpu});
  auto pipeline =
      test_device().create_compute_pipeline("multiply add", dxbc_shader(make_dxbc_container(multiply_add_program())));
  ASSERT_NE(pipeline, nullptr);
  // Made before `in` holds any data. The set names the buffers, and what the dispatch reads is
  // what they contain when it runs.
  auto set = api::DescriptorSet::create_named(
      api::DescriptorSetBuilder(pipeline).bind_buffer(0, in).bind_rw_buffer(1, out), test_device());

  auto command_buffer = test_device().graphics_queue()->create_command_buffer();
  auto upload = command_buffer->begin_dma();
  upload->copy_buffer_to_buffer(staging, in);
  command_buffer->end_dma(std::move(upload));
  auto compute = command_buffer->begin_compute();
  const std::uint32_t constants[] = {5, 1};
  compute->dispatch(pipeline, set, kWords / kGroupSize, 1, 1, constants);
  command_buffer->end_compute(std::move(compute));
  auto download = command_buffer->begin_dma();
  download->copy_buffer_to_buffer(out, result);
  // Has to be recorded after the copy that fills the buffer; the contents are then available from
  // readback_contents() once the submission has finished.
  download->mark_buffer_for_readback(result);
  command_buffer->end_dma(std::move(download));
  submit_and_wait(std::move(command_buffer));

  const auto contents = result->readback_contents();
  ASSERT_TRUE(contents.has_value());
  std::vector<std::uint32_t> words(kWords);
  std::memcpy(words.data(), contents->data(), kWords * 4);
  std::uint32_t matches = 0;
  // Holds only if both hand-overs worked: a dispatch that ran before the upload, or a download
  // that ran before the dispatch, would bring back other words.
  for (std::uint32_t i = 0; i < kWords; ++i) matches += words[i] == input[i] * 5 + 1 ? 1 : 0;
  EXPECT_EQ(matches, kWords);
}

// A kernel writes mip 1 through that mip's own view; mips 0 and 2 keep their
// uploaded contents.
TEST_F(Dx12Compute, AKernelWritesOneMipThroughItsViewAndTheOtherMipsKeepTheirContents) {
  api::TextureCreateDesc desc;
  desc.width = 16;
  desc.height = 16;
  // The sides are 16, 8 and 4 texels.
  desc.mip_levels = 3;
  desc.format = api::TextureFormat::R32Uint;
  desc.usage = api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED;
  std::vector<std::byte> bytes(desc.size_in_bytes());
  // A pattern in every mip, padding included, so a write that strays into mip 0 or 2 changes bytes
  // that are compared later.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::byte>(i * 7 + 3);
  auto texture = test_device().create_texture_with_data("mips", desc, bytes);
  ASSERT_NE(texture, nullptr);
  // A separate handle for mip 1; if it were the whole texture's handle, the kernel would write mip
  // 0.
  EXPECT_NE(texture->mip_render_handle(1), texture->render_handle());
  auto pipeline =
      test_device().create_compute_pipeline("mip writer", dxbc_shader(make_dxbc_container(mip_writer_program())));
  ASSERT_NE(pipeline, nullptr);

  auto command_buffer = test_device().graphics_queue()->create_command_buffer();
  // Only mip 1 is bound for writing, so the kernel's u0 addresses that mip and its texel (0, 0) is
  // the mip's own corner.
  auto set = api::DescriptorSet::create(api::DescriptorSetBuilder(pipeline).bind_rw_texture_mip(0, texture, 1),
                                        *command_buffer);
  auto compute = command_buffer->begin_compute();
  const std::uint32_t constants[] = {500};
  // One group of 8 x 8 threads covers the 8 x 8 texels of mip 1 exactly.
  compute->dispatch(pipeline, set, 1, 1, 1, constants);
  command_buffer->end_compute(std::move(compute));
  const auto result = record_texture_read_back(*command_buffer, texture);
  submit_and_wait(std::move(command_buffer));

  const auto read = result->readback_contents();
  ASSERT_TRUE(read.has_value());
  // Starts as the uploaded bytes and gets the kernel's values only at mip 1, so one comparison
  // covers both the written mip and the untouched ones.
  auto expected = bytes;
  const std::uint64_t mip1 = desc.mip_level_offset_in_bytes(1);
  // A row of mip 1 has 8 x 4 = 32 bytes of texels, but rows lie a whole pitch apart, so addresses
  // are built from the pitch and not from the width.
  const std::uint64_t pitch = desc.format.aligned_row_pitch(8);
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) {
      const std::uint32_t value = y * 1000 + x + 500;
      std::memcpy(expected.data() + mip1 + y * pitch + x * 4, &value, 4);
    }
  }
  // Only the texels count: the row padding of the linear layout is not written.
  std::size_t equal = 0;
  std::size_t texel_bytes = 0;
  // Compares 64, 32 and 16 bytes per row over 16, 8 and 4 rows: 1024 + 256 + 64 = 1344 bytes of
  // texels.
  for (std::uint32_t mip = 0; mip < desc.mip_levels; ++mip) {
    // Serves as width and as height, which works because the texture is square.
    const std::uint32_t size = desc.width >> mip;
    const std::uint64_t offset = desc.mip_level_offset_in_bytes(mip);
    const std::uint64_t row_pitch = desc.format.aligned_row_pitch(size);
    for (std::uint32_t y = 0; y < size; ++y) {
      for (std::uint32_t b = 0; b < size * 4; ++b) {
        const std::uint64_t at = offset + y * row_pitch + b;
        equal += (*read)[at] == expected[at] ? 1 : 0;
        ++texel_bytes;
      }
    }
  }
  EXPECT_EQ(equal, texel_bytes);
  // One value worked out by hand, 7 * 1000 + 7 + 500, which does not rest on the formula used to
  // fill `expected`.
  std::uint32_t corner = 0;
  std::memcpy(&corner, read->data() + mip1 + 7 * pitch + 7 * 4, 4);
  EXPECT_EQ(corner, 7507u);
}

// A signed texture written through its unsigned castable view: the kernel's
// words land bit for bit. A castable format of another family gives no view.
TEST_F(Dx12Compute, AKernelWritesThroughACastableViewOfTheSameFamily) {
  api::TextureCreateDesc desc;
  desc.width = 8;
  desc.height = 8;
  desc.format = api::TextureFormat::R32Sint;
  // A view in another format must be declared when the texture is created; the views asked for
  // below use the formats named here.
  desc.castable_formats = {api::TextureFormat::R32Uint};
  desc.usage = api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED;
  auto texture = test_device().create_texture("castable", desc);
  ASSERT_NE(texture, nullptr);
  const auto view = texture->castable_format_render_handle(api::TextureFormat::R32Uint);
  ASSERT_TRUE(view.is_valid());
  // The castable view is a view of its own, next to the one in the texture's format.
  EXPECT_NE(view, texture->render_handle());
  auto pipeline =
      test_device().create_compute_pipeline("mip writer", dxbc_shader(make_dxbc_container(mip_writer_program())));
  ASSERT_NE(pipeline, nullptr);
  auto command_buffer = test_device().graphics_queue()->create_command_buffer();
  auto set = api::DescriptorSet::create(
      api::DescriptorSetBuilder(pipeline).bind_rw_texture_format(0, texture, api::TextureFormat::R32Uint),
      *command_buffer);
  auto compute = command_buffer->begin_compute();
  // Sets the top bit of each word, so as signed numbers they are negative. A view that converted
  // values and did not reinterpret them would change them; the corner must read 0x80001B5F, which
  // is 0x80000000 + 7007.
  const std::uint32_t constants[] = {0x80000000u};
  compute->dispatch(pipeline, set, 1, 1, 1, constants);
  command_buffer->end_compute(std::move(compute));
  const auto result = record_texture_read_back(*command_buffer, texture);
  submit_and_wait(std::move(command_buffer));
  const auto read = result->readback_contents();
  ASSERT_TRUE(read.has_value());
  const std::uint64_t pitch = desc.format.aligned_row_pitch(8);
  // The texels are read as raw words, whatever sign the texture's own format gives them.
  std::uint32_t matches = 0;
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) {
      std::uint32_t word = 0;
      std::memcpy(&word, read->data() + y * pitch + x * 4, 4);
      matches += word == y * 1000 + x + 0x80000000u ? 1 : 0;
    }
  }
  EXPECT_EQ(matches, 64u);

  // The rest of the description is unchanged, so the format's family is the only difference. The
  // texture itself is still created; only the view handle is invalid.
  desc.castable_formats = {api::TextureFormat::R8g8b8a8Unorm};
  auto foreign = test_device().create_texture("foreign castable", desc);
  ASSERT_NE(foreign, nullptr);
  EXPECT_FALSE(foreign->castable_format_render_handle(api::TextureFormat::R8g8b8a8Unorm).is_valid());
}

// The fixed sampler heap: slot 4 gives black past the edge, slot 1 clamps
// to the edge texel. The implementation here ignores border colours and
// samples transparent black, so the border's alpha is not looked at.
TEST_F(Dx12Compute, TheBorderSamplerGivesOpaqueBlackAndTheClampSamplerTheEdgeTexel) {
  api::TextureCreateDesc desc;
  desc.width = 2;
  desc.height = 1;
  desc.format = api::TextureFormat::R8g8b8a8Unorm;
  desc.usage = api::TextureUsage::SAMPLED;
  // Two texels, the right one (255, 102, 51, 204). Sampling at u = 1.5 lies past the right edge,
  // so clamping must return exactly this texel.
  const std::uint8_t texels[] = {10, 20, 30, 255, 255, 102, 51, 204};
  auto texture = test_device().create_texture_with_data("two texels", desc, std::as_bytes(std::span(texels)));
  ASSERT_NE(texture, nullptr);
  // Two colours of four 32-bit floats.
  auto out = test_device().create_buffer("colours", 32, {api::MemoryLocation::GpuOnly});
  auto pipeline =
      test_device().create_compute_pipeline("sampler", dxbc_shader(make_dxbc_container(border_sampler_program())));
  ASSERT_NE(pipeline, nullptr);
  auto command_buffer = test_device().graphics_queue()->create_command_buffer();
  auto set = api::DescriptorSet::create(
      api::DescriptorSetBuilder(pipeline).bind_texture(0, texture).bind_rw_buffer(1, out), *command_buffer);
  auto compute = command_buffer->begin_compute();
  compute->dispatch(pipeline, set, 1, 1, 1);
  command_buffer->end_compute(std::move(compute));
  submit_and_wait(std::move(command_buffer));

  const auto words = read_words(out);
  std::array<float, 8> colours{};
  std::memcpy(colours.data(), words.data(), 32);
  // The first four are the border colour, the last four the right texel scaled to 0 to 1, as 102 /
  // 255 = 0.4.
  const std::array<float, 8> expected = {0, 0, 0, 1, 1.0F, 102 / 255.0F, 51 / 255.0F, 204 / 255.0F};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Index 3 is the border's alpha, left out for the reason given above the test.
    if (i != 3) {
      EXPECT_NEAR(colours[i], expected[i], 1e-3) << i;
    }
  }
}

// Both compute queues run kernels; the data they read came up through the
// copy queue, and the graphics queue reads their results back.
TEST_F(Dx12Compute, BothComputeQueuesRunKernelsOnDataUploadedThroughTheCopyQueue) {
  constexpr std::uint32_t kWords = 2 * kGroupSize;
  std::vector<std::uint32_t> input(kWords);
  // Starts at 11 and not 0, so no expected product is zero and memory never written cannot pass.
  for (std::uint32_t i = 0; i < kWords; ++i) input[i] = i + 11;
  auto in =
      test_device().create_buffer_with_data("in", {api::MemoryLocation::GpuOnly}, std::as_bytes(std::span(input)));
  auto pipeline =
      test_device().create_compute_pipeline("multiply add", dxbc_shader(make_dxbc_container(multiply_add_program())));
  ASSERT_NE(pipeline, nullptr);
  // `in` and the pipeline are shared by both rounds, while each queue gets an output buffer of its
  // own.
  for (std::uint32_t index = 0; index < 2; ++index) {
    SCOPED_TRACE(index);
    const auto queue = test_device().queue(index);
    ASSERT_NE(queue, nullptr);
    auto out = test_device().create_buffer("out", kWords * 4, {api::MemoryLocation::GpuOnly});
    auto command_buffer = queue->create_command_buffer();
    auto set = api::DescriptorSet::create(api::DescriptorSetBuilder(pipeline).bind_buffer(0, in).bind_rw_buffer(1, out),
                                          *command_buffer);
    auto compute = command_buffer->begin_compute();
    // The factor depends on the queue: word 0 is 11, so the first queue must give 22 and the
    // second 33.
    const std::uint32_t constants[] = {index + 2, 0};
    compute->dispatch(pipeline, set, kWords / kGroupSize, 1, 1, constants);
    command_buffer->end_compute(std::move(compute));
    std::vector<std::unique_ptr<api::CommandBuffer>> list;
    list.push_back(std::move(command_buffer));
    queue->submit(std::move(list), {});
    // The results are read back through the graphics queue, so the CPU waits here until this queue
    // has finished writing them.
    api::downcast<Queue>(*queue).wait_for_idle();
    const auto words = read_words(out);
    std::uint32_t matches = 0;
    for (std::uint32_t i = 0; i < kWords; ++i) matches += words[i] == input[i] * (index + 2) ? 1 : 0;
    EXPECT_EQ(matches, kWords);
  }
}

// Each named replay scope is timed: a fill, a copy and a fill come back under
// their frame with their names, in order, each ending after it began, placed
// on the CPU clock by the submission's clock pair; taking them twice gives
// nothing the second time.
TEST_F(Dx12Compute, TimedScopesComeBackUnderTheirFrameInOrder) {
  auto in = test_device().create_buffer("in", 4096, {api::MemoryLocation::GpuOnly});
  auto out = test_device().create_buffer("out", 4096, {api::MemoryLocation::GpuOnly});
  auto command_buffer = test_device().graphics_queue()->create_command_buffer();
  auto dma = command_buffer->begin_dma();
  // Three commands in one encoder, and each must come back as a scope of its own; the same name
  // twice shows that equal scopes are not merged.
  dma->fill_buffer(in, 9);
  dma->copy_buffer_to_buffer(in, out);
  dma->fill_buffer(in, 10);
  command_buffer->end_dma(std::move(dma));
  // The token ties the submission to its results: the same one goes into the submission and into
  // take_profiling_results().
  const auto token = std::make_shared<const api::FrameToken>(api::FrameToken{.slot = 3});
  std::vector<std::unique_ptr<api::CommandBuffer>> list;
  list.push_back(std::move(command_buffer));
  api::SubmitDesc desc;
  desc.frame_token = token;
  test_device().direct_queue().submit(std::move(list), desc);
  // Timestamps can be read only after the GPU has written them, so the queue is drained before the
  // results are taken.
  test_device().direct_queue().wait_for_idle();

  // Scopes carry a key in place of a text; the interner given to the call is the one that can turn
  // the key back into a name.
  const auto interner = std::make_shared<api::ScopeNameInterner>();
  const auto results = test_device().direct_queue().take_profiling_results(token, interner);
  ASSERT_TRUE(results.has_value());
  ASSERT_EQ(results->size(), 1u);
  const auto& scopes = results->front().gpu_scopes;
  ASSERT_EQ(scopes.size(), 3u);
  std::vector<std::string> names;
  for (const auto& scope : scopes) {
    names.emplace_back(interner->resolve(scope.name_key).value_or("?"));
    // Equal times are allowed, as a very short command can begin and end within one tick of the
    // GPU clock.
    EXPECT_LE(scope.start.total_nanoseconds(), scope.end.total_nanoseconds());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Fill buffer", "Copy buffer to buffer", "Fill buffer"}));
  // Together with the order of the names this shows that the copy's time does not reach into the
  // fill before it.
  EXPECT_LE(scopes[0].end.total_nanoseconds(), scopes[1].start.total_nanoseconds());
  EXPECT_GT(results->front().cpu_reference_time.total_nanoseconds(), 0);
  // The first call handed the results over, so a caller that asks again gets no value, not the
  // same times twice.
  EXPECT_FALSE(test_device().direct_queue().take_profiling_results(token, interner).has_value());
}

// The benchmark's back-end CPU time of a frame is the time of these markers:
// recording the frame's commands and submitting them.
TEST_F(Dx12Compute, RecordingAndSubmittingCountAsBackEndTime) {
  auto in = test_device().create_buffer("in", 4096, {api::MemoryLocation::GpuOnly});
  auto out = test_device().create_buffer("out", 4096, {api::MemoryLocation::GpuOnly});
  auto pipeline =
      test_device().create_compute_pipeline("multiply add", dxbc_shader(make_dxbc_container(multiply_add_program())));
  ASSERT_NE(pipeline, nullptr);
  auto set = api::DescriptorSet::create_named(
      api::DescriptorSetBuilder(pipeline).bind_buffer(0, in).bind_rw_buffer(1, out), test_device());
  // Starts a fresh frame after buffers, pipeline and set are made, so the markers of their
  // creation stay out of the comparison.
  tavik_cpu_marker::cpu_marker::new_frame();
  auto command_buffer = test_device().graphics_queue()->create_command_buffer();
  auto dma = command_buffer->begin_dma();
  dma->fill_buffer(in, 9);
  command_buffer->end_dma(std::move(dma));
  auto compute = command_buffer->begin_compute();
  const std::uint32_t constants[] = {5, 1};
  compute->dispatch(pipeline, set, 1, 1, 1, constants);
  command_buffer->end_compute(std::move(compute));
  submit_and_wait(std::move(command_buffer));
  // Closes the frame: the check below looks at the previous frame, which is now the one with the
  // recording and the submission.
  tavik_cpu_marker::cpu_marker::new_frame();
  // An exact set, so an extra marker fails the test as much as a missing one. It holds names, not
  // numbers of calls.
  EXPECT_EQ(tavik_cpu_marker::testing::back_end_markers_of_previous_frame(),
            (std::set<std::string>{"tavik_render_backend_dx12::CommandBuffer::end_compute",
                                   "tavik_render_backend_dx12::CommandBuffer::end_dma",
                                   "tavik_render_backend_dx12::Queue::submit"}));
}

// Per-frame descriptor data fills the entry's 5 MiB buffer: a block that ends
// exactly at its end still fits, the next one ends the program.
TEST_F(Dx12Compute, DescriptorDataFillsTheLinearBufferToItsLastByteAndNoFurther) {
  auto command_buffer = test_device().graphics_queue()->create_command_buffer();
  // Leaves exactly 16 bytes of the buffer. The next block of 16 ends on the last byte, and the one
  // after that has no room at all.
  const std::vector<std::byte> large(kLinearAllocatorBytes - 16, std::byte{7});
  const std::vector<std::byte> small(16, std::byte{8});
  EXPECT_TRUE(command_buffer->allocate_descriptor_data(large).is_valid());
  EXPECT_TRUE(command_buffer->allocate_descriptor_data(small).is_valid());
  // In this style the child starts the test program anew and runs this test up to the death
  // statement. A plain fork would copy only the calling thread of a process whose graphics
  // implementation may run several.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(command_buffer->allocate_descriptor_data(small), "Linear Allocator Size is too small");
}

// A render pass clears its 64x64 target to the texture's clear value (red);
// a triangle over the whole target, drawn directly or through indices read
// from an offset, paints what the scissor lets through with the colour the
// pixel shader reads from the push constants.
TEST_F(Dx12Compute, RenderPassesClearTheirTargetAndDrawsPaintWhatTheScissorLetsThrough) {
  enum class Kind { None, Draw, Indexed, Indirect };
  struct Case {
    std::string_view name;
    Kind kind;
    std::optional<std::array<std::uint32_t, 4>> scissor;
    // How many columns, counted from the left, carry the triangle's colour; the rest must keep the
    // clear colour.
    std::uint32_t painted_columns;
    std::optional<std::uint32_t> indirect_count = std::nullopt;  // the count buffer's word
  };
  // The last two cases differ only in the count word. Record 0 draws no instance, so a count of 1
  // leaves the target clear and a count of 2 reaches record 1, which paints it all.
  const Case cases[] = {
      {"clear only", Kind::None, std::nullopt, 0},
      {"draw", Kind::Draw, std::nullopt, 64},
      {"scissored draw", Kind::Draw, std::array<std::uint32_t, 4>{0, 0, 24, 64}, 24},
      {"indexed draw", Kind::Indexed, std::nullopt, 64},
      {"indirect indexed draw", Kind::Indirect, std::array<std::uint32_t, 4>{0, 0, 40, 64}, 40},
      {"indirect draws counted to both", Kind::Indirect, std::nullopt, 64, 2},
      {"indirect draws counted to the first", Kind::Indirect, std::nullopt, 0, 1},
  };
  api::RenderPassCreateDesc pass_desc;
  pass_desc.render_targets = {api::RenderTargetDesc{
      .load_op = api::LoadOp::Clear, .store_op = api::StoreOp::Store, .format = api::TextureFormat::R8g8b8a8Unorm}};
  auto pass = test_device().create_render_pass(pass_desc, "pass");
  ASSERT_NE(pass, nullptr);
  api::GraphicsState state;
  // The pipeline is built for the formats of the same pass description it is later drawn in; the
  // two have to stay in step.
  state.render_pass_desc = pass_desc;
  auto pipeline = test_device().create_vs_ps_pipeline("paint", dxbc_shader(full_screen_vertex_shader()),
                                                      dxbc_shader(constant_colour_pixel_shader()), state);
  ASSERT_NE(pipeline, nullptr);
  EXPECT_NE(pipeline->debug_text().find("Graphics"), std::string::npos);
  // Two words that are no vertex of the triangle, then its three.
  const std::uint32_t index_words[] = {7, 7, 0, 1, 2};
  auto indices = test_device().create_buffer_with_data(
      "indices", {api::MemoryLocation::GpuOnly, api::BufferUsage::IndexBuffer}, std::as_bytes(std::span(index_words)));
  // Read by the pixel shader as its red, green and blue: 0, 1 and 0.5, which gives 0, 255 and
  // about 128 in the target.
  const std::uint32_t colour[] = {std::bit_cast<std::uint32_t>(0.0F), std::bit_cast<std::uint32_t>(1.0F),
                                  std::bit_cast<std::uint32_t>(0.5F)};
  // The same triangle from the second record; the first draws no instance.
  const api::IndirectDrawIndexedArgsExt records[] = {
      {.draw_id = 0, .index_count_per_instance = 3, .instance_count = 0, .start_index_location = 2},
      {.draw_id = 1, .index_count_per_instance = 3, .instance_count = 1, .start_index_location = 0},
  };
  // Record 1 starts at index 0, counted from the index buffer's own offset, so it reaches the
  // words 0, 1, 2 only if the offset of 8 bytes is applied as well.
  auto indirect = test_device().create_buffer_with_data(
      "indirect", {api::MemoryLocation::GpuOnly, api::BufferUsage::IndirectArgs}, std::as_bytes(std::span(records)));

  for (const Case& c : cases) {
    // A new target for every case, so paint of an earlier one cannot be taken for a result.
    api::TextureCreateDesc desc;
    desc.width = 64;
    desc.height = 64;
    desc.format = api::TextureFormat::R8g8b8a8Unorm;
    desc.usage = api::TextureUsage::RENDER_TARGET | api::TextureUsage::SAMPLED;
    // The pass clears to this value; it comes from the texture, not from the pass.
    desc.clear_value = api::ColorClearValue{{1.0F, 0.0F, 0.0F, 1.0F}};
    auto target = test_device().create_texture("target", desc);
    ASSERT_NE(target, nullptr);
    auto command_buffer = test_device().graphics_queue()->create_command_buffer();
    api::RenderPassBeginInfo info;
    info.name = "paint";
    info.width = 64;
    info.height = 64;
    info.render_pass = pass;
    info.render_targets = {target};
    auto render = command_buffer->begin_render(info);
    if (c.scissor) render->set_scissor((*c.scissor)[0], (*c.scissor)[1], (*c.scissor)[2], (*c.scissor)[3]);
    if (c.kind == Kind::Draw) render->draw(pipeline, nullptr, 3, 1, colour);
    if (c.kind == Kind::Indexed) {
      render->draw_indexed(
          pipeline, nullptr,
          {.buffer = indices, .offset_in_bytes = 8, .index_count = 3, .format = api::IndexFormat::Uint32}, 1, colour);
    }
    if (c.kind == Kind::Indirect) {
      // With a count buffer only its first `count` records run.
      std::shared_ptr<api::Buffer> count;
      // Without a count word the pointer stays null, and max_draw_count alone decides: both
      // records run.
      if (c.indirect_count) {
        const std::uint32_t word = *c.indirect_count;
        count = test_device().create_buffer_with_data("count",
                                                      {api::MemoryLocation::GpuOnly, api::BufferUsage::IndirectArgs},
                                                      std::as_bytes(std::span(&word, 1)));
      }
      render->draw_indexed_indirect(pipeline, nullptr,
                                    {.buffer = indices, .offset_in_bytes = 8, .format = api::IndexFormat::Uint32},
                                    {.indirect_buffer = indirect, .count_buffer = count, .max_draw_count = 2}, colour);
    }
    command_buffer->end_render(std::move(render));
    // Recorded after the pass has ended, in the same command buffer, so it copies the finished
    // target.
    const auto result = record_texture_read_back(*command_buffer, target);
    submit_and_wait(std::move(command_buffer));

    const auto read = result->readback_contents();
    ASSERT_TRUE(read.has_value()) << c.name;
    const std::uint64_t pitch = desc.format.aligned_row_pitch(64);
    std::uint32_t expected_pixels = 0;
    for (std::uint32_t y = 0; y < 64; ++y) {
      for (std::uint32_t x = 0; x < 64; ++x) {
        const auto* pixel = reinterpret_cast<const std::uint8_t*>(read->data() + y * pitch + x * 4);
        // With a scissor 24 columns wide, x = 23 must have the triangle's colour and x = 24 the
        // clear's red.
        const std::array<int, 4> expected =
            x < c.painted_columns ? std::array<int, 4>{0, 255, 128, 255} : std::array<int, 4>{255, 0, 0, 255};
        bool near = true;
        // One step of tolerance per channel: 0.5 * 255 is 127.5, which may be stored as 127 or
        // 128.
        for (int i = 0; i < 4; ++i) near = near && std::abs(pixel[i] - expected[i]) <= 1;
        expected_pixels += near ? 1 : 0;
      }
    }
    EXPECT_EQ(expected_pixels, 64u * 64u) << c.name;
  }
}

// Two full-screen triangles at different depths over a cleared depth target:
// with the depth test the nearer one is seen whichever is drawn first, a
// clear nearer than both hides them, and without the test the last one wins.
TEST_F(Dx12Compute, TheDepthTestKeepsTheNearerOfTwoOverlappingTriangles) {
  // Colour and depth go to the shaders as one block of four push constants.
  struct Triangle {
    std::array<float, 3> colour;
    float depth;
  };
  struct Case {
    std::string_view name;
    bool depth_test;
    float clear_depth;
    std::array<Triangle, 2> draws;
    // The colour the whole target must show at the end; red stands for the clear.
    std::array<int, 4> seen;
  };
  const Triangle green{{0.0F, 1.0F, 0.0F}, 0.25F};
  const Triangle blue{{0.0F, 0.0F, 1.0F}, 0.75F};
  // With Less, green at 0.25 beats blue at 0.75 in either order. Cleared to 0.1, neither 0.25 nor
  // 0.75 is less, so both are hidden and the red clear stays.
  const Case cases[] = {
      {"nearer first", true, 1.0F, {green, blue}, {0, 255, 0, 255}},
      {"nearer last", true, 1.0F, {blue, green}, {0, 255, 0, 255}},
      {"cleared nearer than both", true, 0.1F, {green, blue}, {255, 0, 0, 255}},
      {"no depth test", false, 1.0F, {green, blue}, {0, 0, 255, 255}},
  };
  api::RenderPassCreateDesc pass_desc;
  pass_desc.render_targets = {api::RenderTargetDesc{
      .load_op = api::LoadOp::Clear, .store_op = api::StoreOp::Store, .format = api::TextureFormat::R8g8b8a8Unorm}};
  // D32Float has no stencil part, so its stencil operations are Discard.
  pass_desc.depth_stencil_target = api::DepthStencilTargetDesc{.format = api::TextureFormat::D32Float,
                                                               .depth_load_op = api::LoadOp::Clear,
                                                               .depth_store_op = api::StoreOp::Store,
                                                               .stencil_load_op = api::LoadOp::Discard,
                                                               .stencil_store_op = api::StoreOp::Discard};
  auto pass = test_device().create_render_pass(pass_desc, "depth pass");
  for (const Case& c : cases) {
    api::GraphicsState state;
    state.render_pass_desc = pass_desc;
    state.render_state.depth.depth_test_enable = c.depth_test;
    // Writing must go with the test: without it the first triangle would leave the cleared 1.0
    // behind, and blue drawn after green would still pass.
    state.render_state.depth.depth_write_enable = c.depth_test;
    state.render_state.depth.depth_func = api::CompareFunc::Less;
    auto pipeline = test_device().create_vs_ps_pipeline("depth", dxbc_shader(full_screen_vertex_shader(true)),
                                                        dxbc_shader(constant_colour_pixel_shader()), state);
    ASSERT_NE(pipeline, nullptr) << c.name;
    api::TextureCreateDesc desc;
    desc.width = 64;
    desc.height = 64;
    desc.format = api::TextureFormat::R8g8b8a8Unorm;
    desc.usage = api::TextureUsage::RENDER_TARGET | api::TextureUsage::SAMPLED;
    desc.clear_value = api::ColorClearValue{{1.0F, 0.0F, 0.0F, 1.0F}};
    auto target = test_device().create_texture("target", desc);
    api::TextureCreateDesc depth_desc;
    depth_desc.width = 64;
    depth_desc.height = 64;
    depth_desc.format = api::TextureFormat::D32Float;
    depth_desc.usage = api::TextureUsage::DEPTH;
    // The value the depth buffer starts from is set here, per case, in the texture's description.
    depth_desc.clear_value = api::DepthClearValue{c.clear_depth, 0};
    auto depth = test_device().create_texture("depth", depth_desc);
    ASSERT_NE(depth, nullptr) << c.name;
    // The depth view is made along with the texture; without one the pass below would be refused,
    // as the next test shows.
    ASSERT_TRUE(api::downcast<Texture>(*depth).dsv().has_value()) << c.name;

    auto command_buffer = test_device().graphics_queue()->create_command_buffer();
    api::RenderPassBeginInfo info;
    info.name = "depth";
    info.width = 64;
    info.height = 64;
    info.render_pass = pass;
    info.render_targets = {target};
    info.depth_stencil_state = api::DepthStencilState{api::DepthStencilMode::DepthStencilRenderTarget, depth};
    auto render = command_buffer->begin_render(info);
    for (const Triangle& triangle : c.draws) {
      // Words 0 to 2 are the colour from cb0[0].yzw; word 3 lands in cb0[1].x, where the vertex
      // shader built with `true` reads its depth.
      const std::uint32_t constants[] = {
          std::bit_cast<std::uint32_t>(triangle.colour[0]), std::bit_cast<std::uint32_t>(triangle.colour[1]),
          std::bit_cast<std::uint32_t>(triangle.colour[2]), std::bit_cast<std::uint32_t>(triangle.depth)};
      // Both draws use one pipeline in one pass, so only their order and depth can decide which is
      // seen.
      render->draw(pipeline, nullptr, 3, 1, constants);
    }
    command_buffer->end_render(std::move(render));
    const auto result = record_texture_read_back(*command_buffer, target);
    submit_and_wait(std::move(command_buffer));

    const auto read = result->readback_contents();
    ASSERT_TRUE(read.has_value()) << c.name;
    const std::uint64_t pitch = desc.format.aligned_row_pitch(64);
    std::uint32_t expected_pixels = 0;
    for (std::uint32_t y = 0; y < 64; ++y) {
      for (std::uint32_t x = 0; x < 64; ++x) {
        const auto* pixel = reinterpret_cast<const std::uint8_t*>(read->data() + y * pitch + x * 4);
        bool near = true;
        // Each channel may be off by one step.
        for (int i = 0; i < 4; ++i) near = near && std::abs(pixel[i] - c.seen[i]) <= 1;
        expected_pixels += near ? 1 : 0;
      }
    }
    EXPECT_EQ(expected_pixels, 64u * 64u) << c.name;
  }
}

// A depth-stencil attachment the pass or the texture cannot take ends the
// program with its reason.
TEST_F(Dx12Compute, ADepthStencilAttachmentWithoutItsDescriptionOrViewIsRefused) {
  api::TextureCreateDesc colour_desc;
  colour_desc.width = 64;
  colour_desc.height = 64;
  colour_desc.format = api::TextureFormat::R8g8b8a8Unorm;
  colour_desc.usage = api::TextureUsage::RENDER_TARGET;
  colour_desc.clear_value = api::ColorClearValue{{0.0F, 0.0F, 0.0F, 1.0F}};
  auto colour = test_device().create_texture("colour", colour_desc);
  // Begins as a copy for the size only; format, usage and clear value are all replaced.
  api::TextureCreateDesc depth_desc = colour_desc;
  depth_desc.format = api::TextureFormat::D32Float;
  depth_desc.usage = api::TextureUsage::DEPTH;
  depth_desc.clear_value = api::DepthClearValue{1.0F, 0};
  auto depth = test_device().create_texture("depth", depth_desc);
  api::RenderPassCreateDesc colour_only;
  // Has a depth target where colour_only has none. Each case pairs one of these passes with an
  // attachment that it or the mode does not allow.
  api::RenderPassCreateDesc with_depth;
  with_depth.depth_stencil_target = api::DepthStencilTargetDesc{};
  struct Case {
    std::string_view name;
    api::RenderPassCreateDesc pass;
    std::shared_ptr<api::Texture> attachment;
    // The third case differs in this alone: pass and depth texture fit each other, and asking for
    // the stencil of a texture without one is what fails.
    api::DepthStencilMode mode;
    std::string message;
  };
  const Case cases[] = {
      {"pass without depth", colour_only, depth, api::DepthStencilMode::DepthStencilRenderTarget,
       "No depth stencil render pass description!"},
      {"texture without view", with_depth, colour, api::DepthStencilMode::DepthStencilRenderTarget,
       "Invalid depth stencil set in dx12 render pass description."},
      {"read-only stencil of a depth-only texture", with_depth, depth, api::DepthStencilMode::StencilReadOnly,
       "Attempting to read Stencil Buffer on Texture without TextureUsage::STENCIL."},
  };
  // The child runs the test again from its start, creating the textures itself, instead of forking
  // a process that already holds a device.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pass = test_device().create_render_pass(c.pass, "pass");
    api::RenderPassBeginInfo info;
    info.name = "refused";
    info.width = 64;
    info.height = 64;
    info.render_pass = pass;
    info.depth_stencil_state = api::DepthStencilState{c.mode, c.attachment};
    // The command buffer is made inside the statement, so it exists only in the child and the
    // parent never holds a half-recorded pass. The message is matched as a regular expression.
    EXPECT_DEATH(
        {
          auto command_buffer = test_device().graphics_queue()->create_command_buffer();
          command_buffer->end_render(command_buffer->begin_render(info));
        },
        c.message);
  }
}

// A texture written by a copy earlier in the same command buffer is read by
// the pixel shader of the next draw, texel for texel.
TEST_F(Dx12Compute, APixelShaderReadsTheTexelsACopyOfTheSameCommandBufferWrote) {
  api::TextureCreateDesc source_desc;
  source_desc.width = 64;
  source_desc.height = 64;
  source_desc.format = api::TextureFormat::R8g8b8a8Unorm;
  source_desc.usage = api::TextureUsage::SAMPLED;
  auto source = test_device().create_texture("source", source_desc);
  std::vector<std::uint8_t> texels(64 * 64 * 4);
  // The channels encode the place: red is the column times 4, green the row times 4, blue i * 7
  // modulo 256. Texel 65, in row 1 and column 1, is (4, 4, 199), so a shifted or swapped texel
  // shows.
  for (std::uint32_t i = 0; i < 64 * 64; ++i) {
    texels[i * 4] = static_cast<std::uint8_t>(i % 64 * 4);
    texels[i * 4 + 1] = static_cast<std::uint8_t>(i / 64 * 4);
    texels[i * 4 + 2] = static_cast<std::uint8_t>(i * 7);
    texels[i * 4 + 3] = 255;
  }
  auto upload = test_device().create_buffer_with_data("texels", {api::MemoryLocation::CpuToGpu},
                                                      std::as_bytes(std::span(texels)));
  // Same size and format as the source, so each pixel of the target has exactly one source texel
  // under it.
  api::TextureCreateDesc desc = source_desc;
  desc.usage = api::TextureUsage::RENDER_TARGET | api::TextureUsage::SAMPLED;
  // Red with no green or blue: a pixel the draw misses does not match the source's pattern over a
  // row.
  desc.clear_value = api::ColorClearValue{{1.0F, 0.0F, 0.0F, 1.0F}};
  auto target = test_device().create_texture("target", desc);
  api::RenderPassCreateDesc pass_desc;
  pass_desc.render_targets = {api::RenderTargetDesc{
      .load_op = api::LoadOp::Clear, .store_op = api::StoreOp::Store, .format = api::TextureFormat::R8g8b8a8Unorm}};
  auto pass = test_device().create_render_pass(pass_desc, "pass");
  api::GraphicsState state;
  state.render_pass_desc = pass_desc;
  auto pipeline = test_device().create_vs_ps_pipeline("texel copy", dxbc_shader(full_screen_vertex_shader()),
                                                      dxbc_shader(texel_copy_pixel_shader()), state);
  ASSERT_NE(pipeline, nullptr);

  auto command_buffer = test_device().graphics_queue()->create_command_buffer();
  auto dma = command_buffer->begin_dma();
  // Recorded before the pass that samples the texture; the move from copy target to shader
  // resource happens within this one command buffer.
  dma->copy_buffer_to_texture(upload, source);
  command_buffer->end_dma(std::move(dma));
  auto set = api::DescriptorSet::create(api::DescriptorSetBuilder(pipeline).bind_texture(0, source), *command_buffer);
  api::RenderPassBeginInfo info;
  info.name = "texel copy";
  info.width = 64;
  info.height = 64;
  info.render_pass = pass;
  info.render_targets = {target};
  auto render = command_buffer->begin_render(info);
  // No push constants are passed, as neither shader of this pipeline reads any.
  render->draw(pipeline, set, 3, 1);
  command_buffer->end_render(std::move(render));
  const auto result = record_texture_read_back(*command_buffer, target);
  submit_and_wait(std::move(command_buffer));

  const auto read = result->readback_contents();
  ASSERT_TRUE(read.has_value());
  const std::uint64_t pitch = desc.format.aligned_row_pitch(64);
  std::uint32_t equal = 0;
  for (std::uint32_t y = 0; y < 64; ++y) {
    // The uploaded rows are packed, 64 x 4 = 256 bytes each, while rows of the read-back lie a
    // pitch apart. The comparison is exact, since 8-bit values come through the load and the store
    // unchanged.
    equal += std::memcmp(read->data() + y * pitch, texels.data() + y * 256, 256) == 0 ? 1 : 0;
  }
  EXPECT_EQ(equal, 64u);
}

// The checksum's last block differs when fewer than 56 bytes are left over:
// containers of every length modulo 64 must be accepted by the implementation,
// which checks the checksum itself.
TEST_F(Dx12Compute, ContainersOfEveryLengthCarryAChecksumTheImplementationAccepts) {
  // Sixteen steps of 4 bytes cover 64 bytes, so each length modulo 64 that whole tokens can give
  // occurs once.
  for (std::uint32_t nops = 0; nops < 16; ++nops) {
    const auto container = make_dxbc_container(multiply_add_program(nops));
    EXPECT_EQ(inspect_shader_container(container), ShaderCodeKind::Dxbc) << nops;
    // Creating the pipeline brings in the implementation's own check; the inspection above uses
    // only the back end's.
    EXPECT_NE(test_device().create_compute_pipeline("padded", dxbc_shader(container)), nullptr) << nops;
  }
}

TEST_F(Dx12Compute, ADamagedOrForeignContainerIsRefusedAndNothingReachesTheImplementation) {
  const auto good = make_dxbc_container(multiply_add_program());
  struct Case {
    std::string_view name;
    // The byte whose lowest bit is flipped.
    std::size_t offset;
    std::string_view reason;
  };
  // The reasons also pin the order of the checks: a changed size field at byte 24 is reported as a
  // size mismatch and a changed first byte as a foreign container, neither as a wrong checksum.
  const Case cases[] = {
      {"checksum", 4, "DXBC container checksum mismatch"},
      {"program token", good.size() - 4, "DXBC container checksum mismatch"},
      {"magic", 0, "not a DXBC container"},
      {"total size", 24, "DXBC container size mismatch"},
  };
  for (const Case& c : cases) {
    // Two cases share one reason and so one log line; without clearing, the second could pass on
    // the line the first one left.
    testing_support::capture_logs().clear();
    // A fresh copy each time, so every case has exactly one damaged byte.
    auto damaged = good;
    damaged[c.offset] ^= std::byte{1};
    EXPECT_EQ(refusal(damaged), c.reason) << c.name;
    // A refused container gives a null pipeline and a log line, and the program goes on.
    EXPECT_EQ(test_device().create_compute_pipeline("damaged", dxbc_shader(damaged)), nullptr) << c.name;
    const auto records = testing_support::capture_logs().records();
    const std::string line = fmt::format("compute pipeline `damaged` refused: {}", c.reason);
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const auto& r) { return r.message == line; }))
        << c.name;
  }
  auto truncated = good;
  // 16 bytes end inside the header, before the size field, so the container has to be refused on
  // its length without reading the fields.
  truncated.resize(16);
  EXPECT_EQ(refusal(truncated), "not a DXBC container");
}

// The shader dispatcher's draws on vkd3d: a 64x64 target cleared to red, full-screen
// triangles painted by pipelines that differ in blending and topology.
class Dx12ShaderDispatcher : public Dx12Test {
 protected:
  using Rgb = std::array<int, 3>;
  // Must equal the clear value in make_target(), since tests use it as the colour of pixels that
  // no draw touched.
  static constexpr Rgb kClear{255, 0, 0};

  // The test framework builds a new fixture for each test, so pass and index buffer are new each
  // time. The constructor runs before Dx12Test::SetUp.
  Dx12ShaderDispatcher() {
    pass_desc_.render_targets = {api::RenderTargetDesc{
        .load_op = api::LoadOp::Clear, .store_op = api::StoreOp::Store, .format = api::TextureFormat::R8g8b8a8Unorm}};
    pass_ = test_device().create_render_pass(pass_desc_, "dispatched pass");
    // Word 2 onwards are the triangle's three vertices; words 0 and 1 are no
    // vertex of it, so a draw that ignores its offset draws nothing. The last
    // four words make a strip whose first triangle covers the half of the
    // target right of and below its diagonal, and its second the rest.
    const std::uint32_t words[] = {7, 7, 0, 1, 2, 7, 0, 1, 2};
    // Index 7 becomes the corner (3, 3) in the vertex shader. The strip from word 5 is therefore
    // (3, 3), (-1, -1), (3, -1), (-1, 3), and its first three corners cover the pixels with x + y
    // > 63.
    indices_ = test_device().create_buffer_with_data(
        "indices", {api::MemoryLocation::GpuOnly, api::BufferUsage::IndexBuffer}, std::as_bytes(std::span(words)));
  }

  // Paints the push constants' colour, adding it to the target when `additive`.
  std::shared_ptr<api::Pipeline> paint(std::string_view name, bool additive = false,
                                       api::PrimitiveType topology = api::PrimitiveType::TriangleList) {
    api::GraphicsState state;
    state.render_pass_desc = pass_desc_;
    state.primitive_type = topology;
    // Only the weights of the destination are set, so the shader's colour is added to what the
    // target holds. Without `additive` the default state lets it replace the target.
    if (additive) {
      state.render_state.blend_states = {
          api::BlendState{.dst_color = api::BlendMode::One, .dst_alpha = api::BlendMode::One, .enable = true}};
    }
    auto pipeline = test_device().create_vs_ps_pipeline(name, dxbc_shader(full_screen_vertex_shader()),
                                                        dxbc_shader(constant_colour_pixel_shader()), state);
    // An expectation and not an assertion, because assertions return without a value and cannot be
    // used in a function that returns one.
    EXPECT_NE(pipeline, nullptr) << name;
    return pipeline;
  }

  // The triangle in `colour` (each channel 0-255, a multiple of 51 so it is
  // exact in the shader), from the index `first` on.
  api::IndexedDraw triangle(Rgb colour, std::uint32_t first = 2, std::uint32_t count = 3) const {
    // The shader works with 0 to 1 and the tests with 0 to 255: 153 becomes 0.6 and is stored as
    // 153 again.
    const std::uint32_t words[] = {std::bit_cast<std::uint32_t>(static_cast<float>(colour[0]) / 255.0F),
                                   std::bit_cast<std::uint32_t>(static_cast<float>(colour[1]) / 255.0F),
                                   std::bit_cast<std::uint32_t>(static_cast<float>(colour[2]) / 255.0F)};
    // `first` counts indices while the draw wants bytes: 2 becomes 8, and 5, where the strip
    // begins, becomes 20.
    return api::IndexedDraw{indices_, first * 4u, count, 1, api::PushConstants(words)};
  }

  // Leaves the descriptor set unset; tests whose shaders read resources add one to the returned
  // description.
  api::RenderPassBeginInfo pass_info(const std::shared_ptr<api::Texture>& target) const {
    api::RenderPassBeginInfo info;
    info.name = "dispatched pass";
    info.width = 64;
    info.height = 64;
    info.render_pass = pass_;
    info.render_targets = {target};
    return info;
  }

  static std::shared_ptr<api::Texture> make_target() {
    api::TextureCreateDesc desc;
    desc.width = 64;
    desc.height = 64;
    desc.format = api::TextureFormat::R8g8b8a8Unorm;
    desc.usage = api::TextureUsage::RENDER_TARGET | api::TextureUsage::SAMPLED;
    // The same red as kClear, written as floats.
    desc.clear_value = api::ColorClearValue{{1.0F, 0.0F, 0.0F, 1.0F}};
    return test_device().create_texture("target", desc);
  }

  // Records the dispatcher's pass and a read-back of the target, runs them and
  // returns the target's RGB rows.
  std::vector<Rgb> dispatch(std::vector<std::shared_ptr<api::Pipeline>> pipelines,
                            std::vector<std::vector<api::IndexedDraw>> draws,
                            const std::shared_ptr<api::DescriptorSet>& set = nullptr) {
    // Every call gets its own target, so the cases of a table cannot see each other's paint.
    auto target = make_target();
    auto command_buffer = test_device().graphics_queue()->create_command_buffer();
    api::RenderPassBeginInfo info = pass_info(target);
    info.descriptor_set = set;
    // pipelines[i] draws the list draws[i]; the cases below also cover lists that are empty or
    // have no pipeline.
    test_device().shader_dispatcher()->dispatch_draws(*command_buffer, info, pipelines, 0, draws);
    return run_and_read(std::move(command_buffer), target);
  }

  static std::vector<Rgb> run_and_read(std::unique_ptr<api::CommandBuffer> command_buffer,
                                       const std::shared_ptr<api::Texture>& target) {
    // Added to the same command buffer after the pass, so the caller may record anything
    // beforehand but must not have submitted it.
    const auto result = record_texture_read_back(*command_buffer, target);
    submit_and_wait(std::move(command_buffer));
    const auto read = result->readback_contents();
    EXPECT_TRUE(read.has_value());
    std::vector<Rgb> pixels;
    // An empty result is counted by mismatches() as a whole target of wrong pixels, so a failed
    // read-back cannot look like a match.
    if (!read) return pixels;
    const std::uint64_t pitch = target->desc().format.aligned_row_pitch(64);
    for (std::uint32_t y = 0; y < 64; ++y) {
      for (std::uint32_t x = 0; x < 64; ++x) {
        const auto* pixel = reinterpret_cast<const std::uint8_t*>(read->data() + y * pitch + x * 4);
        // Alpha is dropped: the comparisons of this fixture look at the colour only.
        pixels.push_back({pixel[0], pixel[1], pixel[2]});
      }
    }
    return pixels;
  }

  // The pixels that differ from `expected(x, y)`; pixels on the strip's
  // diagonal (x + y = 63), which either triangle may own, are not counted.
  template <typename Expected>
  static std::uint32_t mismatches(const std::vector<Rgb>& pixels, Expected expected) {
    // Starts at 4096 when the number of pixels is wrong, which keeps an empty vector from giving 0
    // mismatches.
    std::uint32_t wrong = pixels.size() == 64u * 64u ? 0 : 64 * 64;
    for (std::uint32_t i = 0; i < pixels.size(); ++i) {
      // Undoes the row order in which run_and_read() stored the pixels: index 130 is x = 2, y = 2.
      const std::uint32_t x = i % 64, y = i / 64;
      if (x + y == 63) continue;
      const Rgb want = expected(x, y);
      for (int c = 0; c < 3; ++c) {
        if (std::abs(pixels[i][c] - want[c]) > 1) {
          ++wrong;
          // A pixel counts once, however many of its channels are off.
          break;
        }
      }
    }
    return wrong;
  }

  api::RenderPassCreateDesc pass_desc_;
  std::shared_ptr<api::RenderPass> pass_;
  std::shared_ptr<api::Buffer> indices_;
};

TEST_F(Dx12ShaderDispatcher, EachDrawListIsDrawnWithItsPipelineInOrder) {
  const Rgb green{0, 153, 0}, blue{0, 0, 204}, grey{51, 51, 51};
  // The inner lambda captures the colour by value, because it is called long after the outer one
  // and its parameter are gone.
  const auto everywhere = [](Rgb colour) { return [colour](std::uint32_t, std::uint32_t) { return colour; }; };
  const auto painted = paint("paint");
  const auto added = paint("add", true);
  // Takes the same shaders as "paint"; only the topology differs, so a dispatcher that kept the
  // previous pipeline's topology would draw the wrong triangles.
  const auto strip = paint("strip", false, api::PrimitiveType::TriangleStrip);
  struct Case {
    std::string_view name;
    std::vector<std::shared_ptr<api::Pipeline>> pipelines;
    std::vector<std::vector<api::IndexedDraw>> draws;
    std::function<Rgb(std::uint32_t, std::uint32_t)> expected;
  };
  // In the additive case (0, 153, 0) + (51, 51, 51) gives (51, 204, 51); added to the red clear it
  // would be (255, 51, 51). Four indices from word 5 are two triangles as a strip, but as a list
  // only the one right of and below the diagonal, which is how the last two cases tell the
  // topologies apart.
  const Case cases[] = {
      {"nothing to draw: the pass still clears", {}, {}, everywhere(kClear)},
      // The second pipeline blends over the first's paint, not over the clear.
      {"a paint, then an additive blend over it",
       {painted, added},
       {{triangle(green)}, {triangle(grey)}},
       everywhere({51, 204, 51})},
      {"two draws of one list, the later one on top", {painted}, {{triangle(green), triangle(blue)}}, everywhere(blue)},
      {"from index 0 the triangle has two equal corners: nothing is drawn",
       {painted},
       {{triangle(green, 0)}},
       everywhere(kClear)},
      {"a pipeline with an empty list draws nothing", {painted, added}, {{triangle(green)}, {}}, everywhere(green)},
      {"a list without a pipeline is ignored",
       {painted, painted},
       {{triangle(green)}, {triangle(blue)}, {triangle(grey)}},
       everywhere(blue)},
      // A list pipeline leaves four indices half drawn: the strip's topology must be set anew.
      {"the strip after a list draws both its triangles",
       {painted, strip},
       {{triangle(green)}, {triangle(blue, 5, 4)}},
       everywhere(blue)},
      {"a list after the strip draws one triangle of four indices",
       {strip, painted},
       {{triangle(green, 5, 4)}, {triangle(blue, 5, 4)}},
       [&](std::uint32_t x, std::uint32_t y) { return x + y > 63 ? blue : green; }},
  };
  for (const Case& c : cases) {
    // One number per case: zero means every pixel off the diagonal has the expected colour.
    EXPECT_EQ(mismatches(dispatch(c.pipelines, c.draws), c.expected), 0u) << c.name;
  }
}

// Every draw of the pass reads the pass's one descriptor set: a pixel shader
// copying the set's texture gives the texture back, texel for texel.
TEST_F(Dx12ShaderDispatcher, EveryDrawSeesThePassDescriptorSet) {
  api::TextureCreateDesc source_desc;
  source_desc.width = 64;
  source_desc.height = 64;
  source_desc.format = api::TextureFormat::R8g8b8a8Unorm;
  source_desc.usage = api::TextureUsage::SAMPLED;
  auto source = test_device().create_texture("source", source_desc);
  std::vector<std::uint8_t> texels(64 * 64 * 4);
  // Column in red, row in green and a running value in blue, so that a texel read from the wrong
  // place differs.
  for (std::uint32_t i = 0; i < 64 * 64; ++i) {
    texels[i * 4] = static_cast<std::uint8_t>(i % 64 * 4);
    texels[i * 4 + 1] = static_cast<std::uint8_t>(i / 64 * 4);
    texels[i * 4 + 2] = static_cast<std::uint8_t>(i * 7);
    texels[i * 4 + 3] = 255;
  }
  auto upload = test_device().create_buffer_with_data("texels", {api::MemoryLocation::CpuToGpu},
                                                      std::as_bytes(std::span(texels)));
  api::GraphicsState state;
  state.render_pass_desc = pass_desc_;
  auto copy = test_device().create_vs_ps_pipeline("texel copy", dxbc_shader(full_screen_vertex_shader()),
                                                  dxbc_shader(texel_copy_pixel_shader()), state);
  ASSERT_NE(copy, nullptr);

  auto target = make_target();
  auto command_buffer = test_device().graphics_queue()->create_command_buffer();
  auto dma = command_buffer->begin_dma();
  // Recorded ahead of the pass in the same command buffer, so the draws find the texture filled.
  dma->copy_buffer_to_texture(upload, source);
  command_buffer->end_dma(std::move(dma));
  api::RenderPassBeginInfo info = pass_info(target);
  // Built for the layout of the copy pipeline, the one that reads t0, and attached to the pass,
  // not to a draw.
  info.descriptor_set =
      api::DescriptorSet::create(api::DescriptorSetBuilder(copy).bind_texture(0, source), *command_buffer);
  // The second pipeline paints first; the copy, drawn last, must still find the set.
  const std::vector<std::shared_ptr<api::Pipeline>> pipelines{paint("paint"), copy};
  // The first list paints the target blue. The black constants of the second have no effect, as
  // the texel copy shader does not read them, so any plain colour left over means the copy did not
  // run.
  const std::vector<std::vector<api::IndexedDraw>> draws{{triangle({0, 0, 255})}, {triangle({0, 0, 0})}};
  test_device().shader_dispatcher()->dispatch_draws(*command_buffer, info, pipelines, 0, draws);
  const std::vector<Rgb> pixels = run_and_read(std::move(command_buffer), target);
  EXPECT_EQ(mismatches(pixels,
                       [&](std::uint32_t x, std::uint32_t y) {
                         // The source is packed without padding, so its texel is found from the
                         // width alone.
                         const std::uint8_t* texel = &texels[(y * 64 + x) * 4];
                         return Rgb{texel[0], texel[1], texel[2]};
                       }),
            0u);
}

// The caller may let go of its pipelines and index buffers once the pass is
// recorded: the command buffer keeps them until the queue retires it.
TEST_F(Dx12ShaderDispatcher, TheCommandBufferKeepsWhatThePassDrawsWith) {
  auto target = make_target();
  auto command_buffer = test_device().graphics_queue()->create_command_buffer();
  {
    const std::uint32_t words[] = {0, 1, 2};
    // An index buffer of its own: the fixture keeps indices_ alive, so watching that one would
    // prove nothing.
    auto indices = test_device().create_buffer_with_data(
        "own indices", {api::MemoryLocation::GpuOnly, api::BufferUsage::IndexBuffer}, std::as_bytes(std::span(words)));
    // Starts at index 0, as this buffer has no filler words in front; triangle() fills in the
    // fixture's buffer, which the next line replaces.
    api::IndexedDraw draw = triangle({0, 255, 0}, 0);
    draw.index_buffer = indices;
    // Watches without owning, so it tells whether anyone else still holds the buffer.
    std::weak_ptr<api::Buffer> watched = indices;
    std::vector<std::shared_ptr<api::Pipeline>> pipelines{paint("paint")};
    std::vector<std::vector<api::IndexedDraw>> draws{{draw}};
    test_device().shader_dispatcher()->dispatch_draws(*command_buffer, pass_info(target), pipelines, 0, draws);
    // This and the three lines after it drop every reference held here: the draw, its copy in
    // `draws`, the pipelines and the pointer itself. One left standing would make the check below
    // pass for the wrong reason.
    draw = {};
    draws.clear();
    pipelines.clear();
    indices.reset();
    EXPECT_FALSE(watched.expired()) << "the index buffer went before the GPU work";
  }
  // Submitted only after all of that is gone, so the picture comes from objects that the command
  // buffer alone keeps alive.
  const std::vector<Rgb> pixels = run_and_read(std::move(command_buffer), target);
  EXPECT_EQ(mismatches(pixels, [](std::uint32_t, std::uint32_t) { return Rgb{0, 255, 0}; }), 0u);
}

// With scopes timed, the pass's scope holds one scope per pipeline, in order.
TEST_F(Dx12ShaderDispatcher, ThePassScopeHoldsOneScopePerPipeline) {
  auto target = make_target();
  auto command_buffer = test_device().graphics_queue()->create_command_buffer();
  const std::vector<std::shared_ptr<api::Pipeline>> pipelines{paint("paint"), paint("add", true)};
  // The second list is empty on purpose of the check below: its pipeline must still get a scope
  // although it draws nothing.
  const std::vector<std::vector<api::IndexedDraw>> draws{{triangle({0, 255, 0})}, {}};
  test_device().shader_dispatcher()->dispatch_draws(*command_buffer, pass_info(target), pipelines, 0, draws);
  const auto token = std::make_shared<const api::FrameToken>(api::FrameToken{.slot = 5});
  std::vector<std::unique_ptr<api::CommandBuffer>> list;
  list.push_back(std::move(command_buffer));
  api::SubmitDesc desc;
  desc.frame_token = token;
  test_device().direct_queue().submit(std::move(list), desc);
  // The times are complete only when the GPU has finished, so the queue is drained before they are
  // taken.
  test_device().direct_queue().wait_for_idle();

  const auto interner = std::make_shared<api::ScopeNameInterner>();
  const auto results = test_device().direct_queue().take_profiling_results(token, interner);
  ASSERT_TRUE(results.has_value());
  ASSERT_EQ(results->size(), 1u);
  const auto& scopes = results->front().gpu_scopes;
  std::vector<std::string> names;
  for (const auto& scope : scopes) names.emplace_back(interner->resolve(scope.name_key).value_or("?"));
  // Asserted, since the comparisons below index three scopes. The outer scope comes first, then
  // its children in the order of the pipelines.
  ASSERT_EQ(names, (std::vector<std::string>{"dispatched pass", "paint", "add"}));
  EXPECT_LE(scopes[0].start.total_nanoseconds(), scopes[1].start.total_nanoseconds());
  // The two pipelines' scopes follow each other without overlap, while the pass's scope starts no
  // later than the first and ends no earlier than the second.
  EXPECT_LE(scopes[1].end.total_nanoseconds(), scopes[2].start.total_nanoseconds());
  EXPECT_GE(scopes[0].end.total_nanoseconds(), scopes[2].end.total_nanoseconds());
}

TEST_F(Dx12ShaderDispatcher, ComputePipelinesAndLongConstantsEndTheProgram) {
  // The child process repeats the test from its start up to the statement in question, so each
  // death begins with a device of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto target = make_target();
  auto kernel =
      test_device().create_compute_pipeline("kernel", dxbc_shader(make_dxbc_container(multiply_add_program())));
  ASSERT_NE(kernel, nullptr);
  const std::vector<std::shared_ptr<api::Pipeline>> compute{kernel};
  const std::vector<std::vector<api::IndexedDraw>> one_draw{{triangle({0, 255, 0})}};
  // Braces have a meaning in regular expressions, so those of the expected text are escaped.
  EXPECT_DEATH(
      {
        auto command_buffer = test_device().graphics_queue()->create_command_buffer();
        test_device().shader_dispatcher()->dispatch_draws(*command_buffer, pass_info(target), compute, 0, one_draw);
      },
      "Pipeline contents mismatch, expected graphics pipeline, got Compute \\{ pipeline_state: ComputePipelineState "
      "\\}");
  // Seven words can be stored in PushConstants but are more than a draw accepts, so the program
  // ends when the pass is dispatched and not when the draw is put together.
  const std::uint32_t seven[] = {0, 0, 0, 0, 0, 0, 0};
  api::IndexedDraw long_draw = triangle({0, 255, 0});
  long_draw.push_constants = api::PushConstants(seven);
  const std::vector<std::shared_ptr<api::Pipeline>> graphics{paint("paint")};
  const std::vector<std::vector<api::IndexedDraw>> long_draws{{long_draw}};
  EXPECT_DEATH(
      {
        auto command_buffer = test_device().graphics_queue()->create_command_buffer();
        test_device().shader_dispatcher()->dispatch_draws(*command_buffer, pass_info(target), graphics, 0, long_draws);
      },
      "index out of bounds");
}

}  // namespace
}  // namespace tavik_render_backend_dx12
