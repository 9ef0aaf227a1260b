// The typed toggle, its declaration and registration, and the registry.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "python_runner.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_feature_toggles/listing.hpp"
#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_foundation/panic.hpp"

namespace toggles_test {

// Declared as a component declares its toggles: the header line, then the definition.
extern constinit const tavik_feature_toggles::FeatureToggle<std::array<float, 3>> kTestWaterColor;
extern constinit const tavik_feature_toggles::FeatureToggle<std::optional<std::string>> kTestAbsentText;

// Identifiers must be unique across the whole test program, because registering one twice ends it.
TAVIK_FEATURE_TOGGLE(kTestWaterColor, "7e57000000000001", 0.8627f, 0.8784f, 0.8196f);
// With no value after the identifier the optional starts absent, which the registry reports as
// JSON null.
TAVIK_FEATURE_TOGGLE(kTestAbsentText, "7e57000000000002");

}  // namespace toggles_test

namespace {

using namespace tavik_feature_toggles;

TEST(DevelopmentFeatureToggle, TypedOperations) {
  DevelopmentFeatureToggle<std::string> toggle("retail", "id");
  EXPECT_EQ(toggle.get(), "retail");
  // The guard is a temporary that ends with its statement, so it is gone before `write()` is
  // called further down on the same thread.
  EXPECT_EQ(*toggle.read(), "retail");

  const Json before = toggle.current_json();
  *toggle.write() += "-edited";  // in place: the changed flag stays clear
  EXPECT_EQ(toggle.get(), "retail-edited");
  EXPECT_FALSE(toggle.changed());
  EXPECT_EQ(before, Json("retail"));  // a JSON value already returned is a copy
  // The two queries are independent: `is_retail()` compares values, while `changed()` records that
  // a set took place. The edit gives neither, and setting "retail" again gives both.
  EXPECT_FALSE(toggle.is_retail());
  EXPECT_EQ(toggle.retail_json(), Json("retail"));

  toggle.set("retail");
  EXPECT_TRUE(toggle.changed());
  EXPECT_TRUE(toggle.is_retail());
}

TEST(DevelopmentFeatureToggle, DeclaredTogglesAreRegisteredWithTheirRetailValues) {
  EXPECT_EQ(toggles_test::kTestWaterColor.get(), (std::array<float, 3>{0.8627f, 0.8784f, 0.8196f}));
  EXPECT_EQ(toggles_test::kTestAbsentText.get(), std::nullopt);
  EXPECT_EQ(kLibraryToggleOn->id(), "a8bebe7eb9316e71");
  EXPECT_EQ(kLibraryToggleOff->id(), "70435da6412701f9");

  // The callback also runs for an unknown identifier, with a null pointer. Mapping that to
  // "missing" keeps it apart from the JSON null of a registered but absent optional.
  const auto registered = [](std::string_view id) {
    return global_feature_toggle_registry().with_toggle(
        id, [](DynFeatureToggle* toggle) { return toggle == nullptr ? Json("missing") : toggle->current_json(); });
  };
  EXPECT_EQ(registered("a8bebe7eb9316e71"), Json(true));
  EXPECT_EQ(registered("70435da6412701f9"), Json(false));
  EXPECT_EQ(registered("7e57000000000002"), Json(nullptr));
  // The handle reaches the same object the registry holds.
  toggles_test::kTestWaterColor.set({1.0f, 2.0f, 3.0f});
  EXPECT_EQ(registered("7e57000000000001"), Json::parse("[1.0,2.0,3.0]"));
  // The colour is not restored, and the toggle is global, so tests that run later in the same
  // process see it changed. The table check below still expects the declared colour and must hold
  // either way.
  EXPECT_FALSE(toggles_test::kTestWaterColor->is_retail());
}

TEST(DevelopmentFeatureToggle, RegistrationTableCheckNamesEveryMismatch) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  // `kTestAbsentText` is registered but not listed, and the result is still empty: the check goes
  // from the table to the registry and does not report toggles the table leaves out.
  const ExpectedToggle matching[] = {
      {"a8bebe7eb9316e71", "bool", "true"},
      {"70435da6412701f9", "bool", "false"},
      {"7e57000000000001", "std::array<f32, 3>", "[0.8627, 0.8784, 0.8196]"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(matching), "");
  // Each row breaks one thing: the value, the type name, one array element, and the identifier
  // itself. The messages follow the order of the table. The stored floats are printed at double
  // precision, yet 0.8627 in the table above counts as equal to 0.8626999855041504.
  const ExpectedToggle wrong[] = {
      {"a8bebe7eb9316e71", "bool", "false"},
      {"70435da6412701f9", "u32", "false"},
      {"7e57000000000001", "std::array<f32, 3>", "[0.8627, 0.8784, 0.82]"},
      {"0000000000000000", "bool", "false"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(wrong),
            "a8bebe7eb9316e71: registered as bool true, expected bool false\n"
            "70435da6412701f9: registered as bool false, expected u32 false\n"
            "7e57000000000001: registered as std::array<f32, 3> "
            "[0.8626999855041504,0.8784000277519226,0.819599986076355], expected std::array<f32, 3> "
            "[0.8627,0.8784,0.82]\n"
            "0000000000000000: not registered\n");
}

// Readers must only ever see one of the values written whole; run under the
// sanitizer build this also checks that every access is guarded.
TEST(DevelopmentFeatureToggle, ConcurrentReadersAndWritersOnOneToggle) {
  // Different letters and lengths make a mixture of two values unequal to all three.
  const std::array<std::string, 3> values = {std::string(64, 'a'), std::string(300, 'b'), std::string("c")};
  DevelopmentFeatureToggle<std::string> toggle(values[0], "shared");
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run; the
    // rest is shared by reference and outlives the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Even threads write and odd ones read, four of each.
        if (t % 2 == 0) {
          if (i % 2 == 0) {
            // Halving `i` lets the even steps run through all three values. For `t` = 2 and `i` =
            // 4 the index is (2 + 2) % 3 = 1, the long string.
            toggle.set(values[(i / 2 + t) % 3]);
          } else {
            (void)toggle.set_from_json(Json(values[(i + t) % 3]));
          }
        } else {
          const std::string copy = toggle.get();
          const std::string json = toggle.current_json().get<std::string>();
          // The lambda bounds the life of the guard. It is released when the comparison returns,
          // so `is_retail()` below is not called while this thread still holds it.
          const bool guarded = [&] {
            const auto guard = toggle.read();
            return *guard == values[0] || *guard == values[1] || *guard == values[2];
          }();
          for (const std::string* seen : {&copy, &json}) {
            if (*seen != values[0] && *seen != values[1] && *seen != values[2]) ++torn;
          }
          if (!guarded) ++torn;
          (void)toggle.is_retail();
        }
      }
    });
  }
  // Joining comes before the counter is read, and destroying a thread that is still joinable would
  // end the program.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_TRUE(toggle.changed());
}

