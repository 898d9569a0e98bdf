#include "core/base64.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/mem.hpp"

using namespace tarnix;

namespace {

std::string encode(const std::string& bytes) {
  uint32_t size = 12345;
  char* text = base64_encode(bytes.data(), static_cast<uint32_t>(bytes.size()), &size);
  std::string s(text, size);
  mem_free(text);
  return s;
}

// The text is copied into a block of exactly its size, so that AddressSanitizer
// reports any read past it. ok is false when the result is null.
struct Decoded {
  bool ok;
  std::string bytes;
};

Decoded decode(const std::string& text) {
  auto* exact = new char[text.size() + 1];
  text.copy(exact, text.size());
  uint32_t size = 12345;
  uint8_t* block = base64_decode(exact, static_cast<uint32_t>(text.size()), &size);
  delete[] exact;
  if (!block) {
    EXPECT_EQ(size, 0u) << "a failed decode reports size 0";
    return {false, {}};
  }
  Decoded d{true, std::string(reinterpret_cast<char*>(block), size)};
  mem_free(block);
  return d;
}

}  // namespace

TEST(Base64, KnownEncodingsTakeTheLowBitsFirst) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"", ""},
      {"A", "BB=="},  // RFC 4648 would give "QQ=="
      {std::string("\x01", 1), "BA=="},
      {std::string("\x00\x01", 2), "AEA="},
      {"Man", "NFmb"},  // RFC 4648 would give "TWFu"
      {"\xFF\xFF\xFF", "////"},
      {"hello", "oVGbs9G="},
      {"tarnix", "0FmculGe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.bytes), c.text) << "bytes \"" << c.bytes << "\"";
    Decoded d = decode(c.text);
    EXPECT_TRUE(d.ok) << c.text;
    EXPECT_EQ(d.bytes, c.bytes) << c.text;
  }
}

TEST(Base64, RandomBytesRoundTrip) {
  std::mt19937 g(3);
  for (size_t n = 0; n < 200; n++) {
    std::string bytes(n, '\0');
    for (auto& b : bytes) b = static_cast<char>(g());
    std::string text = encode(bytes);
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
    Decoded d = decode(text);
    ASSERT_TRUE(d.ok) << "length " << n;
    EXPECT_EQ(d.bytes, bytes) << "length " << n;
  }
}

TEST(Base64, InvalidTextsFail) {
  const std::string cases[] = {
      "B", "BB=", "BBBBB",  // lengths that are not a multiple of 4
      "BB B", "BB\nB", "BB-_", "BB\x80=", std::string("BB\0=", 4),  // outside the alphabet
      "B===", "====", "BB=B", "=BBB", "BB==BBBB",  // padding out of place
  };
  for (const auto& text : cases) EXPECT_FALSE(decode(text).ok) << "\"" << text << "\"";
}

TEST(Base64, TextTooLongForThirtyTwoBitsIsRefused) {
  // The size is checked before any byte is read.
  static const char nothing[1] = {0};
  uint32_t size = 12345;
  EXPECT_EQ(base64_encode(nothing, 0xFFFFFFFFu, &size), nullptr);
  EXPECT_EQ(size, 0u);
}
