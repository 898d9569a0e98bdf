#include "platform/wav.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "test_util.hpp"
#include "wav_util.hpp"

using namespace tarnix;
using namespace wav_util;

namespace {

// Runs each test inside a fresh folder.
class WavTest : public ::testing::Test {
 protected:
  test_util::TempDir dir_;
  test_util::ChangeDir cwd_{dir_.path()};
};

using WavDeathTest = WavTest;

}  // namespace

TEST_F(WavTest, ReadsFieldsAndData) {
  struct Case {
    uint16_t channels;
    uint32_t rate;
    uint16_t bits;
  } cases[] = {{1, 44100, 16}, {2, 22050, 8}, {2, 48000, 16}, {1, 8000, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.bits << " bits");
    std::string data = "\x01\x02\x03\x04\x05\x06\x07\x08";
    test_util::write_file("a.wav", wav_file(c.channels, c.rate, c.bits, data));
    WavData* wav = wav_load("a.wav");
    EXPECT_EQ(wav->channels, c.channels);
    EXPECT_EQ(wav->sample_rate, c.rate);
    EXPECT_EQ(wav->bits_per_sample, c.bits);
    ASSERT_EQ(wav->size, data.size());
    EXPECT_EQ(std::memcmp(wav->data, data.data(), data.size()), 0);
    wav_free(wav);
  }
}

TEST_F(WavTest, EmptyDataAndTrailingChunks) {
  test_util::write_file("empty.wav", wav_file(1, 44100, 16, ""));
  WavData* wav = wav_load("empty.wav");
  EXPECT_EQ(wav->size, 0u);
  wav_free(wav);

  // Bytes after the data chunk (a list chunk, say) are not read.
  test_util::write_file("tail.wav", wav_file(1, 44100, 16, "abcd") + "LIST" + le32(4) + "INFO");
  wav = wav_load("tail.wav");
  ASSERT_EQ(wav->size, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(wav->data), 4), "abcd");
  wav_free(wav);
}

TEST_F(WavDeathTest, DamagedFilesEndWithMessage) {
  std::string good = wav_file(1, 44100, 16, silence16(100));
  auto patched = [&](size_t offset, const std::string& bytes) {
    std::string s = good;
    s.replace(offset, bytes.size(), bytes);
    return s;
  };
  // An 18-byte format chunk, as some tools write, puts its extra field where
  // the data id belongs.
  std::string long_fmt = good.substr(0, 16) + le32(18) + good.substr(20, 16) + le16(0) +
                         good.substr(36);
  std::string list_first = good.substr(0, 36) + "LIST" + le32(4) + "INFO" + good.substr(36);
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"not RIFF", patched(0, "RIFX"), "ERROR: Bad file type\n"},
      {"not WAVE", patched(8, "AVI "), "ERROR: Bad wave id\n"},
      {"no format chunk", patched(12, "data"), "ERROR: Not format chunk\n"},
      {"list chunk before data", list_first, "ERROR: Bad data id\n"},
      {"18-byte format chunk", long_fmt, "ERROR: Bad data id\n"},
      {"empty file", "", "ERROR: File reading error. Unexpected EOF\\?"},
      {"header cut in the format chunk", good.substr(0, 30),
       "ERROR: File reading error. Unexpected EOF\\?"},
      {"header cut before the data size", good.substr(0, 42),
       "ERROR: File reading error. Unexpected EOF\\?"},
      {"data shorter than its size", good.substr(0, good.size() - 1),
       "ERROR: File reading error. Unexpected EOF\\?"},
      {"data size near 4 GiB", patched(40, le32(0xFFFFFFF0)),
       "ERROR: File reading error. Unexpected EOF\\?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_util::write_file("bad.wav", c.bytes);
    EXPECT_EXIT(wav_load("bad.wav"), ::testing::ExitedWithCode(1), c.message);
  }
  EXPECT_EXIT(wav_load("missing.wav"), ::testing::ExitedWithCode(1),
              "ERROR: Unable to open file missing.wav\n");
}
