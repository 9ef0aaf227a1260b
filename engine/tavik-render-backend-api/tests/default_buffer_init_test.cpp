/*
 * Checks that new buffers get a default fill when a toggle holds a value, and that fills write the
 * right bytes. A small frame model creates buffers full of garbage, queues a default pass for each
 * if the toggle is set, and queues explicit fills behind them. Executing the frame sends the
 * passes in that order to a recorder, which logs each fill and applies it to memory, so tests can
 * check both the sequence and the final contents.
 */
#include <tavik_render_backend_api/default_buffer_init.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tavik_render_backend_api/testing/fake_device.hpp"

namespace {

using namespace tavik_render_backend_api;
using fakes::FakeBuffer;
using fakes::FakeDevice;

// Stands in for the DMA encoder: records each fill and applies it to the fake's memory.
struct FillRecorder {
  std::vector<std::pair<std::string, std::uint32_t>> fills;
  void fill_buffer(const std::shared_ptr<Buffer>& buffer, std::uint32_t value) {
    fills.emplace_back(std::string(buffer->name()), value);
    // The fill is also written to memory, because the log alone could not show which of two fills
    // on one buffer wins.
    fill_buffer_bytes(buffer->mapped_contents_unchecked(), value);
  }
};
// Both checks run at compile time: the recorder has the fill_buffer call the concept asks for, and
// a type that does not meet it is turned away.
static_assert(BufferFillEncoder<FillRecorder>);
static_assert(!BufferFillEncoder<FakeDevice>);

// The part of a frame's graph these passes live in: buffers come with whatever
// the allocator left in them (0xCD bytes), and passes run in the order added.
class FrameWithFills {
 public:
  explicit FrameWithFills(std::optional<std::uint32_t> toggle_value) : toggle_value_(toggle_value) {}

  std::shared_ptr<Buffer> create_buffer(std::string_view name, std::size_t size) {
    auto buffer = device_.create_buffer_with_data(name, {}, std::vector<std::byte>(size, std::byte{0xCD}));
    // The default pass is queued at creation, before the caller has the buffer, so no explicit
    // fill for it can come first. The list shares ownership, which keeps the buffer alive until
    // the frame goes.
    if (auto pass = default_buffer_initialization_pass(toggle_value_)) passes_.emplace_back(buffer, std::move(*pass));
    return buffer;
  }
  void fill_buffer(std::string_view pass_name, const std::shared_ptr<Buffer>& buffer, std::uint32_t value) {
    passes_.emplace_back(buffer, buffer_fill_pass(pass_name, value));
  }
  void execute(FillRecorder& encoder) const {
    // Every pass has its own buffer, so each goes to record_buffer_fills as a span of one instead
    // of a batch.
    for (const auto& [buffer, pass] : passes_) record_buffer_fills(encoder, buffer, std::span(&pass, 1));
  }
  std::vector<std::string> pass_names() const {
    std::vector<std::string> names;
    for (const auto& entry : passes_) names.push_back(entry.second.name);
    return names;
  }

