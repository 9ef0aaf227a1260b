#include "neural_materials.hpp"

#include <fmt/format.h>

#include <cstring>
#include <numbers>

#include "benchmark_scene.hpp"
#include "tavik_neubtf/neubtf_fit.hpp"
#include "tavik_neural_material_api/neural_material_asset.hpp"
#include "tavik_table_of_contents/table_of_contents.hpp"

namespace tavik_scene_cook {

namespace {

namespace toc = tavik_table_of_contents;

// The colour map is made at this size and averaged down to the grid's: a
// finer grid costs memory, a coarser one loses the stone's grain.
constexpr std::uint32_t kPatternSize = 1024;
constexpr std::uint32_t kGridSize = 256;
// The fit's relative error above which the cook refuses the material.
constexpr float kMaxFitError = 0.1f;

// `size` x `size` RGBA8 averaged in boxes down to `to` x `to` (sRGB values averaged as stored, as the mip chain does).
tavik_neubtf::AlbedoImage box_down(const std::vector<std::uint8_t>& pixels, std::uint32_t size, std::uint32_t to) {
  tavik_neubtf::AlbedoImage image{to, to, std::vector<std::byte>(std::size_t{to} * to * 4)};
  const std::uint32_t box = size / to;
  for (std::uint32_t y = 0; y < to; ++y) {
    for (std::uint32_t x = 0; x < to; ++x) {
      for (std::uint32_t c = 0; c < 4; ++c) {
        std::uint32_t sum = 0;
        for (std::uint32_t j = 0; j < box; ++j) {
          for (std::uint32_t i = 0; i < box; ++i) sum += pixels[((y * box + j) * size + x * box + i) * 4 + c];
        }
        image.pixels[(std::size_t{y} * to + x) * 4 + c] = static_cast<std::byte>((sum + box * box / 2) / (box * box));
      }
    }
  }
  return image;
}

// The plinth's material is a lone Lambertian layer (base colour 1, the
// concrete map): the layered model reflects base * cos / pi.
tavik_neubtf::Float3 lambertian(const tavik_neubtf::Float3& base, const tavik_neubtf::Float3& n,
                                const tavik_neubtf::Float3&, const tavik_neubtf::Float3& l) {
  const float cosine = std::max(n[0] * l[0] + n[1] * l[1] + n[2] * l[2], 0.0f);
  return {base[0] * cosine * std::numbers::inv_pi_v<float>, base[1] * cosine * std::numbers::inv_pi_v<float>,
          base[2] * cosine * std::numbers::inv_pi_v<float>};
}

}  // namespace

std::expected<std::vector<CookedNeuralMaterial>, CookError> cook_neural_materials(parts::ObjectSink& sink) {
  const std::optional<procedural::PatternImages> concrete = family_images("concrete", kPatternSize);
  if (!concrete) return std::unexpected(CookError{"the plinth's neural material: no concrete images"});
  const tavik_neubtf::AnalyticSurface surface{
      box_down(parts::colour_in_working_space(concrete->color), kPatternSize, kGridSize),
      {0.0f, 1.0f, 0.0f},
      lambertian};
  auto fitted = tavik_neubtf::fit_neubtf(std::string(kPlinthNeuralMaterial), surface);
  if (!fitted) return std::unexpected(CookError{"the plinth's neural material: " + fitted.error().message});
  if (!(fitted->relative_error <= kMaxFitError)) {
    return std::unexpected(CookError{fmt::format("the plinth's neural material fits its stone to {:.3f}, above {}",
                                                 fitted->relative_error, kMaxFitError)});
  }
  auto cid = sink.put(ObjectKind::Material, tavik_neural_material_api::serialize(fitted->asset));
  if (!cid) return std::unexpected(cid.error());
  const auto section = toc::kSections[static_cast<std::size_t>(toc::AssetSection::NeuralMaterials)].key;
  if (auto listed = sink.list(section, kPlinthNeuralMaterial, *cid); !listed) return std::unexpected(listed.error());
  return std::vector<CookedNeuralMaterial>{{std::string(kPlinthNeuralMaterial), *cid, fitted->relative_error}};
}

tavik_model_api::MaterialOverridesAsset plinth_neural_overrides() {
  tavik_material_api::MaterialOverride bound;
  bound.name = "plinth";
  bound.neural_material = std::string(kPlinthNeuralMaterial);
  return {{bound}};
}

}  // namespace tavik_scene_cook
