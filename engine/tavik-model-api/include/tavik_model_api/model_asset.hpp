#pragma once
// The streamed model asset as the world components name it: the type behind
// `AssetRef<ModelAsset>`. Its archived layout (meshes, materials, skeletons)
// belongs to the asset libraries; here it is only an identity with a type path,
// which reflection and debug output print for references to it.

#include <string_view>

namespace tavik_model_api {

struct ModelAsset {
  static constexpr std::string_view kTypePath = "tavik_model_api::ModelAsset";
};

}  // namespace tavik_model_api
