/*
 * Turns a reflected value tree into self-describing bytes and back. Encoder writes each value as a
 * 32-bit kind number followed by its payload, recursing for nested values, and Decoder reads the
 * same layout through one forward cursor, so a change to either class needs its mirror in the
 * other. Integers are little-endian, and counts and lengths take eight bytes. Decoder checks
 * lengths, UTF-8, kind numbers and nesting depth, and the first failure travels up as a
 * ValueDecodeError with a message and a byte offset.
 */
#include "tavik_reflect/value_codec.hpp"

#include "tavik_foundation/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

namespace tavik_reflect {

namespace {

constexpr std::size_t kMaxReservation = 1 << 20;

// These must equal what kind_index returns for the container nodes, since Encoder writes that
// index directly and Decoder switches on these names.
enum : std::uint32_t { kStruct = 16, kEnum = 17, kTupleStruct = 18, kTuple = 19, kList = 20, kMap = 21 };

class Encoder {
 public:
  // The lowest byte goes first whatever the host's byte order: a 16-bit 300 becomes 2C 01. The
  // width written is that of Int, so the argument's type is part of the format.
  template <typename Int>
  void integer(Int value) {
    for (std::size_t i = 0; i < sizeof(Int); ++i) {
      out_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
  }
  void count(std::size_t n) { integer(static_cast<std::uint64_t>(n)); }
  void text(std::string_view s) {
    count(s.size());
    out_.insert(out_.end(), s.begin(), s.end());
  }
  void values(const std::vector<ReflectedValue>& items) {
    count(items.size());
    for (const ReflectedValue& item : items) value(item);
  }
  // Writes the names, then name and value pairs, so a field's name appears twice. names and items
  // run in parallel, as items[i] is labelled with names[i]. One field "a" holding the u8 5 takes
  // 39 bytes: 8 + 8 + 1 for the name list, 8 for the field count, 8 + 1 for the name again and 4 +
  // 1 for the value.
  void record(const std::vector<std::string>& names, const std::vector<ReflectedValue>& items) {
    count(names.size());
    for (const std::string& name : names) text(name);
    count(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      text(names[i]);
      value(items[i]);
    }
  }
  // Emits UTF-8 without a length, as the lead byte tells the decoder how many bytes follow. U+00E9
  // takes the second branch: 0xC0 | 0x03 gives C3 and 0x80 | 0x29 gives A9.
  void character(char32_t c) {
    const auto code = static_cast<std::uint32_t>(c);
    if (code < 0x80) {
      out_.push_back(static_cast<std::uint8_t>(code));
    } else if (code < 0x800) {
      out_.push_back(static_cast<std::uint8_t>(0xC0 | (code >> 6)));
      out_.push_back(static_cast<std::uint8_t>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out_.push_back(static_cast<std::uint8_t>(0xE0 | (code >> 12)));
      out_.push_back(static_cast<std::uint8_t>(0x80 | ((code >> 6) & 0x3F)));
      out_.push_back(static_cast<std::uint8_t>(0x80 | (code & 0x3F)));
    } else {
      out_.push_back(static_cast<std::uint8_t>(0xF0 | (code >> 18)));
      out_.push_back(static_cast<std::uint8_t>(0x80 | ((code >> 12) & 0x3F)));
      out_.push_back(static_cast<std::uint8_t>(0x80 | ((code >> 6) & 0x3F)));
      out_.push_back(static_cast<std::uint8_t>(0x80 | (code & 0x3F)));
    }
  }

  void value(const ReflectedValue& v) {
    // Decoder reads this number as 32 bits, so kind_index has to return a type of that width.
    integer(v.kind_index());
    std::visit([&](const auto& node) { payload(node); }, v.node());
  }

  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  void payload(const USize& n) { integer(n.value); }
  void payload(bool b) { out_.push_back(b ? 1 : 0); }
  // Being no template, this overload wins over the integral one below, which would write a
  // char32_t as four raw bytes.
  void payload(char32_t c) { character(c); }
  void payload(float f) { integer(std::bit_cast<std::uint32_t>(f)); }
  void payload(double d) { integer(std::bit_cast<std::uint64_t>(d)); }
  void payload(const std::string& s) { text(s); }
  void payload(const StructValue& s) { record(s.names, s.values); }
  // The variant kind has its own numbers, 0 to 2, which enumeration reads back. A tuple variant
  // writes no names, and a unit variant writes nothing after its number.
  void payload(const EnumValue& e) {
    text(e.variant);
    switch (e.kind) {
      case VariantKind::Struct:
        integer(std::uint32_t{0});
        record(e.names, e.values);
        break;
      case VariantKind::Tuple:
        integer(std::uint32_t{1});
        values(e.values);
        break;
      case VariantKind::Unit: integer(std::uint32_t{2}); break;
    }
  }
  void payload(const TupleStructValue& t) { values(t.values); }
  void payload(const TupleValue& t) { values(t.values); }
  void payload(const ListValue& l) { values(l.values); }
  // Entries go out in the map's sorted order, so the bytes do not depend on the order of
  // insertion.
  void payload(const MapValue& m) {
    count(m.entries.size());
    for (const auto& [key, item] : m.entries) {
      value(key);
      value(item);
    }
  }
  template <typename Int>
    requires std::is_integral_v<Int> || std::is_same_v<Int, u128> || std::is_same_v<Int, i128>
  void payload(Int n) {
    integer(n);
  }

  std::vector<std::uint8_t> out_;
};

class Decoder {
 public:
  explicit Decoder(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // Containers call back here with depth + 1, so the limit bounds the recursion on deeply nested
  // input. The outermost value has depth 0, and a depth equal to kMaxValueDepth still passes.
  std::expected<ReflectedValue, ValueDecodeError> value(std::size_t depth) {
    if (depth > kMaxValueDepth) return fail(fmt::format("values nested deeper than {}", kMaxValueDepth));
    // Kept so that an unknown kind is reported at its own first byte, not after it.
    const std::size_t start = at_;
    auto kind = integer<std::uint32_t>();
    if (!kind) return std::unexpected(kind.error());
    switch (*kind) {
      // Reads the same eight bytes as case 4; only the kind number keeps a USize apart from a u64.
      case 0: return scalar<std::uint64_t>([](std::uint64_t n) { return ReflectedValue(USize{n}); });
      case 1: return scalar<std::uint8_t>();
      case 2: return scalar<std::uint16_t>();
      case 3: return scalar<std::uint32_t>();
      case 4: return scalar<std::uint64_t>();
      case 5: return scalar<u128>();
      case 6: return scalar<std::int8_t>();
      case 7: return scalar<std::int16_t>();
      case 8: return scalar<std::int32_t>();
      case 9: return scalar<std::int64_t>();
      case 10: return scalar<i128>();
      case 11: {
        auto byte = integer<std::uint8_t>();
        if (!byte) return std::unexpected(byte.error());
        // The cursor is already past the byte, hence at_ - 1.
        if (*byte > 1) return fail(fmt::format("invalid bool byte {}", *byte), at_ - 1);
        return ReflectedValue(*byte == 1);
      }
      case 12: return character();
      case 13: return scalar<std::uint32_t>([](std::uint32_t b) { return ReflectedValue(std::bit_cast<float>(b)); });
      case 14: return scalar<std::uint64_t>([](std::uint64_t b) { return ReflectedValue(std::bit_cast<double>(b)); });
      case 15: {
        auto s = text();
        if (!s) return std::unexpected(s.error());
        return ReflectedValue(std::move(*s));
      }
      case kStruct: {
        StructValue record;
        // The local record hides the method of that name, so this-> is needed.
        if (auto ok = this->record(record.names, record.values, depth); !ok) return std::unexpected(ok.error());
        return ReflectedValue(std::move(record));
      }
      case kEnum: return enumeration(depth);
      case kTupleStruct: return sequence<TupleStructValue>(depth);
      case kTuple: return sequence<TupleValue>(depth);
      case kList: return sequence<ListValue>(depth);
      case kMap: return map(depth);
      default: return fail(fmt::format("unknown value kind {}", *kind), start);
    }
  }

 private:
  std::unexpected<ValueDecodeError> fail(std::string message) const { return fail(std::move(message), at_); }
  std::unexpected<ValueDecodeError> fail(std::string message, std::size_t offset) const {
    return std::unexpected(ValueDecodeError{std::move(message), offset});
  }

  // Cannot wrap, since the cursor only advances over bytes already checked to be there.
  std::size_t remaining() const { return bytes_.size() - at_; }

  template <typename Int>
  std::expected<Int, ValueDecodeError> integer() {
    if (remaining() < sizeof(Int)) return fail(fmt::format("value cut short: {} bytes needed", sizeof(Int)));
    Int out = 0;
    // The inner cast widens the byte before the shift, as a 32-bit int cannot be shifted by 32 or
    // more. For a 16-bit Int, bytes 2C 01 give 0x2C | 0x0100 = 300.
    for (std::size_t i = 0; i < sizeof(Int); ++i) out |= static_cast<Int>(static_cast<Int>(bytes_[at_ + i]) << (8 * i));
    at_ += sizeof(Int);
    return out;
  }

  template <typename Int>
  std::expected<ReflectedValue, ValueDecodeError> scalar() {
    return scalar<Int>([](Int n) { return ReflectedValue(n); });
  }
  template <typename Int, typename Make>
  std::expected<ReflectedValue, ValueDecodeError> scalar(Make make) {
    auto n = integer<Int>();
    if (!n) return std::unexpected(n.error());
    return make(*n);
  }

  // A count, with the capacity worth reserving for elements of at least `element_size` bytes.
  std::expected<std::uint64_t, ValueDecodeError> count() { return integer<std::uint64_t>(); }
  template <typename Element>
  static std::size_t reservation(std::uint64_t n) {
    // The count comes from the input and may be huge, so the reservation is capped by a byte
    // budget, while push_back can still grow past it. For a 32-byte element the cap is 1048576 /
    // 32 = 32768.
    return static_cast<std::size_t>(std::min<std::uint64_t>(n, kMaxReservation / sizeof(Element)));
  }

  std::expected<std::string, ValueDecodeError> text() {
    auto length = count();
    if (!length) return std::unexpected(length.error());
    // Comparing in 64 bits first means the cast to size_t below cannot truncate.
    if (*length > remaining()) return fail(fmt::format("text of {} bytes runs past the end", *length));
    const std::string_view view(reinterpret_cast<const char*>(bytes_.data() + at_), static_cast<std::size_t>(*length));
    if (!tavik_foundation::is_valid_utf8(view)) return fail("text is not valid UTF-8");
    at_ += view.size();
    return std::string(view);
  }

  std::expected<ReflectedValue, ValueDecodeError> character() {
    if (remaining() == 0) return fail("value cut short: character needed");
    const std::uint8_t lead = bytes_[at_];
    // The lead byte's high bits give the length: C3 >> 5 is 6, so two bytes. A continuation byte
    // such as A9 fits no pattern and gives 0.
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    if (length == 0) return fail("invalid character");
    if (remaining() < length) return fail("value cut short: character needed");
    const std::string_view view(reinterpret_cast<const char*>(bytes_.data() + at_), length);
    std::size_t index = 0;
    const auto code = tavik_foundation::decode_code_point(view, index);
    if (!code || index != length) return fail("invalid character");
    at_ += length;
    return ReflectedValue(*code);
  }

  // Reads the name list, then the fields in any order, and lines the values up with the names.
  // With names a, b and fields b = 2, a = 1 the values become 1, 2. Listed names have to be
  // unique, because a field finds its slot by name.
  std::expected<void, ValueDecodeError> record(std::vector<std::string>& names, std::vector<ReflectedValue>& values,
                                               std::size_t depth) {
    auto name_count = count();
    if (!name_count) return std::unexpected(name_count.error());
    names.reserve(reservation<std::string>(*name_count));
    for (std::uint64_t i = 0; i < *name_count; ++i) {
      auto name = text();
      if (!name) return std::unexpected(name.error());
      if (std::find(names.begin(), names.end(), *name) != names.end()) {
        return fail(fmt::format("field name \"{}\" listed twice", *name));
      }
      names.push_back(std::move(*name));
    }
    // Sized from the names really read, not the claimed count; a slot left empty marks a field
    // that never came.
    std::vector<std::optional<ReflectedValue>> slots(names.size());
    auto field_count = count();
    if (!field_count) return std::unexpected(field_count.error());
    for (std::uint64_t i = 0; i < *field_count; ++i) {
      const std::size_t name_at = at_;
      auto name = text();
      if (!name) return std::unexpected(name.error());
      const auto position = std::find(names.begin(), names.end(), *name);
      if (position == names.end())
        return fail(fmt::format("field \"{}\" is not among the field names", *name), name_at);
      auto item = value(depth + 1);
      if (!item) return std::unexpected(item.error());
      // A repeated field keeps the later value.
      slots[static_cast<std::size_t>(position - names.begin())] = std::move(*item);
    }
    values.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!slots[i]) return fail(fmt::format("field \"{}\" has no value", names[i]));
      values.push_back(std::move(*slots[i]));
    }
    return {};
  }

  std::expected<std::vector<ReflectedValue>, ValueDecodeError> items(std::size_t depth) {
    auto n = count();
    if (!n) return std::unexpected(n.error());
    std::vector<ReflectedValue> out;
    out.reserve(reservation<ReflectedValue>(*n));
    // An overstated count ends in an error: an item needs at least its four-byte kind, so reading
    // fails once the bytes run out.
    for (std::uint64_t i = 0; i < *n; ++i) {
      auto item = value(depth + 1);
      if (!item) return std::unexpected(item.error());
      out.push_back(std::move(*item));
    }
    return out;
  }

  template <typename Sequence>
  std::expected<ReflectedValue, ValueDecodeError> sequence(std::size_t depth) {
    auto list = items(depth);
    if (!list) return std::unexpected(list.error());
    return ReflectedValue(Sequence{std::move(*list)});
  }

  // depth is handed on unchanged, since record and items add the one level for the nested values.
  std::expected<ReflectedValue, ValueDecodeError> enumeration(std::size_t depth) {
    EnumValue out;
    auto name = text();
    if (!name) return std::unexpected(name.error());
    out.variant = std::move(*name);
    const std::size_t kind_at = at_;
    auto kind = integer<std::uint32_t>();
    if (!kind) return std::unexpected(kind.error());
    switch (*kind) {
      case 0: {
        out.kind = VariantKind::Struct;
        if (auto ok = record(out.names, out.values, depth); !ok) return std::unexpected(ok.error());
        break;
      }
      case 1: {
        out.kind = VariantKind::Tuple;
        auto list = items(depth);
        if (!list) return std::unexpected(list.error());
        out.values = std::move(*list);
        break;
      }
      case 2: out.kind = VariantKind::Unit; break;
      default: return fail(fmt::format("unknown variant kind {}", *kind), kind_at);
    }
    return ReflectedValue(std::move(out));
  }

  std::expected<ReflectedValue, ValueDecodeError> map(std::size_t depth) {
    auto n = count();
    if (!n) return std::unexpected(n.error());
    MapValue out;
    for (std::uint64_t i = 0; i < *n; ++i) {
      auto key = value(depth + 1);
      if (!key) return std::unexpected(key.error());
      auto item = value(depth + 1);
      if (!item) return std::unexpected(item.error());
      // insert sorts entries arriving in any order, and a repeated key keeps its last value, so
      // the map can end up with fewer than *n entries.
      out.insert(std::move(*key), std::move(*item));
    }
    return ReflectedValue(std::move(out));
  }

  // A view only: the caller's bytes must stay alive while decoding. Text is copied into strings,
  // so the decoded value does not refer back to them.
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

}  // namespace

std::vector<std::uint8_t> encode_value(const ReflectedValue& value) {
  Encoder encoder;
  encoder.value(value);
  return encoder.take();
}

std::expected<ReflectedValue, ValueDecodeError> decode_value(std::span<const std::uint8_t> bytes) {
  return Decoder(bytes).value(0);
}

}  // namespace tavik_reflect
