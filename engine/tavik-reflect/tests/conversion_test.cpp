// to-value, strict from-value and patch of the tests' own reflected types.
#include "test_types.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace reflect_test;
using namespace tavik_reflect;

// Draws a Rig whose lists may be empty or filled, whose rotation may be absent and whose shape
// varies. The result depends on the order of the draws, so adding or moving one changes what the
// same seed produces from there on.
Rig random_rig(std::mt19937& rng) {
  std::uniform_real_distribution<float> real(-1000.0F, 1000.0F);
  std::uniform_int_distribution<std::uint32_t> small(0, 4);
  Rig rig;
  rig.rest_length = real(rng);
  rig.substeps = static_cast<std::uint32_t>(rng());
  rig.steered = (rng() & 1U) != 0;
  // The run of x may be empty; the tail adds a quote, a non-ASCII letter and a line break.
  rig.label = std::string(small(rng), 'x') + "\"é\n";
  rig.travel = {real(rng), real(rng)};
  for (std::uint32_t i = small(rng); i > 0; --i) rig.bump.push_back({real(rng), real(rng)});
  for (std::uint32_t i = small(rng); i > 0; --i) rig.ratios.push_back(real(rng));
  rig.offset = {real(rng), real(rng), real(rng)};
  if ((rng() & 1U) != 0) rig.rotation = std::array<float, 4>{real(rng), real(rng), real(rng), real(rng)};
  // Draws 0 to 4 fold to 0, 1, 2, 0, 1, so the cast stays within 0 to 2.
  rig.mode = static_cast<Mode>(small(rng) % 3);
  switch (small(rng)) {
    case 0: rig.shape = Cuboid{{real(rng), real(rng), real(rng)}}; break;
    case 1: rig.shape = Ball{real(rng)}; break;
    case 2: rig.shape = Capsule{real(rng), real(rng)}; break;
    default: rig.shape = Trimesh{}; break;
  }
  // i is both the countdown and the length: a draw of 3 adds "ccc", "cc" and "c".
  for (std::uint32_t i = small(rng); i > 0; --i) rig.colliders.push_back(std::string(i, 'c'));
  return rig;
}

TEST(Conversion, RandomValuesRoundTrip) {
  // The fixed seed repeats the same draws on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    const Rig rig = random_rig(rng);
    const ReflectedValue value = to_value(rig);
    const auto back = from_reflect<Rig>(reflect(value));
    ASSERT_TRUE(back.has_value()) << reflect(value).debug_text();
    // Exact comparison of floats works because the draws are finite; a NaN would not equal itself.
    ASSERT_EQ(*back, rig) << reflect(value).debug_text();
    // The typed object converts too, by copy.
    ASSERT_EQ(from_reflect<Rig>(reflect(rig)), rig);
  }
}

// The value of a default Rig with one field replaced (or removed, for a null replacement).
ReflectedValue rig_with(std::string_view field, std::optional<ReflectedValue> replacement) {
  // field has to name a member of Rig: get_mut gives null for an unknown name, and the erase below
  // needs a position before the end.
  ReflectedValue value = to_value(Rig{});
  StructValue& record = *value.get_if<StructValue>();
  if (replacement) {
    *record.get_mut(field) = std::move(*replacement);
  } else {
    // The same index is erased from both vectors, as names and values are matched by position.
    const auto at = std::find(record.names.begin(), record.names.end(), field) - record.names.begin();
    record.names.erase(record.names.begin() + at);
    record.values.erase(record.values.begin() + at);
  }
  return value;
}

// Parentheses select the count-and-value constructor, so floats(3) holds 1, 1, 1.
ListValue floats(std::size_t n) { return ListValue{std::vector<ReflectedValue>(n, ReflectedValue(1.0F))}; }

