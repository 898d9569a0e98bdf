// Recording and replaying a run's input as text, one line per frame (the
// format is described in docs/formats/replay.md).
#include "platform/replay.hpp"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/log.hpp"
#include "core/mem.hpp"

namespace tarnix {

namespace {

constexpr const char* magic = "tarnix-replay";
constexpr long format_version = 1;
// The longest text or pad name one input carries, decoded.
constexpr size_t text_max = 255;

uint32_t seed = 0;

// --- recording ---

FILE* record_file = nullptr;
const char* record_path = nullptr;
bool line_started = false;

void check_written() {
  if (std::ferror(record_file))
    LOG_ERROR("Unable to write the recording %s: %s", record_path, std::strerror(errno));
}

// Starts the next input of the frame's line.
void separate() {
  if (line_started) std::fputc(' ', record_file);
  line_started = true;
}

// Bytes that would break a line into tokens (and the escape itself) are
// written as a backslash and two hex digits; the rest, UTF-8 included, as is.
void write_escaped(const char* text) {
  for (const char* c = text; *c; c++) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte <= ' ' || byte == '\\' || byte == 0x7f)
      std::fprintf(record_file, "\\%02x", byte);
    else
      std::fputc(byte, record_file);
  }
}

// --- replaying ---

char* play_text = nullptr;  // the whole file, NUL-terminated
const char* play_path = nullptr;
const char* play_cursor = nullptr;    // the next frame's line
const char* play_frames_end = nullptr;  // after the last whole line
uint32_t play_frame = 0;    // frames fed so far
uint32_t play_frames = 0;   // frames in the file
bool play_stopped = false;  // ended from outside, or by the recording's stop
bool play_fixed_clock = false;
char play_decoded[text_max + 1];

struct Reader {
  const char* p;
  const char* fault = nullptr;
  uint32_t inputs = 0;  // read so far

  bool fail(const char* what) {
    if (!fault) fault = what;
    return false;
  }
  bool integer(int64_t min, int64_t max, int32_t* out) {
    bool negative = *p == '-';
    if (negative) p++;
    if (*p < '0' || *p > '9') return fail("a number is missing");
    int64_t value = 0;
    while (*p >= '0' && *p <= '9') {
      value = value * 10 + (*p++ - '0');
      if (value > max - min) return fail("a number is out of range");
    }
    if (negative) value = -value;
    if (value < min || value > max) return fail("a number is out of range");
    *out = static_cast<int32_t>(value);
    return true;
  }
  bool comma() { return *p++ == ',' || fail("a ',' is missing"); }
  // "+" or "-" after a number: a press or a release.
  bool sign(InputKind press, InputKind release, InputEvent* event) {
    if (*p != '+' && *p != '-') return fail("a '+' or '-' is missing");
    event->kind = *p++ == '+' ? press : release;
    return true;
  }
  bool escaped(InputEvent* event) {
    size_t n = 0;
    while (*p && *p != ' ' && *p != '\n') {
      if (n == text_max) return fail("a text is too long");
      char c = *p++;
      if (c == '\\') {
        unsigned value = 0;
        for (int i = 0; i < 2; i++, p++) {
          const char h = *p;
          const int digit = h >= '0' && h <= '9' ? h - '0'
                            : h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1;
          if (digit < 0) return fail("a '\\' is not followed by two hex digits");
          value = value * 16 + static_cast<unsigned>(digit);
        }
        if (value == 0) return fail("a text holds a NUL byte");
        c = static_cast<char>(value);
      }
      play_decoded[n++] = c;
    }
    play_decoded[n] = '\0';
    event->text = play_decoded;
    return true;
  }
  // One input token.
  bool input(InputEvent* event) {
    *event = {};
    switch (*p++) {
      case 'm':
        event->kind = InputKind::mouse_motion;
        return integer(INT32_MIN, INT32_MAX, &event->a) && comma() &&
               integer(INT32_MIN, INT32_MAX, &event->b);
      case 'b':
        return integer(0, 3, &event->a) &&
               sign(InputKind::mouse_press, InputKind::mouse_release, event);
      case 'k':
        return integer(0, UINT16_MAX, &event->a) &&
               sign(InputKind::key_press, InputKind::key_release, event);
      case 's':
        return integer(0, UINT16_MAX, &event->a) &&
               sign(InputKind::key_sample_down, InputKind::key_sample_up, event);
      case 't':
        event->kind = InputKind::text;
        return escaped(event);
      case 'p':
        if (*p == '+') {
          p++;
          event->kind = InputKind::pad_attach;
          return escaped(event);
        }
        event->kind = InputKind::pad_detach;
        return (*p++ == '-' || fail("'p' is not followed by '+' or '-'")) &&
               integer(0, UINT8_MAX, &event->a);
      case 'P':
        return integer(0, UINT8_MAX, &event->a) && comma() &&
               integer(0, UINT8_MAX, &event->b) &&
               sign(InputKind::pad_press, InputKind::pad_release, event);
      case 'a':
        event->kind = InputKind::pad_axis;
        return integer(0, UINT8_MAX, &event->a) && comma() &&
               integer(0, UINT8_MAX, &event->b) && comma() &&
               integer(INT16_MIN, INT16_MAX, &event->c);
      default:
        return fail("an unknown input");
    }
  }
  // The token that ends a frame's line, if the next one is one.
  bool frame_end(FrameEnd* end, uint32_t* ms) {
    const char* q = p;
    if (std::strncmp(q, "end", 3) == 0) {
      q += 3, *end = FrameEnd::stop;
    } else if (*q == 'q') {
      q++, *end = FrameEnd::quit;
    } else if (*q >= '0' && *q <= '9') {
      const char* start = p;
      int32_t value = 0;
      if (!integer(0, INT32_MAX, &value)) return false;
      q = p, p = start, *end = FrameEnd::clock, *ms = static_cast<uint32_t>(value);
    } else {
      return false;
    }
    if (*q != '\n') return false;
    p = q + 1;
    return true;
  }
  // One frame's line: inputs, then how it ended. apply (if any) gets the
  // inputs. False on a fault.
  bool frame(void (*apply)(const InputEvent&), FrameEnd* end, uint32_t* ms) {
    while (!fault) {
      if (frame_end(end, ms)) return true;
      if (fault) return false;
      if (*p == '\n') return fail("the frame does not end with a clock step, 'q' or 'end'");
      InputEvent event;
      if (!input(&event)) return false;
      if (*p == ' ') p++;
      else if (*p != '\n') return fail("inputs are not separated by one space");
      inputs++;
      if (apply) apply(event);
    }
    return false;
  }
};

