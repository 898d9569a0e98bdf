"""The sound module, heard for real: OpenAL Soft's wave backend writes the
mixed output to a WAV file in the game folder, which the tests analyse."""
import cmath
import io
import math
import os
import struct
import subprocess
import tempfile
import unittest
import wave

from tarnix_test import END_GAME, GameTest

RATE = 44100  # output rate of the wave backend, and of most test sounds
# The seeds of the Ogg fuzz target, some of them damaged files found by it.
FUZZ_CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz", "corpus",
                           "ogg")

# Output: 16-bit mono at RATE, so a mono source plays at its own amplitude.
ALSOFT_CONF = """\
[general]
drivers = wave
channels = mono
sample-type = int16
frequency = {rate}
[wave]
file = {path}
"""

# No audio device is needed where the output is not analysed.
NULL_AUDIO = {"ALSOFT_DRIVERS": "null"}

# run_frames(n, fn): a state that calls sound.update() and then fn(frame) on
# frames 1 .. n, then leaves; at exit the loaded sounds are freed and the
# service closed, so the wave file is complete. Frames are at least 16 ms
# apart, so frame k comes at least 16 (k - 1) ms after frame 1.
PRELUDE = """
sound.init()
loaded = {}
function sample(path) local s = sound.load_sample(path) loaded[#loaded + 1] = s return s end
function stream(path) local s = sound.load_stream(path) loaded[#loaded + 1] = s return s end
function run_frames(n, fn)
  local frame = 0
  states.register("main", { update = function()
    frame = frame + 1
    sound.update()
    fn(frame)
    if frame == n then states.pop() end
    return true
  end })
  states.push("main")
end
function game_close()
  for _, s in ipairs(loaded) do sound.free(s) end
  sound.close()
end
"""


