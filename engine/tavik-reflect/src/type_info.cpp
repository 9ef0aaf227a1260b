#include "tavik_reflect/type_info.hpp"

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace tavik_reflect {

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Struct: return "struct";
    case Kind::TupleStruct: return "tuple struct";
    case Kind::Tuple: return "tuple";
    case Kind::Enum: return "enum";
    case Kind::List: return "list";
    case Kind::Array: return "array";
    case Kind::Map: return "map";
    case Kind::Scalar: return "scalar";
    case Kind::Opaque: return "opaque";
  }
  return "?";
}

const FieldInfo* TypeInfo::field(std::string_view name) const {
  for (const FieldInfo& f : fields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

const VariantInfo* TypeInfo::variant(std::string_view name) const {
  for (const VariantInfo& v : variants) {
    if (v.name == name) return &v;
  }
  return nullptr;
}

namespace {

struct DescriptorCache {
  std::shared_mutex lock;
  // Descriptors are never removed, so references into the boxes stay valid.
  std::unordered_map<TypeId, std::unique_ptr<const TypeInfo>> descriptors;
};

DescriptorCache& cache() {
  static DescriptorCache instance;
  return instance;
}

}  // namespace

const TypeInfo& cached_type_info(TypeId id, TypeInfo (*build)()) {
  DescriptorCache& c = cache();
  {
    std::shared_lock read(c.lock);
    if (const auto found = c.descriptors.find(id); found != c.descriptors.end()) return *found->second;
  }
  // A second look under the writer lock: another thread may have built it in between.
  // Builders refer to nested types only through getters, so none re-enters the cache.
  std::unique_lock write(c.lock);
  const auto [position, inserted] = c.descriptors.try_emplace(id);
  if (inserted) position->second = std::make_unique<const TypeInfo>(build());
  return *position->second;
}

}  // namespace tavik_reflect
