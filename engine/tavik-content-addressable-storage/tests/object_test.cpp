/*
 * Pins the stored byte form of objects, the ids derived from it and the stores that check them.
 * Sample objects are serialized and compared with an independent writer and with openssl's digest;
 * valid archives are then altered in place to see which check level refuses them. The last tests
 * stack content stores over the in-memory key-value store and look at damage, ranges and routing.
 * Tests that need a certain check level change the shared kArchiveValidation through a guard that
 * puts it back.
 */
#include "tavik_content_addressable_storage/object.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "memory_kv_store.hpp"
#include "tavik_archive/testing/reference_writer.hpp"
#include "tavik_content_addressable_storage/archive_access.hpp"
#include "tavik_content_addressable_storage/content_store.hpp"
#include "tavik_foundation/testing/subprocess.hpp"

namespace {

using namespace tavik_content_addressable_storage;
using nlohmann::json;

// Lower case, high half of the byte first (0xC3 gives "c3"), since the result is compared with the
// digest text openssl prints.
std::string hex(ByteSpan bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xF]);
  }
  return text;
}

// The hash counts up from `fill`, wrapping at 256, so different fills give different hashes: fill
// 10 gives 10, 11, up to 41. The codec number is cast unchecked.
Cid cid_of(std::uint8_t codec, std::uint8_t fill) {
  Cid cid{.codec = static_cast<Codec>(codec), .hash = {}};
  for (std::size_t i = 0; i < cid.hash.size(); ++i) cid.hash[i] = static_cast<std::uint8_t>(fill + i);
  return cid;
}

// Byte i depends on i alone: 7, 38, 69, and so on, wrapping after 255 at i = 8 to 30 at i = 9. A
// shorter payload is thus a prefix of a longer one, and a range read from the wrong offset shows
// up as different bytes.
Bytes payload(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return bytes;
}

json cid_json(const Cid& cid) { return json::array({static_cast<int>(cid.codec), hex(cid.hash)}); }

// An entry has either "direct" or "parts". A multipart link without parts still gets an empty
// "parts" array, so it stays distinct from a direct link.
json links_json(const std::vector<Link>& links) {
  json out = json::array();
  for (const Link& link : links) {
    json entry{{"name", link.name}};
    if (const auto* direct = std::get_if<Direct>(&link.reference)) {
      entry["direct"] = cid_json(direct->cid);
    } else {
      json parts = json::array();
      for (const Cid& part : std::get<MultiPart>(link.reference).parts) parts.push_back(cid_json(part));
      entry["parts"] = parts;
    }
    out.push_back(entry);
  }
  return out;
}

// Builds the description from which the reference writer makes its archive. Payload bytes go in as
// hex because a JSON string cannot hold arbitrary bytes.
json object_json(const Object& object) {
  if (const auto* plain = std::get_if<Plain>(&object)) {
    return {{"kind", "plain"}, {"links", links_json(plain->links)}, {"data", hex(plain->data.data)}};
  }
  if (const auto* tree = std::get_if<Tree>(&object)) return {{"kind", "tree"}, {"links", links_json(tree->links)}};
  const auto& commit = std::get<Commit>(object);
  return {{"kind", "commit"},
          {"links", links_json(commit.links)},
          {"author", commit.data.author},
          {"committer", commit.data.committer},
          {"date", commit.data.date},
          {"message", commit.data.message}};
}

// Order and name lengths matter: the malformed-archive test finds bytes by the position of these
// links, and another test expects exactly four. Changing the list moves the offsets used there.
std::vector<Link> sample_links() {
  return {
      Link{"mesh", Direct{cid_of(1, 10)}},
      Link{"exactly sixteen!", Direct{cid_of(4, 20)}},                       // 16 bytes: inline, no filler
      Link{"seventeen bytes!!", MultiPart{{cid_of(1, 30), cid_of(3, 40)}}},  // 17 bytes: out of line
      Link{"", MultiPart{{}}},
  };
}

struct ObjectCase {
  const char* name;
  Object object;
};

