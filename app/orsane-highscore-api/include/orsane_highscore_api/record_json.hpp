#pragma once
// The JSON codec of every run and submission record: a compact writer and a
// strict reader, driven by a table per record (its JSON name and fields). The
// reader refuses duplicate keys, keeps integers and floats apart, checks integer
// ranges, limits nesting and reports each failure as "<message> at line L
// column C" at the place where the reading stood. Stateless apart from the
// Writer/Reader objects, which belong to one thread for one document.
//
// Describing a record:
//
//   struct PciAddress { std::uint32_t domain = 0, bus = 0, device = 0, function = 0; };
//
//   template <> struct record_json::RecordTraits<PciAddress> {
//     static constexpr std::string_view name = "PciAddress";   // "struct PciAddress" in errors
//     static constexpr auto fields = std::make_tuple(
//         record_json::field("domain", &PciAddress::domain),
//         record_json::field("bus", &PciAddress::bus),
//         record_json::field("device", &PciAddress::device),
//         record_json::field("function", &PciAddress::function));
//   };
//
//   std::string text = record_json::to_json(address);                 // {"domain":0,...}
//   std::expected<PciAddress, record_json::ReadError> back = record_json::from_json<PciAddress>(text);
//
// Field rules: a member of type std::optional<T> reads `null` and a missing key as
// absent (and is written `null`) unless it is a `required_field`; every other
// member is required unless it has `.or_default(...)`. `.or_default()` also lets the positional (array) form end
// before the field. `.omit_if_absent()` leaves an absent optional out when writing.
// Value forms come from `Codec<T>`: unsigned and signed integers of 8 to 64 bits,
// bool, float (shortest text of the 32-bit value), double, std::string,
// std::optional, std::vector, std::pair and std::tuple ([a,b] arrays),
// std::array<T, N>, Duration, nlohmann::ordered_json (any value), records
// (RecordTraits) and data-less enumerations:
//
//   template <> struct record_json::EnumTraits<FeatureAvailability> {
//     static constexpr std::array<record_json::EnumName<FeatureAvailability>, 3> names{{
//         {FeatureAvailability::Unavailable, "Unavailable"}, {FeatureAvailability::Off, "Off"},
//         {FeatureAvailability::On, "On"}}};     // {value, "alias", true} adds a read-only alias
//   };
//
// An enumeration whose variants carry data gets its own `Codec` built on
// `Reader::read_variant_head`, `Reader::read_unit_payload`, `Reader::require_payload`
// and `Reader::end_variant` (see `UpscalerQuality` in graphics_settings.hpp).

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "tavik_foundation/field_table.hpp"

namespace orsane_highscore_api::record_json {

// A failed read. `line` is 0 only for an error that no reading position belongs to.
struct ReadError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  // "<message> at line <line> column <column>", the form every caller shows.
  std::string to_string() const;
  friend bool operator==(const ReadError&, const ReadError&) = default;
};

// Seconds and nanoseconds below one second; written {"secs":S,"nanos":N}.
struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
  friend bool operator==(const Duration&, const Duration&) = default;
};

// Shortest decimal text that reads back to the same value, always with a "."
// or an exponent ("1.0", "0.1", "1e30"); "NaN"/"inf"/"-inf" for non-finite values.
std::string format_f64(double value);
std::string format_f32(float value);

// How an error message names a value found in the text: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_value(const nlohmann::ordered_json& value);

// ---------------------------------------------------------------------------
// Writer

class Writer {
 public:
  // The compact form: no whitespace outside strings.
  Writer() = default;
  // The pretty form (the client settings file): every member of an object or
  // list on a line of its own, indented by `indent` once per level, ": "
  // between key and value, and the closing bracket on a line of its own unless
  // the container is empty.
  static Writer pretty(std::string indent = "  ");

  void null();
  void boolean(bool value);
  void unsigned_integer(std::uint64_t value);
  void signed_integer(std::int64_t value);
  void f64(double value);  // non-finite values are written as null
  void f32(float value);
  void string(std::string_view text);
  void begin_object();
  void key(std::string_view name);
  void end_object();
  void begin_array();
  void end_array();

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();

  // Pretty form: a newline and the indent of the current level.
  void new_line();
  void close(char bracket);

  std::string out_;
  // One entry per open container: whether a separator is due before the next member.
  std::vector<bool> separator_due_;
  bool after_key_ = false;
  bool pretty_ = false;
  std::string indent_;
};

// ---------------------------------------------------------------------------
// Reader

