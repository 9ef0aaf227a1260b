// Debug text of reflected objects in the standard structured form:
// `Name { field: value }`, `Name(value)`, `[a, b]`, `{key: value}`, bare unit
// variants; the alternate form puts one item per line, four spaces per level,
// each followed by a comma.

#include "tavik_reflect/reflect.hpp"

#include <fmt/format.h>

namespace tavik_reflect {

// Cuts off the generic arguments before looking for the last `::`, because they can hold `::`
// themselves: `a::List<b::Item>` gives `List`, not `Item>`. Without a `<`, `generic` is npos and
// the whole path is searched. The result is a view into `type_path` and lasts only as long as that
// text.
std::string_view short_type_name(std::string_view type_path) {
  const std::size_t generic = type_path.find('<');
  const std::string_view head = type_path.substr(0, generic);
  const std::size_t separator = head.rfind("::");
  return separator == std::string_view::npos ? head : head.substr(separator + 2);
}

namespace {

template <typename Float>
std::string float_text(Float value) {
  // A whole number such as 3 leaves fmt as `3` and gains its `.0` below; `1e+20` is left alone for
  // its `e`, `inf` and `nan` for their `n`.
  std::string text = fmt::format("{}", value);
  // Rust-style: a float always shows it is one ("1.0", not "1").
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

// Escapes only the quote character in use, so `"` stays bare inside a char and `'` inside a
// string.
void quoted(std::string& out, std::string_view text, char quote) {
  out += quote;
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c == quote) {
          out += '\\';
          out += c;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          // Bytes from 0x80 up land here, as the range test above compares them unsigned, so UTF-8
          // sequences pass through unchanged.
          out += c;
        }
    }
  }
  out += quote;
}

// Encodes the code point as UTF-8 first, so that `quoted` can escape it like any text. For 0xE9
// the two-byte branch gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
std::string char_text(char32_t c) {
  std::string utf8;
  const auto code = static_cast<std::uint32_t>(c);
  if (code < 0x80) {
    utf8 += static_cast<char>(code);
  } else if (code < 0x800) {
    utf8 += static_cast<char>(0xC0 | (code >> 6));
    utf8 += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    utf8 += static_cast<char>(0xE0 | (code >> 12));
    utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    utf8 += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    utf8 += static_cast<char>(0xF0 | (code >> 18));
    utf8 += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    utf8 += static_cast<char>(0x80 | (code & 0x3F));
  }
  std::string out;
  quoted(out, utf8, '\'');
  return out;
}

// The scalar kind decides which type the untyped data pointer is cast to, so an ops table must
// give a kind and a pointer that agree for the same object.
std::string scalar_text(ReflectRef object) {
  const void* data = object.ops()->scalar_data(object.object());
  switch (object.ops()->scalar_kind(object.object())) {
    case ScalarKind::USize: return fmt::format("{}", static_cast<const USize*>(data)->value);
    // fmt prints 8-bit integers as numbers, not as characters, so no widening cast is needed here
    // or for I8.
    case ScalarKind::U8: return fmt::format("{}", *static_cast<const std::uint8_t*>(data));
    case ScalarKind::U16: return fmt::format("{}", *static_cast<const std::uint16_t*>(data));
    case ScalarKind::U32: return fmt::format("{}", *static_cast<const std::uint32_t*>(data));
    case ScalarKind::U64: return fmt::format("{}", *static_cast<const std::uint64_t*>(data));
    case ScalarKind::U128: return fmt::format("{}", *static_cast<const u128*>(data));
    case ScalarKind::I8: return fmt::format("{}", *static_cast<const std::int8_t*>(data));
    case ScalarKind::I16: return fmt::format("{}", *static_cast<const std::int16_t*>(data));
    case ScalarKind::I32: return fmt::format("{}", *static_cast<const std::int32_t*>(data));
    case ScalarKind::I64: return fmt::format("{}", *static_cast<const std::int64_t*>(data));
    case ScalarKind::I128: return fmt::format("{}", *static_cast<const i128*>(data));
    case ScalarKind::Bool: return *static_cast<const bool*>(data) ? "true" : "false";
    case ScalarKind::Char: return char_text(*static_cast<const char32_t*>(data));
    case ScalarKind::F32: return float_text(*static_cast<const float*>(data));
    case ScalarKind::F64: return float_text(*static_cast<const double*>(data));
    case ScalarKind::String: {
      std::string out;
      quoted(out, *static_cast<const std::string*>(data), '"');
      return out;
    }
  }
  return "?";
}

// Walks an object depth first and appends all text to one buffer. Nested `write` calls share
// `out_` and `depth_`, so each composite must leave the depth as it found it.
class DebugWriter {
 public:
  explicit DebugWriter(bool alternate) : alternate_(alternate) {}

