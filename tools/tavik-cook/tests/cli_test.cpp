// The program as a fixture script runs it: an argument vector, no shell.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "cook_fixture.hpp"
#include "tavik_cook/cli.hpp"
#include "tavik_cook/cooked_store.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_key_value_store_lmdb/lmdb_kv_store.hpp"
#include "tavik_source_root.hpp"

namespace {

namespace cas = tavik_content_addressable_storage;
using tavik_cook::Bytes;
using tavik_cook::Cid;
using tavik_cook::testing::CookFixture;
using tavik_foundation::testing::ProcessResult;

// Runs the built program as a child process against the test's own root, so exit codes and both
// output streams are checked as a caller sees them.
class CookCliTest : public CookFixture {
 protected:
  ProcessResult cook(std::vector<std::string> arguments) {
    // Put in front because the program accepts --root only as its first argument; tests then pass
    // just the command and its operands.
    arguments.insert(arguments.begin(), {TAVIK_COOK_PROGRAM, "--root", root_.string()});
    return tavik_foundation::testing::run_process(std::move(arguments));
  }
  std::string write_file(const std::string& name, const std::string& contents) {
    const auto path = root_ / name;
    // The temporary stream is closed at the end of this statement, so the contents are on file
    // before a child process opens it.
    std::ofstream(path, std::ios::binary) << contents;
    return path.string();
  }
};

// Each step uses ids from earlier ones: the scene's id is linked from the mesh, both go into a
// tree, and both are then listed in the table.
TEST_F(CookCliTest, PutListAndGetRoundTripThroughTheStore) {
  // The explicit length keeps the zero byte: 5 + 1 + 5 = 11. Without it the string would end after
  // `scene`.
  const std::string payload("scene\0bytes", 11);
  const auto put = cook({"put", write_file("scene.bin", payload)});
  ASSERT_TRUE(put.succeeded()) << put.standard_error;
  // Computed in this process from an equal object, so the printed id is compared with an
  // independent value and not with the program's own output.
  const Cid expected = cas::object_cid(cas::Plain{{}, {Bytes(payload.begin(), payload.end())}});
  EXPECT_EQ(put.standard_output, expected.text() + "\n");

  const auto linked = cook({"put", write_file("mesh.bin", "m"), "--link", "scene=" + expected.text()});
  ASSERT_TRUE(linked.succeeded()) << linked.standard_error;
  // Drops the newline that follows the id, so that the text can be parsed and passed on as an
  // argument.
  const std::string mesh = linked.standard_output.substr(0, linked.standard_output.size() - 1);
  EXPECT_EQ(Cid::parse(mesh), cas::object_cid(cas::Plain{{{"scene", cas::Direct{expected}}}, {Bytes{'m'}}}));
  const auto tree = cook({"tree", "scene=" + expected.text(), "mesh=" + mesh});
  ASSERT_TRUE(tree.succeeded()) << tree.standard_error;
  EXPECT_EQ(
      tree.standard_output,
      cas::object_cid(cas::Tree{{{"scene", cas::Direct{expected}}, {"mesh", cas::Direct{*Cid::parse(mesh)}}}}).text() +
          "\n");

  ASSERT_TRUE(cook({"toc-add", "worlds", "Default", expected.text()}).succeeded());
  // The blank at the end belongs to the section key; without it the command is refused, as the
  // next test shows.
  ASSERT_TRUE(cook({"toc-add", "shader_db ", "SPIR-V", mesh}).succeeded());
  const auto listed = cook({"toc-list"});
  ASSERT_TRUE(listed.succeeded()) << listed.standard_error;
  // `shader_db ` comes first although it was added second, so the listing does not follow
  // insertion order. Its trailing blank is printed as stored.
  EXPECT_EQ(listed.standard_output, "shader_db \tSPIR-V\t" + mesh + "\nworlds\tDefault\t" + expected.text() + "\n");

  const auto got = cook({"get", expected.text()});
  ASSERT_TRUE(got.succeeded()) << got.standard_error;
  // Exact equality also shows that get adds no newline and does not stop at the zero byte.
  EXPECT_EQ(got.standard_output, payload);

  // The same database as the engine reads it.
  auto store = tavik_cook::CookedStore::open(root_, tavik_cook::CookedStore::Mode::OpenExisting);
  ASSERT_TRUE(store.has_value());
  const auto table = store->table_of_content();
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->entries_of(tavik_table_of_contents::AssetSection::Worlds, "Default"),
            (cas::VersionedCid{{expected}}));
}

// Covers both kinds of refusal: kExitUsage for arguments that are wrong in themselves,
// kExitFailure for well-formed ones that cannot be carried out.
TEST_F(CookCliTest, RefusalsExitWithTheirStatusAndSayWhy) {
  // The id of an object that is never stored. toc-add still accepts it, since adding an entry does
  // not look the object up.
  const std::string absent = cas::object_cid(cas::Plain{{}, {Bytes{9}}}).text();
  // Without a database the last case would stop at `no cooked database` and never reach the read
  // of the absent id.
  ASSERT_TRUE(cook({"toc-add", "models", "Cube", absent}).succeeded());  // creates the database
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string first_line;
  };
  const Case cases[] = {
      {{"bake"}, tavik_cook::kExitUsage, "tavik-cook: unknown command `bake`"},
      {{"get", "plain256/not-an-id"}, tavik_cook::kExitUsage, "tavik-cook: `plain256/not-an-id` is no content id"},
      {{"toc-add", "shader_db", "SPIR-V", absent},
       tavik_cook::kExitUsage,
       "tavik-cook: section `shader_db` is stored as `shader_db ` (1 trailing blanks)"},
      {{"put", (root_ / "no-such-file").string()},
       tavik_cook::kExitFailure,
       "tavik-cook: cannot read `" + (root_ / "no-such-file").string() + "`"},
      {{"get", absent}, tavik_cook::kExitFailure, ""},
  };
  for (const Case& row : cases) {
    const auto result = cook(row.arguments);
    EXPECT_EQ(result.exit_code, row.status) << row.arguments[0];
    EXPECT_TRUE(result.standard_output.empty()) << row.arguments[0];
    // Usage errors print the usage text after the message, so only the first line is compared.
    const std::string first_line = result.standard_error.substr(0, result.standard_error.find('\n'));
    // An empty first_line marks the case whose message goes on with details of the store's error;
    // only its beginning is matched.
    if (!row.first_line.empty()) {
      EXPECT_EQ(first_line, row.first_line);
    } else {
      EXPECT_TRUE(first_line.starts_with("tavik-cook: reading " + absent + " failed: ReadError(KeyNotFound"))
          << first_line;
    }
  }
  // Bypasses cook(), which would add the --root that has to be missing here.
  const auto no_root = tavik_foundation::testing::run_process({TAVIK_COOK_PROGRAM, "toc-list"});
  EXPECT_EQ(no_root.exit_code, tavik_cook::kExitUsage);
}

}  // namespace