TEST(FeatureToggleRegistry, WalksInByteOrder) {
  // The toggles are declared before the registry and so are destroyed after it, which matters
  // because the registry refers to these objects.
  DevelopmentFeatureToggle<bool> b(true, "b"), a(true, "a"), zero(true, "0"), upper(true, "B");
  FeatureToggleRegistry registry;
  for (DynFeatureToggle* toggle : std::initializer_list<DynFeatureToggle*>{&b, &a, &zero, &upper}) {
    registry.insert(*toggle);
  }
  std::string order;
  registry.for_each([&](const DynFeatureToggle& toggle) { order += toggle.id(); });
  // Insertion order was b, a, 0, B. By byte value '0' is 0x30, 'B' 0x42, 'a' 0x61 and 'b' 0x62, so
  // upper case comes before lower case and lookup of "A" does not find "a".
  EXPECT_EQ(order, "0Bab");
  EXPECT_TRUE(registry.with_toggle("a", [](DynFeatureToggle* toggle) { return toggle != nullptr; }));
  EXPECT_FALSE(registry.with_toggle("A", [](DynFeatureToggle* toggle) { return toggle != nullptr; }));
}

TEST(FeatureToggleRegistryDeathTest, DuplicateIdentifierEndsTheProgram) {
  // The identifier is that of `kLibraryToggleOn`, which is already registered. The death test runs
  // the call in a child process, so the registry of this process is left as it was.
  static DevelopmentFeatureToggle<bool> duplicate(false, "a8bebe7eb9316e71");
  EXPECT_DEATH(register_feature_toggle(duplicate), "Feature `a8bebe7eb9316e71` already exists");
}