void release_play() {
  mem_free(play_text);
  play_text = nullptr;
  mem_free(const_cast<char*>(play_path));
  play_path = nullptr;
}

[[noreturn]] void damaged(uint32_t line, const char* what) {
  LOG_ERROR("Damaged replay %s, line %u: %s", play_path, line, what);
}

// Reads the next line of the header, which must start with key and a space,
// and returns what follows.
const char* header_line(const char*& p, uint32_t line, const char* key) {
  const size_t n = std::strlen(key);
  if (std::strncmp(p, key, n) != 0 || p[n] != ' ') {
    char what[64];
    std::snprintf(what, sizeof what, "\"%s\" is missing", key);
    damaged(line, what);
  }
  const char* value = p + n + 1;
  const char* eol = std::strchr(value, '\n');
  if (!eol) damaged(line, "the header is cut off");
  p = eol + 1;
  return value;
}

// The seed's line: a 32-bit unsigned number.
uint32_t header_seed(const char* value, uint32_t line) {
  const char* p = value;
  uint64_t v = 0;
  if (*p < '0' || *p > '9') damaged(line, "the seed is not a number");
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + static_cast<uint64_t>(*p++ - '0');
    if (v > UINT32_MAX) damaged(line, "the seed is out of range");
  }
  if (*p != '\n') damaged(line, "the line goes on after the seed");
  return static_cast<uint32_t>(v);
}

void read_header(const char*& p) {
  const size_t n = std::strlen(magic);
  if (std::strncmp(p, magic, n) != 0 || p[n] != ' ')
    LOG_ERROR("%s is not a tarnix replay (it does not start with \"%s\")", play_path, magic);
  const char* version = header_line(p, 1, magic);
  Reader r{version};
  int32_t v = 0;
  if (!r.integer(0, INT32_MAX, &v) || *r.p != '\n') damaged(1, "the version is not a number");
  if (v > format_version)
    LOG_ERROR("The replay %s is of version %d; this tarnix reads version %ld and older",
              play_path, v, format_version);
  if (v < 1) damaged(1, "there is no version 0");
  const char* clock = header_line(p, 2, "clock");
  if (std::strncmp(clock, "fixed\n", 6) != 0 && std::strncmp(clock, "real\n", 5) != 0)
    damaged(2, "the clock is neither \"fixed\" nor \"real\"");
  play_fixed_clock = clock[0] == 'f';
  seed = header_seed(header_line(p, 3, "seed"), 3);
}

}  // namespace

// --- recording ---

void replay_record_start(const char* path, bool fixed_step) {
  line_started = false;
  record_path = STRCLONE(path);
  record_file = std::fopen(path, "wb");
  if (!record_file)
    LOG_ERROR("Unable to create the recording %s: %s", path, std::strerror(errno));
  seed = static_cast<uint32_t>(std::time(nullptr));
  std::fprintf(record_file, "%s %ld\nclock %s\nseed %" PRIu32 "\n", magic, format_version,
               fixed_step ? "fixed" : "real", seed);
  std::fflush(record_file);
  check_written();
}

bool replay_recording() { return record_file != nullptr; }