// Thrown inside the reader and turned into a ReadError by `read_document` (and
// so `from_json`); codecs throw it through Reader, and only those two entry
// points may start a read, so it never reaches a caller.
struct ReadFailure {
  std::string message;
  bool positioned = false;
  std::size_t line = 0;
  std::size_t column = 0;
};

// A number as the text gave it: integers stay integers, anything with a
// fraction or exponent (and integers too large for 64 bits) is a float.
struct Number {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;

  // "integer `5`", "integer `-1`", "floating point `5.0`"
  std::string describe() const;
};

// How an enumeration value stood in the text: a bare name, or a one-key object.
struct VariantHead {
  std::size_t index = 0;  // into the names given to read_variant_head
  bool object_form = false;
};

class Reader {
 public:
  static constexpr std::size_t kDepthLimit = 128;

  explicit Reader(std::string_view text) : text_(text) {}

  // The next significant byte (whitespace skipped), or '\0' at the end of input.
  char peek();
  // Only whitespace may follow the document.
  void finish();

  // Failures. `fail` is positioned where reading stands, `fail_at_peek` at the
  // byte ahead; `fail_unpositioned` is positioned by the enclosing record once
  // it has tried to close (so "missing field" points at the closing brace).
  [[noreturn]] void fail(std::string message) const;
  [[noreturn]] void fail_at_peek(std::string message);
  [[noreturn]] static void fail_unpositioned(std::string message);
  // "invalid type: <what is ahead>, expected <expected>"; consumes a scalar ahead.
  [[noreturn]] void fail_invalid_type(std::string_view expected);
  // Positions an unpositioned failure at the current place.
  void position(ReadFailure& failure) const;

  // Scalars: each reads one value or fails with the conventions' messages.
  std::uint64_t read_unsigned(std::uint64_t max, std::string_view expected);
  std::int64_t read_signed(std::int64_t min, std::int64_t max, std::string_view expected);
  double read_float(std::string_view expected);
  bool read_bool();
  std::string read_string(std::string_view expected);
  Number read_number(std::string_view expected);
  // True (and consumed) when `null` is ahead.
  bool read_null();
  // Reads `null` or fails with the invalid type error naming `expected`.
  void read_null_or_fail(std::string_view expected);
  void skip_value();
  nlohmann::ordered_json read_any();

  // Objects: `open_object` consumes '{' (which must be ahead); `next_key` reads
  // the next key or returns false before '}'; `read_colon` follows each key;
  // `close_object` consumes the '}'. `close_after_failure` is the tolerant
  // attempt to close that precedes positioning a record-level failure.
  void open_object();
  bool next_key(std::string& key);
  void read_colon();
  void close_object();
  void close_object_after_failure();
  // Arrays, alike.
  void open_array();
  bool next_element();
  void close_array();
  void close_array_after_failure();

  // Enumerations. `names` are all accepted names in error-list order.
  VariantHead read_variant_head(std::span<const std::string_view> names);
  // A data-less variant in object form must hold null.
  void read_unit_payload(const VariantHead& head);
  // A variant with data given as a bare name fails ("expected newtype variant").
  static void require_payload(const VariantHead& head);
  void end_variant(const VariantHead& head);

  // "unknown variant `x`, expected one of `A`, `B`, `C`" (serde-style list).
  static std::string unknown_variant_message(std::string_view name, std::span<const std::string_view> names);

 private:
  struct Position {
    std::size_t line = 1;
    std::size_t column = 0;
  };

  void skip_whitespace();
  void advance();
  Position peek_position() const;
  void enter();
  void leave() { --depth_; }
  void expect_ident(std::string_view rest);
  Number parse_number();
  std::string parse_string_body();
  std::string describe_ahead();

  std::string_view text_;
  std::size_t index_ = 0;
  Position position_;
  std::size_t depth_ = 0;
  // Per open container: whether its first member has been read.
  std::vector<bool> started_;
};

// ---------------------------------------------------------------------------
// Record and enumeration descriptions

template <class T>
struct RecordTraits;  // specialise: `name` and `fields` (see the header comment)

template <class E>
struct EnumName {
  E value;
  std::string_view name;
  bool alias = false;  // read, never written
};

template <class E>
struct EnumTraits;  // specialise: `names`, std::array<EnumName<E>, N> in error-list order

template <class T>
concept Record = requires {
  RecordTraits<T>::fields;
  RecordTraits<T>::name;
};

template <class E>
concept UnitEnum = requires { EnumTraits<E>::names; };

