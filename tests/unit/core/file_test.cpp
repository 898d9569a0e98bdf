/*
 * Tests the file and path helpers and the argument list. It covers little-endian binary reads and
 * writes, the development-mode lookup in a bin folder, text reads and writes, and whole-file
 * replacement through a temporary file. It also covers fatal errors, which print an ERROR line and
 * exit with code 1. FileTest runs each test in a fresh temporary working folder, and death tests
 * run their statement in a child process, matching the exit code and the stderr message as a
 * regex. Path helpers return newly allocated text or null, which owned() frees and shows as
 * <null>.
 */
#include "core/file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "core/mem.hpp"
#include "core/params.hpp"
#include "core/path.hpp"
#include "test_util.hpp"

using namespace tarnix;

namespace {

// Runs the test body inside a fresh folder and restores the working folder
// and development mode afterwards.
class FileTest : public ::testing::Test {
 protected:
  // fs_devmode is global, so a test that turns it on would otherwise carry it into later tests.
  void TearDown() override { fs_devmode = false; }
  test_util::TempDir dir_;
  // Declared after dir_, so the folder exists before the working folder moves into it. Members are
  // destroyed in reverse order, so the process leaves the folder before it is removed.
  test_util::ChangeDir cwd_{dir_.path()};
};

using FileDeathTest = FileTest;

std::string owned(char* text) {
  std::string s = text ? text : "<null>";
  mem_free(text);
  return s;
}

}  // namespace

TEST(Params, CountGetFind) {
  char prog[] = "tarnix", a[] = "-fsdev", b[] = "x";
  char* argv[] = {prog, a, b, nullptr};
  // argc 3 with argv[0] as the program name leaves two arguments, counted from index 0.
  params_init(3, argv);
  EXPECT_EQ(params_count(), 2);
  EXPECT_STREQ(params_get(0), "-fsdev");
  EXPECT_EQ(params_find("x"), 1);
  // Matching compares whole texts, so -fs does not match -fsdev.
  EXPECT_EQ(params_find("-fs"), -1);
  params_init(1, argv);
  EXPECT_EQ(params_find("tarnix"), -1) << "the program name is not an argument";
  EXPECT_EQ(params_count(), 0);
}

TEST_F(FileTest, LittleEndianRoundTrip) {
  FILE* f = file_create("data.bin");
  file_write_byte(f, 0xAB);
  file_write_uint16(f, 0x1234);
  file_write_uint32(f, 0xDEADBEEF);
  file_write_float(f, -1.5f);
  file_write(f, "xyz", 3);
  file_close(f);
  // Each number lands low byte first: 1 + 2 + 4 + 4 bytes, then the 3 raw bytes, 14 in all. The
  // float is written as its IEEE bit pattern.
  EXPECT_EQ(test_util::read_file("data.bin"),
            std::string("\xAB\x34\x12\xEF\xBE\xAD\xDE\x00\x00\xC0\xBF"
                        "xyz",
                        14));

  f = file_open("data.bin");
  EXPECT_EQ(file_size(f), 14u);
  EXPECT_EQ(file_read_byte(f), 0xAB);
  EXPECT_EQ(file_size(f), 14u);
  EXPECT_EQ(file_read_uint16(f), 0x1234) << "file_size moved the read position";
  EXPECT_EQ(file_read_uint32(f), 0xDEADBEEFu);
  EXPECT_EQ(file_read_float(f), -1.5f);
  char buf[3];
  file_read(f, buf, 3);
  EXPECT_EQ(std::memcmp(buf, "xyz", 3), 0);
  // file_seek takes an absolute offset, and offset 1 holds the low byte of 0x1234.
  file_seek(f, 1);
  EXPECT_EQ(file_read_byte(f), 0x34);
  file_close(f);
}

TEST_F(FileTest, DevelopmentModeFallback) {
  std::filesystem::create_directories("a/b");
  std::filesystem::create_directories("bin");
  test_util::write_file("bin/only-in-bin.txt", "from bin");
  // With the working folder at a/b, the bin folder made above lies two levels up.
  std::filesystem::current_path("a/b");

  fs_devmode = false;
  EXPECT_FALSE(file_exists("only-in-bin.txt"));
  fs_devmode = true;
  EXPECT_TRUE(file_exists("only-in-bin.txt"));
  EXPECT_EQ(owned(txtfile_read("only-in-bin.txt")), "from bin");
  EXPECT_FALSE(file_exists("missing.txt"));
}

