/*
 * Pins down how OAuth token text becomes a record, how records go to disk and come back, and which
 * required scopes a stored token still lacks. Loading has three outcomes: an error for a file that
 * cannot be read, an empty optional for readable text that holds no token, and a record. The file
 * tests each own a temporary directory, and mostly plant and inspect files with plain streams, so
 * that storing and loading are each judged on exact bytes.
 */
#include "tavik_oauth/token.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <tavik_foundation/testing/log_capture.hpp>
#include <tavik_foundation/testing/subprocess.hpp>
#include <tavik_foundation/testing/temp_dir.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

#include "tavik_oauth/testing/fake_provider.hpp"
#include "tavik_oauth/web_flow.hpp"

namespace {

using namespace tavik_oauth::web_flow;
using tavik_foundation::testing::TempDir;

// The stream is a temporary, so the text is flushed and the file closed before the function
// returns. Existing content is replaced.
void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Expected records list access token, type, lifetime, refresh token and scopes. "Bearer" and "MAC"
// come back in lower case while "DPoP" keeps its spelling. A null refresh token equals an absent
// one, and unknown members are ignored.
TEST(TokenRecordTest, ParsesAnswersAndRefusesWhatIsNotAToken) {
  struct Case {
    std::string_view text;
    std::optional<TokenRecord> expected;
  };
  // Whitespace may follow the object, but any other trailing byte, even a second object, refuses
  // the whole text. A lifetime of -1 or 1.5 is refused rather than rounded, and so is a string
  // holding the byte 0xff, which is not UTF-8.
  const Case cases[] = {
      {R"({"access_token":"a","token_type":"Bearer"})", TokenRecord{"a", "bearer", {}, {}, {}}},
      {R"({"access_token":"a","token_type":"MAC","expires_in":3600,"refresh_token":"r","scope":"openid email"})",
       TokenRecord{"a", "mac", 3600, "r", std::vector<std::string>{"openid", "email"}}},
      {R"({"access_token":"a","token_type":"DPoP","refresh_token":null,"id_token":"x","extra":{"n":[1]}})",
       TokenRecord{"a", "DPoP", {}, {}, {}}},
      {"{\"access_token\":\"a\",\"token_type\":\"bearer\"}\r\n \t", TokenRecord{"a", "bearer", {}, {}, {}}},
      {"{\"access_token\":\"a\",\"token_type\":\"bearer\"}x", std::nullopt},
      {R"({"access_token":"a","token_type":"bearer"}{})", std::nullopt},
      {R"({"token_type":"bearer"})", std::nullopt},
      {R"({"access_token":"a"})", std::nullopt},
      {R"({"access_token":7,"token_type":"bearer"})", std::nullopt},
      {R"({"access_token":"a","token_type":"bearer","expires_in":-1})", std::nullopt},
      {R"({"access_token":"a","token_type":"bearer","expires_in":1.5})", std::nullopt},
      {R"({"access_token":"a","token_type":"bearer","scope":["email"]})", std::nullopt},
      {R"(["access_token"])", std::nullopt},
      {"", std::nullopt},
      {std::string_view("{\"access_token\":\"a\xff\",\"token_type\":\"bearer\"}"), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto token = parse_token(c.text);
    // Must be an ASSERT: the comparison below dereferences both optionals once this holds.
    ASSERT_EQ(token.has_value(), c.expected.has_value()) << c.text;
    if (token) {
      EXPECT_EQ(*token, *c.expected) << c.text;
    } else {
      EXPECT_FALSE(token.error().empty());
    }
  }
}

TEST(TokenFileTest, IsCompactWithMembersInOrderAndReadableOnlyByItsOwner) {
  TempDir dir("tavik-oauth");
  const auto path = dir.path() / "orsane-auth-token.json";
  // The quote inside the access token makes the writer prove that it escapes strings.
  const TokenRecord full{"acc\"ess", "bearer", 86400, "ref", std::vector<std::string>{"openid", "email"}};
  ASSERT_TRUE(store_token(path, full));
  EXPECT_EQ(read_file(path),
            R"({"access_token":"acc\"ess","token_type":"bearer","expires_in":86400,"refresh_token":"ref",)"
            R"("scope":"openid email"})");

  // An independent reader sees the same members in the same order.
  const auto python = tavik_foundation::testing::run_process(
      {tavik_foundation::testing::kPython3, "-c",
       "import json,sys; d=json.load(open(sys.argv[1])); print(list(d.keys()), d['expires_in'])", path.string()});
  ASSERT_TRUE(python.succeeded()) << python.standard_error;
  EXPECT_EQ(python.standard_output, "['access_token', 'token_type', 'expires_in', 'refresh_token', 'scope'] 86400\n");
  const auto stat = tavik_foundation::testing::run_process({"stat", "-c", "%a", path.string()});
  ASSERT_TRUE(stat.succeeded()) << stat.standard_error;
  EXPECT_EQ(stat.standard_output, "600\n");

  // A bare answer keeps only the two required members; no temporary file is left behind.
  ASSERT_TRUE(store_token(path, TokenRecord{"a", "bearer", {}, {}, {}}));
  // Storing over the longer file also shows that no tail of the old content survives.
  EXPECT_EQ(read_file(path), R"({"access_token":"a","token_type":"bearer"})");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// The old file has mode 0644, so writing into it without changing its mode would leave the new
// token readable by others.
TEST(TokenFileTest, ReplacesAFileOthersCouldReadWithAPrivateOne) {
  TempDir dir("tavik-oauth");
  const auto path = dir.path() / "token.json";
  write_file(path, "old");
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(store_token(path, TokenRecord{"a", "bearer", {}, {}, {}}));
  struct stat info{};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits, leaving the permissions to compare.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(TokenFileTest, StoreFailuresAreReported) {
  TempDir dir("tavik-oauth");
  const auto path = dir.path() / "missing-folder" / "token.json";
  // The parent folder does not exist and is not created. The message has to name the path and the
  // system's reason, yet never the token being stored.
  const auto stored = store_token(path, TokenRecord{"secret-token", "bearer", {}, {}, {}});
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message, "Failed to open file (" + path.string() + "), due to: No such file or directory");
  EXPECT_EQ(stored.error().message.find("secret-token"), std::string::npos);
}

TEST(TokenFileTest, LoadingTellsUnreadableFromDamagedFiles) {
  TempDir dir("tavik-oauth");
  const auto path = dir.path() / "token.json";
  auto& logs = tavik_foundation::testing::capture_logs();
  struct Case {
    std::string content;
    bool readable;
    bool token;
  };
  // Text that is not UTF-8 or is one byte over kMaxTokenBytes counts as unreadable and gives an
  // error. Readable text that does not parse, such as a stray "#" after the object, gives an empty
  // optional and one log line, so the caller can go on to a new login.
  const Case cases[] = {
      {"{\"access_token\":\"a\",\"token_type\":\"bearer\"}\n", true, true},
      {"{\"access_token\":\"a\",\"token_type\":\"bearer\"}\n#", true, false},
      {"{\"access_token\":\"a\"}", true, false},
      {"\xff\xfe{}", false, false},
      {std::string(kMaxTokenBytes + 1, ' '), false, false},
  };
  for (const Case& c : cases) {
    write_file(path, c.content);
    logs.clear();
    const auto loaded = load_token_file(path);
    // Cutting the content to 60 bytes keeps the oversized case from flooding the failure output.
    ASSERT_EQ(loaded.has_value(), c.readable) << c.content.substr(0, 60);
    if (!loaded) {
      EXPECT_EQ(loaded.error().message, "Failed to load OAuth token file");
      continue;
    }
    EXPECT_EQ(loaded->has_value(), c.token) << c.content;
    if (!c.token) {
      ASSERT_EQ(logs.records().size(), 1u);
      EXPECT_TRUE(logs.records()[0].message.starts_with("Failed to parse OAuth token, due to: "));
      EXPECT_TRUE(logs.records()[0].message.ends_with(", need to re-authenticate"));
    }
  }
}

// Only a regular file is read. A FIFO nobody writes to held start-up for
// ever: the load must come back at once. The wait below only turns such a
// hang into a failure; it is then ended by opening the FIFO's other end.
TEST(TokenFileTest, WhatIsNotARegularFileIsRefusedWithoutBlocking) {
  TempDir dir("tavik-oauth");
  const auto fifo = dir.path() / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto folder = dir.path() / "folder.json";
  std::filesystem::create_directory(folder);
  const auto device = dir.path() / "device.json";
  std::filesystem::create_symlink("/dev/null", device);
  const auto endless = dir.path() / "endless.json";
  // Reading this device never reaches an end of file, so the link's target must be judged before
  // any read to the end.
  std::filesystem::create_symlink("/dev/zero", endless);
  for (const auto& path : {fifo, folder, device, endless}) {
    auto loading = std::async(std::launch::async, [&path] { return load_token_file(path); });
    if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "loading " << path << " blocked";
      // Opening for writing without blocking succeeds only while a reader holds the FIFO. Closing
      // it again then gives that reader an end of file, so the unbounded get() below can return.
      const int unblock = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (unblock >= 0) ::close(unblock);
    }
    const auto loaded = loading.get();
    ASSERT_FALSE(loaded.has_value()) << path;
    EXPECT_EQ(loaded.error().message, "Failed to load OAuth token file");
    EXPECT_EQ(loaded.error().cause, "the path is not a regular file") << path;
  }
}

// A load followed by a store normalises the file: id_token is dropped because the record has no
// place for it, and the rest is written in the record's own order.
TEST(TokenFileTest, MembersTheRecordDoesNotDefineAreGoneAfterTheNextStore) {
  TempDir dir("tavik-oauth");
  const auto path = dir.path() / "token.json";
  write_file(path, R"({"id_token":"x","access_token":"a","token_type":"bearer","scope":"email"})");
  const auto loaded = load_token_file(path);
  // The outer value says the file was read, the inner one that it held a token.
  ASSERT_TRUE(loaded && *loaded);
  ASSERT_TRUE(store_token(path, **loaded));
  EXPECT_EQ(read_file(path), R"({"access_token":"a","token_type":"bearer","scope":"email"})");
}

TEST(MissingScopesTest, AreTheRequiredScopesTheStoredTokenLacks) {
  TempDir dir("tavik-oauth");
  const auto path = dir.path() / "token.json";
  auto host = std::make_shared<tavik_oauth::testing::TestHost>("https://login.example", path);
  const auto config = make_config(host);
  ASSERT_TRUE(config);
  using Scopes = std::vector<std::string>;
  struct Case {
    std::optional<std::string> file;
    Scopes expected;
  };
  const Scopes all{"email", "offline_access", "openid", "profile"};
  // A stored "email openid" leaves offline_access and profile missing. A token without a scope
  // member, a damaged file and no file at all each lack all four, while a granted scope nobody
  // requires is ignored.
  const Case cases[] = {
      {std::nullopt, all},
      {R"({"access_token":"a","token_type":"bearer","scope":"email openid"})", {"offline_access", "profile"}},
      {R"({"access_token":"a","token_type":"bearer"})", all},
      {R"({"access_token":"a","token_type":"bearer","scope":"profile email openid offline_access extra"})", {}},
      {"not json", all},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(path);
    if (c.file) write_file(path, *c.file);
    // The config is built once before the loop, so each call has to look at the file as it is now.
    // Sorting keeps the test independent of the order returned.
    Scopes missing = missing_scopes(*config);
    std::ranges::sort(missing);
    EXPECT_EQ(missing, c.expected) << c.file.value_or("(no file)");
  }
}

}  // namespace