// Field tables are the foundation's (`field(...)`, `.or_default(...)`,
// `.omit_if_absent()`); here an unmarked field is required unless it is optional.
using tavik_foundation::Field;
using tavik_foundation::field;
using tavik_foundation::is_optional;

// ---------------------------------------------------------------------------
// Codecs

template <class T>
struct Codec;

template <class T>
void write_value(Writer& writer, const T& value) {
  Codec<T>::write(writer, value);
}

template <class T>
T read_value(Reader& reader) {
  return Codec<T>::read(reader);
}

template <class T>
  requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
struct Codec<T> {
  static constexpr std::string_view expected() {
    if constexpr (sizeof(T) == 1)
      return "u8";
    else if constexpr (sizeof(T) == 2)
      return "u16";
    else if constexpr (sizeof(T) == 4)
      return "u32";
    else
      return "u64";
  }
  static void write(Writer& w, T value) { w.unsigned_integer(value); }
  static T read(Reader& r) { return static_cast<T>(r.read_unsigned(std::numeric_limits<T>::max(), expected())); }
};

template <class T>
  requires(std::is_integral_v<T> && std::is_signed_v<T>)
struct Codec<T> {
  static constexpr std::string_view expected() {
    if constexpr (sizeof(T) == 1)
      return "i8";
    else if constexpr (sizeof(T) == 2)
      return "i16";
    else if constexpr (sizeof(T) == 4)
      return "i32";
    else
      return "i64";
  }
  static void write(Writer& w, T value) { w.signed_integer(value); }
  static T read(Reader& r) {
    return static_cast<T>(r.read_signed(std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), expected()));
  }
};

template <>
struct Codec<bool> {
  static void write(Writer& w, bool value) { w.boolean(value); }
  static bool read(Reader& r) { return r.read_bool(); }
};

template <>
struct Codec<float> {
  static void write(Writer& w, float value) { w.f32(value); }
  static float read(Reader& r) { return static_cast<float>(r.read_float("f32")); }
};

template <>
struct Codec<double> {
  static void write(Writer& w, double value) { w.f64(value); }
  static double read(Reader& r) { return r.read_float("f64"); }
};

template <>
struct Codec<std::string> {
  static void write(Writer& w, const std::string& value) { w.string(value); }
  static std::string read(Reader& r) { return r.read_string("a string"); }
};

// Any JSON value, members kept in document order; a repeated key keeps the later value.
template <>
struct Codec<nlohmann::ordered_json> {
  static void write(Writer& w, const nlohmann::ordered_json& value);
  static nlohmann::ordered_json read(Reader& r) { return r.read_any(); }
};

// Absent is `null`; a non-finite float inside is `null` too, so it reads back absent.
template <class T>
struct Codec<std::optional<T>> {
  static void write(Writer& w, const std::optional<T>& value) {
    if (!value) return w.null();
    if constexpr (std::is_floating_point_v<T>) {
      if (!std::isfinite(*value)) return w.null();
    }
    Codec<T>::write(w, *value);
  }
  static std::optional<T> read(Reader& r) {
    if (r.read_null()) return std::nullopt;
    return Codec<T>::read(r);
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static void write(Writer& w, const std::vector<T>& values) {
    w.begin_array();
    for (const T& value : values) Codec<T>::write(w, value);
    w.end_array();
  }
  static std::vector<T> read(Reader& r) {
    if (r.peek() != '[') r.fail_invalid_type("a sequence");
    std::vector<T> values;
    r.open_array();
    try {
      while (r.next_element()) values.push_back(Codec<T>::read(r));
    } catch (ReadFailure& failure) {
      if (!failure.positioned) {
        r.close_array_after_failure();
        r.position(failure);
      }
      throw;
    }
    r.close_array();
    return values;
  }
};

namespace detail {

// Reads the elements of a fixed-size array form; `read_at(i)` reads element i.
template <class ReadAt>
void read_fixed_array(Reader& r, std::size_t count, std::string_view expected, ReadAt read_at) {
  if (r.peek() != '[') r.fail_invalid_type(expected);
  r.open_array();
  try {
    for (std::size_t i = 0; i < count; ++i) {
      if (!r.next_element()) {
        Reader::fail_unpositioned("invalid length " + std::to_string(i) + ", expected " + std::string(expected));
      }
      read_at(i);
    }
  } catch (ReadFailure& failure) {
    if (!failure.positioned) {
      r.close_array_after_failure();
      r.position(failure);
    }
    throw;
  }
  r.close_array();
}

}  // namespace detail

template <class... Ts>
struct Codec<std::tuple<Ts...>> {
  static void write(Writer& w, const std::tuple<Ts...>& value) {
    w.begin_array();
    std::apply([&](const auto&... items) { (write_value(w, items), ...); }, value);
    w.end_array();
  }
  static std::tuple<Ts...> read(Reader& r) {
    std::tuple<Ts...> value;
    const std::string expected = "a tuple of size " + std::to_string(sizeof...(Ts));
    detail::read_fixed_array(r, sizeof...(Ts), expected,
                             [&](std::size_t i) { read_tuple_element(r, value, i, std::index_sequence_for<Ts...>{}); });
    return value;
  }