// Most rows start from a valid default Rig and replace or remove one field, so a wrong outcome
// points to a single rule.
TEST(Conversion, StrictnessTable) {
  struct Case {
    const char* what;
    ReflectedValue value;
    bool converts;
  };
  // The rows pin these rules: numbers are not converted between kinds, a record needs its fields
  // at nested levels too, a fixed array takes a list of exactly its length, and variant names
  // match to the letter. For a variant without data just the name counts, so TopEdge given as
  // struct-like still converts, while a data variant needs its fields with the right types.
  const std::vector<Case> cases = {
      {"unchanged", to_value(Rig{}), true},
      {"an integer where a float is expected", rig_with("rest_length", ReflectedValue(std::int32_t{1})), false},
      {"a 64-bit float where a 32-bit float is expected", rig_with("rest_length", ReflectedValue(1.0)), false},
      {"a u64 where a u32 is expected", rig_with("substeps", ReflectedValue(std::uint64_t{1})), false},
      {"text where a bool is expected", rig_with("steered", ReflectedValue("true")), false},
      {"a missing field", rig_with("travel", std::nullopt), false},
      {"a missing nested field", rig_with("travel", StructValue{{"droop"}, {ReflectedValue(0.1F)}}), false},
      {"an array of 2", rig_with("offset", floats(2)), false},
      {"an array of 4", rig_with("offset", floats(4)), false},
      {"an array of 3", rig_with("offset", floats(3)), true},
      {"an array given as a tuple", rig_with("offset", TupleValue{floats(3).values}), false},
      {"an array holding an integer", rig_with("offset", ListValue{{1.0F, 2.0F, std::uint32_t{3}}}), false},
      {"a list element that does not convert", rig_with("bump", ListValue{{StructValue{{"velocity"}, {1.0F}}}}), false},
      {"an empty list", rig_with("bump", ListValue{}), true},
      {"Some with a list of 3", rig_with("rotation", EnumValue{"Some", VariantKind::Tuple, {}, {floats(3)}}), false},
      {"Some with a list of 4", rig_with("rotation", EnumValue{"Some", VariantKind::Tuple, {}, {floats(4)}}), true},
      {"Some without its field", rig_with("rotation", EnumValue{"Some", VariantKind::Tuple, {}, {}}), false},
      {"a variant name in another case", rig_with("mode", EnumValue{"topEdge", VariantKind::Unit, {}, {}}), false},
      {"a variant name with a trailing blank", rig_with("mode", EnumValue{"TopEdge ", VariantKind::Unit, {}, {}}),
       false},
      {"a unit variant given as struct-like", rig_with("mode", EnumValue{"TopEdge", VariantKind::Struct, {}, {}}),
       true},
      {"a data variant without a field",
       rig_with("shape", EnumValue{"Capsule", VariantKind::Struct, {"radius"}, {1.0F}}), false},
      {"a data variant with a double", rig_with("shape", EnumValue{"Ball", VariantKind::Struct, {"radius"}, {1.0}}),
       false},
      {"a unit data variant of any kind", rig_with("shape", EnumValue{"TrimeshFromModel", VariantKind::Tuple, {}, {}}),
       true},
      {"a variant the enum does not have", rig_with("shape", EnumValue{"Cone", VariantKind::Unit, {}, {}}), false},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a failure.
  for (const Case& c : cases) {
    EXPECT_EQ(from_reflect<Rig>(reflect(c.value)).has_value(), c.converts) << c.what;
  }

  ReflectedValue extra = to_value(Rig{});
  extra.get_if<StructValue>()->set("unknown", ReflectedValue(std::int8_t{1}));
  EXPECT_TRUE(from_reflect<Rig>(reflect(extra)).has_value()) << "extra fields are ignored";
  EXPECT_FALSE(from_reflect<Rig>(reflect(ReflectedValue(ListValue{}))).has_value()) << "a list is no record";
}

// Name has one text field: zero or two values fail, and neither a bare string nor a named record
// is accepted in place of the tuple struct.
TEST(Conversion, TupleStructsNeedExactlyTheirFields) {
  const auto name = [](std::vector<ReflectedValue> values) {
    return ReflectedValue(TupleStructValue{std::move(values)});
  };
  EXPECT_EQ(from_reflect<Name>(reflect(name({"Car"}))), Name{"Car"});
  EXPECT_FALSE(from_reflect<Name>(reflect(name({}))).has_value());
  EXPECT_FALSE(from_reflect<Name>(reflect(name({"Car", "Bus"}))).has_value());
  EXPECT_FALSE(from_reflect<Name>(reflect(name({std::uint32_t{5}}))).has_value());
  EXPECT_FALSE(from_reflect<Name>(reflect(ReflectedValue("Car"))).has_value());
  EXPECT_FALSE(from_reflect<Name>(reflect(ReflectedValue(StructValue{{"name"}, {"Car"}}))).has_value());
}

// patch applies what fits and skips the rest, where from_reflect refuses the whole value. The
// target starts with known numbers to show which fields moved.
TEST(Patch, ChangesOnlyWhatFits) {
  Rig rig;
  rig.rest_length = 1.0F;
  rig.travel = {0.05F, 0.1F};
  rig.bump = {{1, 1}, {2, 2}};
  rig.offset = {1, 2, 3};

  StructValue source;
  // Only droop is given, so travel goes from {0.05, 0.1} to {0.05, 0.2}.
  source.set("travel", StructValue{{"droop"}, {0.2F}});
  source.set("rest_length", ReflectedValue(7.0));  // f64: ignored
  // Items pair up by index: the first changes only force, {1, 1} to {1, 9}, the second becomes {5,
  // 5}, and the third has no counterpart in the two-element target.
  source.set("bump", ListValue{{StructValue{{"force"}, {9.0F}}, to_value(Point{5, 5}), to_value(Point{6, 6})}});
  source.set("offset", floats(3));  // a list is no fixed array
  source.set("unknown", ReflectedValue(1.0F));
  reflect_mut(rig).patch(reflect(ReflectedValue(source)));

  EXPECT_EQ(rig.travel, (Travel{0.05F, 0.2F}));
  EXPECT_EQ(rig.rest_length, 1.0F);
  ASSERT_EQ(rig.bump.size(), 2U) << "a list never grows by patch";
  EXPECT_EQ(rig.bump[0], (Point{1, 9}));
  EXPECT_EQ(rig.bump[1], (Point{5, 5}));
  EXPECT_EQ(rig.offset, (std::array<float, 3>{1, 2, 3}));

  Rig other = rig;
  other.offset = {4, 5, 6};
  // Its bump starts empty, so the two elements of other have nowhere to go.
  Rig target;
  reflect_mut(target).patch(reflect(other));
  EXPECT_EQ(target.offset, other.offset) << "a typed array patches an array";
  EXPECT_TRUE(target.bump.empty()) << "patched element-wise up to the target's length";

  // A source that is no record, here a list, a float and an enum, must leave the whole Rig as it
  // was.
  const Rig before = rig;
  for (const ReflectedValue& foreign : {ReflectedValue(ListValue{}), ReflectedValue(1.0F),
                                        ReflectedValue(EnumValue{"Ball", VariantKind::Unit, {}, {}})}) {
    reflect_mut(rig).patch(reflect(foreign));
    EXPECT_EQ(rig, before);
  }
}

// Within the same variant, fields are patched in place and those not given keep their values. For
// another variant the source must convert completely, as the target holds no old fields to fall
// back on; otherwise the target stays as it was.
TEST(Patch, EnumerationsFollowTheirVariant) {
  struct Case {
    const char* what;
    Shape start;
    EnumValue source;
    Shape expected;
  };
  // Capsule's radius comes second, so {0.5, 0.25} patched with radius 1 becomes {0.5, 1}. A Ball
  // without its radius cannot be built, so that Capsule stays.
  const std::vector<Case> cases = {
      {"same variant, one field",
       Capsule{0.5F, 0.25F},
       {"Capsule", VariantKind::Struct, {"radius"}, {1.0F}},
       Capsule{0.5F, 1.0F}},
      {"another variant that converts",
       Capsule{0.5F, 0.25F},
       {"Ball", VariantKind::Struct, {"radius"}, {2.0F}},
       Ball{2.0F}},
      {"another variant that does not convert",
       Capsule{0.5F, 0.25F},
       {"Ball", VariantKind::Struct, {}, {}},
       Capsule{0.5F, 0.25F}},
      {"a unit variant", Cuboid{{1, 2, 3}}, {"TrimeshFromModel", VariantKind::Unit, {}, {}}, Trimesh{}},
      {"an unknown variant", Ball{1.0F}, {"Cone", VariantKind::Unit, {}, {}}, Ball{1.0F}},
  };
  for (const Case& c : cases) {
    Shape shape = c.start;
    reflect_mut(shape).patch(reflect(ReflectedValue(c.source)));
    // The casts select the == of the variant base, which compares both the alternative held and
    // its content.
    EXPECT_EQ(static_cast<const Shape::variant&>(shape), static_cast<const Shape::variant&>(c.expected)) << c.what;
  }

  // A plain enum takes either source: first an EnumValue, then a typed Mode.
  Mode mode = Mode::Corners;
  reflect_mut(mode).patch(reflect(ReflectedValue(EnumValue{"Unpinned", VariantKind::Unit, {}, {}})));
  EXPECT_EQ(mode, Mode::Unpinned);
  reflect_mut(mode).patch(reflect(Mode::TopEdge));
  EXPECT_EQ(mode, Mode::TopEdge);

  std::optional<std::array<float, 4>> absent;
  // Three floats do not make an array of four, so the optional stays empty instead of being filled
  // in part.
  reflect_mut(absent).patch(reflect(ReflectedValue(EnumValue{"Some", VariantKind::Tuple, {}, {floats(3)}})));
  EXPECT_FALSE(absent.has_value());
}

// The clone is taken before the collider changes, so it must still hold "a" while rig holds "b".
TEST(Clone, IsIndependent) {
  Rig rig;
  rig.colliders = {"a"};
  ReflectBox copy = reflect(rig).clone();
  rig.colliders[0] = "b";
  const auto taken = std::move(copy).take<Rig>();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->colliders, std::vector<std::string>{"a"});
  // into has to match the kind of the boxed object, and a Rig is a Struct. A fresh clone serves
  // each call, so the first attempt cannot affect the second.
  EXPECT_FALSE(reflect(rig).clone().into(Kind::Enum).has_value());
  EXPECT_TRUE(reflect(rig).clone().into(Kind::Struct).has_value());
}

}  // namespace