// Covers the three kinds, with and without links, an object with nothing in it, and commit texts
// both short and long, one of them not ASCII.
std::vector<ObjectCase> sample_objects() {
  return {
      {"plain without links", Plain{{}, ObjectData{payload(40)}}},
      {"plain with links", Plain{sample_links(), ObjectData{payload(3)}}},
      {"empty plain", Plain{}},
      {"tree", Tree{sample_links()}},
      {"commit", Commit{sample_links(), CommitData{.message = "a message longer than sixteen bytes",
                                                   .date = "2024-01-01",
                                                   .committer = "ci",
                                                   .author = "Ünïcode author name"}}},
  };
}

// Sets the check level for a scope. The destructor also runs when a failing ASSERT returns early,
// so one test cannot leave its level to the next.
class ValidationToggle {
 public:
  // The initializer reads the old level before the body overwrites it.
  explicit ValidationToggle(bool on) : before_(kArchiveValidation.get()) { kArchiveValidation.set(on); }
  ~ValidationToggle() { kArchiveValidation.set(before_); }

 private:
  bool before_;
};

TEST(ObjectArchiveTest, MatchesIndependentWriterAndReadsBack) {
  const ValidationToggle full(true);
  for (const auto& [name, object] : sample_objects()) {
    SCOPED_TRACE(name);
    const Bytes ours = serialize(object);
    const auto reference = tavik_archive::testing::reference_archive("object", object_json(object).dump());
    // Stops here if the reference writer failed, so that its failure is not reported as a
    // difference in bytes.
    ASSERT_EQ(reference.error, "");
    // Compared as hex so that a mismatch prints readable text.
    EXPECT_EQ(hex(ours), hex(reference.bytes));
    EXPECT_EQ(deserialize_object(ours).value(), object);
  }
}

TEST(ObjectArchiveTest, LinklessPlainPayloadStartsTheStoredValue) {
  // Without links nothing precedes the payload, so ranges of the payload are ranges of the stored
  // value.
  EXPECT_EQ(plain_payload_offset(), 0u);
  const Bytes stored = serialize(Object{Plain{sample_links(), ObjectData{payload(9)}}});
  const auto view = ArchivedObject::from_bytes(stored);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->link_count(), 4u);
  const ByteSpan data = view->raw_data();
  EXPECT_EQ(Bytes(data.begin(), data.end()), payload(9));
  // The view points into `stored` instead of holding a copy, which is what makes this pointer
  // difference meaningful; `stored` has to outlive the view. With links in front, the offset has
  // to be found from the bytes.
  EXPECT_EQ(ArchivedObject::payload_offset(stored), static_cast<std::uint64_t>(data.data() - stored.data()));
}

// The suite name ends in DeathTest so that googletest runs it ahead of the other suites. The fatal
// call happens in a child process, and the text is matched against what that process writes to
// standard error.
TEST(ObjectArchiveDeathTest, RawDataOfTreeOrCommitIsFatal) {
  const Bytes tree = serialize(Object{Tree{}});
  const Bytes commit = serialize(Object{Commit{}});
  EXPECT_DEATH((void)ArchivedObject::from_bytes(tree)->raw_data(), "No raw data in Commit or Tree object");
  EXPECT_DEATH((void)ArchivedObject::from_bytes(commit)->raw_data(), "No raw data in Commit or Tree object");
}

// The hash covers the serialized bytes and nothing else, so an outside tool fed with the same
// bytes must reach the same digest.
TEST(ObjectIdTest, DigestEqualsOpensslSha512_256) {
  for (const auto& [name, object] : sample_objects()) {
    SCOPED_TRACE(name);
    const Bytes stored = serialize(object);
    const auto result = tavik_foundation::testing::run_process(
        {"openssl", "dgst", "-sha512-256"}, {.standard_input = std::string(stored.begin(), stored.end())});
    ASSERT_TRUE(result.succeeded()) << result.start_error << result.standard_error;
    const std::string& line = result.standard_output;
    // openssl prints a label, "= " and then the digest. 64 hex digits are the 32 hash bytes; the
    // cut also drops the line end.
    const auto digest = line.substr(line.rfind("= ") + 2, 64);
    EXPECT_EQ(hex(object_cid(object).hash), digest);
  }
}