 private:
  template <std::size_t... I>
  static void read_tuple_element(Reader& r, std::tuple<Ts...>& value, std::size_t i, std::index_sequence<I...>) {
    ((i == I ? (void)(std::get<I>(value) = read_value<std::tuple_element_t<I, std::tuple<Ts...>>>(r)) : (void)0), ...);
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static void write(Writer& w, const std::pair<A, B>& value) {
    w.begin_array();
    write_value(w, value.first);
    write_value(w, value.second);
    w.end_array();
  }
  static std::pair<A, B> read(Reader& r) {
    std::pair<A, B> value;
    detail::read_fixed_array(r, 2, "a tuple of size 2", [&](std::size_t i) {
      if (i == 0)
        value.first = read_value<A>(r);
      else
        value.second = read_value<B>(r);
    });
    return value;
  }
};

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  static void write(Writer& w, const std::array<T, N>& values) {
    w.begin_array();
    for (const T& value : values) write_value(w, value);
    w.end_array();
  }
  static std::array<T, N> read(Reader& r) {
    std::array<T, N> values{};
    detail::read_fixed_array(r, N, "an array of length " + std::to_string(N),
                             [&](std::size_t i) { values[i] = read_value<T>(r); });
    return values;
  }
};

template <UnitEnum E>
struct Codec<E> {
  static std::span<const std::string_view> all_names() {
    static const std::vector<std::string_view> names = [] {
      std::vector<std::string_view> list;
      for (const auto& entry : EnumTraits<E>::names) list.push_back(entry.name);
      return list;
    }();
    return names;
  }
  static std::string_view name_of(E value) {
    for (const auto& entry : EnumTraits<E>::names) {
      if (entry.value == value && !entry.alias) return entry.name;
    }
    return {};
  }
  static void write(Writer& w, E value) { w.string(name_of(value)); }
  static E read(Reader& r) {
    const VariantHead head = r.read_variant_head(all_names());
    r.read_unit_payload(head);
    r.end_variant(head);
    return EnumTraits<E>::names[head.index].value;
  }
};

// {"secs":S,"nanos":N}; nanoseconds of a second or more are carried into the seconds.
template <>
struct RecordTraits<Duration> {
  static constexpr std::string_view name = "Duration";
  static constexpr auto fields = std::make_tuple(field("secs", &Duration::secs), field("nanos", &Duration::nanos));
  static std::optional<std::string> finish(Duration& value);
};

// Records: an object with the fields in declared order, or the positional array form.
template <Record T>
struct Codec<T> {
  using Traits = RecordTraits<T>;
  static constexpr std::size_t kFieldCount = std::tuple_size_v<std::remove_cvref_t<decltype(Traits::fields)>>;

  static void write(Writer& w, const T& value) {
    w.begin_object();
    std::apply([&](const auto&... fields) { (write_field(w, value, fields), ...); }, Traits::fields);
    w.end_object();
  }

  static T read(Reader& r) {
    const char next = r.peek();
    if (next == '{') return read_object(r);
    if (next == '[') return read_array(r);
    r.fail_invalid_type("struct " + std::string(Traits::name));
  }

 private:
  template <class F>
  static void write_field(Writer& w, const T& value, const F& field) {
    const auto& member = value.*(field.member);
    if constexpr (is_optional<std::remove_cvref_t<decltype(member)>>::value) {
      if (field.omit_when_absent && !member) return;
    }
    w.key(field.name);
    write_value(w, member);
  }

  template <std::size_t I>
  static const auto& field_at() {
    return std::get<I>(Traits::fields);
  }

  template <std::size_t... I>
  static bool read_field_by_key(Reader& r, T& out, std::string_view key, std::array<bool, kFieldCount>& seen,
                                std::index_sequence<I...>) {
    bool matched = false;
    ((!matched && std::get<I>(Traits::fields).name == key ? (void)(matched = true, read_known_field<I>(r, out, seen))
                                                          : (void)0),
     ...);
    return matched;
  }

