#pragma once
// `AssetRef<T>`: names one streamed asset by its content id and carries the
// asset type T only at compile time, so a model reference cannot be handed where
// a terrain is expected. T is an asset type with a `kTypePath`. The reference
// is plain data (copied bit for bit, owns nothing). Reflected as an opaque
// value whose value form is the content id's text, which carries no asset type:
// the text of a terrain reference converts into a model reference, a typed
// terrain reference object does not.

#include "tavik_content_addressable_storage/cid.hpp"
#include "tavik_reflect/reflect.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

namespace tavik_asset_ref {

template <typename T>
concept AssetType = requires {
  { T::kTypePath } -> std::convertible_to<std::string_view>;
};

template <AssetType T>
struct AssetRef {
  tavik_content_addressable_storage::Cid cid;

  bool operator==(const AssetRef&) const = default;
};

}  // namespace tavik_asset_ref

namespace tavik_reflect {

template <tavik_asset_ref::AssetType T>
struct Reflection<tavik_asset_ref::AssetRef<T>> : OpaqueReflection<tavik_asset_ref::AssetRef<T>> {
  using Ref = tavik_asset_ref::AssetRef<T>;

  static std::string type_path() { return "tavik_asset_ref::AssetRef<" + std::string(T::kTypePath) + ">"; }
  static ReflectedValue to_value(const Ref& ref) { return ReflectedValue(ref.cid.text()); }
  // A reference of the same asset type is copied by `from_reflect` itself; otherwise only a content id text.
  static std::optional<Ref> from_reflect(ReflectRef source) {
    const std::string* text = source.scalar<std::string>();
    if (text == nullptr) return std::nullopt;
    const auto cid = tavik_content_addressable_storage::Cid::parse(*text);
    if (!cid) return std::nullopt;
    return Ref{*cid};
  }
  static void patch(Ref& target, ReflectRef source) {
    if (auto converted = ::tavik_reflect::from_reflect<Ref>(source)) target = *converted;
  }
  static void debug(const Ref& ref, std::string& out) { out += ref.cid.text(); }
};

}  // namespace tavik_reflect

// "AssetRef { cid: <content id> }".
template <typename T>
struct fmt::formatter<tavik_asset_ref::AssetRef<T>> : fmt::formatter<std::string_view> {
  auto format(const tavik_asset_ref::AssetRef<T>& ref, fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "AssetRef {{ cid: {} }}", ref.cid);
  }
};