TEST(ObjectIdTest, CodecFollowsKindAndHashFollowsBytes) {
  const Cid plain = object_cid(Plain{sample_links(), ObjectData{}});
  const Cid tree = object_cid(Tree{sample_links()});
  EXPECT_EQ(plain.codec, Codec::Plain256);
  EXPECT_EQ(tree.codec, Codec::Tree256);
  // Links are the same and the payload is empty, yet the hashes differ, because the stored bytes
  // themselves tell the kind.
  EXPECT_NE(plain.hash, tree.hash);
  EXPECT_EQ(object_cid(Commit{}).codec, Codec::Commit256);
}

// One valid archive altered at one place per row; full validation must refuse
// it and name the record and field, structure checks only where noted.
struct MalformedCase {
  const char* name;
  std::function<void(Bytes&)> alter;
  // Each of these texts must occur in the error: what is wrong, then the fields on the way to it.
  std::vector<std::string> named;
  // True where the structure check alone refuses the bytes as well.
  bool refused_without_full_check;
};

TEST(ObjectArchiveTest, ValidationRefusesMalformedArchives) {
  // links: [0] "mesh" direct, [1] 16-byte name direct, [2] 17-byte name multipart, [3] empty multipart
  const Bytes valid = serialize(Object{Plain{sample_links(), ObjectData{payload(3)}}});
  // The root record is the last thing in the archive, so it is found from the end.
  const std::size_t root = valid.size() - kObjectSize;
  // Out-of-line parts come first: the 17-byte name at 0, then the two 33-byte ids of the multipart
  // link. Byte 17 + 33 = 50 is therefore the codec of the second id, which one row below alters.
  const std::size_t links = root - 3 - 4 * kLinkSize;  // the payload lies between the links and the root
  // Writes the low byte first: 1000, which is 0x3E8, becomes E8 03 and six zeros. Negative offsets
  // are passed as their two's complement.
  const auto set_u64 = [](Bytes& bytes, std::size_t at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  const std::vector<MalformedCase> cases = {
      {"link reference tag 2",
       [&](Bytes& b) { b[links + 16] = 2; },
       {"invalid ArchivedLinkRef tag 2", "ArchivedLink.reference", "ArchivedObject.links"},
       false},
      {"link cid codec 5",
       [&](Bytes& b) { b[links + 17] = 5; },
       {"invalid ArchivedCodec tag 5", "ArchivedCid.codec", "ArchivedLink.reference"},
       false},
      {"multipart cid codec 9",
       [&](Bytes& b) { b[0 + 17 + 33 + 0] = 9; },
       {"ArchivedCodec tag 9", "ArchivedCid.codec"},
       false},
      {"object tag 3", [&](Bytes& b) { b[root] = 3; }, {"invalid ArchivedObject tag 3", "ArchivedObject.tag"}, false},
      {"name not UTF-8",
       [&](Bytes& b) {
         // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte.
         b[links] = 0xC3;
         b[links + 1] = 0x28;
       },
       {"not valid UTF-8", "ArchivedLink.name"},
       false},
      // Claims bytes the next link's name owns, so the structure check refuses it too.
      {"short text stored out of line",
       [&](Bytes& b) {
         // 0x8F is the out-of-line mark 0x80 plus the length 15. A text that short fits into the
         // 16-byte name field, so the writer would have put it inline.
         set_u64(b, links + kLinkSize, 0x8F);
         set_u64(b, links + kLinkSize + 8,
                 static_cast<std::uint64_t>(-static_cast<std::int64_t>(links + kLinkSize + 8)));
       },
       {"text of 15 bytes is stored out of line", "ArchivedLink.name"},
       true},
      {"padding after data not zero",
       [&](Bytes& b) { b[root + 40] = 1; },
       {"must be zero", "ArchivedObject.data"},
       false},
      {"links count past the buffer",
       [&](Bytes& b) { set_u64(b, root + 9, 1000); },
       {"not inside", "ArchivedObject.links"},
       true},
      {"data offset after the root",
       [&](Bytes& b) { set_u64(b, root + 17, 20); },
       {"not inside", "ArchivedObject.data"},
       true},
      {"data overlapping the links",
       [&](Bytes& b) { set_u64(b, root + 17, static_cast<std::uint64_t>(-80)); },
       {"not inside", "ArchivedObject.data"},
       true},
      {"long name offset before the buffer",
       [&](Bytes& b) { set_u64(b, links + 2 * kLinkSize + 8, static_cast<std::uint64_t>(-100000)); },
       {"leaves the archive", "ArchivedLink.name"},
       true},
      {"shorter than the root",
       [&](Bytes& b) { b.resize(80); },
       {"shorter than its 81-byte root", "ArchivedObject.root"},
       true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // A fresh copy per row, so alterations do not add up.
    Bytes bytes = valid;
    row.alter(bytes);
    {
      const ValidationToggle full(true);
      const auto result = deserialize_object(bytes);
      ASSERT_FALSE(result.has_value());
      const auto* error = result.error().as<CheckedArchiveError>();
      // Another kind of error would mean the bytes were refused for a reason outside the archive
      // check.
      ASSERT_NE(error, nullptr);
      for (const std::string& part : row.named) EXPECT_NE(error->text.find(part), std::string::npos) << error->text;
    }
    const ValidationToggle structure_only(false);
    // Asks from_bytes and not deserialize_object, because the latter also refuses bytes its writer
    // would not give. Nonzero padding, for example, passes the structure check but is still
    // refused by deserialize_object.
    EXPECT_EQ(ArchivedObject::from_bytes(bytes).has_value(), !row.refused_without_full_check);
  }
}

// Bytes that validate at the structure level but are not what our writer
// gives for the object they read as: a reader must refuse them at every check
// level, since writing the object again would give other bytes and another id.
TEST(ObjectArchiveTest, ReadsOnlyTheFormItsWriterGives) {
  // A single direct link has no parts to store, so its record follows the 17 name bytes at once.
  const Bytes valid =
      serialize(Object{Plain{{Link{"seventeen bytes!!", Direct{cid_of(1, 7)}}}, ObjectData{payload(3)}}});
  const std::size_t root = valid.size() - kObjectSize;
  const std::size_t link = 17;  // after the out-of-line name
  struct Case {
    const char* name;
    std::function<void(Bytes&)> alter;
    const char* error;
  };
  const Case cases[] = {
      {"filler after the data not zero", [&](Bytes& b) { b[root + 40] = 1; },
       "not stored in the form its writer gives it"},
      // Read as "a\xFFb", then written inline, where 0xFF ends a text: "a".
      {"short name with 0xFF out of line",
       [&](Bytes& b) {
         // Changes the length from 17 to 3 and leaves the offset alone, so the name is still read
         // from byte 0, where the next three lines put the new text.
         b[link] = 0x83;
         b[0] = 'a';
         b[1] = 0xFF;
         b[2] = 'b';
       },
       "text of 3 bytes is stored out of line"},
  };
  for (const Case& c : cases) {
    for (const bool full : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (full ? ", full check" : ", structure check"));
      const ValidationToggle level(full);
      Bytes bytes = valid;
      c.alter(bytes);
      const auto result = deserialize_object(bytes);
      ASSERT_FALSE(result.has_value());
      const auto* error = result.error().as<CheckedArchiveError>();
      ASSERT_NE(error, nullptr);
      // With the full check on, the filler row is already stopped by validation, whose message is
      // worded differently. The row about the short text gives the same message at both levels.
      if (!full || std::string_view(c.error).starts_with("text")) {
        EXPECT_NE(error->text.find(c.error), std::string::npos) << error->text;
      }
    }
  }
  // The unaltered bytes do read, so the refusals above come from the alterations.
  EXPECT_EQ(deserialize_object(valid).has_value(), true);
}

TEST(ContentStoreTest, IntegrityCheckedReadDetectsOneAlteredByte) {
  auto kv = std::make_shared<cas_test::MemoryKvStore>();
  auto checked = std::make_shared<IntegrityCheckedContentStore>(std::make_shared<KvContentStore>(kv));
  const Object object = Plain{sample_links(), ObjectData{payload(100)}};
  const auto cid = checked->put(object);
  ASSERT_TRUE(cid.has_value());
  // Putting an equal object again is no error and gives the same id.
  EXPECT_EQ(checked->put(object).value(), *cid);
  ASSERT_TRUE(checked->get(*cid).has_value());

  const auto key = cid->key();
  // Byte 50 is the codec of the multipart link's second id; flipping its low bit turns 3 into 2,
  // which is still a codec. The hash is what gives the damage away.
  kv->alter_byte(key, 50);
  Bytes altered = serialize(object);
  // Repeats the damage on a local copy, so the hash the check should calculate is known exactly.
  altered[50] ^= 0x01;
  const auto read = checked->get(*cid);
  ASSERT_FALSE(read.has_value());
  const auto* failure = read.error().as<IntegrityCheckFailed>();
  ASSERT_NE(failure, nullptr) << read.error().debug();
  EXPECT_EQ(failure->calculated, cas_hash(altered));
  EXPECT_EQ(failure->requested, *cid);
  EXPECT_EQ(read.error().display(),
            "Failed to verify integrity " + cid->text() + " (calculated: " + hash_text(cas_hash(altered)) + ")");
  // Presence is answered without hashing, so a damaged object still counts as contained.
  EXPECT_EQ(checked->contains(*cid), true);
  // A range is checked too, also one that misses the altered byte.
  for (const auto& [offset, length] : {std::pair<std::uint64_t, std::uint64_t>{0, 10}, {40, 20}}) {
    // The ranges are bytes 0 to 9 and 40 to 59, and just the second holds byte 50. Both must fail,
    // with the hash of the whole object and not of the range.
    const auto range = checked->get_range(*cid, offset, length);
    ASSERT_FALSE(range.has_value()) << offset;
    const auto* range_failure = range.error().as<IntegrityCheckFailed>();
    ASSERT_NE(range_failure, nullptr) << range.error().debug();
    EXPECT_EQ(range_failure->calculated, cas_hash(altered));
  }
}

// Intact objects read back in ranges through the check, with the range rule
// of the store underneath.
TEST(ContentStoreTest, IntegrityCheckedRangesOfIntactObjects) {
  auto kv = std::make_shared<cas_test::MemoryKvStore>();
  auto checked = std::make_shared<IntegrityCheckedContentStore>(std::make_shared<KvContentStore>(kv));
  const Object object = Plain{{}, ObjectData{payload(8)}};
  const auto cid = checked->put(object);
  ASSERT_TRUE(cid.has_value());
  const Bytes stored = serialize(object);
  // Ranges address the stored value, not the payload: bytes 4 to 11 are the last four payload
  // bytes and the first four of the root.
  const auto range = checked->get_range(*cid, 4, 8);
  ASSERT_TRUE(range.has_value()) << range.error().debug();
  EXPECT_EQ(Bytes(range->bytes().begin(), range->bytes().end()), Bytes(stored.begin() + 4, stored.begin() + 12));
  // Starts at the last byte and asks for two. A range that runs past the end is refused, not
  // shortened.
  const auto past = checked->get_range(*cid, stored.size() - 1, 2);
  ASSERT_FALSE(past.has_value());
  // The check passes on the error of the store below it, still wrapped as a read error.
  ASSERT_NE(past.error().as<ReadError>(), nullptr) << past.error().debug();
  EXPECT_TRUE(past.error().as<ReadError>()->error.is<tavik_key_value_store_api::RangeOutOfBounds>());
}

// Counts the whole-object reads the check makes of the store below it.
class CountingContentStore final : public ContentStore {
 public:
  explicit CountingContentStore(ContentStoreHandle inner) : inner_(std::move(inner)) {}
  std::expected<Cid, ContentStoreError> put(const Object& object) override { return inner_->put(object); }
  std::expected<std::unique_ptr<Blob>, ContentStoreError> get(const Cid& cid) override {
    // Ranges are forwarded uncounted, so this number tells how often a whole object was fetched to
    // be hashed.
    ++whole_reads;
    return inner_->get(cid);
  }
  std::expected<bool, ContentStoreError> contains(const Cid& cid) override { return inner_->contains(cid); }
  std::expected<ByteView, ContentStoreError> get_range(const Cid& cid, std::uint64_t offset,
                                                       std::uint64_t length) override {
    return inner_->get_range(cid, offset, length);
  }
  int whole_reads = 0;

 private:
  ContentStoreHandle inner_;
};

// A streamer reads a large object page by page: the object is hashed for its
// first range only, while a damaged object fails every range.
TEST(ContentStoreTest, IntegrityCheckedRangesHashTheirObjectOnce) {
  auto kv = std::make_shared<cas_test::MemoryKvStore>();
  // The test keeps its own handle to the counting store so that it can read the count after the
  // checks.
  auto counting = std::make_shared<CountingContentStore>(std::make_shared<KvContentStore>(kv));
  IntegrityCheckedContentStore checked(counting);
  const Object intact = Plain{{}, ObjectData{payload(64)}};
  // One byte longer than the intact payload, so it gets its own id and key, and the damage does
  // not touch the other object.
  const Object damaged = Plain{{}, ObjectData{payload(65)}};
  const auto intact_cid = checked.put(intact);
  const auto damaged_cid = checked.put(damaged);
  ASSERT_TRUE(intact_cid.has_value() && damaged_cid.has_value());
  kv->alter_byte(damaged_cid->key(), 20);
  const Bytes stored = serialize(intact);
  // Four pages of 16 bytes cover the 64 payload bytes.
  for (std::uint64_t offset : {0, 16, 32, 48}) {
    const auto range = checked.get_range(*intact_cid, offset, 16);
    ASSERT_TRUE(range.has_value()) << range.error().debug();
    EXPECT_EQ(Bytes(range->bytes().begin(), range->bytes().end()),
              Bytes(stored.begin() + static_cast<std::ptrdiff_t>(offset),
                    stored.begin() + static_cast<std::ptrdiff_t>(offset + 16)));
  }
  // The puts cause no whole read, the first range causes one, and the three later ranges rely on
  // its result.
  EXPECT_EQ(counting->whole_reads, 1);
  for (int read = 0; read < 3; ++read) {
    // Bytes 32 to 47 miss the altered byte 20, yet the read fails all three times: a failed check
    // must not be remembered as a passed one.
    const auto range = checked.get_range(*damaged_cid, 32, 16);
    ASSERT_FALSE(range.has_value());
    EXPECT_NE(range.error().as<IntegrityCheckFailed>(), nullptr) << range.error().debug();
  }
}

TEST(ContentStoreTest, MissingAndOutOfRangeReadsAreReadErrors) {
  auto store = std::make_shared<KvContentStore>(std::make_shared<cas_test::MemoryKvStore>());
  const auto missing = store->get(cid_of(1, 0));
  ASSERT_FALSE(missing.has_value());
  ASSERT_NE(missing.error().as<ReadError>(), nullptr);
  EXPECT_TRUE(missing.error().as<ReadError>()->error.is<tavik_key_value_store_api::KeyNotFound>());
  const auto cid = store->put(Plain{{}, ObjectData{payload(8)}});
  // The object has no links, so its payload starts at 0 and this range is the payload's second
  // half.
  const auto range = store->get_range(*cid, 4, 4);
  ASSERT_TRUE(range.has_value());
  const Bytes stored = payload(8);
  EXPECT_EQ(Bytes(range->bytes().begin(), range->bytes().end()), Bytes(stored.begin() + 4, stored.end()));
  // The stored value is 8 + kObjectSize bytes long, so this asks for its last byte and one more.
  const auto past = store->get_range(*cid, 8 + kObjectSize - 1, 2);
  ASSERT_FALSE(past.has_value());
  EXPECT_TRUE(past.error().as<ReadError>()->error.is<tavik_key_value_store_api::RangeOutOfBounds>());
}

TEST(ContentStoreTest, SplitStoreRoutesPersistentIdsOnly) {
  auto persistent_kv = std::make_shared<cas_test::MemoryKvStore>();
  auto other_kv = std::make_shared<cas_test::MemoryKvStore>();
  SplitContentStore split(std::make_shared<KvContentStore>(persistent_kv), std::make_shared<KvContentStore>(other_kv));
  ASSERT_TRUE(split.put(Tree{}).has_value());
  EXPECT_EQ(persistent_kv->size(), 0u);
  EXPECT_EQ(other_kv->size(), 1u);
  (void)split.get(cid_of(0, 1));
  // Nothing is stored under this id, but the failed lookup is counted and shows which store was
  // asked.
  EXPECT_EQ(persistent_kv->reads(), 1);
  EXPECT_EQ(other_kv->reads(), 0);
  (void)split.get(cid_of(4, 1));
  // The counts add up over the test: the first store stays at 1 while the second one rises.
  EXPECT_EQ(persistent_kv->reads(), 1);
  EXPECT_EQ(other_kv->reads(), 1);
}

}  // namespace