TEST_F(FileTest, TextFiles) {
  // No newline conversion happens in either direction, so the \r\n stays as written.
  txtfile_write("t.txt", "line 1\r\nline 2\n");
  EXPECT_EQ(owned(txtfile_read("t.txt")), "line 1\r\nline 2\n");
  test_util::write_file("empty.txt", "");
  // An empty file reads as an empty text, not as null.
  EXPECT_EQ(owned(txtfile_read("empty.txt")), "");
}

TEST_F(FileTest, ReplaceWritesEveryByteThroughATemporaryFile) {
  test_util::write_file("save.bin", "old contents");
  // The size 3 includes the embedded NUL, so every byte reaches the file. Turning the result into
  // a std::string stops at the NUL, which leaves just a.
  file_replace("save.bin", "a\0b", 3);
  EXPECT_EQ(std::filesystem::file_size("save.bin"), 3u);
  EXPECT_EQ(owned(txtfile_read("save.bin")), "a");
  EXPECT_FALSE(std::filesystem::exists("save.bin.tmp"));
}

TEST_F(FileDeathTest, FailedReplaceLeavesNoTemporaryFile) {
  std::filesystem::create_directory("folder");
  // The parentheses are escaped because the expected message is a regex.
  EXPECT_EXIT(txtfile_write("folder", "x"), ::testing::ExitedWithCode(1),
              "ERROR: File writing error: Is a directory \\(folder left as it was\\)");
  EXPECT_TRUE(std::filesystem::is_directory("folder"));
  EXPECT_FALSE(std::filesystem::exists("folder.tmp"));
}

TEST_F(FileDeathTest, FatalErrors) {
  test_util::write_file("three.bin", "abc");
  test_util::write_file("short.bin", "abcdefgh");
  struct Case {
    const char* name;
    void (*fn)();
    const char* message;
  } cases[] = {
      {"uint32 with three bytes left", [] { file_read_uint32(file_open("three.bin")); },
       "ERROR: File reading error. Unexpected EOF\\?"},
      {"read past the end", [] { char b[16]; file_read(file_open("short.bin"), b, 9); },
       "ERROR: File reading error. Unexpected EOF\\?"},
      {"uint16 at end", [] { FILE* f = file_open("short.bin"); file_seek(f, 8); file_read_uint16(f); },
       "ERROR: File reading error. Unexpected EOF\\?"},
      {"missing file", [] { file_open("nope.bin"); }, "ERROR: Unable to open file nope.bin\n"},
      {"missing text file", [] { txtfile_read("nope.txt"); }, "ERROR: Unable to open file nope.txt\n"},
      {"create in missing folder", [] { file_create("no/dir/x.bin"); },
       "ERROR: Unable to open file no/dir/x.bin for writing"},
      {"text in missing folder", [] { txtfile_write("no/dir/x.txt", "x"); },
       "ERROR: Unable to open file no/dir/x.txt for writing"},
      {"write to full device", [] { FILE* f = file_create("/dev/full"); file_write(f, "x", 1); std::fflush(f); file_write(f, std::string(1 << 16, 'x').data(), 1 << 16); },
       "ERROR: File writing error"},
  };
  // The cases share messages and each runs in its own child process, so the trace tags a failure
  // with its case name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(c.fn(), ::testing::ExitedWithCode(1), c.message);
  }
}

