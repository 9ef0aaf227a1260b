#pragma once
// Field tables: how a record tells its codecs which members it has. A table is a
// tuple of `Field`s, one per member in declaration order, each with the member's
// name in the text form, its member pointer and the rules for reading it back:
//
//   static constexpr auto fields = std::make_tuple(
//       tavik_foundation::field("domain", &PciAddress::domain),
//       tavik_foundation::required_field("bus", &PciAddress::bus),
//       tavik_foundation::field("label", &PciAddress::label).or_default().omit_if_absent());
//
// The toggle value forms and the record JSON codec both read such tables; each
// codec documents what a field marked neither required nor defaulted means to
// it. Plain constexpr data, no state.

#include <optional>
#include <string_view>
#include <type_traits>

namespace tavik_foundation {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class R, class M>
struct Field {
  using Record = R;
  using Member = M;

  std::string_view name;
  M R::* member;
  // Gives the value of a missing field marked `or_default`; null means the
  // value-initialised member.
  M (*make_default)() = nullptr;
  bool required = false;
  bool defaulted = false;
  bool omit_when_absent = false;

  // Missing (or past the end of a positional form): the value `make` gives.
  constexpr Field or_default(M (*make)()) const {
    Field copy = *this;
    copy.make_default = make;
    copy.defaulted = true;
    return copy;
  }
  // Missing: the value-initialised member (absent, false, 0).
  constexpr Field or_default() const {
    Field copy = *this;
    copy.defaulted = true;
    return copy;
  }
  // An absent optional is left out when writing.
  constexpr Field omit_if_absent() const
    requires is_optional<M>::value
  {
    Field copy = *this;
    copy.omit_when_absent = true;
    return copy;
  }
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view name, M R::* member) {
  return Field<R, M>{name, member};
}

// A field that must be given whatever the codec's rule for unmarked fields.
template <class R, class M>
constexpr Field<R, M> required_field(std::string_view name, M R::* member) {
  Field<R, M> made{name, member};
  made.required = true;
  return made;
}

}  // namespace tavik_foundation