  template <std::size_t I>
  static void read_known_field(Reader& r, T& out, std::array<bool, kFieldCount>& seen) {
    const auto& f = std::get<I>(Traits::fields);
    if (seen[I]) Reader::fail_unpositioned("duplicate field `" + std::string(f.name) + "`");
    r.read_colon();
    using Member = std::remove_cvref_t<decltype(out.*(f.member))>;
    out.*(f.member) = read_value<Member>(r);
    seen[I] = true;
  }

  template <std::size_t I>
  static void settle_missing(T& out, const std::array<bool, kFieldCount>& seen) {
    if (seen[I]) return;
    const auto& f = std::get<I>(Traits::fields);
    using Member = std::remove_cvref_t<decltype(out.*(f.member))>;
    if (f.defaulted) {
      out.*(f.member) = f.make_default != nullptr ? f.make_default() : Member{};
      return;
    }
    if constexpr (is_optional<Member>::value) {
      if (!f.required) {
        out.*(f.member) = std::nullopt;
        return;
      }
    }
    Reader::fail_unpositioned("missing field `" + std::string(f.name) + "`");
  }

  static void finish(T& out) {
    if constexpr (requires { Traits::finish(out); }) {
      if (std::optional<std::string> problem = Traits::finish(out)) Reader::fail_unpositioned(std::move(*problem));
    }
  }

  static T read_object(Reader& r) {
    T out{};
    std::array<bool, kFieldCount> seen{};
    r.open_object();
    try {
      std::string key;
      while (r.next_key(key)) {
        if (!read_field_by_key(r, out, key, seen, std::make_index_sequence<kFieldCount>{})) {
          r.read_colon();
          r.skip_value();
        }
      }
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (settle_missing<I>(out, seen), ...);
      }(std::make_index_sequence<kFieldCount>{});
      finish(out);
    } catch (ReadFailure& failure) {
      if (!failure.positioned) {
        r.close_object_after_failure();
        r.position(failure);
      }
      throw;
    }
    r.close_object();
    return out;
  }

  static std::string length_expectation() {
    return "struct " + std::string(Traits::name) + " with " + std::to_string(kFieldCount) +
           (kFieldCount == 1 ? " element" : " elements");
  }

  template <std::size_t I>
  static void read_positional(Reader& r, T& out, std::size_t& found, bool& ended) {
    const auto& f = std::get<I>(Traits::fields);
    using Member = std::remove_cvref_t<decltype(out.*(f.member))>;
    if (!ended && r.next_element()) {
      out.*(f.member) = read_value<Member>(r);
      ++found;
      return;
    }
    ended = true;
    if (!f.defaulted) {
      Reader::fail_unpositioned("invalid length " + std::to_string(found) + ", expected " + length_expectation());
    }
    out.*(f.member) = f.make_default != nullptr ? f.make_default() : Member{};
  }

  static T read_array(Reader& r) {
    T out{};
    r.open_array();
    try {
      std::size_t found = 0;
      bool ended = false;
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (read_positional<I>(r, out, found, ended), ...);
      }(std::make_index_sequence<kFieldCount>{});
      finish(out);
    } catch (ReadFailure& failure) {
      if (!failure.positioned) {
        r.close_array_after_failure();
        r.position(failure);
      }
      throw;
    }
    r.close_array();
    return out;
  }
};

// ---------------------------------------------------------------------------
// Documents

template <class T>
std::string to_json(const T& value) {
  Writer writer;
  write_value(writer, value);
  return writer.take();
}

// The pretty form, indented by two spaces.
template <class T>
std::string to_pretty_json(const T& value) {
  Writer writer = Writer::pretty();
  write_value(writer, value);
  return writer.take();
}

// Runs `read` over the whole text; only whitespace may follow the value.
template <class Read>
auto read_document(std::string_view text, Read read)
    -> std::expected<decltype(read(std::declval<Reader&>())), ReadError> {
  Reader reader(text);
  try {
    auto value = read(reader);
    reader.finish();
    return value;
  } catch (ReadFailure& failure) {
    return std::unexpected(ReadError{std::move(failure.message), failure.line, failure.column});
  }
}

template <class T>
std::expected<T, ReadError> from_json(std::string_view text) {
  return read_document(text, [](Reader& reader) { return read_value<T>(reader); });
}

}  // namespace orsane_highscore_api::record_json