// A value type whose conversion to JSON fails once, to stand for a broken invariant inside a walk.
struct Fragile {
  int value = 0;
};

}  // namespace

template <>
struct tavik_feature_toggles::ToggleValue<Fragile> {
  static inline std::atomic<bool> failed{false};
  static std::string type_name() { return "Fragile"; }
  static Json to_json(const Fragile& fragile) {
    // `exchange` returns the old flag, so only the first call panics. The second, made from the
    // panic hook, finds the flag set and writes the value.
    if (!failed.exchange(true)) TAVIK_PANIC("Fragile cannot be written");
    return Json(fragile.value);
  }
  static FormResult<Fragile> from_json(const Json&) { return std::unexpected(std::string("read-only")); }
  static FormResult<Fragile> from_yaml(const YamlNode&) { return std::unexpected(std::string("read-only")); }
  static Json json_schema() { return Json::object(); }
  static bool equal(const Fragile& a, const Fragile& b) { return a.value == b.value; }
};

namespace {

// The crash report walks the registry from the panic hook; a panic inside a walk
// must not leave it waiting on the lock its own thread holds.
TEST(FeatureToggleRegistryDeathTest, PanicInsideAWalkStillGetsTheCrashAttachment) {
  static DevelopmentFeatureToggle<Fragile> fragile(Fragile{5}, "00fragile");
  static DevelopmentFeatureToggle<bool> plain(true, "11plain");
  // Static storage lets the hook use `registry` without a capture.
  static FeatureToggleRegistry registry;
  registry.insert(fragile);
  registry.insert(plain);
  // The first listing panics while writing `fragile`; the hook prints the message and lists the
  // same registry again, this time getting 5. If that second walk waited for the lock of the
  // first, the child would hang and the attachment would not appear.
  EXPECT_DEATH(
      {
        tavik_foundation::set_panic_hook([](const tavik_foundation::PanicInfo& info) {
          // The message is printed by length, so it need not end in a null character.
          std::fprintf(stderr, "panic: %.*s\nattachment: %s\n", static_cast<int>(info.message.size()),
                       info.message.data(), list_feature_toggles(registry).c_str());
        });
        (void)list_feature_toggles(registry);
      },
      "panic: Fragile cannot be written\nattachment: \\{\"00fragile\":5,\"11plain\":true\\}");
}

TEST(FeatureToggleIds, MatchAnIndependentXxh64) {
  // The empty name and the one outside ASCII are edge cases: the latter has 12 characters but 14
  // UTF-8 bytes, and the hash runs over bytes.
  const std::vector<std::string> names = {"camera-initial-rotation",
                                          "tdr-logging",
                                          "dx12-allow-ser-on-amd",
                                          "vulkan-partitioned-acceleration-structures",
                                          "",
                                          "ünïcode name"};
  // `restype` has to be set, since ctypes otherwise takes the result for a C int and loses the
  // upper half. The bytes are printed lowest first, so the identifier `d135ae723525bae6` stands
  // for the number 0xe6ba253572ae35d1.
  const auto python = toggles_test::run_python(
      "import ctypes, sys\n"
      "lib = ctypes.CDLL('libxxhash.so.0')\n"
      "lib.XXH64.restype = ctypes.c_uint64\n"
      "lib.XXH64.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint64]\n"
      "for name in sys.argv[1:]:\n"
      "    data = name.encode('utf-8')\n"
      "    print(lib.XXH64(data, len(data), 823749723894).to_bytes(8, 'little').hex())\n",
      names);
  ASSERT_EQ(python.exit_code, 0);
  std::string ours;
  for (const std::string& name : names) ours += feature_toggle_id(name) + "\n";
  EXPECT_EQ(ours, python.output);
  EXPECT_EQ(feature_toggle_id("camera-initial-rotation"), "d135ae723525bae6");
  EXPECT_EQ(feature_toggle_id("tdr-logging"), "e2f8e95d384a8a9c");
  EXPECT_EQ(feature_toggle_id("dx12-allow-ser-on-amd"), "e120e9dec838050a");
}

}  // namespace
