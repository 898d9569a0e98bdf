/*
 * Checks the WAV reader: wav_load reads a file and wav_parse a memory block, named for messages,
 * into a WavData holding channels, sample rate, bits per sample and the data bytes, released by
 * wav_free. Each test builds files with the wav_util helpers, writes them into a fresh folder and
 * checks either the fields read back or, for damaged or unplayable files, that loading ends the
 * process with code 1 and a given message. Chunks other than format and data must be skipped
 * wherever they sit, and data may come before format.
 */
#include "platform/wav.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "test_util.hpp"
#include "wav_util.hpp"

using namespace tarnix;
using namespace wav_util;

namespace {

// Runs each test inside a fresh folder.
class WavTest : public ::testing::Test {
 protected:
  // Declared before cwd_, so the folder exists when ChangeDir enters it; members are destroyed in
  // reverse order.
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
    // Eight bytes is a whole number of frames in every case, at most 2 channels of 2 bytes each.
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

// Audio editors add chunks of their own (LIST, fact, cue, ...) before, between
// and after the format and data chunks: they are skipped, odd sizes with their
// pad byte. Format chunks longer than 16 bytes are read by their first 16.
TEST_F(WavTest, OtherChunksAreSkipped) {
  const std::string data = "abcdefgh";
  // A format chunk with tag 1 for 2 channels at 22050 Hz, 16 bits, shared by the cases below.
  const std::string fmt = chunk("fmt ", fmt_body(1, 2, 22050, 16));
  const std::string samples = chunk("data", data);
  // Its body has an odd length, so a pad byte follows it, which the reader must skip too.
  const std::string list = chunk("LIST", "INFOISFT\x05\0\0\0tools");  // odd size
  struct Case {
    const char* name;
    std::string chunks;
  } cases[] = {
      {"list before the format", list + fmt + samples},
      {"list, fact and junk between", fmt + list + chunk("fact", le32(2)) + chunk("JUNK", "x") +
                                          samples},
      {"cue after the data, then a cut chunk", fmt + samples + chunk("cue ", le32(0)) + "LI"},
      {"18-byte format chunk", chunk("fmt ", fmt_body(1, 2, 22050, 16) + le16(0)) + samples},
      {"extensible PCM", chunk("fmt ", extensible_fmt_body(2, 22050, 16)) +
                             chunk("fact", le32(2)) + samples},
      {"data before the format", samples + fmt},
      {"unprintable chunk id", chunk(std::string("\0\x01\xFF\x7F", 4), "zzz") + fmt + samples},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = riff_wave(c.chunks);
    // From a file, and from memory in a block of exactly the file's size, so
    // the sanitizer build sees any read past its end.
    test_util::write_file("a.wav", file);
    std::vector<uint8_t> bytes(file.begin(), file.end());
    // Both sources must give the same fields and data.
    for (WavData* wav : {wav_load("a.wav"), wav_parse(bytes.data(), bytes.size(), "memory")}) {
      EXPECT_EQ(wav->channels, 2);
      EXPECT_EQ(wav->sample_rate, 22050u);
      EXPECT_EQ(wav->bits_per_sample, 16);
      ASSERT_EQ(wav->size, data.size());
      EXPECT_EQ(std::string(reinterpret_cast<char*>(wav->data), wav->size), data);
      wav_free(wav);
    }
  }
}

TEST_F(WavTest, EmptyData) {
  // A data chunk of size 0 loads with size 0.
  test_util::write_file("empty.wav", wav_file(1, 44100, 16, ""));
  WavData* wav = wav_load("empty.wav");
  EXPECT_EQ(wav->size, 0u);
  wav_free(wav);
}

TEST_F(WavDeathTest, DamagedOrUnplayableFilesEndWithMessage) {
  // One channel of 100 16-bit samples: the data chunk holds 200 bytes from byte 36, so a cut at 30
  // leaves 10 of the format body's 16 bytes after byte 20, and a cut at 42 leaves 6 of the data
  // header's 8.
  std::string good = wav_file(1, 44100, 16, silence16(100));
  // Copies the good file and overwrites bytes at offset: 0 is the RIFF id, 8 the WAVE id, and 40
  // the data chunk's size, after the 12-byte header and the 24-byte format chunk.
  auto patched = [&](size_t offset, const std::string& bytes) {
    std::string s = good;
    s.replace(offset, bytes.size(), bytes);
    return s;
  };
  const std::string fmt = chunk("fmt ", fmt_body(1, 1, 44100, 16));
  const std::string samples = chunk("data", silence16(10));
  // EXPECT_EXIT matches a regular expression, so the question mark is escaped; the messages name
  // the file, then the reason.
  const std::string eof = "ERROR: File reading error. Unexpected EOF\\?: bad.wav";
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"not RIFF", patched(0, "RIFX"), "ERROR: Bad file type: bad.wav is not a RIFF file\n"},
      {"not WAVE", patched(8, "AVI "), "ERROR: Bad wave id: bad.wav is a RIFF file but not WAVE\n"},
      {"no format chunk", riff_wave(chunk("LIST", "INFO") + samples),
       "ERROR: Not format chunk: bad.wav has no format"},
      {"no data chunk", riff_wave(fmt + chunk("LIST", "INFO")),
       "ERROR: Bad data id: bad.wav has no data chunk\n"},
      {"14-byte format chunk", riff_wave(chunk("fmt ", fmt_body(1, 1, 44100, 16).substr(0, 14)) +
                                         samples),
       "ERROR: Not format chunk: bad.wav has a format chunk of 14 bytes"},
      {"short extensible format chunk",
       riff_wave(chunk("fmt ", extensible_fmt_body(1, 44100, 16).substr(0, 24)) + samples),
       "ERROR: Not format chunk: bad.wav has an extensible format chunk of 24 bytes"},
      {"float samples", riff_wave(chunk("fmt ", fmt_body(3, 1, 44100, 32)) + samples),
       "ERROR: Bad sound format: bad.wav holds format 0x0003 samples, not PCM"},
      {"extensible float samples",
       riff_wave(chunk("fmt ", extensible_fmt_body(1, 44100, 32, 3)) + samples),
       "ERROR: Bad sound format: bad.wav holds extensible format 0x0003 samples, not PCM"},
      {"empty file", "", eof + " is 0 bytes"},
      {"11 bytes", good.substr(0, 11), eof + " is 11 bytes"},
      {"cut in the format chunk", good.substr(0, 30),
       eof + ": the 'fmt ' chunk at byte 12 holds 16 bytes, but only 10 follow\n"},
      {"cut before the data size", good.substr(0, 42),
       eof + " ends inside a chunk header at byte 36\n"},
      {"data shorter than its size", good.substr(0, good.size() - 1),
       eof + ": the 'data' chunk at byte 36 holds 200 bytes, but only 199 follow\n"},
      {"data size near 4 GiB", patched(40, le32(0xFFFFFFF0)), eof + ": the 'data' chunk"},
      {"list chunk longer than the file", riff_wave("LIST" + le32(1000) + "INFO" + fmt + samples),
       eof + ": the 'LIST' chunk at byte 12 holds 1000 bytes"},
      {"unprintable chunk id", riff_wave(std::string("\x01\0\xFFZ", 4) + le32(99) + fmt),
       eof + ": the '\\?\\?\\?Z' chunk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_util::write_file("bad.wav", c.bytes);
    EXPECT_EXIT(wav_load("bad.wav"), ::testing::ExitedWithCode(1), c.message);
  }
  // A file that cannot be opened has its own message.
  EXPECT_EXIT(wav_load("missing.wav"), ::testing::ExitedWithCode(1),
              "ERROR: Unable to open file missing.wav\n");
}