 private:
  std::optional<std::uint32_t> toggle_value_;
  FakeDevice device_;
  std::vector<std::pair<std::shared_ptr<Buffer>, BufferFillPass>> passes_;
};

std::vector<std::uint32_t> words(const std::shared_ptr<Buffer>& buffer) {
  const auto bytes = buffer->mapped_contents_unchecked();
  // Only whole words are returned; a size that is not a multiple of 4 would lose its last one to
  // three bytes. The callers use 16 and 24.
  std::vector<std::uint32_t> result(bytes.size() / 4);
  std::memcpy(result.data(), bytes.data(), result.size() * 4);
  return result;
}

TEST(DefaultBufferInit, NewBufferGetsOneFillPassOnlyWhileToggleHoldsValue) {
  EXPECT_EQ(default_buffer_initialization_pass(std::nullopt), std::nullopt);
  // Zero is in the list because it is a real fill value: only an absent value turns the pass off,
  // so the toggle must not be tested for being nonzero.
  for (const std::uint32_t value : {0u, 7u, 0xFFFFFFFFu}) {
    EXPECT_EQ(default_buffer_initialization_pass(value), (BufferFillPass{"Default Buffer Initialization Pass", value}));
  }

  FrameWithFills untouched(std::nullopt);
  const auto garbage = untouched.create_buffer("scratch", 16);
  FillRecorder no_fills;
  untouched.execute(no_fills);
  EXPECT_TRUE(untouched.pass_names().empty());
  // With no pass queued the 16 bytes stay as allocated, four words of 0xCD bytes.
  EXPECT_EQ(words(garbage), std::vector<std::uint32_t>(4, 0xCDCDCDCD));

  FrameWithFills frame(7);
  const std::vector<std::shared_ptr<Buffer>> buffers = {frame.create_buffer("a", 16), frame.create_buffer("b", 16),
                                                        frame.create_buffer("c", 16)};
  EXPECT_EQ(frame.pass_names(), std::vector<std::string>(3, "Default Buffer Initialization Pass"));
  FillRecorder encoder;
  frame.execute(encoder);
  for (const auto& buffer : buffers) EXPECT_EQ(words(buffer), std::vector<std::uint32_t>(4, 7u)) << buffer->name();
}

TEST(DefaultBufferInit, ExplicitFillRunsAfterDefaultInitialisation) {
  const struct {
    std::optional<std::uint32_t> toggle_value;
    std::vector<std::pair<std::string, std::uint32_t>> fills;
  } cases[] = {
      {std::nullopt, {{"SPD atomic counter data", 0}}},
      {7, {{"SPD atomic counter data", 7}, {"SPD atomic counter data", 0}}},
      {0, {{"SPD atomic counter data", 0}, {"SPD atomic counter data", 0}}},
  };
  // With the toggle at 7 the counter is filled with 7 and then 0, so its six words end as 0. With
  // the toggle at 0 both fills are still recorded; equal values are not merged.
  for (const auto& c : cases) {
    FrameWithFills frame(c.toggle_value);
    const auto counter = frame.create_buffer("SPD atomic counter data", 24);
    frame.fill_buffer("Clear SPD atomic counter data", counter, 0);
    FillRecorder encoder;
    frame.execute(encoder);
    EXPECT_EQ(encoder.fills, c.fills);
    EXPECT_EQ(frame.pass_names().back(), "Clear SPD atomic counter data");
    EXPECT_EQ(words(counter), std::vector<std::uint32_t>(6, 0u));
  }
}

TEST(DefaultBufferInit, FillRepeatsLittleEndianWordAndStopsAtBufferEnd) {
  const struct {
    std::size_t size;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {0, {}},
      {1, {0x44}},
      {3, {0x44, 0x33, 0x22}},
      {4, {0x44, 0x33, 0x22, 0x11}},
      {6, {0x44, 0x33, 0x22, 0x11, 0x44, 0x33}},
      {8, {0x44, 0x33, 0x22, 0x11, 0x44, 0x33, 0x22, 0x11}},
  };
  for (const auto& c : cases) {
    // The bytes after the buffer stand for a neighbour in the same allocation.
    std::vector<std::byte> memory(c.size + 4, std::byte{0xCD});
    // The word goes out lowest byte first, 0x44 to 0x11, and is cut off at the end: 6 bytes get 44
    // 33 22 11 44 33. Rounding up to whole words would write at most three bytes too many, which
    // the four guard bytes catch. At size 0 all that is checked is that the guard is untouched.
    fill_buffer_bytes(std::span(memory).first(c.size), 0x11223344);
    for (std::size_t i = 0; i < c.size; ++i) EXPECT_EQ(std::to_integer<std::uint8_t>(memory[i]), c.bytes[i]);
    for (std::size_t i = c.size; i < memory.size(); ++i) {
      EXPECT_EQ(memory[i], std::byte{0xCD}) << "wrote past a buffer of " << c.size << " bytes";
    }
  }
}

}  // namespace