def tone(freq, seconds, amp=0.3, rate=RATE, channels=1, bits=16):
    """A sine tone as a PCM WAV file (bytes)."""
    frames = bytearray()
    for i in range(int(seconds * rate)):
        v = amp * math.sin(2 * math.pi * freq * i / rate)
        one = struct.pack("<h", round(v * 32767)) if bits == 16 else bytes([round(128 + v * 127)])
        frames += one * channels
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(bits // 8)
        w.setframerate(rate)
        w.writeframes(bytes(frames))
    return out.getvalue()


def ogg(wav_bytes):
    """Encodes a WAV file as Ogg Vorbis with oggenc (vorbis-tools)."""
    with tempfile.TemporaryDirectory() as folder:
        src, dst = os.path.join(folder, "in.wav"), os.path.join(folder, "out.ogg")
        with open(src, "wb") as f:
            f.write(wav_bytes)
        subprocess.run(["oggenc", "-Q", "-o", dst, src], check=True)
        with open(dst, "rb") as f:
            return f.read()


def riff_chunk(cid, body):
    """One RIFF chunk, with the pad byte after an odd body."""
    return cid + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")


def rechunk(wav_bytes, before=b"", between=b"", after=b"", extensible=False):
    """A canonical WAV file (as tone() makes) rebuilt with other chunks
    before its format chunk, between it and the data, and after the data;
    extensible: the format chunk written as WAVE_FORMAT_EXTENSIBLE (PCM)."""
    fmt, data = wav_bytes[20:36], wav_bytes[44:]
    if extensible:
        bits = struct.unpack("<H", fmt[14:16])[0]
        fmt = (struct.pack("<H", 0xFFFE) + fmt[2:] + struct.pack("<HHIH", 22, bits, 4, 1)
               + bytes.fromhex("000000001000800000aa00389b71"))
    body = (b"WAVE" + before + riff_chunk(b"fmt ", fmt) + between + riff_chunk(b"data", data)
            + after)
    return b"RIFF" + struct.pack("<I", len(body)) + body


# Chunks that audio editors write: an odd-sized LIST, fact and cue.
LIST_CHUNK = riff_chunk(b"LIST", b"INFOISFT" + struct.pack("<I", 5) + b"sox\0\0")
FACT_CHUNK = riff_chunk(b"fact", struct.pack("<I", 17640))
CUE_CHUNK = riff_chunk(b"cue ", struct.pack("<I", 0))


def longest_quiet_run(samples, threshold=200):
    """The longest run of samples at or below threshold between the first
    and the last sample above it, in seconds."""
    loud = [i for i, v in enumerate(samples) if abs(v) > threshold]
    return max((b - a - 1 for a, b in zip(loud, loud[1:])), default=0) / RATE


def read_output(path):
    """The 16-bit mono samples of the wave backend's file. Its format chunk
    is WAVE_FORMAT_EXTENSIBLE, which Python's wave module does not read, so
    the chunks are walked here."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", "not a WAV file"
    pos = 12
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if cid == b"fmt ":
            channels, rate = struct.unpack("<HI", data[pos + 10:pos + 16])
            bits = struct.unpack("<H", data[pos + 22:pos + 24])[0]
            assert (channels, rate, bits) == (1, RATE, 16), (channels, rate, bits)
        if cid == b"data":
            body = data[pos + 8:pos + 8 + size]
            body = body[:len(body) // 2 * 2]
            return list(struct.unpack("<%dh" % (len(body) // 2), body))
        pos += 8 + size + (size & 1)
    raise AssertionError("no data chunk")


def segments(samples, threshold=200, max_gap=0.01):
    """The stretches of sound, as (start, end) in seconds: runs of samples
    above threshold with gaps shorter than max_gap merged."""
    runs, start, last = [], None, None
    gap = int(max_gap * RATE)
    for i, v in enumerate(samples):
        if abs(v) > threshold:
            if start is None:
                start = i
            elif i - last > gap:
                runs.append((start / RATE, (last + 1) / RATE))
                start = i
            last = i
    if start is not None:
        runs.append((start / RATE, (last + 1) / RATE))
    return runs


def window(samples, start, seconds=0.2):
    i = int(start * RATE)
    return samples[i:i + int(seconds * RATE)]


def amplitude(part, freq):
    """Amplitude of the freq component (one DFT bin; the window should hold a
    whole number of periods), as a fraction of full scale."""
    w = -2j * math.pi * freq / RATE
    return abs(sum(v * cmath.exp(w * n) for n, v in enumerate(part))) * 2 / len(part) / 32767


def zero_crossing_freq(part):
    crossings = sum(1 for a, b in zip(part, part[1:]) if (a < 0) != (b < 0))
    return crossings / 2 / (len(part) / RATE)


class SoundOutputTest(GameTest):
    # Sound plays in real time: frames must pass in real time too.
    fixed_step = False
    def run_sound(self, script, files):
        """Runs PRELUDE + script with the wave backend; returns the run and
        the output samples."""
        folder = self.make_game(PRELUDE + script, files)
        out = os.path.join(folder, "out.wav")
        conf = os.path.join(folder, "alsoft.conf")
        with open(conf, "w") as f:
            f.write(ALSOFT_CONF.format(rate=RATE, path=out))
        run = self.run_in(folder, env={"ALSOFT_CONF": conf}, timeout=60)
        self.assertEqual(run.code, 0, run.stderr + run.log)
        return run, read_output(out)

    def assert_tone(self, samples, start, freq, amp=None):
        part = window(samples, start)
        self.assertAlmostEqual(zero_crossing_freq(part), freq, delta=freq * 0.01)
        if amp is not None:
            self.assertAlmostEqual(amplitude(part, freq), amp, delta=amp * 0.03)

    def test_samples_are_heard_at_their_pitch_for_their_length(self):
        # Four formats, played one after the other; the 22050 Hz ones are
        # resampled to the output rate and must keep their pitch.
        formats = [(1, 16, RATE), (2, 16, RATE), (1, 8, 22050), (2, 8, 22050)]
        files = {"s%d.wav" % i: tone(440, 0.4, rate=r, channels=c, bits=b)
                 for i, (c, b, r) in enumerate(formats)}
        files["one.wav"] = tone(440, 1.0)
        run, samples = self.run_sound("""
            local s = {}
            for i = 0, 3 do s[i] = sample("s" .. i .. ".wav") end
            local one = sample("one.wav")
            print(string.format("lengths %.4f %.4f", sound.length(one), sound.length(s[2])))
            run_frames(250, function(frame)
              if frame == 1 then sound.play(one) end
              for i = 0, 3 do
                if frame == 90 + 40 * i then sound.play(s[i]) end
              end
            end)
        """, files)
        self.assert_clean_exit(run)
        self.assertIn("lengths 1.0000 0.4000", run.stdout)
        parts = segments(samples)
        self.assertEqual(len(parts), 5, parts)
        start, end = parts[0]
        self.assertAlmostEqual(end - start, 1.0, delta=0.005)
        self.assert_tone(samples, start + 0.4, 440, amp=0.3)
        for start, end in parts[1:]:
            self.assertAlmostEqual(end - start, 0.4, delta=0.005)
            self.assert_tone(samples, start + 0.1, 440)

    def test_wav_files_with_other_chunks_play(self):
        # As audio editors write them: LIST, fact and cue chunks around the
        # samples, and the extensible format chunk.
        wav = tone(440, 0.4)
        files = {
            "list.wav": rechunk(wav, between=LIST_CHUNK),
            "all.wav": rechunk(wav, before=LIST_CHUNK, between=FACT_CHUNK, after=CUE_CHUNK),
            "ext.wav": rechunk(wav, between=FACT_CHUNK, extensible=True),
        }
        run, samples = self.run_sound("""
            local s = { sample("list.wav"), sample("all.wav"), sample("ext.wav") }
            run_frames(130, function(frame)
              for i = 1, 3 do
                if frame == 1 + 40 * (i - 1) then sound.play(s[i]) end
              end
            end)
        """, files)
        self.assert_clean_exit(run)
        parts = segments(samples)
        self.assertEqual(len(parts), 3, parts)
        for start, end in parts:
            self.assertAlmostEqual(end - start, 0.4, delta=0.005)
            self.assert_tone(samples, start + 0.1, 440, amp=0.3)

    def test_two_samples_mix(self):
        run, samples = self.run_sound("""
            local a, b = sample("a.wav"), sample("b.wav")
            run_frames(80, function(frame)
              if frame == 1 then sound.play(a) sound.play(b) end
            end)
        """, {"a.wav": tone(440, 1.0, amp=0.2), "b.wav": tone(660, 1.0, amp=0.25)})
        (start, end), = segments(samples)
        part = window(samples, start + 0.4)
        self.assertAlmostEqual(amplitude(part, 440), 0.2, delta=0.006)
        self.assertAlmostEqual(amplitude(part, 660), 0.25, delta=0.0075)
        self.assertLess(amplitude(part, 550), 0.003)

    def test_volumes(self):
        # Sample: set_volume leaves the playing source alone and applies to the
        # next play; set_src_volume changes one source. Stream: set_volume
        # changes its playing sources too.
        run, samples = self.run_sound("""
            local s, st = sample("a.wav"), stream("b.ogg")
            local src, src2, ssrc
            run_frames(300, function(frame)
              if frame == 1 then src = sound.play(s) end
              if frame == 10 then sound.set_volume(s, 0.5) end
              if frame == 90 then
                src2 = sound.play(s)
                print("volumes", sound.volume(s), sound.src_volume(src2))
              end
              if frame == 120 then
                sound.set_src_volume(src2, 0.25)
                print("src volume", sound.src_volume(src2))
                print(string.format("changed at %.3f", sound.pos(src2)))
              end
              if frame == 180 then ssrc = sound.play(st) end
              if frame == 200 then
                sound.set_volume(st, 0.5)
                print("stream volume", sound.src_volume(ssrc))
              end
            end)
        """, {"a.wav": tone(440, 1.2), "b.ogg": ogg(tone(660, 1.5))})
        self.assert_clean_exit(run)
        self.assertIn("volumes\t0.5\t0.5", run.stdout)
        self.assertIn("src volume\t0.25", run.stdout)
        self.assertIn("stream volume\t0.5", run.stdout)
        changed = float(run.stdout.split("changed at ")[1].split()[0])
        first, second, third = segments(samples)
        self.assert_tone(samples, first[0] + 0.9, 440, amp=0.3)  # frame 10 changed nothing
        full = amplitude(window(samples, first[0] + 0.1), 440)
        half = amplitude(window(samples, second[0] + 0.05), 440)
        quarter = amplitude(window(samples, second[0] + changed + 0.05), 440)
        self.assertAlmostEqual(half / full, 0.5, delta=0.02)
        self.assertAlmostEqual(quarter / full, 0.25, delta=0.01)
        # The stream: full level, then half once set_volume reached it (20
        # frames, at least 0.32 s, after it started).
        loud = amplitude(window(samples, third[0] + 0.05), 660)
        soft = amplitude(window(samples, third[1] - 0.3), 660)
        self.assertAlmostEqual(soft / loud, 0.5, delta=0.05)

    def test_looping_stream_has_no_gap_at_the_seam(self):
        # The end of the stream falls inside a buffer (16384 frames mono,
        # 8192 stereo); the rest of that buffer is filled from the start, so
        # the tone (a whole number of periods) goes on without a break. The
        # stereo stream is shorter than a buffer: several seams per buffer.
        for channels, seconds in [(1, 1.0), (2, 0.1)]:
            with self.subTest(channels=channels, seconds=seconds):
                run, samples = self.run_sound("""
                    local st = stream("loop.ogg")
                    print("length", sound.length(st))
                    run_frames(120, function(frame)
                      if frame == 1 then sound.play(st, true) end
                    end)
                """, {"loop.ogg": ogg(tone(660, seconds, channels=channels))})
                self.assert_clean_exit(run)
                self.assertIn("length\t0", run.stdout)
                self.assertGreaterEqual(run.log.count("INFO: End of stream"), 2)
                parts = segments(samples)
                self.assertEqual(len(parts), 1, parts)
                (start, end), = parts
                self.assertGreater(end - start, 1.7)
                self.assertLess(longest_quiet_run(samples), 0.001)
                # The seam of the mono stream, heard as the same tone.
                self.assert_tone(samples, start + 0.9, 660, amp=0.3 if channels == 1 else None)

    def test_empty_looping_stream_ends(self):
        # A stream of no frames has nothing to loop: the rewind yields
        # nothing, so it ends at once instead of logging on every refill.
        run = self.run_game(PRELUDE + """
            local st = stream("empty.ogg")
            local src
            run_frames(60, function(frame)
              if frame == 1 then src = sound.play(st, true) print("played", src ~= nil) end
              if frame == 3 then print("after 2 updates", sound.src_volume(src)) end
            end)
        """, {"empty.ogg": ogg(tone(660, 0))}, env=NULL_AUDIO)
        self.assert_clean_exit(run)
        self.assertEqual(run.stdout.splitlines(), ["played\ttrue", "after 2 updates\t0"])
        self.assertEqual(run.log.count("INFO: End of stream"), 1)

    def test_stream_played_once_ends_and_releases_its_source(self):
        # Stereo: buffers of 8192 frames; the end falls in the sixth. All of
        # it is heard, then the source is released. Played again, the decoder
        # is still at the end: nothing is heard and the source goes at once.
        run, samples = self.run_sound("""
            local st = stream("once.ogg")
            local src, again
            run_frames(130, function(frame)
              if frame == 1 then src = sound.play(st) end
              if frame == 30 then print("playing", sound.src_volume(src)) end
              if frame == 100 then
                print("after the end", sound.src_volume(src))
                again = sound.play(st)
                print("again", again ~= nil)
              end
              if frame == 103 then print("again after 3 frames", sound.src_volume(again)) end
            end)
        """, {"once.ogg": ogg(tone(660, 1.0, channels=2))})
        self.assert_clean_exit(run)
        self.assertIn("playing\t1", run.stdout)
        self.assertIn("after the end\t0", run.stdout)
        self.assertIn("again\ttrue", run.stdout)
        self.assertIn("again after 3 frames\t0", run.stdout)
        self.assertEqual(run.log.count("INFO: End of stream"), 2)
        (start, end), = segments(samples)
        self.assertAlmostEqual(end - start, 1.0, delta=0.01)
        self.assert_tone(samples, start + 0.7, 660)

    def test_streams_of_more_channels_are_mixed_down(self):
        # Six channels (5.1) and three: every channel holds the tone, and
        # each side is the mean of its channels, so the mix is heard at about
        # the level of a stereo stream (0.6 here, both sides summed), less
        # in 5.1 where the encoder keeps only the low frequencies of the
        # sixth channel, never clipped.
        for channels in (3, 6):
            with self.subTest(channels=channels):
                run, samples = self.run_sound("""
                    local st = stream("many.ogg")
                    run_frames(60, function(frame)
                      if frame == 1 then sound.play(st) end
                    end)
                """, {"many.ogg": ogg(tone(660, 0.5, channels=channels))})
                self.assert_clean_exit(run)
                (start, end), = segments(samples)
                self.assertAlmostEqual(end - start, 0.5, delta=0.01)
                self.assert_tone(samples, start + 0.1, 660)
                self.assertGreater(amplitude(window(samples, start + 0.1), 660), 0.4)
                self.assertLess(amplitude(window(samples, start + 0.1), 660), 0.62)

    def test_damaged_streams_are_refused_or_end_where_the_damage_is(self):
        # Never a crash: a file whose headers are damaged is refused with the
        # usual fatal message; damage in the audio ends or skips a stretch.
        good = ogg(tone(660, 1.0, channels=2))
        comments = good.index(b"\x05vorbis") - 5  # the comment header's count
        damaged = {
            # 2^29 comments announced in a header of a few bytes.
            "comments.ogg": good[:comments + 3] + b"\x20" + good[comments + 4:],
            "cut_header.ogg": good[:150],
            "cut_audio.ogg": good[:len(good) * 2 // 3],
            "noise.ogg": good[:len(good) * 3 // 4] + bytes(range(200)) +
                         good[len(good) * 3 // 4 + 200:],
        }
        # Headers the decoder accepts that make it divide by 0 while decoding
        # (found by fuzzing): the stream ends there, looping or not.
        with open(os.path.join(FUZZ_CORPUS, "division-by-zero.ogg"), "rb") as f:
            damaged["division.ogg"] = f.read()
        for name, refused, loop in [("comments.ogg", True, "false"),
                                    ("cut_header.ogg", True, "false"),
                                    ("cut_audio.ogg", False, "false"),
                                    ("noise.ogg", False, "false"),
                                    ("division.ogg", False, "true")]:
            with self.subTest(name=name):
                run = self.run_game(PRELUDE + """
                    local st = stream("%s")
                    run_frames(90, function(frame)
                      if frame == 1 then sound.play(st, %s) end
                    end)
                """ % (name, loop), damaged, env=NULL_AUDIO)
                if refused:
                    self.assertEqual(run.code, 1, run.stderr)
                    self.assertIn("ERROR: Unable to open ogg vorbis file " + name, run.log_lines())
                    self.assertEqual(run.log_lines()[-1], "INFO: Log closed")
                else:
                    self.assert_clean_exit(run)
                    self.assertEqual(run.log.count("INFO: End of stream"), 1)

    def test_pause_resume_and_position(self):
        run, samples = self.run_sound("""
            local s, st = sample("a.wav"), stream("b.ogg")
            local src, ssrc, paused_at
            local function pos(name) print(string.format("%s %.3f", name, sound.pos(src))) end
            run_frames(100, function(frame)
              if frame == 1 then src = sound.play(s) end
              if frame == 20 then sound.pause(src) sound.pause(src) pos("paused") end
              if frame == 50 then pos("still") sound.resume(src) sound.resume(src) end
              if frame == 70 then
                pos("resumed")
                sound.set_pos(src, 1.5)
                pos("moved")
                sound.set_pos(src, 99)
                pos("past the end")
              end
              if frame == 71 then
                ssrc = sound.play(st)
                sound.set_pos(ssrc, 0.5)
                print("stream pos", sound.pos(ssrc))
                sound.stop(ssrc)
              end
            end)
        """, {"a.wav": tone(440, 2.0), "b.ogg": ogg(tone(660, 1.0))})
        self.assert_clean_exit(run)
        pos = {line.rsplit(" ", 1)[0]: float(line.rsplit(" ", 1)[1])
               for line in run.stdout.splitlines() if "\t" not in line}
        # 19 and 20 frames, at least 0.3 s, passed; the reported offset moves
        # once per mixing period, so it may lag a little.
        self.assertGreaterEqual(pos["paused"], 0.25)
        self.assertEqual(pos["still"], pos["paused"])
        self.assertGreaterEqual(pos["resumed"], pos["still"] + 0.25)
        self.assertAlmostEqual(pos["moved"], 1.5, delta=0.03)
        self.assertAlmostEqual(pos["past the end"], 1.5, delta=0.03)
        self.assertIn("stream pos\t0", run.stdout)
        # Heard: up to the pause, silence while paused, then the rest.
        (s1, e1), (s2, e2), *_ = segments(samples)
        self.assertAlmostEqual(e1 - s1, pos["paused"], delta=0.06)
        self.assertGreaterEqual(s2 - e1, 0.4)
        self.assertAlmostEqual(e2 - s2 + (e1 - s1), 2.0 - 1.5 + pos["resumed"], delta=0.12)


class SoundModuleTest(GameTest):
    def test_ninth_play_is_skipped(self):
        run = self.run_game(PRELUDE + """
            local s = sample("a.wav")
            run_frames(1, function()
              local got = {}
              for i = 1, 9 do got[i] = sound.play(s, true) end
              print("ninth", got[9])
              print("eighth", type(got[8]))
              sound.stop(got[1])
              print("after a stop", type(sound.play(s)))
              sound.stop(got[1])  -- a stale handle does nothing
            end)
        """, {"a.wav": tone(440, 0.5)}, env=NULL_AUDIO)
        self.assertEqual(run.code, 0, run.stderr + run.log)
        self.assertEqual(run.stdout.splitlines(),
                         ["ninth\tnil", "eighth\tuserdata", "after a stop\tuserdata"])
        self.assertEqual(run.log.count("WARNING: Skipping sound"), 1)

    def test_errors(self):
        self.check_errors({
            "sound.close()": "sound not initialized",
            "sound.close(1)": "sound not initialized",
            "sound.init(1)": "wrong number of arguments provided to sound.init; got 1, expected 0",
        }, env=NULL_AUDIO)
        counts = {
            "update": 0, "load_sample": 1, "load_stream": 1, "free": 1, "set_volume": 2,
            "volume": 1, "length": 1, "pause": 1, "resume": 1, "stop": 1,
            "set_src_volume": 2, "src_volume": 1, "set_pos": 2, "pos": 1,
        }
        table = {}
        for name, expected in counts.items():
            given = 1 if expected == 0 else expected - 1
            call = "sound.%s(%s)" % (name, ", ".join(["src"] * given))
            table[call] = ("wrong number of arguments provided to sound.%s; got %d, expected %d"
                           % (name, given, expected))
        table.update({
            "sound.init()": "sound already initialized",
            "sound.init(1)": "sound already initialized",
            "sound.close(1)": "wrong number of arguments provided to sound.close; got 1, "
                              "expected 0",
            "sound.play()": "wrong number of arguments provided to sound.play",
            "sound.play(s, true, 1)": "wrong number of arguments provided to sound.play",
            "sound.play(src)": "bad argument #1 to 'sound.play' (sound handle expected, got "
                               "userdata)",
            "sound.pause(s)": "bad argument #1 to 'sound.pause' (source handle expected, got "
                              "userdata)",
            "sound.volume(1)": "bad argument #1 to 'sound.volume' (sound handle expected, got "
                               "number)",
            "sound.set_volume(s, 'x')": "bad argument #2 to 'sound.set_volume' (number expected, got "
                                        "string)",
            "sound.load_sample({})": "bad argument #1 to 'sound.load_sample' (string expected, got "
                                     "table)",
            # A freed sound handle is refused, also once its slot is taken
            # again; a stale source handle does nothing.
            "sound.volume(freed)": "invalid sound handle passed to sound.volume",
            "sound.play(freed)": "invalid sound handle passed to sound.play",
            "sound.free(freed)": "invalid sound handle passed to sound.free",
            "sound.volume(reloaded)": "ok",
            "sound.stop(src)": "ok",
            "sound.pos(src) + sound.src_volume(src)": "ok",
        })
        self.check_errors(table, prelude="""
            sound.init()
            s = sound.load_sample("a.wav")
            freed = sound.load_sample("a.wav")
            sound.free(freed)
            reloaded = sound.load_sample("a.wav")
            src = sound.play(s)
        """, env=NULL_AUDIO, files={"a.wav": tone(440, 0.5)})

    def test_fatal_file_errors(self):
        cases = {
            "sound.load_sample('missing.wav')": "ERROR: Unable to open file missing.wav",
            "sound.load_sample('three.wav')": "ERROR: Bad sound format: three.wav has 3 "
                                              "channels of 16 bits at 44100 Hz (samples must "
                                              "be mono or stereo, 8 or 16 bits)",
            "sound.load_sample('float.wav')": "ERROR: Bad sound format: float.wav holds format "
                                              "0x0003 samples, not PCM (save it as 8- or 16-bit "
                                              "PCM)",
            "sound.load_sample('nodata.wav')": "ERROR: Bad data id: nodata.wav has no data chunk",
            "sound.load_stream('missing.ogg')": "ERROR: Unable to open ogg vorbis file "
                                                "missing.ogg",
            "sound.load_stream('a.wav')": "ERROR: Unable to open ogg vorbis file a.wav",
            "sound.load_stream('/dev/zero')": "ERROR: Unable to open ogg vorbis file /dev/zero",
            "sound.load_stream('fifo')": "ERROR: Unable to open ogg vorbis file fifo",
            "for i = 1, 65 do sound.load_sample('a.wav') end": "ERROR: Sound pool overflow",
        }
        good = tone(440, 0.1)
        floats = good[:20] + struct.pack("<H", 3) + good[22:]
        for call, message in cases.items():
            with self.subTest(call=call):
                folder = self.make_game("sound.init() " + call, {
                    "a.wav": good, "float.wav": floats, "nodata.wav": good[:36] + LIST_CHUNK,
                    "three.wav": tone(440, 0.1, channels=3)})
                os.mkfifo(os.path.join(folder, "fifo"))  # no writer: opening it would wait
                run = self.run_in(folder, env=NULL_AUDIO)
                self.assertEqual(run.code, 1, run.stderr)
                lines = run.log_lines()
                self.assertIn(message, lines)
                self.assertEqual(lines[lines.index(message) + 1], "at mirel_scripts/main.lua:1")
                self.assertEqual(lines[-1], "INFO: Log closed")


class SoundServiceTest(GameTest):
    # Sources play out in real time over a number of frames.
    fixed_step = False
    def test_restart_releases_everything(self):
        # Samples and streams still loaded and playing when the service
        # closes are released with it (decoders and buffers too): three
        # cycles end with a clean memory report.
        run = self.run_game("""
            for cycle = 1, 3 do
              sound.init()
              local s = sound.load_sample("a.wav")
              local st = sound.load_stream("b.ogg")
              sound.load_stream("b.ogg")  -- loaded, never played
              sound.play(s) sound.play(st, true) sound.play(st)
              sound.update()
              sound.close()
            end
            print("done")
        """ + END_GAME, {"a.wav": tone(440, 0.5), "b.ogg": ogg(tone(660, 1.0, channels=2))},
            env=NULL_AUDIO)
        self.assert_clean_exit(run)
        self.assertEqual(run.stdout, "done\n")
        self.assertEqual(run.log.count("INFO: Sound closed"), 3)

    def test_no_audio_device(self):
        # Without a device that opens, the game runs on, silent: one WARNING,
        # and sources still play, finish, loop and restart as usual.
        script = """
            sound.init()
            local s, st = sound.load_sample("a.wav"), sound.load_stream("b.ogg")
            local src, ssrc
            local frame = 0
            states.register("main", { update = function()
              frame = frame + 1
              sound.update()
              if frame == 1 then src = sound.play(s) ssrc = sound.play(st, true) end
              if frame == 5 then print("moving", sound.pos(src) > 0) end
              if frame == 40 then
                print("sample released", sound.src_volume(src))
                print("stream playing", sound.src_volume(ssrc))
                sound.close()
                sound.init()
                print("again", sound.play(sound.load_sample("a.wav")) ~= nil)
              end
              if frame == 45 then states.pop() end
              return true
            end })
            states.push("main")
            function game_close() sound.close() end
        """
        files = {"a.wav": tone(440, 0.1), "b.ogg": ogg(tone(660, 0.2)),
                 "alsoft.conf": "[wave]\nfile = /nonexistent-tarnix-folder/out.wav\n"}
        cases = {"wave output into a missing folder": {"ALSOFT_DRIVERS": "wave",
                                                       "ALSOFT_CONF": "alsoft.conf"}}
        if not os.path.exists("/dev/dsp"):
            cases["OSS without /dev/dsp"] = {"ALSOFT_DRIVERS": "oss"}
        for name, env in cases.items():
            with self.subTest(name):
                run = self.run_game(script, files, env=env)
                self.assertEqual(run.code, 0, run.stderr + run.log)
                self.assertEqual(run.stdout.splitlines(), [
                    "moving\ttrue", "sample released\t0", "stream playing\t1", "again\ttrue"])
                warnings = [line for line in run.log_lines() if line.startswith("WARNING")]
                self.assertEqual(len(warnings), 1, run.log)
                self.assertTrue(warnings[0].startswith(
                    "WARNING: Unable to open audio device: "), warnings)
                self.assertIn("the game runs without sound", warnings[0])
                self.assertGreaterEqual(run.log.count("INFO: End of stream"), 2)
                self.assertIsNone(run.read("memory.txt"))


if __name__ == "__main__":
    unittest.main()
