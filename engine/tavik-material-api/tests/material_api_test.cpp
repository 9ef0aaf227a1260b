/*
 * Tests the material API's conductor tables, blur kernels, toggle registration and the toggle form
 * of the material model. Conductor records are compared word by word as hexadecimal text with a
 * fixed table, so a change in packing, order or rounding shows up in the failing conductor's text.
 * The kernel tests go from general properties, such as sums and tap order, to the effect of the
 * lobes and the smallest sample counts. The last two tests pin down strings that identify toggles
 * and their values outside the code.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "tavik_feature_toggles/form_definitions.hpp"
#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_material_api/conductors.hpp"
#include "tavik_material_api/diffusion_profile.hpp"
#include "tavik_material_api/material_model.hpp"
#include "tavik_material_api/toggles.hpp"

namespace {

using namespace tavik_material_api;

// The coefficient words as the shading code expects them: words 0 to 12, then word 13.
struct ExpectedRecord {
  // Compared with the variant name at the same index, so the table must keep the order of
  // kAllConductors.
  const char* conductor;
  const char* words;
};
constexpr ExpectedRecord kExpectedRecords[] = {
    {"Ag",
     "4395438D AE624481 C219A0A8 B916B016 30CB3BE3 1DC8307A B881B769 3069BA74 37563318 3BAC3BB9 A9DB3B5C AC1CAA5E "
     "25CE2519 2896"},
    {"Al",
     "466D46DC C4EF459E C43FC493 3D663F29 401C393B 3C393E92 C0B4C16E 3BF0BF95 3A8B3B02 3B573B4D AF213B60 AE32AEB9 "
     "24AE2493 248B"},
    {"Au",
     "43D94416 BAA741BD B8BCC068 39BFB5E8 332634EA 93552138 BF09BCAA 3855C1D4 3C2D3B6D 3A563B45 AE183680 B5EAB0E2 "
     "2DC629C2 33B0"},
    {"Be",
     "47334729 BB6E4730 C227BDB8 C2FDC384 4474C03A 44044467 C8ADC897 445DC8A9 44E44497 382E3830 B659382D B605B642 "
     "2FDE301B 2EF7"},
    {"Co",
     "460A4622 C223459B C417C2ED AD77B86D 41933C42 3F194115 C628C646 4204C552 41554211 392C394A B51B38EC B549B526 "
     "2E202DF7 2F3A"},
    {"Cr",
     "466F469D C0FE45FF C1C9C07C 43F444BC 4422B76A 414C43A7 C543C581 3E6EC5C3 41553DB5 3939391B B6423986 B4E2B614 "
     "30493061 2DBB"},
    {"Cu",
     "436D441D BF0842CD BD83BEC0 38F23574 345238E0 348C35C3 C1CCBF5E 3B17C238 3D403D39 39423AA2 B0F03879 B582B49C "
     "30E02CE5 3235"},
    {"CuZn",
     "44044424 BD274248 BC7ABFA1 37982B14 36D03682 B2B0336E C07ABFA1 3AAEC1C2 3D3B3C7E 3A3B3ABD B118378B B4D5B222 "
     "2E6A2CA3 32B9"},
    {"Fe",
     "473C472D C46846F4 C5DCC492 B98ABA3F 432D3C3D 4198432D C88AC87F 44E6C7E6 446344FB 37FC3810 B5E437C5 B5DAB5E8 "
     "2E902E90 2ECF"},
    {"Hg",
     "459A45E5 C19044DC C090C1A8 367738E8 410D385D 3D22403B C426C458 3E69C297 3D653EB2 3A313A34 B4243A35 B3DAB40B "
     "2CB92CC1 2D9A"},
    {"Ir",
     "46224631 BF5445CE C325C112 BAF5BA0D 427035A5 405E41ED C613C5D0 4082C59E 41834173 39783980 B539393A B511B509 "
     "2DF12E99 2E53"},
    {"K",
     "422242A6 C0FD4117 BF1CC098 3C263C6F B0953A62 B414B198 B12FB2A3 311B9DFB 2CC330A4 3B7F3B8C A4E83B63 2413A25D "
     "25542591 2097"},
    {"Mn",
     "468B4697 C3FC4627 C535C483 32E5B60F 42223DD4 402B41A5 C75FC795 43EBC651 42B443D2 388338A0 B590384E B5B0B594 "
     "2E712E56 2F65"},
    {"Mo",
     "46D6475C C5AE45D2 C44EC539 3F2E405D 3D5837B2 3A6E3C6B BDD8BE92 38D3BD5D 38763850 3BA73BA7 AB373B9B AC18AB38 "
     "1FEB1EF5 21DC"},
    {"Na",
     "444444AA C2D6435A C1AAC259 3CC53CB2 9DF93CEB B022A7AA B547B4EA 31BCB4F1 32C83253 3BAF3BC1 A6393B84 A7BAA75C "
     "24A72303 26C2"},
    {"Nb",
     "4748473B C503470B C584C4B8 B8D4B327 42DB3894 4212432A C891C875 44EFC822 4495450A 37DD37D9 B5E637E2 B5D8B5EC "
     "2E922E8E 2EA0"},
    {"Ni",
     "459B45DE C3EE4483 C2D6C439 3CB838F8 40443E3B 3B6F3EF6 C556C5C7 41D0C415 3F804161 38D53907 B531384F B5FDB559 "
     "2F622E90 3159"},
    {"Pb",
     "45B34614 C4304478 C070C42D 384F3B1B 3E3A4036 386C3C7C BFE5C0DE 3B8CBC20 33033ABD 3B5C3B40 AF8C3B70 AE6CAE53 "
     "24BC25D7 2860"},
    {"Pd",
     "458945AC C1F9450C C2B2C258 36012DDE 405C3C14 3D4B3FCE C4EEC501 4091C459 402240A0 398839AE B4A7393D B502B4C6 "
     "2E222DB2 2F97"},
    {"Pt",
     "451645A6 C445444A BD4AC3F0 404D38DD 3A5A35B6 39B239C5 BD1EBDAF 38EAC00A 39D03751 3B783B89 AC933ACE B1A6ADA0 "
     "250C22BE 2C82"},
    {"Rh",
     "45F8462A C25C45BE C187C14C 3A073E70 41D49EC7 40B94173 C48CC471 3E10C4D0 401A3E72 3A153A39 B43339EA B475B465 "
     "2D2F2CA2 2D41"},
    {"Sn",
     "46A84731 C3F1459D C1A0C367 408D412F 44C33517 403A436B C513C5F6 404AC434 3EE13F10 3A2439F7 B4B03A2B B411B45E "
     "2C692C80 2CC7"},
    {"Ta",
     "44AB4462 C3E24633 C500C3FB 3FC54069 3A2F3CC0 406D3BBE C438C34B 3E6CC674 42D43FD0 376F35C1 B6FE386E B59AB669 "
     "31C532D8 2F13"},
    {"Ti",
     "4410448A C07C441D BDCEBD1E 3DA44016 35FD3088 365C3616 BA54B9A3 30FBC02F 3BB730B0 3B893B9D AC423A93 B195AD78 "
     "282425D9 2D42"},
    {"V",
     "46C946DB BF2E46F5 C019BDB7 4883484B 445347D3 44944420 C54AC58C 3E06C5DE 3F693CB8 38273835 B74A3840 B743B74D "
     "321631E1 31A3"},
    {"W",
     "47824761 BA3147AC C337BF1B C374C449 44A1C086 4437448D C912C8E0 44C5C921 45A7453E 37B037DC B67A374B B634B65C "
     "2FE63039 2F33"},
    {"Zn",
     "469C472B C47E4594 C34CC42D 3EE8405F 43ED3C81 3E8B41E9 C419C4FE 3F32C1D2 3C903DE5 3AB33A88 B3113ADF B181B257 "
     "295C29AF 294C"},
};

// Reads the record as the GPU does (little-endian 32-bit words) and prints it like the table.
std::string hex_words(const ConductorCoefficients& record, std::size_t count) {
  // The copy takes all 64 bytes, that is 16 words of 4 bytes, whatever `count` asks to print.
  unsigned char bytes[64];
  std::memcpy(bytes, &record, sizeof bytes);
  std::string text;
  for (std::size_t w = 0; w < count; ++w) {
    // Put together byte by byte, so the result is the little-endian reading on any host. The top
    // byte is widened to unsigned first, as shifting it by 24 as an int could run into the sign
    // bit.
    const std::uint32_t word = bytes[4 * w] | bytes[4 * w + 1] << 8 | bytes[4 * w + 2] << 16 |
                               static_cast<std::uint32_t>(bytes[4 * w + 3]) << 24;
    text += fmt::format("{}{:08X}", w == 0 ? "" : " ", word);
  }
  return text;
}

TEST(Conductors, CoefficientRecordsMatchTheShadingTable) {
  const std::vector<ConductorCoefficients> records = conductor_coefficients();
  // Stops the test on a mismatch, because the loop uses one index for both tables.
  ASSERT_EQ(records.size(), std::size(kExpectedRecords));
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(kExpectedRecords[i].conductor);
    EXPECT_EQ(variant_name(kAllConductors[i]), kExpectedRecords[i].conductor);
    // The last four digits of the text get four zeros in front: for Ag, "25CE2519 2896" becomes
    // "25CE2519 00002896", which matches a full eight-digit word and also demands that the upper
    // half of word 13 is zero.
    std::string expected = kExpectedRecords[i].words;
    // Word 13 holds one half in its low bits; the table prints just that half.
    expected.insert(expected.size() - 4, "0000");
    EXPECT_EQ(hex_words(records[i], 14), expected);
    // The remaining two words, which the table doesn't list, have to be zero.
    EXPECT_EQ(records[i].words[14], 0u);
    EXPECT_EQ(records[i].words[15], 0u);
  }
}

TEST(Conductors, F0ValuesInOrdinalOrder) {
  const std::vector<ConductorF0> f0 = conductor_f0_values();
  ASSERT_EQ(f0.size(), 27u);
  // Index 2 is Au and index 26 is Zn, the last one. Spot checks at these places would fail if the
  // values were listed in another order than the enumeration.
  EXPECT_EQ(f0[2], (ConductorF0{0.9112066f, 0.7946075f, 0.40544695f}));
  EXPECT_EQ(f0[26], (ConductorF0{0.82502586f, 0.84376985f, 0.862371f}));
  EXPECT_EQ(display_name(ConductorType::Au), "Gold");
  EXPECT_EQ(display_name(ConductorType::CuZn), "Brass");
  EXPECT_EQ(variant_name(kAllConductors.back()), "Zn");
  for (std::size_t i = 0; i < kAllConductors.size(); ++i) {
    // The ordinals must run from 0 without gaps, since the other tests index the tables by
    // position. The name lookup below must undo variant_name for each conductor.
    EXPECT_EQ(static_cast<std::size_t>(kAllConductors[i]), i);
    EXPECT_EQ(conductor_from_variant_name(variant_name(kAllConductors[i])), kAllConductors[i]);
  }
  // The lookup is case-sensitive: "CuZn" is known, "cuzn" gives no value.
  EXPECT_EQ(conductor_from_variant_name("cuzn"), std::nullopt);
}

struct Sums {
  // Summed in double so that the test adds next to no rounding error of its own to the float
  // weights.
  double red = 0, green = 0, blue = 0;
};
Sums channel_sums(const std::vector<KernelSample>& kernel) {
  Sums sums;
  for (const KernelSample& s : kernel) {
    sums.red += s.red;
    sums.green += s.green;
    sums.blue += s.blue;
  }
  return sums;
}

TEST(DiffusionKernel, WeightsSumToOnePerChannel) {
  for (const DiffusionProfileType profile : {DiffusionProfileType::HumanSkin, DiffusionProfileType::BlueAlienSkin}) {
    // Covers the smallest count with a spread, odd and even counts, and 20 and 21, between which
    // the range changes from 2 to 3. With 2 samples the narrow channel of each preset gets its sum
    // of 1 from the centre-tap fallback.
    for (const std::size_t n : {2u, 3u, 17u, 20u, 21u, 64u}) {
      SCOPED_TRACE(fmt::format("{} with {} samples", display_name(profile), n));
      const std::vector<KernelSample> kernel = diffusion_profile_params(profile).separable_kernel(n);
      ASSERT_EQ(kernel.size(), n);
      const Sums sums = channel_sums(kernel);
      EXPECT_NEAR(sums.red, 1.0, 1e-5);
      EXPECT_NEAR(sums.green, 1.0, 1e-5);
      EXPECT_NEAR(sums.blue, 1.0, 1e-5);
    }
  }
}

TEST(DiffusionKernel, CentreFirstThenOffsetsIncreasing) {
  const std::vector<KernelSample> k17 = diffusion_profile_params(DiffusionProfileType::HumanSkin).separable_kernel(17);
  // The centre was index 8 before the move to the front. The taps before it shifted up by one,
  // which puts -2 at index 1, while those after it kept their places, so 2 is still at 16.
  EXPECT_EQ(k17[0].offset, 0.0f);
  EXPECT_EQ(k17[1].offset, -2.0f);
  EXPECT_EQ(k17[16].offset, 2.0f);
  // Starts at 2 because the step from the centre's 0 at index 0 to -2 at index 1 goes downwards.
  for (std::size_t i = 2; i < k17.size(); ++i) EXPECT_LT(k17[i - 1].offset, k17[i].offset) << i;
  // Quadratic packing: the tap next to the centre sits at R * (1/8)^2.
  EXPECT_FLOAT_EQ(k17[9].offset, 2.0f / 64.0f);

  const std::vector<KernelSample> k21 = diffusion_profile_params(DiffusionProfileType::HumanSkin).separable_kernel(21);
  // 21 is the first count that uses the wider range of 3.
  EXPECT_EQ(k21[1].offset, -3.0f);
  EXPECT_EQ(k21[20].offset, 3.0f);
}

TEST(DiffusionKernel, LobesFollowTheProfile) {
  const auto human = diffusion_profile_params(DiffusionProfileType::HumanSkin).separable_kernel(17);
  const auto alien = diffusion_profile_params(DiffusionProfileType::BlueAlienSkin).separable_kernel(17);
  // A wide lobe leaves less weight on the centre tap.
  EXPECT_LT(human[0].red, human[0].green);
  // Blue has a single lobe of width 0.05, so just the few taps nearest the centre count and entry
  // 0 keeps about 0.215 of the weight.
  EXPECT_LT(human[0].green, human[0].blue);
  for (std::size_t i = 0; i < human.size(); ++i) {
    // The two presets swap the widths and second-lobe weights of red and blue, so the kernels must
    // be mirror images in these channels. Both use the same offsets, as these depend on the sample
    // count alone.
    EXPECT_FLOAT_EQ(human[i].red, alien[i].blue) << i;
    EXPECT_FLOAT_EQ(human[i].blue, alien[i].red) << i;
  }

  // Without a second lobe, its scale changes nothing.
  DiffusionProfileParams single{{1.0f, 0.5f, 0.25f}, 0.183f, {0.0f, 0.0f, 0.0f}};
  DiffusionProfileParams other_scale = single;
  // With a second weight of 0 that lobe is multiplied by 0 whatever its width, provided its
  // Gaussian is finite, so exact equality can be asked for below.
  other_scale.secondary_width_scale = 7.0f;
  const auto a = single.separable_kernel(9);
  const auto b = other_scale.separable_kernel(9);
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].red, b[i].red);
    EXPECT_EQ(a[i].blue, b[i].blue);
  }
}

TEST(DiffusionKernel, DegenerateSampleCounts) {
  const DiffusionProfileParams human = diffusion_profile_params(DiffusionProfileType::HumanSkin);
  // Two taps at -2 and 2 miss the 0.05-wide blue lobe entirely; it stays a finite kernel.
  const auto two = human.separable_kernel(2);
  // exp(-4 / 0.005) = exp(-800) is 0 in float at both taps, so the blue sum is 0 and the fallback
  // gives entry 0 the full weight. Red, of width 1, doesn't vanish and is shared by the two taps.
  EXPECT_EQ(two[0].blue, 1.0f);
  EXPECT_EQ(two[1].blue, 0.0f);
  EXPECT_NEAR(two[0].red + two[1].red, 1.0f, 1e-6f);
  // Zero and one sample return before the offsets are computed, whose step divides by the count
  // minus one.
  EXPECT_TRUE(human.separable_kernel(0).empty());
  const auto one = human.separable_kernel(1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].red, 1.0f);
  EXPECT_EQ(one[0].offset, 0.0f);
}

TEST(MaterialApiToggles, RegisteredWithTheirRetailValues) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  // The identifier must equal the one in the toggle's definition; "null" is the text form of the
  // empty optional.
  const ExpectedToggle expected[] = {{"984828f4784dc1fd", "std::optional<f32>", "null"}};
  // An empty string means that no mismatch was found; otherwise the text appears in the failure
  // message.
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

TEST(MaterialModelForm, SerialisesAsTheVariantName) {
  using Form = tavik_feature_toggles::ToggleValue<MaterialModel>;
  EXPECT_EQ(Form::type_name(), "tavik_material_api::MaterialModel");
  // The value form is the variant's name, not its number, so renaming a variant changes what is
  // written and which stored values can be read.
  EXPECT_EQ(Form::to_json(MaterialModel::DiffuseSpecular), "DiffuseSpecular");
  EXPECT_EQ(Form::from_json(tavik_feature_toggles::Json("WeidlichWilkie")), MaterialModel::WeidlichWilkie);
  // Names are matched with their case, and an unknown one yields no value instead of a default.
  EXPECT_FALSE(Form::from_json(tavik_feature_toggles::Json("weidlichwilkie")).has_value());
  // Compares the whole text, so the order of the names counts too: it is that of kVariants.
  EXPECT_EQ(Form::json_schema().dump(), R"({"type":"string","enum":["WeidlichWilkie","DiffuseSpecular"]})");
}

}  // namespace
