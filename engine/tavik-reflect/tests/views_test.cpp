// Views, descriptors and debug text of the tests' own reflected types.
#include "test_types.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace reflect_test;
using namespace tavik_reflect;

TEST(Views, StructFieldsByExactNameAndIndex) {
  Travel travel{0.05F, 0.1F};
  const StructView view = *reflect(travel).as_struct();
  EXPECT_EQ(view.field_count(), 2U);
  // Compares addresses: both lookups must reach the same member of travel, not equal copies.
  EXPECT_EQ(view.field("droop")->object(), view.field_at(1)->object());
  EXPECT_EQ(*view.name_at(0), "bump_stop");
  // Near misses: wrong case, a trailing space, a prefix, a dotted path and the empty name. None
  // may match.
  for (const char* absent : {"Droop", "droop ", "dro", "bump_stop.x", ""}) EXPECT_FALSE(view.field(absent)) << absent;
  EXPECT_FALSE(view.field_at(2));
  EXPECT_FALSE(view.name_at(2));
  EXPECT_FALSE(reflect(travel).as_enum());
  EXPECT_FALSE(reflect(travel).as_tuple_struct());

  *reflect_mut(travel).as_struct()->field("droop")->scalar<float>() = 0.3F;
  // The mutable view refers to travel itself, so the write shows in the original struct.
  EXPECT_EQ(travel.droop, 0.3F);
  // scalar<T>() does not convert: asking a float field for a double gives null.
  EXPECT_EQ(reflect_mut(travel).as_struct()->field("droop")->scalar<double>(), nullptr);

  FieldIter fields = view.fields();
  EXPECT_EQ(fields.remaining(), 2U);
  // nth(1) skips bump_stop and returns droop, using up both fields, so the next() that follows
  // finds nothing.
  EXPECT_EQ(fields.nth(1)->name, "droop");
  EXPECT_FALSE(fields.next());
}

TEST(Views, EnumFieldsFollowTheCurrentVariant) {
  struct Case {
    Shape shape;
    std::string_view name;
    VariantKind kind;
    std::size_t fields;
  };
  // The last number is the field count of the held variant. Cuboid has one, because its
  // three-element array is a single field.
  const Case cases[] = {{Cuboid{}, "Cuboid", VariantKind::Struct, 1},
                        {Ball{0.5F}, "Ball", VariantKind::Struct, 1},
                        {Capsule{}, "Capsule", VariantKind::Struct, 2},
                        {Trimesh{}, "TrimeshFromModel", VariantKind::Unit, 0}};
  for (const Case& c : cases) {
    const EnumView view = *reflect(c.shape).as_enum();
    EXPECT_EQ(view.variant_name(), c.name);
    EXPECT_EQ(view.variant_kind(), c.kind);
    EXPECT_EQ(view.field_count(), c.fields);
    // Counts the declared variants, so it stays 4 whichever one is held, while field_count follows
    // the current variant.
    EXPECT_EQ(view.variant_count(), 4U);
    EXPECT_FALSE(view.field_at(c.fields));
  }
  const Shape ball = Ball{0.5F};
  EXPECT_EQ(*reflect(ball).as_enum()->field("radius")->scalar<float>(), 0.5F);
  // Names are looked up in the current variant only; half_height belongs to Capsule, not to Ball.
  EXPECT_FALSE(reflect(ball).as_enum()->field("half_height"));
  EXPECT_EQ(*reflect(Shape{Capsule{}}).as_enum()->name_at(1), "radius");

  // An optional is viewed as an enum: "Some" with one field when it holds a value, and a variant
  // without fields when empty.
  const std::optional<std::array<float, 4>> present = std::array<float, 4>{1, 2, 3, 4};
  const EnumView some = *reflect(present).as_enum();
  EXPECT_EQ(some.variant_name(), "Some");
  EXPECT_EQ(*some.name_at(0), "field_0");
  // The positional name can be read through name_at, but lookup by name does not accept it.
  EXPECT_FALSE(some.field("field_0"));
  EXPECT_EQ(some.field_at(0)->kind(), Kind::Array);
  EXPECT_EQ(reflect(std::optional<float>{}).as_enum()->field_count(), 0U);
  EXPECT_EQ(reflect(Mode::TopEdge).as_enum()->variant_count(), 3U);
}

TEST(Views, ValuesPresentTheKindOfTheirNode) {
  const ReflectedValue record = to_value(Travel{1, 2});
  EXPECT_EQ(reflect(record).kind(), Kind::Struct);
  EXPECT_EQ(*reflect(record).as_struct()->field("droop")->scalar<float>(), 2.0F);
  // An array turned into a dynamic value reports List, whereas the typed array in the optional
  // above reports Array.
  EXPECT_EQ(reflect(ReflectedValue(to_value(std::array<float, 3>{}))).kind(), Kind::List);
  EXPECT_EQ(reflect(ReflectedValue(USize{3})).scalar_kind(), ScalarKind::USize);
  // USize is a scalar kind of its own, so reading it as a 64-bit integer gives null.
  EXPECT_EQ(reflect(ReflectedValue(USize{3})).scalar<std::uint64_t>(), nullptr);
}

