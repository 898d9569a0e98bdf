// The ".bft" reader on good and damaged files (no texture is loaded, so no
// window is needed); its fatal paths are death tests.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "content/font.hpp"
#include "test_util.hpp"

using namespace tarnix;

namespace {

using Record = std::array<int, 8>;  // code, x, y, width, height, x offset, y offset, advance

// Writes the low 16 bits of value little-endian, low byte first. Negative values keep their
// two's-complement bits, so -1 becomes 0xFF 0xFF and -32768 becomes 0x00 0x80; the reader reports
// these as the signed codes -1 and -32768 in the skipped-code test.
void put16(std::string* out, int value) {
  out->push_back(static_cast<char>(value & 0xFF));
  out->push_back(static_cast<char>((value >> 8) & 0xFF));
}

// A ".bft" file's bytes; count < 0 writes the number of records.
std::string bft(int line_height, const std::string& name, const std::vector<Record>& records,
                int count = -1) {
  // Version 1 layout: "FONT", line height, name length, the name with no terminator, record count,
  // then eight 16-bit values per record. With "atlas.png" the name fills bytes 8-16, the count
  // bytes 17-18, and the 16-byte records start at byte 19.
  std::string out = "FONT";
  put16(&out, line_height);
  put16(&out, static_cast<int>(name.size()));
  out += name;
  // An explicit count lets a test claim more records than actually follow.
  put16(&out, count < 0 ? static_cast<int>(records.size()) : count);
  for (const Record& r : records)
    for (int v : r) put16(&out, v);
  return out;
}

// Two little-endian halves, low half first, so the whole 32-bit value is little-endian.
void put32(std::string* out, uint32_t value) {
  put16(out, static_cast<int>(value & 0xFFFF));
  put16(out, static_cast<int>(value >> 16));
}

// A version 2 file: "FONV", the version, then records of a 32-bit code and
// seven 16-bit values. count < 0 writes the number of records.
std::string bft2(int line_height, const std::string& name, const std::vector<Record>& records,
                 int count = -1, int version = 2) {
  // With "a.png" the version sits at bytes 4-5 and the name at 10-14. The 32-bit count takes bytes
  // 15-18, and each 18-byte record starts at 19, 37 and so on. The death test cuts at 17 and 40 by
  // these offsets.
  std::string out = "FONV";
  put16(&out, version);
  put16(&out, line_height);
  put16(&out, static_cast<int>(name.size()));
  out += name;
  // The cast lets a test pass 0x7FFFFFFF as the count while holding a single record.
  put32(&out, static_cast<uint32_t>(count < 0 ? static_cast<int>(records.size()) : count));
  for (const Record& r : records) {
    put32(&out, static_cast<uint32_t>(r[0]));
    for (int k = 1; k < 8; k++) put16(&out, r[k]);
  }
  return out;
}

// text as a regular expression that matches just it.
std::string quoted(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Puts a backslash before each extended-regex metacharacter, so EXPECT_EXIT matches the
    // message literally; "(" in the EOF messages becomes "\(".
    if (std::string(".^$|()[]{}*+?\\").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// Every call in a test overwrites the same font.bft, so an earlier result must be checked before
// the next read.
FontData read(const test_util::TempDir& dir, const std::string& bytes) {
  std::string path = dir.file("font.bft");
  test_util::write_file(path, bytes);
  FontData data;
  _font_read(path.c_str(), &data);
  return data;
}

// Floats are compared exactly. The source rect is left, top, right, bottom, so record {65, 1, 2,
// 3, 4, ...} gives {1, 2, 1 + 3, 2 + 4} = {1, 2, 4, 6}.
void expect_glyph(const Glyph& g, RectF source, float x_offset, float y_offset, float advance) {
  EXPECT_EQ(g.source.left, source.left);
  EXPECT_EQ(g.source.top, source.top);
  EXPECT_EQ(g.source.right, source.right);
  EXPECT_EQ(g.source.bottom, source.bottom);
  EXPECT_EQ(g.x_offset, x_offset);
  EXPECT_EQ(g.y_offset, y_offset);
  EXPECT_EQ(g.advance, advance);
}

}  // namespace

TEST(FontRead, FieldsOfAGoodFile) {
  test_util::TempDir dir;
  // The two code-66 records show that a duplicate overwrites the earlier one. The text appended
  // after the last record shows that the reader stops once it has read the counted records.
  FontData data = read(dir, bft(19, "atlas.png",
                                {{65, 1, 2, 3, 4, 5, 6, 7},
                                 {97, 10, 0, 5, 8, -1, -2, 9},
                                 {66, 0, 0, 1, 1, 0, 0, 1},
                                 {66, 40, 41, 2, 3, 0, 4, 5},  // a later record wins
                                 {255, 0, 0, 0, 0, 0, 0, 3}}) +
                           "trailing bytes are not read");
  EXPECT_EQ(data.line_height, 19.0f);
  EXPECT_STREQ(data.texture_name, "atlas.png");
  expect_glyph(data.glyphs['A'], {1, 2, 4, 6}, 5, 6, 7);
  expect_glyph(data.glyphs['a'], {10, 0, 15, 8}, -1, -2, 9);
  expect_glyph(data.glyphs['B'], {40, 41, 42, 44}, 0, 4, 5);
  EXPECT_EQ(data.glyphs[255].advance, 3.0f);
  // A code absent from the file keeps an all-zero glyph.
  expect_glyph(data.glyphs['z'], {0, 0, 0, 0}, 0, 0, 0);
  // No space in the file: it advances like "a".
  expect_glyph(data.glyphs[' '], {0, 0, 0, 0}, 0, 0, 9);
}

TEST(FontRead, SpaceKeepsItsOwnAdvance) {
  test_util::TempDir dir;
  // A space record keeps its own advance of 4 even when an "a" with advance 6 is present.
  FontData data = read(dir, bft(8, "a.png", {{32, 0, 0, 0, 0, 0, 0, 4}, {97, 0, 0, 1, 1, 0, 0, 6}}));
  EXPECT_EQ(data.glyphs[' '].advance, 4.0f);
  // Neither a space nor an "a": the space stays without advance.
  data = read(dir, bft(8, "", {{98, 0, 0, 1, 1, 0, 0, 6}}));
  EXPECT_EQ(data.glyphs[' '].advance, 0.0f);
  EXPECT_STREQ(data.texture_name, "");
}

// In version 1, 256 and -1 would land on 0 and 255 if they wrapped into the 256-entry table.
// Checking that 0, 1 and 255 stay zero shows that they are dropped instead.
TEST(FontRead, CodesOutside0To255AreSkippedWithAWarning) {
  test_util::TempDir dir;
  testing::internal::CaptureStderr();
  FontData data = read(dir, bft(8, "a.png",
                                {{256, 1, 1, 1, 1, 1, 1, 1},
                                 {-1, 1, 1, 1, 1, 1, 1, 1},
                                 {-32768, 1, 1, 1, 1, 1, 1, 1},
                                 {67, 1, 2, 3, 4, 5, 6, 7}}));
  std::string log = testing::internal::GetCapturedStderr();
  expect_glyph(data.glyphs['C'], {1, 2, 4, 6}, 5, 6, 7);
  for (int code : {0, 1, 255}) expect_glyph(data.glyphs[code], {0, 0, 0, 0}, 0, 0, 0);
  for (const char* code : {"256", "-1", "-32768"})
    EXPECT_NE(log.find(std::string("WARNING: Font file ") + dir.file("font.bft") +
                       ": skipping glyph with code " + code + ", outside 0-255\n"),
              std::string::npos)
        << log;
}

// In version 2, codes above 255 go to extra in ascending order with one entry per code, the later
// record winning. 0x110000 (1114112) is above the 0x10FFFF limit and is skipped with a warning.
TEST(FontRead, Version2HoldsCodesAbove255SortedOnceEach) {
  test_util::TempDir dir;
  testing::internal::CaptureStderr();
  FontData data = read(dir, bft2(17, "atlas.png",
                                 {{0x20AC, 1, 2, 3, 4, 5, 6, 7},
                                  {65, 10, 0, 5, 8, -1, -2, 9},
                                  {256, 0, 0, 1, 1, 0, 0, 1},
                                  {0x10FFFF, 0, 0, 1, 1, 0, 0, 2},
                                  {0x110000, 0, 0, 1, 1, 0, 0, 2},  // skipped
                                  {256, 40, 41, 2, 3, 0, 4, 5}}));  // a later record wins
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(data.line_height, 17.0f);
  EXPECT_STREQ(data.texture_name, "atlas.png");
  expect_glyph(data.glyphs['A'], {10, 0, 15, 8}, -1, -2, 9);
  // listed marks only the codes 0-255 that appear in the file; "B" has no record.
  EXPECT_TRUE(data.listed['A']);
  EXPECT_FALSE(data.listed['B']);
  ASSERT_EQ(data.extra_count, 3u);
  EXPECT_EQ(data.extra[0].code, 256u);
  expect_glyph(data.extra[0].glyph, {40, 41, 42, 44}, 0, 4, 5);
  EXPECT_EQ(data.extra[1].code, 0x20ACu);
  expect_glyph(data.extra[1].glyph, {1, 2, 4, 6}, 5, 6, 7);
  EXPECT_EQ(data.extra[2].code, 0x10FFFFu);
  EXPECT_NE(log.find("WARNING: Font file " + dir.file("font.bft") +
                     ": skipping glyph with code 1114112, above 1114111\n"),
            std::string::npos)
      << log;
  // Freeing the version 2 data also resets extra to nullptr.
  _font_data_free(&data);
  EXPECT_EQ(data.extra, nullptr);
  // Version 1 and 2 files of the same glyphs read alike.
  FontData v1 = read(dir, bft(8, "a.png", {{65, 1, 2, 3, 4, 5, 6, 7}, {32, 0, 0, 0, 0, 0, 0, 4}}));
  // Identical records in both formats must fill glyphs and listed alike. A version 2 file with no
  // code above 255 allocates no extra.
  FontData v2 = read(dir, bft2(8, "a.png", {{65, 1, 2, 3, 4, 5, 6, 7}, {32, 0, 0, 0, 0, 0, 0, 4}}));
  for (int c = 0; c < 256; c++) {
    expect_glyph(v2.glyphs[c], v1.glyphs[c].source, v1.glyphs[c].x_offset,
                 v1.glyphs[c].y_offset, v1.glyphs[c].advance);
    EXPECT_EQ(v1.listed[c], v2.listed[c]) << c;
  }
  EXPECT_EQ(v2.extra_count, 0u);
  EXPECT_EQ(v2.extra, nullptr);
}

// 63 bytes is the longest accepted name; 64 is fatal in the death test.
TEST(FontRead, LongestNameFits) {
  test_util::TempDir dir;
  std::string name(63, 'n');
  FontData data = read(dir, bft(8, name, {}));
  EXPECT_EQ(std::string(data.texture_name), name);
}

TEST(FontReadDeathTest, DamagedFilesAreFatal) {
  test_util::TempDir dir("font-read-death-test");
  // Each damaged case below is this good file cut at one of the field offsets noted at bft, or
  // rebuilt with one field changed.
  const std::string good = bft(16, "atlas.png", {{65, 1, 2, 3, 4, 5, 6, 7}, {66, 1, 2, 3, 4, 5, 6, 7}});
  const std::string path = dir.file("bad.bft");
  // The message the reader gives when the file ends inside the named field; the path is bad.bft's.
  auto eof = [&](const std::string& field) {
    return "File reading error. Unexpected EOF? (" + path + " ends inside " + field + ")";
  };
  // "name length far too long" keeps "FONT" and the line height (6 bytes), then writes 0xFFFF as
  // the length, which is 65535. A version outside 1-2 is fatal even when the rest of the file is
  // well formed.
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"empty", "", eof("the \"FONT\" tag")},
      {"cut in the magic", "FON", eof("the \"FONT\" tag")},
      {"bad magic", "FNOT" + good.substr(4),
       "Trying to load invalid font file " + path + " (it does not start with \"FONT\")"},
      {"cut in the line height", good.substr(0, 5), eof("the line height")},
      {"no name length", good.substr(0, 6), eof("the texture name's length")},
      {"cut in the name", good.substr(0, 12), eof("the texture name")},
      {"no glyph count", good.substr(0, 17), eof("the glyph count")},
      {"cut in the last record", good.substr(0, good.size() - 1), eof("glyph record 2 of 2")},
      {"more records counted than held", bft(16, "a.png", {{65, 1, 2, 3, 4, 5, 6, 7}}, 2),
       eof("glyph record 2 of 2")},
      {"name too long", bft(16, std::string(64, 'n'), {}),
       "Font file " + path + " names its texture with 64 bytes; at most 63 are allowed"},
      {"name length far too long", bft(16, "", {}).substr(0, 6) + "\xff\xff",
       "Font file " + path + " names its texture with 65535 bytes; at most 63 are allowed"},
      {"no version", "FONV", eof("the version")},
      {"version 3", bft2(16, "a.png", {}, -1, 3),
       "Font file " + path + " has version 3; this engine reads versions 1 to 2"},
      {"version 0", bft2(16, "a.png", {}, -1, 0),
       "Font file " + path + " has version 0; this engine reads versions 1 to 2"},
      {"version 2 cut in the count", bft2(16, "a.png", {}).substr(0, 17), eof("the glyph count")},
      {"version 2 cut in a record",
       bft2(16, "a.png", {{65, 1, 2, 3, 4, 5, 6, 7}, {300, 1, 2, 3, 4, 5, 6, 7}}).substr(0, 40),
       eof("glyph record 2 of 2")},
      {"version 2 counting far more records than held",
       bft2(16, "a.png", {{65, 1, 2, 3, 4, 5, 6, 7}}, 0x7FFFFFFF),
       eof("glyph record 2 of 2147483647")},
  };
  // Every case reuses bad.bft. The message is escaped because the path and the parentheses would
  // otherwise act as regex syntax.
  for (const Case& c : cases) {
    test_util::write_file(path, c.bytes);
    FontData data;
    EXPECT_EXIT(_font_read(path.c_str(), &data), ::testing::ExitedWithCode(1),
                "ERROR: " + quoted(c.message) + "\n")
        << c.what;
  }
  FontData data;
  // Only the start of the message is checked, since the matcher looks for the pattern anywhere in
  // the child's stderr.
  EXPECT_EXIT(_font_read(dir.file("missing.bft").c_str(), &data), ::testing::ExitedWithCode(1),
              "ERROR: Unable to open file");
}
