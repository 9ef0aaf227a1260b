/*
 * Packs per-frame GPU and CPU timings into a binary record and reads them back, also from an older
 * layout. Encoder and Decoder handle single values, and both layouts share the functions for the
 * GPU and CPU parts, so a change there alters both. Fields carry no tags, so decoding must follow
 * the encoding order exactly. A decoding problem travels as a thrown DecodeFailure, which
 * from_bytes catches and turns into a returned error.
 */
#include "orsane_highscore_api/frame_times.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "tavik_foundation/panic.hpp"
#include "tavik_foundation/utf8.hpp"

namespace orsane_highscore_api {
namespace {

constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
// A corrupt element count must not reserve more than this before elements arrive.
constexpr std::size_t kReserveBudgetBytes = 1 << 20;

class Encoder {
 public:
  void u32(std::uint32_t value) { put(value, 4); }
  void u64(std::uint64_t value) { put(value, 8); }
  // Stores the bit pattern instead of a converted number, so negative zero and infinities survive
  // the round trip.
  void f32(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    u32(bits);
  }
  void text(const std::string& value) {
    u64(value.size());
    bytes_.insert(bytes_.end(), value.begin(), value.end());
  }
  // Moves the buffer out, so this is the last call made on an encoder.
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  // Lowest byte first, whatever the byte order of the host: 0x0102 at width 4 becomes 02 01 00 00.
  void put(std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  std::vector<std::uint8_t> bytes_;
};

struct DecodeFailure {
  std::string reason;
};

class Decoder {
 public:
  explicit Decoder(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint64_t get(std::size_t width) {
    // at_ never passes the end, so the subtraction cannot wrap. The check comes before the first
    // byte is read.
    if (bytes_.size() - at_ < width) throw DecodeFailure{"unexpected end of input"};
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value |= static_cast<std::uint64_t>(bytes_[at_ + i]) << (8 * i);
    at_ += width;
    return value;
  }
  std::uint32_t u32() { return static_cast<std::uint32_t>(get(4)); }
  std::uint64_t u64() { return get(8); }
  float f32() {
    const std::uint32_t bits = u32();
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  std::string text() {
    const std::uint64_t length = u64();
    // Compares with the bytes left instead of adding length to at_, because a corrupt length near
    // 2^64 would wrap the sum. It also keeps such a length from reaching the string allocation.
    if (length > bytes_.size() - at_) throw DecodeFailure{"unexpected end of input"};
    std::string value(reinterpret_cast<const char*>(bytes_.data() + at_), static_cast<std::size_t>(length));
    at_ += static_cast<std::size_t>(length);
    if (!tavik_foundation::is_valid_utf8(value)) throw DecodeFailure{"text is not valid UTF-8"};
    return value;
  }
  template <class T, class ReadOne>
  std::vector<T> list(ReadOne read_one) {
    const std::uint64_t count = u64();
    std::vector<T> values;
    // For 4-byte elements the budget allows 262,144 slots up front; a longer list grows as its
    // elements arrive.
    values.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, kReserveBudgetBytes / sizeof(T))));
    // An inflated count ends in an end-of-input failure, since each kind of element read here
    // consumes at least four bytes.
    for (std::uint64_t i = 0; i < count; ++i) values.push_back(read_one());
    return values;
  }
  // A record must use up its input. Without this check a longer layout could be taken for a
  // shorter one that happens to share its beginning.
  void expect_end() const {
    if (at_ != bytes_.size()) throw DecodeFailure{"trailing bytes after the record"};
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// Two seconds and 5 ns give 2,000,000,005. Taking nanos off the maximum before dividing leaves
// room for the addition at the end and keeps the test itself from overflowing.
std::uint64_t to_nanos(const Duration& d) {
  // Saturates rather than wraps: 584 years of frame time cannot occur, a wrapped value would mislead.
  if (d.secs > (std::numeric_limits<std::uint64_t>::max() - d.nanos) / kNanosPerSecond) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return d.secs * kNanosPerSecond + d.nanos;
}

void encode_gpu(Encoder& e, const std::vector<GpuScopeFrametimes>& scopes) {
  e.u64(scopes.size());
  for (const GpuScopeFrametimes& scope : scopes) {
    e.text(scope.name);
    e.u64(scope.results.size());
    for (const GpuFrameResults& frame : scope.results) {
      // A null frame is written like an empty one, with a count of 0, and is read back as an empty
      // list instead of null.
      const std::size_t count = frame ? frame->size() : 0;
      e.u64(count);
      for (std::size_t i = 0; i < count; ++i) {
        e.u64(to_nanos((*frame)[i].start));
        e.u32((*frame)[i].len);
      }
    }
    // The total keeps seconds and nanoseconds as separate fields, unlike the start times above,
    // which are a single nanosecond count.
    e.u64(scope.total_duration.secs);
    e.u32(scope.total_duration.nanos);
  }
}

void encode_cpu(Encoder& e, const CpuResultsPerCategory& categories) {
  e.u64(categories.size());
  for (const auto& [category, scopes] : categories) {
    e.u32(static_cast<std::uint32_t>(category));
    e.u64(scopes.size());
    for (const CpuScopeFrametimes& scope : scopes) {
      e.u32(scope.scope_id.number());
      e.u64(scope.results.size());
      for (const std::vector<std::uint32_t>& frame : scope.results) {
        e.u64(frame.size());
        for (const std::uint32_t len : frame) e.u32(len);
      }
    }
  }
}

std::vector<GpuScopeFrametimes> decode_gpu(Decoder& d) {
  return d.list<GpuScopeFrametimes>([&] {
    GpuScopeFrametimes scope;
    scope.name = d.text();
    scope.results = d.list<GpuFrameResults>([&] {
      auto frame = d.list<GpuFrametime>([&] {
        const std::uint64_t start = d.u64();
        const std::uint32_t len = d.u32();
        // Undoes to_nanos: 2,500,000,000 becomes 2 s and 500,000,000 ns.
        return GpuFrametime{Duration{start / kNanosPerSecond, static_cast<std::uint32_t>(start % kNanosPerSecond)},
                            len};
      });
      return std::make_shared<const std::vector<GpuFrametime>>(std::move(frame));
    });
    scope.total_duration.secs = d.u64();
    scope.total_duration.nanos = d.u32();
    // As in the run record: nanoseconds of a second or more carry into the
    // seconds, so equal durations compare and write equal.
    if (auto overflow = record_json::RecordTraits<Duration>::finish(scope.total_duration)) {
      throw DecodeFailure{std::move(*overflow)};
    }
    return scope;
  });
}

CpuResultsPerCategory decode_cpu(Decoder& d) {
  CpuResultsPerCategory categories;
  const std::uint64_t count = d.u64();
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint32_t index = d.u32();
    // Checked before the cast below, so only the categories numbered 0 and 1 can become map keys.
    if (index > 1) throw DecodeFailure{"invalid CPU profile category " + std::to_string(index)};
    // A category that occurs twice keeps its later list; the two are not joined.
    categories[static_cast<CpuProfileCategory>(index)] = d.list<CpuScopeFrametimes>([&] {
      // Zero is not a valid scope id, so from_number returns nothing for it and the whole record
      // is refused.
      const std::optional<ScopeId> id = ScopeId::from_number(d.u32());
      if (!id) throw DecodeFailure{"CPU scope id 0"};
      CpuScopeFrametimes scope{*id, {}};
      scope.results =
          d.list<std::vector<std::uint32_t>>([&] { return d.list<std::uint32_t>([&] { return d.u32(); }); });
      return scope;
    });
  }
  return categories;
}

// The older layout stops after the frame count, without the two lists of error means.
HighscoreFrametimesV1 decode_v1(std::span<const std::uint8_t> bytes) {
  Decoder d(bytes);
  HighscoreFrametimesV1 older;
  older.gpu_results_per_frame = decode_gpu(d);
  older.cpu_results_per_frame = decode_cpu(d);
  older.number_of_frames = d.u32();
  d.expect_end();
  return older;
}

// Starts with the same three fields as the older layout. An older record therefore fails here when
// the count of the first error list is missing, which lets from_bytes go on to the next layout.
HighscoreFrametimes decode_current(std::span<const std::uint8_t> bytes) {
  Decoder d(bytes);
  HighscoreFrametimes record;
  record.gpu_results_per_frame = decode_gpu(d);
  record.cpu_results_per_frame = decode_cpu(d);
  record.number_of_frames = d.u32();
  record.flip_error_means = d.list<float>([&] { return d.f32(); });
  record.ssim_error_means = d.list<float>([&] { return d.f32(); });
  d.expect_end();
  return record;
}

}  // namespace

// Frames are compared by content, not by pointer. Null and empty count as equal because the
// encoding does not tell them apart, so a record with null frames still equals its decoded copy.
bool operator==(const GpuScopeFrametimes& a, const GpuScopeFrametimes& b) {
  if (a.name != b.name || a.total_duration != b.total_duration || a.results.size() != b.results.size()) return false;
  for (std::size_t i = 0; i < a.results.size(); ++i) {
    const auto& x = a.results[i];
    const auto& y = b.results[i];
    const bool x_empty = !x || x->empty();
    const bool y_empty = !y || y->empty();
    if (x_empty != y_empty) return false;
    if (!x_empty && *x != *y) return false;
  }
  return true;
}

std::optional<ScopeId> ScopeId::from_number(std::uint32_t number) {
  if (number == 0) return std::nullopt;
  return ScopeId(number);
}

std::vector<std::uint8_t> HighscoreFrametimesV1::to_bytes() const {
  Encoder e;
  encode_gpu(e, gpu_results_per_frame);
  encode_cpu(e, cpu_results_per_frame);
  e.u32(number_of_frames);
  return e.take();
}

// The older record has no error means, so both lists keep their default state.
HighscoreFrametimes HighscoreFrametimes::from_v1(HighscoreFrametimesV1 older) {
  HighscoreFrametimes record;
  record.gpu_results_per_frame = std::move(older.gpu_results_per_frame);
  record.cpu_results_per_frame = std::move(older.cpu_results_per_frame);
  record.number_of_frames = older.number_of_frames;
  return record;
}

// The field order must match decode_current. New fields would need a layout of their own, since
// old readers and old bytes have no way to skip them.
std::vector<std::uint8_t> HighscoreFrametimes::to_bytes() const {
  Encoder e;
  encode_gpu(e, gpu_results_per_frame);
  encode_cpu(e, cpu_results_per_frame);
  e.u32(number_of_frames);
  e.u64(flip_error_means.size());
  for (const float value : flip_error_means) e.f32(value);
  e.u64(ssim_error_means.size());
  for (const float value : ssim_error_means) e.f32(value);
  return e.take();
}

// Tries the current layout, then the older one behind four zero bytes, then the older one from the
// first byte. Only the last attempt's reason is reported, even if the input was a damaged current
// record.
std::expected<HighscoreFrametimes, FrametimesError> HighscoreFrametimes::from_bytes(
    std::span<const std::uint8_t> bytes) {
  try {
    return decode_current(bytes);
  } catch (const DecodeFailure&) {
  }
  // Four zero bytes can also be the start of an older record's 8-byte scope count, so a failure
  // here must fall through. An older record without scopes has 20 bytes; skipping four leaves 16,
  // too few for two counts and a frame number, and the next attempt reads it whole.
  if (bytes.size() > 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0) {
    try {
      return from_v1(decode_v1(bytes.subspan(4)));
    } catch (const DecodeFailure&) {
    }
  }
  try {
    return from_v1(decode_v1(bytes));
  } catch (const DecodeFailure& failure) {
    return std::unexpected(FrametimesError{"Failed to deserialize frametimes in any known format", failure.reason});
  }
}

}  // namespace orsane_highscore_api