// Files the readers cannot take are refused by name before anything is
// allocated: directories, and files over 2 GiB - 1 (sparse, so they cost no
// disk), whose sizes the 32-bit readers would cut. file_size refuses what
// ftell cannot measure.
TEST_F(FileDeathTest, UnreadableFilesAreRefusedByName) {
  std::filesystem::create_directory("folder");
  std::filesystem::create_directory("folder.mml");
  test_util::write_file("4g.mml", "");
  ASSERT_EQ(truncate("4g.mml", int64_t{4} << 30), 0);
  test_util::write_file("2g.bin", "");
  ASSERT_EQ(truncate("2g.bin", int64_t{2} << 30), 0);
  test_util::write_file("limit.bin", "");
  // file_max_size is the largest accepted size, 2147483647 by the message below, and a file of
  // exactly that size opens.
  ASSERT_EQ(truncate("limit.bin", file_max_size), 0);
  FILE* f = file_open("limit.bin");
  EXPECT_EQ(file_size(f), file_max_size) << "the limit itself is readable";
  file_close(f);

  struct Case {
    const char* name;
    void (*fn)();
    const char* message;
  } cases[] = {
      {"directory", [] { file_open("folder"); }, "ERROR: Unable to open file folder: is a directory\n"},
      {"directory as text", [] { txtfile_read("folder.mml"); },
       "ERROR: Unable to open file folder.mml: is a directory\n"},
      {"4 GiB text", [] { txtfile_read("4g.mml"); },
       "ERROR: Unable to open file 4g.mml: file too large \\(4294967296 bytes, the limit is 2147483647\\)"},
      {"2 GiB", [] { file_open("2g.bin"); },
       "ERROR: Unable to open file 2g.bin: file too large \\(2147483648 bytes"},
      {"size of a pipe", [] {
         int fds[2];
         // Exit code 3 marks a failed pipe, which the expected code 1 rejects.
         if (pipe(fds) != 0) std::exit(3);
         // A pipe cannot seek, so measuring its size fails with Illegal seek.
         file_size(fdopen(fds[0], "rb"));
       }, "ERROR: Unable to find the size of a file: Illegal seek"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(c.fn(), ::testing::ExitedWithCode(1), c.message);
  }
}

TEST_F(FileTest, DirectoriesDoNotExist) {
  std::filesystem::create_directories("bin/sub");
  // file_exists answers false for folders, including the current one.
  EXPECT_FALSE(file_exists("bin"));
  EXPECT_FALSE(file_exists("."));
  std::filesystem::create_directories("x/y");
  std::filesystem::current_path("x/y");
  fs_devmode = true;
  EXPECT_FALSE(file_exists("sub")) << "nor through the development-mode fallback";
  test_util::write_file("../../bin/f.txt", "f");
  // A real file in ../../bin is still found through the fallback.
  EXPECT_TRUE(file_exists("f.txt"));
}

TEST(Path, GetFile) {
  EXPECT_STREQ(path_get_file("a\\b/c.png"), "c.png");
  EXPECT_STREQ(path_get_file("c.png"), "c.png");
  EXPECT_STREQ(path_get_file("dir/"), "");
}

TEST(Path, GetFolder) {
  struct Case {
    const char* path;
    const char* folder;
  } cases[] = {{"mirel_scripts/main.lua", "mirel_scripts/"},
               {"main.lua", "./"},
               {"/main.lua", "./"},
               {"\\main.lua", "./"},
               {"a/b\\c.txt", "a/b\\"},
               {"/x/y", "/x/"},
               {"mirel_scripts/", "<null>"},
               {"", "<null>"},
               {".", "<null>"}};
  for (auto c : cases) EXPECT_EQ(owned(path_get_folder(c.path)), c.folder) << c.path;
}

TEST(Path, ChangeExt) {
  struct Case {
    const char* path;
    const char* ext;
    const char* result;
  } cases[] = {{"a/b.txt", "png", "a/b.png"},
               {"a/b", "png", "a/b.png"},
               {"a/b.txt", "", "a/b"},
               {"a.b/c", "png", "a.b/c.png"},
               {".config", "png", ".config.png"},
               {"a/.config", "", "a/.config"},
               {"a\\.config", "x1", "a\\.config.x1"},
               {"x.tar.gz", "bz2", "x.tar.bz2"},
               {"a/b.txt", ".png", "<null>"},
               {"a/b.txt", "p-g", "<null>"},
               {"", "png", "<null>"},
               {"dir/", "png", "<null>"},
               {".", "png", "<null>"}};
  for (auto c : cases)
    EXPECT_EQ(owned(path_change_ext(c.path, c.ext)), c.result) << c.path << " + " << c.ext;
  EXPECT_EQ(owned(path_to_resource("a/b.png")), "a/b.png");
}