TEST(Descriptors, DescribeTheDeclarationAndAreBuiltOnce) {
  const TypeInfo& info = type_info_of<Point>();
  // Compares addresses, not contents: repeated calls, and the view of a value, must return the
  // same descriptor object.
  EXPECT_EQ(&info, &type_info_of<Point>());
  EXPECT_EQ(&info, &reflect(Point{}).type_info());
  EXPECT_EQ(info.kind, Kind::Struct);
  EXPECT_EQ(info.type_path, "reflect_test::Point");
  EXPECT_EQ(info.doc, " One point on a curve.");
  ASSERT_EQ(info.fields.size(), 2U);
  EXPECT_EQ(info.fields[0].name, "velocity");
  EXPECT_EQ(info.fields[0].doc, " m/s.");
  EXPECT_EQ(info.fields[0].type().scalar, ScalarKind::F32);

  const TypeInfo& shape = type_info_of<Shape>();
  ASSERT_EQ(shape.variants.size(), 4U);
  EXPECT_EQ(shape.variants[2].name, "Capsule");
  EXPECT_EQ(shape.variants[2].fields.size(), 2U);
  EXPECT_EQ(shape.variants[3].kind, VariantKind::Unit);
  EXPECT_EQ(shape.variants[0].fields[0].type().kind, Kind::Array);
  EXPECT_EQ(shape.variants[0].fields[0].type().length, 3U);

  EXPECT_EQ(type_info_of<Name>().kind, Kind::TupleStruct);
  EXPECT_EQ(type_info_of<Name>().fields[0].type().scalar, ScalarKind::String);
  const TypeInfo& map = type_info_of<std::map<std::uint64_t, Point>>();
  EXPECT_EQ(map.kind, Kind::Map);
  // For a map, element() describes the mapped type, here Point, and again is the shared descriptor
  // itself.
  EXPECT_EQ(&map.element(), &info);
}

TEST(DebugText, StandardStructuredForm) {
  EXPECT_EQ(debug_text(Travel{0.05F, 0.1F}), "Travel { bump_stop: 0.05, droop: 0.1 }");
  // Whole floats keep one decimal, so 300 prints as 300.0.
  EXPECT_EQ(debug_text(Point{1.5F, 300.0F}), "Point { velocity: 1.5, force: 300.0 }");
  // The text starts with the variant's name; "Shape" itself does not appear.
  EXPECT_EQ(debug_text(Shape{Ball{0.5F}}), "Ball { radius: 0.5 }");
  EXPECT_EQ(debug_text(Shape{Trimesh{}}), "TrimeshFromModel");
  EXPECT_EQ(debug_text(Name{"a \"b\""}), "Name(\"a \\\"b\\\"\")");
  EXPECT_EQ(debug_text(std::optional<std::array<float, 2>>{{1, 2}}), "Some([1.0, 2.0])");
  EXPECT_EQ(debug_text(std::optional<float>{}), "None");
  // The entries are given as 2 then 1, but std::map orders them by key.
  EXPECT_EQ(debug_text(std::map<std::uint64_t, bool>{{2, true}, {1, false}}), "{1: false, 2: true}");
  EXPECT_EQ(debug_text(std::vector<float>{}), "[]");
  // Passing true selects the multi-line form: four spaces per level and a comma after the last
  // field.
  EXPECT_EQ(debug_text(Travel{0.05F, 0.1F}, true), "Travel {\n    bump_stop: 0.05,\n    droop: 0.1,\n}");
  Rig rig;
  rig.ratios = {1.0F};
  const std::string pretty = debug_text(rig, true);
  // Looks for just this fragment, so the other members of Rig do not affect the check. The element
  // is two levels deep and so has eight spaces.
  EXPECT_NE(pretty.find("    ratios: [\n        1.0,\n    ],\n"), std::string::npos) << pretty;
}

TEST(Maps, InsertRemoveAndLookUpByConvertedKey) {
  std::map<std::uint64_t, Point> map;
  const MapViewMut view = *reflect_mut(map).as_map();
  // insert returns the value it displaced, so a new key gives an empty result.
  EXPECT_FALSE(view.insert(reflect(std::uint64_t{4}), reflect(Point{1, 1})));
  // Key and value arrive as dynamic values and are converted to the map's own types. Key 4 is
  // therefore found again, and the old Point{1, 1} comes back.
  const auto previous = view.insert(reflect(ReflectedValue(std::uint64_t{4})), reflect(to_value(Point{2, 2})));
  ASSERT_TRUE(previous);
  EXPECT_EQ(*previous->as_ref().downcast<Point>(), (Point{1, 1}));
  // A 32-bit key is not widened to the map's 64-bit key type, and the insert is refused.
  EXPECT_FALSE(view.insert(reflect(std::uint32_t{5}), reflect(Point{})));
  EXPECT_FALSE(view.insert(reflect(std::uint64_t{5}), reflect(1.0F)));
  // A refused insert returns empty just as a fresh one does, so only the size shows that key 5 was
  // never added.
  EXPECT_EQ(map.size(), 1U);
  EXPECT_EQ(map.at(4), (Point{2, 2}));
  EXPECT_TRUE(view.remove(reflect(std::uint64_t{4})));
  EXPECT_TRUE(map.empty());
}

}  // namespace
