/*
 * Unit tests for storage helpers: object-name validation over a table of good and bad names,
 * resolving an object to a file under a bucket root, MIME checks against an allow list, multipart
 * parsing by boundary, and Range header parsing. The object-file test builds a temporary tree
 * named by process id, links a directory inside the bucket to one outside it, and removes the tree
 * at the end. Range cases pin the chosen kind and, for partial answers, the inclusive first and
 * last byte.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "storage/paths.hpp"

using namespace kv::gateway::storage;

// Candidate object name and whether valid_object_name must accept it.
struct Name {
  const char* name;
  bool valid;
};

class ObjectNames : public ::testing::TestWithParam<Name> {};

TEST_P(ObjectNames, Validated) { EXPECT_EQ(valid_object_name(GetParam().name), GetParam().valid) << GetParam().name; }

// Accepted names may hold spaces and several dots. Rejected are dot segments, a leading slash,
// empty segments, a trailing slash, backslashes, control bytes and the empty name.
INSTANTIATE_TEST_SUITE_P(
    Names, ObjectNames,
    ::testing::Values(Name{"kyc/7f0e/passport_1700000000000.pdf", true}, Name{"support/c1/a1.README", true},
                      Name{"u1/avatar 1.png", true}, Name{"../etc/passwd", false}, Name{"u1/../../x", false},
                      Name{"u1/./x", false}, Name{"/abs", false}, Name{"u1//x", false}, Name{"u1/x/", false},
                      Name{"u1\\..\\x", false}, Name{"u1/\x01x", false}, Name{"", false}));

TEST(ObjectFile, StaysInsideTheBucketEvenThroughLinks) {
  auto root = std::filesystem::temp_directory_path() / ("kv-gw-paths-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "avatars" / "u1");
  std::filesystem::create_directories(root / "outside");
  std::error_code ec;
  // avatars/escape points at a sibling outside the bucket. The error_code overload keeps a failed
  // link creation from throwing.
  std::filesystem::create_directory_symlink(root / "outside", root / "avatars" / "escape", ec);
  auto ok = object_file(root, "avatars", "u1/a.png");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->filename(), "a.png");
  // The path resolves through the link to outside root/avatars and must be refused. The next line
  // refuses a bucket name that climbs out with "..".
  EXPECT_FALSE(object_file(root, "avatars", "escape/x.png").has_value());
  EXPECT_FALSE(object_file(root, "../outside", "x.png").has_value());
  std::filesystem::remove_all(root);
}

TEST(Mime, WildcardsAndParameters) {
  std::vector<std::string> allowed{"image/*", "application/pdf"};
  EXPECT_TRUE(mime_allowed("image/png", allowed));
  // Parameters after the semicolon are ignored when matching.
  EXPECT_TRUE(mime_allowed("application/pdf; charset=binary", allowed));
  EXPECT_FALSE(mime_allowed("text/html", allowed));
  // The wildcard matches the whole type before the slash, not a prefix of it.
  EXPECT_FALSE(mime_allowed("imagex/png", allowed));
  // An empty allow list admits any well-formed single type.
  EXPECT_TRUE(mime_allowed("text/html", {}));
  // A declared type is one media type: lists and junk never pass, even where
  // a prefix of them would.
  for (const char* bad : {"image/png, text/html", "image/png,text/html", "image/png text/html", "image/", "/png",
                          "image/png/x", "", "image"}) {
    EXPECT_FALSE(mime_allowed(bad, allowed)) << bad;
    EXPECT_FALSE(mime_allowed(bad, {})) << bad;
  }
}

TEST(Multipart, FindsTheFilePartAndItsType) {
  // The file part's bytes contain CRLF and a line starting with "--" that is not the boundary, so
  // only a real "--XyZ" delimiter may end a part.
  std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"cacheControl\"\r\n\r\n3600\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"\"; filename=\"blob\"\r\nContent-Type: image/png\r\n\r\n"
      "\x89PNG\r\n--not-the-end\r\n--XyZ--\r\n";
  auto parts = parse_multipart("multipart/form-data; boundary=XyZ", body);
  ASSERT_TRUE(parts.has_value());
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].data, "3600");
  EXPECT_EQ((*parts)[1].content_type, "image/png");
  EXPECT_EQ((*parts)[1].data, "\x89PNG\r\n--not-the-end");
  // No boundary parameter fails, and so does a body cut off before any closing delimiter.
  EXPECT_FALSE(parse_multipart("multipart/form-data", body).has_value());
  EXPECT_FALSE(parse_multipart("multipart/form-data; boundary=XyZ", "--XyZ\r\nbroken").has_value());
}

struct RangeCase {
  const char* header;  // nullptr: no Range header
  std::size_t size;
  ByteRange::Kind kind;
  // Expected inclusive byte offsets, compared only when kind is Part.
  std::size_t first, last;
};

class ByteRanges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ByteRanges, Parsed) {
  const auto& c = GetParam();
  // A nullptr header stands for a request without a Range header.
  auto header = c.header ? std::optional<std::string>(c.header) : std::nullopt;
  auto r = byte_range(header, c.size);
  EXPECT_EQ(r.kind, c.kind) << (c.header ? c.header : "(none)");
  if (c.kind == ByteRange::Part) {
    EXPECT_EQ(r.first, c.first) << c.header;
    EXPECT_EQ(r.last, c.last) << c.header;
  }
}

// For 100 bytes, "bytes=-10" is the last ten bytes, 90–99, and "bytes=50-500" clamps last to 99. A
// suffix of 500 clamps to 0–99. A start at or past the size, a zero suffix, or any range on an
// empty object is unsatisfiable. A number too large to parse counts as junk and gets the whole
// object.
INSTANTIATE_TEST_SUITE_P(
    Headers, ByteRanges,
    ::testing::Values(RangeCase{nullptr, 100, ByteRange::Whole, 0, 0}, RangeCase{"bytes=0-9", 100, ByteRange::Part, 0, 9},
                      RangeCase{"bytes=90-", 100, ByteRange::Part, 90, 99},
                      RangeCase{"bytes=50-500", 100, ByteRange::Part, 50, 99},
                      RangeCase{"bytes=-10", 100, ByteRange::Part, 90, 99},
                      RangeCase{"bytes=-500", 100, ByteRange::Part, 0, 99},
                      RangeCase{"bytes=100-", 100, ByteRange::Unsatisfiable, 0, 0},
                      RangeCase{"bytes=-0", 100, ByteRange::Unsatisfiable, 0, 0},
                      RangeCase{"bytes=0-", 0, ByteRange::Unsatisfiable, 0, 0},
                      // Answered whole: several ranges, junk, a reversed range, another unit.
                      RangeCase{"bytes=0-1,5-9", 100, ByteRange::Whole, 0, 0},
                      RangeCase{"bytes=a-9", 100, ByteRange::Whole, 0, 0},
                      RangeCase{"bytes=9-1", 100, ByteRange::Whole, 0, 0},
                      RangeCase{"bytes=-", 100, ByteRange::Whole, 0, 0},
                      RangeCase{"items=0-9", 100, ByteRange::Whole, 0, 0},
                      RangeCase{"bytes=99999999999999999999-", 100, ByteRange::Whole, 0, 0}));
