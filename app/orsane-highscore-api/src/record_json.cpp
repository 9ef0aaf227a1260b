#include "orsane_highscore_api/record_json.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <system_error>

#include "tavik_foundation/panic.hpp"
#include "tavik_foundation/utf8.hpp"

namespace orsane_highscore_api::record_json {
namespace {

// Shortest round-trip digits laid out the way the score service's own writer
// lays them out: plain decimals for moderate exponents, "1e30"/"1.5e-7" beyond.
// `max_integer_digits` is 16 for 64-bit and 13 for 32-bit values; `min_exponent`
// the smallest power (exclusive) still written as "0.000ddd".
template <class F>
std::string format_shortest(F value, int max_integer_digits, int min_exponent) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::string out;
  std::size_t at = 0;
  if (scientific[0] == '-') {
    out.push_back('-');
    at = 1;
  }
  const std::size_t e = scientific.find('e');
  std::string digits;
  for (std::size_t i = at; i < e; ++i) {
    if (scientific[i] != '.') digits.push_back(scientific[i]);
  }
  const int exponent10 = std::atoi(std::string(scientific.substr(e + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  // value = digits * 10^k, with 10^(kk-1) <= value < 10^kk
  const int k = exponent10 - length + 1;
  const int kk = length + k;
  if (0 <= k && kk <= max_integer_digits) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (0 < kk && kk <= max_integer_digits) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (min_exponent < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Rust's debug form of a text, as found-value descriptions show it.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string describe_value(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::null: return "null";
    case nlohmann::ordered_json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::ordered_json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::ordered_json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::ordered_json::value_t::number_float:
      return "floating point `" + format_f64(value.get<double>()) + "`";
    case nlohmann::ordered_json::value_t::string: return "string " + debug_quoted(value.get_ref<const std::string&>());
    case nlohmann::ordered_json::value_t::array: return "sequence";
    default: return "map";
  }
}

std::string format_f64(double value) { return format_shortest(value, 16, -5); }
std::string format_f32(float value) { return format_shortest(value, 13, -6); }

std::string ReadError::to_string() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

std::string Number::describe() const {
  switch (kind) {
    case Kind::Unsigned: return fmt::format("integer `{}`", u);
    case Kind::Signed: return fmt::format("integer `{}`", i);
    case Kind::Float: break;
  }
  return "floating point `" + format_f64(f) + "`";
}

// ---------------------------------------------------------------------------
// Writer

Writer Writer::pretty(std::string indent) {
  Writer writer;
  writer.pretty_ = true;
  writer.indent_ = std::move(indent);
  return writer;
}

void Writer::new_line() {
  out_ += '\n';
  for (std::size_t level = 0; level < separator_due_.size(); ++level) out_ += indent_;
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!separator_due_.empty()) {
    if (separator_due_.back()) out_ += ',';
    separator_due_.back() = true;
    if (pretty_) new_line();
  }
}

void Writer::close(char bracket) {
  const bool had_members = separator_due_.back();
  separator_due_.pop_back();
  if (pretty_ && had_members) new_line();
  out_ += bracket;
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::unsigned_integer(std::uint64_t value) {
  before_value();
  out_ += std::to_string(value);
}

void Writer::signed_integer(std::int64_t value) {
  before_value();
  out_ += std::to_string(value);
}

void Writer::f64(double value) {
  if (!std::isfinite(value)) return null();
  before_value();
  out_ += format_f64(value);
}

void Writer::f32(float value) {
  if (!std::isfinite(value)) return null();
  before_value();
  out_ += format_f32(value);
}

void Writer::string(std::string_view text) {
  before_value();
  out_ += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\t': out_ += "\\t"; break;
      case '\n': out_ += "\\n"; break;
      case '\f': out_ += "\\f"; break;
      case '\r': out_ += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out_ += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out_ += c;
        }
    }
  }
  out_ += '"';
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  separator_due_.push_back(false);
}

void Writer::key(std::string_view name) {
  TAVIK_ASSERT(!separator_due_.empty(), "a key written outside an object");
  if (separator_due_.back()) out_ += ',';
  separator_due_.back() = true;
  if (pretty_) new_line();
  after_key_ = true;  // the key itself takes no separator
  string(name);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void Writer::end_object() { close('}'); }

void Writer::begin_array() {
  before_value();
  out_ += '[';
  separator_due_.push_back(false);
}

void Writer::end_array() { close(']'); }

void Codec<nlohmann::ordered_json>::write(Writer& w, const nlohmann::ordered_json& value) {
  using Json = nlohmann::ordered_json;
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: w.null(); break;
    case Json::value_t::boolean: w.boolean(value.get<bool>()); break;
    case Json::value_t::number_unsigned: w.unsigned_integer(value.get<std::uint64_t>()); break;
    case Json::value_t::number_integer: w.signed_integer(value.get<std::int64_t>()); break;
    case Json::value_t::number_float: w.f64(value.get<double>()); break;
    case Json::value_t::string: w.string(value.get_ref<const std::string&>()); break;
    case Json::value_t::array:
      w.begin_array();
      for (const Json& item : value) write(w, item);
      w.end_array();
      break;
    case Json::value_t::object:
      w.begin_object();
      for (const auto& [key, item] : value.items()) {
        w.key(key);
        write(w, item);
      }
      w.end_object();
      break;
    case Json::value_t::binary: w.null(); break;
  }
}

std::optional<std::string> RecordTraits<Duration>::finish(Duration& value) {
  constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;
  const std::uint64_t carried = value.nanos / kNanosPerSecond;
  if (value.secs > std::numeric_limits<std::uint64_t>::max() - carried) {
    return std::string("overflow deserializing Duration");
  }
  value.secs += carried;
  value.nanos %= kNanosPerSecond;
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Reader: positions

void Reader::advance() {
  if (text_[index_] == '\n') {
    ++position_.line;
    position_.column = 0;
  } else {
    ++position_.column;
  }
  ++index_;
}

Reader::Position Reader::peek_position() const {
  if (index_ >= text_.size()) return position_;
  if (text_[index_] == '\n') return Position{position_.line + 1, 0};
  return Position{position_.line, position_.column + 1};
}

void Reader::skip_whitespace() {
  while (index_ < text_.size() && is_whitespace(text_[index_])) advance();
}

char Reader::peek() {
  skip_whitespace();
  return index_ < text_.size() ? text_[index_] : '\0';
}

void Reader::finish() {
  skip_whitespace();
  if (index_ < text_.size()) fail_at_peek("trailing characters");
}

void Reader::fail(std::string message) const {
  throw ReadFailure{std::move(message), true, position_.line, position_.column};
}

void Reader::fail_at_peek(std::string message) {
  const Position at = peek_position();
  throw ReadFailure{std::move(message), true, at.line, at.column};
}

void Reader::fail_unpositioned(std::string message) { throw ReadFailure{std::move(message), false, 0, 0}; }

void Reader::position(ReadFailure& failure) const {
  failure.positioned = true;
  failure.line = position_.line;
  failure.column = position_.column;
}

void Reader::fail_invalid_type(std::string_view expected) {
  const std::string found = describe_ahead();
  fail("invalid type: " + found + ", expected " + std::string(expected));
}

// Consumes a scalar ahead to describe it; containers are named, not consumed.
std::string Reader::describe_ahead() {
  const char c = peek();
  switch (c) {
    case 'n':
      advance();
      expect_ident("ull");
      return "null";
    case 't':
      advance();
      expect_ident("rue");
      return "boolean `true`";
    case 'f':
      advance();
      expect_ident("alse");
      return "boolean `false`";
    case '"': advance(); return "string " + debug_quoted(parse_string_body());
    case '[': return "sequence";
    case '{': return "map";
    default: break;
  }
  if (c == '-' || (c >= '0' && c <= '9')) return parse_number().describe();
  if (c == '\0') fail_at_peek("EOF while parsing a value");
  fail_at_peek("expected value");
}

void Reader::expect_ident(std::string_view rest) {
  for (const char expected : rest) {
    if (index_ >= text_.size()) fail("EOF while parsing a value");
    if (text_[index_] != expected) {
      advance();
      fail("expected ident");
    }
    advance();
  }
}

void Reader::enter() {
  if (depth_ >= kDepthLimit) fail_at_peek("recursion limit exceeded");
  ++depth_;
}

// ---------------------------------------------------------------------------
// Reader: scalars

Number Reader::parse_number() {
  const std::size_t start = index_;
  bool negative = false;
  if (text_[index_] == '-') {
    negative = true;
    advance();
  }
  auto digit_ahead = [&] { return index_ < text_.size() && text_[index_] >= '0' && text_[index_] <= '9'; };
  if (!digit_ahead()) {
    if (index_ >= text_.size()) fail_at_peek("EOF while parsing a value");
    fail_at_peek("invalid number");
  }
  bool integral = true;
  if (text_[index_] == '0') {
    advance();
    if (digit_ahead()) fail_at_peek("invalid number");
  } else {
    while (digit_ahead()) advance();
  }
  if (index_ < text_.size() && text_[index_] == '.') {
    integral = false;
    advance();
    if (!digit_ahead()) {
      if (index_ >= text_.size()) fail_at_peek("EOF while parsing a value");
      fail_at_peek("invalid number");
    }
    while (digit_ahead()) advance();
  }
  if (index_ < text_.size() && (text_[index_] == 'e' || text_[index_] == 'E')) {
    integral = false;
    advance();
    if (index_ < text_.size() && (text_[index_] == '+' || text_[index_] == '-')) advance();
    if (!digit_ahead()) {
      if (index_ >= text_.size()) fail_at_peek("EOF while parsing a value");
      fail_at_peek("invalid number");
    }
    while (digit_ahead()) advance();
  }
  const std::string_view literal = text_.substr(start, index_ - start);
  Number number;
  if (integral) {
    const std::string_view digits = negative ? literal.substr(1) : literal;
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    (void)end;
    if (error == std::errc{}) {
      if (!negative) {
        number.kind = Number::Kind::Unsigned;
        number.u = magnitude;
        return number;
      }
      // "-0" and magnitudes past the signed range read as floats, as the service's reader does.
      if (magnitude != 0 && magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        number.kind = Number::Kind::Signed;
        number.i = static_cast<std::int64_t>(0 - magnitude);
        return number;
      }
    }
  }
  number.kind = Number::Kind::Float;
  const auto [end, error] = std::from_chars(literal.data(), literal.data() + literal.size(), number.f);
  (void)end;
  if (error != std::errc{} || !std::isfinite(number.f)) {
    // Underflow rounds to zero; only overflow is an error.
    if (error == std::errc::result_out_of_range && literal.find_first_of("eE") != std::string_view::npos &&
        literal[literal.find_first_of("eE") + 1] == '-') {
      number.f = negative ? -0.0 : 0.0;
      return number;
    }
    fail("number out of range");
  }
  return number;
}

Number Reader::read_number(std::string_view expected) {
  const char c = peek();
  if (c == '\0') fail_at_peek("EOF while parsing a value");
  if (c != '-' && (c < '0' || c > '9')) fail_invalid_type(expected);
  return parse_number();
}

std::uint64_t Reader::read_unsigned(std::uint64_t max, std::string_view expected) {
  const Number number = read_number(expected);
  switch (number.kind) {
    case Number::Kind::Unsigned:
      if (number.u <= max) return number.u;
      [[fallthrough]];
    case Number::Kind::Signed: fail("invalid value: " + number.describe() + ", expected " + std::string(expected));
    case Number::Kind::Float: break;
  }
  fail("invalid type: " + number.describe() + ", expected " + std::string(expected));
}

std::int64_t Reader::read_signed(std::int64_t min, std::int64_t max, std::string_view expected) {
  const Number number = read_number(expected);
  switch (number.kind) {
    case Number::Kind::Unsigned:
      if (number.u <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(number.u);
      break;
    case Number::Kind::Signed:
      if (number.i >= min && number.i <= max) return number.i;
      break;
    case Number::Kind::Float: fail("invalid type: " + number.describe() + ", expected " + std::string(expected));
  }
  fail("invalid value: " + number.describe() + ", expected " + std::string(expected));
}

double Reader::read_float(std::string_view expected) {
  const Number number = read_number(expected);
  switch (number.kind) {
    case Number::Kind::Unsigned: return static_cast<double>(number.u);
    case Number::Kind::Signed: return static_cast<double>(number.i);
    case Number::Kind::Float: break;
  }
  return number.f;
}

bool Reader::read_bool() {
  const char c = peek();
  if (c == 't') {
    advance();
    expect_ident("rue");
    return true;
  }
  if (c == 'f') {
    advance();
    expect_ident("alse");
    return false;
  }
  if (c == '\0') fail_at_peek("EOF while parsing a value");
  fail_invalid_type("a boolean");
}

bool Reader::read_null() {
  if (peek() != 'n') return false;
  advance();
  expect_ident("ull");
  return true;
}

void Reader::read_null_or_fail(std::string_view expected) {
  const char c = peek();
  if (c == '\0') fail_at_peek("EOF while parsing a value");
  if (c != 'n') fail_invalid_type(expected);
  read_null();
}

std::string Reader::read_string(std::string_view expected) {
  const char c = peek();
  if (c == '\0') fail_at_peek("EOF while parsing a value");
  if (c != '"') fail_invalid_type(expected);
  advance();
  return parse_string_body();
}

// After the opening quote; consumes through the closing quote.
std::string Reader::parse_string_body() {
  std::string out;
  auto hex4 = [&]() -> std::uint32_t {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      if (index_ >= text_.size()) fail("EOF while parsing a string");
      const char h = text_[index_];
      advance();
      value <<= 4;
      if (h >= '0' && h <= '9')
        value |= static_cast<std::uint32_t>(h - '0');
      else if (h >= 'a' && h <= 'f')
        value |= static_cast<std::uint32_t>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F')
        value |= static_cast<std::uint32_t>(h - 'A' + 10);
      else
        fail("invalid escape");
    }
    return value;
  };
  auto append_utf8 = [&](std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  while (true) {
    if (index_ >= text_.size()) fail("EOF while parsing a string");
    const char c = text_[index_];
    if (c == '"') {
      advance();
      return out;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      advance();
      fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c != '\\') {
      if (static_cast<unsigned char>(c) < 0x80) {
        out += c;
        advance();
        continue;
      }
      std::size_t next = index_;
      if (!tavik_foundation::decode_code_point(text_, next)) {
        advance();
        fail("invalid unicode code point");
      }
      while (index_ < next) {
        out += text_[index_];
        advance();
      }
      continue;
    }
    advance();
    if (index_ >= text_.size()) fail("EOF while parsing a string");
    const char escape = text_[index_];
    advance();
    switch (escape) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        std::uint32_t cp = hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (index_ + 1 >= text_.size() || text_[index_] != '\\' || text_[index_ + 1] != 'u') {
            fail("unexpected end of hex escape");
          }
          advance();
          advance();
          const std::uint32_t low = hex4();
          if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(cp);
        break;
      }
      default: fail("invalid escape");
    }
  }
}

void Reader::skip_value() { (void)read_any(); }

nlohmann::ordered_json Reader::read_any() {
  using Json = nlohmann::ordered_json;
  const char c = peek();
  switch (c) {
    case '\0': fail_at_peek("EOF while parsing a value");
    case 'n': read_null(); return nullptr;
    case 't':
    case 'f': return read_bool();
    case '"': advance(); return parse_string_body();
    case '[': {
      Json array = Json::array();
      open_array();
      while (next_element()) array.push_back(read_any());
      close_array();
      return array;
    }
    case '{': {
      Json object = Json::object();
      open_object();
      std::string key;
      while (next_key(key)) {
        read_colon();
        object[key] = read_any();
      }
      close_object();
      return object;
    }
    default: break;
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    const Number number = parse_number();
    switch (number.kind) {
      case Number::Kind::Unsigned: return number.u;
      case Number::Kind::Signed: return number.i;
      case Number::Kind::Float: return number.f;
    }
  }
  fail_at_peek("expected value");
}

// ---------------------------------------------------------------------------
// Reader: containers

void Reader::open_object() {
  enter();
  advance();
  started_.push_back(false);
}

bool Reader::next_key(std::string& key) {
  char c = peek();
  if (c == '}') return false;
  if (started_.back()) {
    if (c == ',') {
      advance();
      c = peek();
    } else if (c == '\0') {
      fail_at_peek("EOF while parsing an object");
    } else {
      fail_at_peek("expected `,` or `}`");
    }
  } else if (c == '\0') {
    fail_at_peek("EOF while parsing an object");
  }
  started_.back() = true;
  if (c == '"') {
    advance();
    key = parse_string_body();
    return true;
  }
  if (c == '}') fail_at_peek("trailing comma");
  if (c == '\0') fail_at_peek("EOF while parsing a value");
  fail_at_peek("key must be a string");
}

void Reader::read_colon() {
  const char c = peek();
  if (c == ':') return advance();
  if (c == '\0') fail_at_peek("EOF while parsing an object");
  fail_at_peek("expected `:`");
}

void Reader::close_object() {
  const char c = peek();
  if (c == '}') {
    advance();
    started_.pop_back();
    leave();
    return;
  }
  if (c == ',') fail_at_peek("trailing comma");
  if (c == '\0') fail_at_peek("EOF while parsing an object");
  fail_at_peek("trailing characters");
}

void Reader::close_object_after_failure() {
  if (peek() == '}') advance();
}

void Reader::open_array() {
  enter();
  advance();
  started_.push_back(false);
}

bool Reader::next_element() {
  char c = peek();
  if (c == ']') return false;
  if (started_.back()) {
    if (c == ',') {
      advance();
      c = peek();
    } else if (c == '\0') {
      fail_at_peek("EOF while parsing a list");
    } else {
      fail_at_peek("expected `,` or `]`");
    }
  } else if (c == '\0') {
    fail_at_peek("EOF while parsing a list");
  }
  started_.back() = true;
  if (c == ']') fail_at_peek("trailing comma");
  if (c == '\0') fail_at_peek("EOF while parsing a value");
  return true;
}

void Reader::close_array() {
  const char c = peek();
  if (c == ']') {
    advance();
    started_.pop_back();
    leave();
    return;
  }
  if (c == ',') {
    advance();
    if (peek() == ']') fail_at_peek("trailing comma");
    fail_at_peek("trailing characters");
  }
  if (c == '\0') fail_at_peek("EOF while parsing a list");
  fail_at_peek("trailing characters");
}

void Reader::close_array_after_failure() {
  if (peek() == ']') advance();
}

// ---------------------------------------------------------------------------
// Reader: enumerations

std::string Reader::unknown_variant_message(std::string_view name, std::span<const std::string_view> names) {
  std::string message = fmt::format("unknown variant `{}`, ", name);
  if (names.empty()) return message + "there are no variants";
  message += "expected ";
  if (names.size() == 1) return message + fmt::format("`{}`", names[0]);
  if (names.size() == 2) return message + fmt::format("`{}` or `{}`", names[0], names[1]);
  message += "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) message += ", ";
    message += fmt::format("`{}`", names[i]);
  }
  return message;
}

VariantHead Reader::read_variant_head(std::span<const std::string_view> names) {
  VariantHead head;
  const char c = peek();
  if (c == '{') {
    enter();
    advance();
    head.object_form = true;
    if (peek() != '"') fail_invalid_type("variant identifier");
  } else if (c != '"') {
    if (c == '\0') fail_at_peek("EOF while parsing a value");
    fail_at_peek("expected value");
  }
  advance();
  const std::string name = parse_string_body();
  bool known = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      head.index = i;
      known = true;
      break;
    }
  }
  if (!known) fail(unknown_variant_message(name, names));
  if (head.object_form) read_colon();
  return head;
}

void Reader::read_unit_payload(const VariantHead& head) {
  if (head.object_form) read_null_or_fail("unit");
}

void Reader::require_payload(const VariantHead& head) {
  if (!head.object_form) fail_unpositioned("invalid type: unit variant, expected newtype variant");
}

void Reader::end_variant(const VariantHead& head) {
  if (!head.object_form) return;
  const char c = peek();
  if (c == '}') {
    advance();
    leave();
    return;
  }
  if (c == '\0') fail("EOF while parsing an object");
  fail("expected value");
}

}  // namespace orsane_highscore_api::record_json
