#pragma once
// The composer's skinned mesh entries as the skinned batch tests set them.

#include <map>

#include "tavik_clas_composer/skinned_batch.hpp"

namespace tavik_clas_composer::testing {

class FakeMeshes : public SkinnedMeshSource {
 public:
  const SkinnedMeshEntry* skinned_mesh(std::uint32_t mesh) const override {
    const auto found = entries.find(mesh);
    return found == entries.end() ? nullptr : &found->second;
  }
  std::map<std::uint32_t, SkinnedMeshEntry> entries;
};

}  // namespace tavik_clas_composer::testing