  // Each view is dereferenced without a test because the surrounding case has already matched the
  // kind that its `as_` call demands.
  void write(ReflectRef object) {
    switch (object.kind()) {
      case Kind::Scalar: out_ += scalar_text(object); return;
      case Kind::Opaque: object.ops()->debug_opaque(object.object(), out_); return;
      case Kind::Struct: {
        const StructView view = *object.as_struct();
        write_named(display_name(object), view.fields(), view.field_count());
        return;
      }
      case Kind::TupleStruct: {
        const TupleStructView view = *object.as_tuple_struct();
        write_tuple(display_name(object), view.fields(), view.field_count());
        return;
      }
      case Kind::Tuple: {
        const TupleStructView view = *object.as_tuple();
        write_tuple("", view.fields(), view.field_count());
        return;
      }
      case Kind::Enum: {
        const EnumView view = *object.as_enum();
        const std::string name(view.variant_name());
        switch (view.variant_kind()) {
          case VariantKind::Unit: out_ += name; return;
          case VariantKind::Struct: write_named(name, view.fields(), view.field_count()); return;
          case VariantKind::Tuple: write_tuple(name, view.fields(), view.field_count()); return;
        }
        return;
      }
      case Kind::List:
      case Kind::Array: {
        // Both calls give a `ListView`, but each returns nothing for the other kind, so the right
        // one has to be picked.
        const ListView view = object.kind() == Kind::List ? *object.as_list() : *object.as_array();
        FieldIter items = view.iter();
        // The lambda advances the captured iterator by one item per call; `write_items` calls it
        // exactly `len()` times, so `next()` has an item each time.
        write_items('[', ']', view.len(), [&] { write(items.next()->value); });
        return;
      }
      case Kind::Map: {
        MapIter entries = object.as_map()->iter();
        // The count is read before the first `next()`, while `remaining()` still covers the whole
        // map.
        write_items('{', '}', entries.remaining(), [&] {
          const auto entry = *entries.next();
          write(entry.first);
          out_ += ": ";
          write(entry.second);
        });
        return;
      }
    }
  }

  std::string take() { return std::move(out_); }

 private:
  // Values have no type name of their own; their records print as a bare brace block.
  static std::string display_name(ReflectRef object) {
    // An empty name also drops the space before the brace: a record value prints as `{ a: 1 }`, a
    // tuple-struct value as `(1, 2)`.
    if (object.type_id() == TypeId::of<ReflectedValue>()) return "";
    return std::string(short_type_name(object.type_path()));
  }

  void write_named(const std::string& name, FieldIter fields, std::size_t count) {
    out_ += name;
    // Returning early keeps `end_items` from running without a matching `begin_item`. A named
    // record without fields prints as just `Name`; a nameless one needs `{}` or it would leave no
    // trace.
    if (count == 0) {
      if (name.empty()) out_ += "{}";
      return;
    }
    if (!name.empty()) out_ += ' ';
    out_ += '{';
    // Only the one-line form pads the braces; in the alternate form the line breaks from
    // `begin_item` and `end_items` separate them.
    if (!alternate_) out_ += ' ';
    for (std::size_t i = 0; i < count; ++i) {
      const FieldRef field = *fields.next();
      begin_item(i);
      out_ += field.name.value_or("");
      out_ += ": ";
      write(field.value);
    }
    end_items();
    if (!alternate_) out_ += ' ';
    out_ += '}';
  }

  void write_tuple(const std::string& name, FieldIter fields, std::size_t count) {
    out_ += name;
    write_items('(', ')', count, [&] { write(fields.next()->value); });
  }

  template <typename Item>
  void write_items(char open, char close, std::size_t count, Item&& item) {
    out_ += open;
    for (std::size_t i = 0; i < count; ++i) {
      begin_item(i);
      item();
    }
    // With no items `depth_` was never raised, and lowering it here would wrap the unsigned
    // counter at the top level. Empty sequences print as `[]`, `()` or `{}` in both forms.
    if (count > 0) end_items();
    out_ += close;
  }

  // The first item opens a level, later ones end the item before them. In the alternate form `[1,
  // [2]]` puts `1,` at four spaces, `[` at four, `2,` at eight, `],` at four and the last `]` at
  // zero.
  void begin_item(std::size_t index) {
    if (alternate_) {
      if (index == 0) {
        ++depth_;
      } else {
        out_ += ',';
      }
      out_ += '\n';
      out_.append(depth_ * 4, ' ');
    } else if (index > 0) {
      out_ += ", ";
    }
  }

  // Closes the last item: in the pretty form every item ends with a comma and the
  // closing bracket goes on its own line one level out.
  void end_items() {
    if (!alternate_) return;
    out_ += ",\n";
    --depth_;
    out_.append(depth_ * 4, ' ');
  }

  bool alternate_;
  // Number of open composites in the alternate form; stays 0 in the one-line form.
  std::size_t depth_ = 0;
  std::string out_;
};

}  // namespace

// Uses a fresh writer per call, so output starts at depth 0 and `take` can move the buffer out.
std::string ReflectRef::debug_text(bool alternate) const {
  DebugWriter writer(alternate);
  writer.write(*this);
  return writer.take();
}

}  // namespace tavik_reflect