void replay_record(const InputEvent& e) {
  if (!record_file) return;
  separate();
  FILE* f = record_file;
  switch (e.kind) {
    case InputKind::mouse_motion: std::fprintf(f, "m%d,%d", e.a, e.b); break;
    case InputKind::mouse_press: std::fprintf(f, "b%d+", e.a); break;
    case InputKind::mouse_release: std::fprintf(f, "b%d-", e.a); break;
    case InputKind::key_press: std::fprintf(f, "k%d+", e.a); break;
    case InputKind::key_release: std::fprintf(f, "k%d-", e.a); break;
    case InputKind::key_sample_down: std::fprintf(f, "s%d+", e.a); break;
    case InputKind::key_sample_up: std::fprintf(f, "s%d-", e.a); break;
    case InputKind::text:
      std::fputc('t', f);
      write_escaped(e.text);
      break;
    case InputKind::pad_attach:
      std::fputs("p+", f);
      write_escaped(e.text);
      break;
    case InputKind::pad_detach: std::fprintf(f, "p-%d", e.a); break;
    case InputKind::pad_press: std::fprintf(f, "P%d,%d+", e.a, e.b); break;
    case InputKind::pad_release: std::fprintf(f, "P%d,%d-", e.a, e.b); break;
    case InputKind::pad_axis: std::fprintf(f, "a%d,%d,%d", e.a, e.b, e.c); break;
  }
}

void replay_record_frame(FrameEnd end, uint32_t ms) {
  if (!record_file) return;
  separate();
  switch (end) {
    case FrameEnd::clock: std::fprintf(record_file, "%" PRIu32 "\n", ms); break;
    case FrameEnd::quit: std::fputs("q\n", record_file); break;
    case FrameEnd::stop: std::fputs("end\n", record_file); break;
  }
  line_started = false;
  // Flushed frame by frame, so a run that crashes leaves its frames so far.
  std::fflush(record_file);
  check_written();
}

// --- replaying ---

void replay_play_start(const char* path) {
  play_frame = play_frames = 0;
  play_stopped = false;
  play_path = STRCLONE(path);
  FILE* f = std::fopen(path, "rb");
  if (!f) LOG_ERROR("Unable to open the replay %s: %s", path, std::strerror(errno));
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  if (size < 0 || size > INT32_MAX)
    LOG_ERROR("Unable to read the replay %s: it is not a file of at most 2 GiB", path);
  play_text = static_cast<char*>(MEM_ALLOC(static_cast<size_t>(size) + 1));
  const size_t got = std::fread(play_text, 1, static_cast<size_t>(size), f);
  std::fclose(f);
  if (got != static_cast<size_t>(size)) LOG_ERROR("Unable to read the replay %s", path);
  play_text[size] = '\0';
  if (std::strlen(play_text) != static_cast<size_t>(size))
    LOG_ERROR("%s is not a tarnix replay (it holds NUL bytes)", path);

  const char* p = play_text;
  read_header(p);
  play_cursor = p;
  // A last line without its newline was cut off while it was written (the
  // recording run crashed): the frames before it are whole.
  const char* last_newline = std::strrchr(p, '\n');
  play_frames_end = last_newline && last_newline >= p ? last_newline + 1 : p;
  // Every frame is checked now, so that a damaged file is refused before the
  // game starts rather than part of the way through.
  Reader r{p};
  uint32_t line = 4;
  bool stopped = false;
  for (; r.p < play_frames_end; line++, play_frames++) {
    if (stopped) damaged(line, "a frame follows the \"end\" of the run");
    FrameEnd end;
    uint32_t ms;
    if (!r.frame(nullptr, &end, &ms)) damaged(line, r.fault ? r.fault : "a bad frame");
    stopped = end == FrameEnd::stop;
  }
}

bool replay_playing() { return play_text != nullptr; }

FrameEnd replay_next_frame(void (*apply)(const InputEvent&), uint32_t* ms) {
  if (play_cursor >= play_frames_end)
    LOG_ERROR("The replay %s ends at frame %u but the game is still running", play_path,
              play_frame);
  // Said here rather than at the start, which comes before the log opens.
  if (play_frame == 0)
    LOG_INFO("Replaying %s: %u frames recorded on the %s clock", play_path, play_frames,
             play_fixed_clock ? "fixed-step" : "real");
  Reader r{play_cursor};
  FrameEnd end = FrameEnd::clock;
  *ms = 0;
  r.frame(apply, &end, ms);  // checked when the file was opened
  play_cursor = r.p;
  play_frame++;
  if (end == FrameEnd::stop) play_stopped = true;
  return end;
}

void replay_stop() { play_stopped = true; }

uint32_t replay_seed(uint32_t fallback) {
  return record_file || play_text ? seed : fallback;
}

void replay_close() {
  if (record_file) {
    std::fclose(record_file);
    record_file = nullptr;
    mem_free(const_cast<char*>(record_path));
    record_path = nullptr;
  }
  if (play_text) {
    // Frames with no input may follow the game's end (a recording can leave
    // time to wind down); any input left unread, or a quit request, means
    // the game went another way than the recorded run.
    Reader r{play_cursor};
    for (uint32_t frame = play_frame + 1; !play_stopped && r.p < play_frames_end; frame++) {
      FrameEnd end = FrameEnd::clock;
      uint32_t ms = 0;
      r.frame(nullptr, &end, &ms);
      if (r.inputs != 0 || end == FrameEnd::quit)
        LOG_ERROR("The replay %s diverged: the game ended at frame %u, before the input "
                  "recorded for frame %u", play_path, play_frame, frame);
    }
  }
  release_play();
}

}  // namespace tarnix
