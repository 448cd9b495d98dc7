"""somoteka-frames --video run as a user runs it, its files read back through FFmpeg's own tools."""

import json
import os
import pty
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import wave

import numpy

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "test", "e2e"))
from harness import MediaFolder  # noqa: E402
from test_frames import GOLDEN, file_name, golden_frames, pixels  # noqa: E402

TOOL = os.environ.get("SOMOTEKA_FRAMES_BIN", os.path.join(ROOT, "build", "somoteka-frames"))

FPS = 60
RATE = 44100
SAMPLES_PER_FRAME = RATE // FPS
# The first frames of the eight hits and of the fall, when the music's fade starts.
HIT_FRAMES = [1208, 1236, 1272, 1300, 1336, 1364, 1400, 1428]
FADE_FRAME = 1440
# The program's mixer buffer, 4096 samples: one step of the fade.
BUFFER = 4096
FADE_SECONDS = 2.0


def run_tool(args, cwd=ROOT, timeout=300):
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1")
    return subprocess.run([TOOL] + args, cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=timeout)


def probe(path, *entries, stream=None):
    """ffprobe's answer about `path` as parsed JSON."""
    args = ["ffprobe", "-v", "error", "-of", "json"]
    if stream:
        args += ["-select_streams", stream]
    result = subprocess.run(args + list(entries) + [path], capture_output=True, text=True,
                            check=True, timeout=300)
    return json.loads(result.stdout)


def decoded_pictures(path, width, height):
    """Every picture of the video as RGB, one array per frame, in order."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-f", "rawvideo",
                          "-pix_fmt", "rgb24", "-"], capture_output=True, check=True, timeout=300).stdout
    return numpy.frombuffer(raw, dtype=numpy.uint8).reshape(-1, height, width, 3)


def decoded_sound(path):
    """The video's sound as 16-bit stereo samples, one row per sample frame."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-f", "s16le", "-"],
                         capture_output=True, check=True, timeout=300).stdout
    return numpy.frombuffer(raw, dtype="<i2").reshape(-1, 2).astype(numpy.int64)


def read_wave(path):
    with wave.open(path) as sound:
        data = sound.readframes(sound.getnframes())
        shape = (-1, sound.getnchannels())
    return numpy.frombuffer(data, dtype="<i2").reshape(shape).astype(numpy.int64)


def music_as_the_mixer_decodes_it(folder):
    """The Ogg's own decoding, by libvorbisfile through oggdec, as 16-bit stereo."""
    path = os.path.join(folder, "music.wav")
    subprocess.run(["oggdec", "--quiet", "-o", path, os.path.join(ROOT, "data", "sounds", "559.ogg")],
                   check=True)
    return read_wave(path)


def hit_sound_in_stereo():
    """The hit sound, 16-bit mono at the mixer's rate, as the mixer converts it: each sample to both sides."""
    mono = read_wave(os.path.join(ROOT, "data", "sounds", "kin.wav"))
    assert mono.shape[1] == 1
    return numpy.repeat(mono, 2, axis=1)


def enlarged(picture, scale):
    return numpy.repeat(numpy.repeat(picture, scale, axis=0), scale, axis=1)


def psnr(expected, actual):
    error = numpy.mean((expected.astype(float) - actual.astype(float)) ** 2)
    return float("inf") if error == 0 else 10 * numpy.log10(255 ** 2 / error)


def first_decoded_times(path):
    """The presentation time of the first decoded picture and of the first decoded sound."""
    times = {}
    for kind, stream in (("video", "v:0"), ("audio", "a:0")):
        frames = probe(path, "-show_entries", "frame=best_effort_timestamp_time",
                       "-read_intervals", "%+#4", stream=stream)["frames"]
        times[kind] = float(frames[0]["best_effort_timestamp_time"])
    return times


class WholeScriptArchive(unittest.TestCase):
    """The whole script at scale 1 as a lossless .mkv: pictures and sound exact."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="somoteka-video-")
        cls.video = os.path.join(cls.folder, "scene.mkv")
        cls.result = run_tool(["--video", cls.video, "--scale", "1"], timeout=900)
        cls.music = music_as_the_mixer_decodes_it(cls.folder)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)

    def test_it_is_ffv1_rgb_and_flac_with_nothing_said_on_a_pipe(self):
        self.assertEqual(self.result.stdout, self.video + "\n")
        # Standard error is a pipe here: no progress line.
        self.assertEqual(self.result.stderr, "")
        streams = probe(self.video, "-show_entries",
                        "stream=codec_type,codec_name,pix_fmt,width,height,r_frame_rate,"
                        "sample_rate,channels,sample_fmt")["streams"]
        self.assertEqual([(s["codec_type"], s["codec_name"]) for s in streams],
                         [("video", "ffv1"), ("audio", "flac")])
        video, audio = streams
        self.assertEqual((video["pix_fmt"], video["width"], video["height"], video["r_frame_rate"]),
                         ("bgr0", 320, 240, "60/1"))
        self.assertEqual((audio["sample_rate"], audio["channels"], audio["sample_fmt"]),
                         ("44100", 2, "s16"))

    def test_every_frame_is_at_its_own_time_at_60_frames_per_second(self):
        frames = probe(self.video, "-show_entries", "frame=best_effort_timestamp_time",
                       stream="v:0")["frames"]
        times = [float(frame["best_effort_timestamp_time"]) for frame in frames]
        # Matroska keeps milliseconds: frame N at N/60 s to the nearest one.
        late = [(n, t) for n, t in enumerate(times) if abs(t - n / FPS) > 0.0005 + 1e-9]
        self.assertEqual(late, [], "frames off their time")
        # Past the fall and the fade's two seconds, a frame of sound for each picture.
        self.assertGreater(len(times), FADE_FRAME + FADE_SECONDS * FPS)
        self.assertEqual(len(decoded_sound(self.video)), len(times) * SAMPLES_PER_FRAME)

    def test_every_golden_frame_of_the_script_is_its_golden_picture(self):
        pictures = decoded_pictures(self.video, 320, 240)
        shown = [frame for frame in golden_frames() if frame < len(pictures)]
        self.assertGreaterEqual(len(shown), 12, "the script holds the golden frames but the last")
        for frame in shown:
            with self.subTest(frame=frame):
                self.assertTrue(numpy.array_equal(pictures[frame],
                                                  pixels(os.path.join(GOLDEN, file_name(frame)))))

    def test_frames_in_any_order_each_sound_as_in_the_whole_script(self):
        frames = [1440, 1208, 1208, 5, 1572, -3, 100000, 1209]
        whole = decoded_sound(self.video)
        video = os.path.join(self.folder, "mixed.mkv")
        result = run_tool(["--video", video, "--scale", "1", "--"] + [str(f) for f in frames])
        self.assertEqual(result.returncode, 0, result.stderr)
        sound = decoded_sound(video)
        self.assertEqual(len(sound), len(frames) * SAMPLES_PER_FRAME)
        for index, frame in enumerate(frames):
            with self.subTest(frame=frame):
                heard = sound[index * SAMPLES_PER_FRAME:(index + 1) * SAMPLES_PER_FRAME]
                if 0 <= frame < len(whole) // SAMPLES_PER_FRAME:
                    expected = whole[frame * SAMPLES_PER_FRAME:(frame + 1) * SAMPLES_PER_FRAME]
                else:
                    # Before the music starts, and long after the fade.
                    expected = numpy.zeros_like(heard)
                self.assertTrue(numpy.array_equal(heard, expected))

    def music_and_hits(self, length):
        """The music looping from sample 0, and the hits each from its frame's first sample, apart."""
        music = numpy.tile(self.music, (-(-length // len(self.music)), 1))[:length]
        hits = numpy.zeros_like(music)
        hit = hit_sound_in_stereo()
        for frame in HIT_FRAMES:
            start = frame * SAMPLES_PER_FRAME
            hits[start:start + len(hit)] += hit[:max(0, length - start)]
        return music, hits

    def test_the_sound_is_the_music_as_decoded_with_each_hit_from_its_frames_sample(self):
        sound = decoded_sound(self.video)
        first_hit = HIT_FRAMES[0] * SAMPLES_PER_FRAME
        # Before the first hit, the music alone, as libvorbisfile decodes it.
        differs = numpy.flatnonzero((sound[:first_hit] != self.music[:first_hit]).any(axis=1))
        self.assertEqual(len(differs), 0, "the music differs from sample %s" % differs[:1])
        # Then each hit added, clipped as the mixer clips, up to the fade.
        fade = FADE_FRAME * SAMPLES_PER_FRAME
        music, hits = self.music_and_hits(fade)
        expected = numpy.clip(music + hits, -32768, 32767)
        differs = numpy.flatnonzero((sound[:fade] != expected).any(axis=1))
        self.assertEqual(len(differs), 0, "the hits differ from sample %s (frame %s)"
                         % (differs[:1], differs[:1] // SAMPLES_PER_FRAME))

    def test_the_fade_lowers_the_looping_music_buffer_by_buffer_and_ends_in_silence(self):
        sound = decoded_sound(self.video)
        fade = FADE_FRAME * SAMPLES_PER_FRAME
        music, hits = self.music_and_hits(len(sound))
        loop = len(self.music) * (fade // len(self.music) + 1)
        # The mixer's buffers from the fade on; the music's loop splits the one it falls in.
        edges = sorted(set(list(range(fade, len(sound), BUFFER)) + [loop, len(sound)]))
        volumes = []
        for start, end in zip(edges, edges[1:]):
            heard = sound[start:end]
            if not heard.any():
                volumes.append(0)
                continue
            # The mixer scales the music by volume/128, rounding towards 0,
            # then adds what is left of a hit.
            fits = [v for v in range(129) if numpy.array_equal(heard, numpy.clip(
                numpy.trunc(music[start:end] * v / 128).astype(numpy.int64) + hits[start:end],
                -32768, 32767))]
            self.assertTrue(fits, "samples %d..%d are not the music at one volume" % (start, end))
            volumes.append(max(fits))
        self.assertIn(0, volumes, "the sound never falls silent")
        silent = volumes.index(0)
        # SDL_mixer 1.2 fades in whole buffers of 92 ms (4096 samples,
        # rounded down): 2000 ms take 22 steps, and step k sets the volume to
        # 128 × (22 − k) / 22, rounded down. Where the music loops inside a
        # buffer, the rest of that buffer is a step of its own.
        steps = -(-2000 // (BUFFER * 1000 // RATE))
        self.assertEqual(volumes[:silent], [128 * (steps - k) // steps for k in range(1, steps)][:silent])
        silent_from = edges[silent]
        self.assertFalse(sound[silent_from:].any(), "sound after the fade")
        self.assertGreater((silent_from - fade) / RATE, FADE_SECONDS - 3 * BUFFER / RATE)
        self.assertLessEqual((silent_from - fade) / RATE, FADE_SECONDS + BUFFER / RATE)
        self.assertGreaterEqual((len(sound) - silent_from) / RATE, 1.0, "less than a second of silence")


class Scaled(unittest.TestCase):
    """Scale 3, the default: each scene pixel an exact 3×3 square, in the lossless format."""

    def test_each_pixel_is_a_square_of_its_colour(self):
        frames = [1209, 100000]
        with tempfile.TemporaryDirectory() as out:
            video = os.path.join(out, "scaled.mkv")
            result = run_tool(["--video", video] + [str(frame) for frame in frames])
            self.assertEqual(result.returncode, 0, result.stderr)
            pictures = decoded_pictures(video, 960, 720)
            self.assertEqual(len(pictures), len(frames))
            for picture, frame in zip(pictures, frames):
                with self.subTest(frame=frame):
                    golden = pixels(os.path.join(GOLDEN, file_name(frame)))
                    self.assertTrue(numpy.array_equal(picture, enlarged(golden, 3)))


# The shared formats' pictures measured against the enlarged golden frames,
# in dB of PSNR: 37.55 to 37.73 for .mp4 and 37.66 to 37.96 for .webm over
# the frames below when the floors were set, 38.7 to 38.9 and 39.0 to 39.3
# since each pixel's brightness makes up for the colour its 2×2 block mixes.
# Most of what is lost is the colour's halved resolution (4:2:0) at the
# edges of scene pixels.
SHARED_FORMATS = [
    # extension, video codec, audio codec, audio rate, PSNR floor
    ("mp4", "h264", "aac", 44100, 36.0),
    ("webm", "vp9", "opus", 48000, 36.0),
]
# What players everywhere decode: H.264's High profile at most (level 4.1 at
# most, as hardware decoders take it), VP9's profile 0 (8-bit 4:2:0).
PLAYABLE = {"mp4": ("High", 41), "webm": ("Profile 0", None)}
SHARED_FIRST, SHARED_LAST = 1204, 1263
SHARED_GOLDEN = [1208, 1209, 1216, 1236, 1237, 1240]


class SharedFormats(unittest.TestCase):
    """.mp4 and .webm of a second of the fight at the default scale: streams, timing, a close likeness."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="somoteka-video-")
        cls.results = {}
        for extension, *_ in SHARED_FORMATS:
            video = os.path.join(cls.folder, "fight." + extension)
            cls.results[extension] = (video, run_tool(
                ["--video", video, "%d..%d" % (SHARED_FIRST, SHARED_LAST)], timeout=600))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_streams_count_rate_duration_and_start(self):
        count = SHARED_LAST - SHARED_FIRST + 1
        for extension, video_codec, audio_codec, rate, _ in SHARED_FORMATS:
            with self.subTest(extension=extension):
                video, result = self.results[extension]
                self.assertEqual(result.returncode, 0, result.stderr)
                streams = probe(video, "-count_frames", "-show_entries",
                                "stream=codec_type,codec_name,pix_fmt,width,height,r_frame_rate,"
                                "avg_frame_rate,nb_read_frames,color_space,color_range,"
                                "color_primaries,chroma_location,profile,level,sample_rate,channels")["streams"]
                self.assertEqual([(s["codec_type"], s["codec_name"]) for s in streams],
                                 [("video", video_codec), ("audio", audio_codec)])
                picture, sound = streams
                self.assertEqual((picture["width"], picture["height"], picture["pix_fmt"]),
                                 (960, 720, "yuv420p"))
                profile, most_level = PLAYABLE[extension]
                self.assertEqual(picture["profile"], profile)
                if most_level is not None:
                    self.assertLessEqual(int(picture["level"]), most_level)
                self.assertEqual(picture["chroma_location"], "center")
                self.assertEqual((picture["color_space"], picture["color_range"],
                                  picture["color_primaries"]), ("bt709", "tv", "bt709"))
                self.assertEqual((picture["r_frame_rate"], picture["avg_frame_rate"]), ("60/1", "60/1"))
                self.assertEqual(int(picture["nb_read_frames"]), count)
                self.assertEqual((int(sound["sample_rate"]), sound["channels"]), (rate, 2))
                # Both start at 0 as played: the first picture and the first
                # sample after the encoder's own lead-in.
                self.assertEqual(first_decoded_times(video), {"video": 0.0, "audio": 0.0})
                duration = float(probe(video, "-show_entries", "format=duration")["format"]["duration"])
                self.assertAlmostEqual(duration, count / FPS, delta=0.025)
                heard = len(decoded_sound(video)) / rate
                self.assertAlmostEqual(heard, count / FPS, delta=0.025)

    def test_only_the_videos_are_left_in_their_folder(self):
        for extension, *_ in SHARED_FORMATS:
            self.assertEqual(self.results[extension][1].returncode, 0, self.results[extension][1].stderr)
        self.assertEqual(sorted(os.listdir(self.folder)),
                         sorted("fight." + extension for extension, *_ in SHARED_FORMATS))

    def test_decoded_pictures_are_close_to_the_golden_frames(self):
        for extension, *_, floor in SHARED_FORMATS:
            with self.subTest(extension=extension):
                video, result = self.results[extension]
                self.assertEqual(result.returncode, 0, result.stderr)
                pictures = decoded_pictures(video, 960, 720)
                for frame in SHARED_GOLDEN:
                    golden = enlarged(pixels(os.path.join(GOLDEN, file_name(frame))), 3)
                    measured = psnr(golden, pictures[frame - SHARED_FIRST])
                    self.assertGreater(measured, floor, "frame %d: %.1f dB" % (frame, measured))

    def test_the_hits_are_heard_on_their_frames(self):
        hit = hit_sound_in_stereo()[:, 0].astype(float)
        for extension, *_, rate, _ in SHARED_FORMATS:
            with self.subTest(extension=extension):
                video, result = self.results[extension]
                self.assertEqual(result.returncode, 0, result.stderr)
                mono = decoded_sound(video).mean(axis=1)
                if rate != RATE:
                    # Back to the mixer's rate, to lay the hit sound against it.
                    mono = numpy.interp(numpy.arange(0, len(mono) * RATE / rate) * rate / RATE,
                                        numpy.arange(len(mono)), mono)
                for frame in (1208, 1236):
                    start = (frame - SHARED_FIRST) * SAMPLES_PER_FRAME
                    window = mono[start - 400:start + 400 + len(hit)]
                    scores = [numpy.dot(window[k:k + len(hit)], hit) for k in range(801)]
                    self.assertLessEqual(abs(int(numpy.argmax(scores)) - 400), 2,
                                         "hit of frame %d heard off its sample" % frame)


def frame_psnr(video, reference, folder, skip=0):
    """The RGB PSNR of each frame of `video` against the same frame of `reference`, by FFmpeg's psnr filter.

    Frames are paired by their place in each stream, the first `skip` frames
    of `video` left out, not by their times: Matroska keeps whole
    milliseconds, so frame 280 of a .mkv is stamped 4.667 s and would be laid
    beside frame 279 of an .mp4, stamped 4.6667 s. Returns (mean squared
    error, PSNR in dB) for each frame."""
    stats = os.path.join(folder, "psnr.log")
    graph = ("[0:v]trim=start_frame=%d,settb=1/60,setpts=N,format=rgb24[a];"
             "[1:v]settb=1/60,setpts=N,format=rgb24[b];[a][b]psnr=shortest=1:stats_file=%s" % (skip, stats))
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", video, "-i", reference, "-lavfi", graph,
                    "-f", "null", "-"], check=True, timeout=600)
    with open(stats) as lines:
        fields = [dict(field.split(":", 1) for field in line.split()) for line in lines]
    os.remove(stats)
    return [(float(frame["mse_avg"]), float(frame["psnr_avg"])) for frame in fields]


def average_psnr(frames):
    """The PSNR of the mean squared error over all frames."""
    error = sum(mse for mse, _ in frames) / len(frames)
    return float("inf") if error == 0 else 10 * numpy.log10(255 ** 2 / error)


# Walking: the road scrolls under the hero, a scene pixel left every frame and
# one down every other, so that at scale 3 the 2×2 blocks of colour fall on the
# scene's pixels differently from frame to frame. Frame 280 among them.
SCROLLING_FIRST, SCROLLING_LAST = 180, 479
# Every frame of the lossy formats at least this close to the lossless one, and
# all of them together at least AVERAGE_FLOOR.
FRAME_FLOOR = 36.0
AVERAGE_FLOOR = 37.0


class ScrollingSharpness(unittest.TestCase):
    """300 frames of scrolling at the default scale: every frame of .mp4 and .webm close to the lossless .mkv."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="somoteka-video-")
        cls.results = {}
        for extension in ("mkv", "mp4", "webm"):
            video = os.path.join(cls.folder, "walk." + extension)
            cls.results[extension] = (video, run_tool(
                ["--video", video, "%d..%d" % (SCROLLING_FIRST, SCROLLING_LAST)], timeout=900))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def written(self, extension):
        video, result = self.results[extension]
        self.assertEqual(result.returncode, 0, result.stderr)
        return video

    def test_each_frame_differs_from_the_one_before(self):
        # A video showing any frame a frame late would fall far below the floor.
        reference = self.written("mkv")
        frames = frame_psnr(reference, reference, self.folder, skip=1)
        self.assertEqual(len(frames), SCROLLING_LAST - SCROLLING_FIRST)
        alike = [(SCROLLING_FIRST + 1 + n, round(psnr, 2)) for n, (_, psnr) in enumerate(frames) if psnr >= 30]
        self.assertEqual(alike, [], "frames close to the one before")

    def test_a_frame_shown_late_is_caught(self):
        # Frame 280 shows frame 279, as pairing the frames by time would lay them.
        reference = self.written("mkv")
        late = os.path.join(self.folder, "late.mp4")
        result = run_tool(["--video", late, "%d..279" % SCROLLING_FIRST, "279", "281..%d" % SCROLLING_LAST],
                          timeout=900)
        self.assertEqual(result.returncode, 0, result.stderr)
        frames = frame_psnr(late, reference, self.folder)
        below = [SCROLLING_FIRST + n for n, (_, psnr) in enumerate(frames) if psnr < FRAME_FLOOR]
        self.assertEqual(below, [280])

    def test_every_frame_of_the_lossy_formats_is_as_sharp_as_the_scene(self):
        reference = self.written("mkv")
        for extension in ("mp4", "webm"):
            with self.subTest(extension=extension):
                frames = frame_psnr(self.written(extension), reference, self.folder)
                self.assertEqual(len(frames), SCROLLING_LAST - SCROLLING_FIRST + 1)
                below = [(SCROLLING_FIRST + n, round(psnr, 2)) for n, (_, psnr) in enumerate(frames)
                         if psnr < FRAME_FLOOR]
                self.assertEqual(len(below), 0, "%d frames below %.0f dB (frame, dB): %s"
                                 % (len(below), FRAME_FLOOR, below[:10]))
                self.assertGreaterEqual(average_psnr(frames), AVERAGE_FLOOR)


class Threads(unittest.TestCase):
    """--threads N: the lossless and the VP9 file are the same bytes whatever N; H.264's only for the same N."""

    def test_the_same_request_gives_the_same_file(self):
        frames = "280..339"
        with tempfile.TemporaryDirectory() as out:
            for extension, alike in (("mkv", True), ("webm", True), ("mp4", False)):
                with self.subTest(extension=extension):
                    written = {}
                    for name, threads in (("a", 1), ("b", 3), ("c", 3)):
                        path = os.path.join(out, "%s.%s" % (name, extension))
                        result = run_tool(["--video", path, "--scale", "2", "--threads", str(threads), frames])
                        self.assertEqual(result.returncode, 0, result.stderr)
                        with open(path, "rb") as video:
                            written[name] = video.read()
                    self.assertEqual(written["b"], written["c"], "two runs on 3 threads differ")
                    if alike:
                        self.assertEqual(written["a"], written["b"], "1 thread and 3 differ")
                    else:
                        # x264 shares frames out between its threads, which changes its choices.
                        self.assertNotEqual(written["a"], written["b"])


class Usage(unittest.TestCase):
    """Requests the video option cannot take: status 2, the reason and the usage, no file."""

    def test_bad_requests_are_refused_with_the_usage(self):
        cases = [
            (["--video", "scene.avi"], "the video's name must end in .mp4, .webm or .mkv: 'scene.avi'"),
            (["--video", "scene"], "the video's name must end in .mp4, .webm or .mkv: 'scene'"),
            (["--video"], "--video needs a value"),
            (["--video", "a.mp4", "--scale", "17"], "--scale takes a whole number from 1 to 16: '17'"),
            (["--scale", "2", "1"], "--scale goes only with --video"),
            (["--video", "a.mkv", "--threads", "0"], "--threads takes a whole number from 1 to 64: '0'"),
            (["--video", "a.mp4", "--out", "shots"],
             "--video goes with neither --out nor --preview: the video is one file"),
        ]
        with tempfile.TemporaryDirectory() as out:
            for args, message in cases:
                with self.subTest(args=args):
                    result = run_tool(args, cwd=out)
                    self.assertEqual(result.returncode, 2)
                    self.assertTrue(result.stderr.startswith("somoteka-frames: %s\nUsage: " % message),
                                    result.stderr)
                    self.assertEqual(result.stdout, "")
                    self.assertEqual(os.listdir(out), [])

    def test_help_tells_of_the_video_and_its_formats(self):
        result = run_tool(["--help"])
        self.assertEqual(result.returncode, 0)
        for words in ("--video FILE", ".mp4", ".webm", ".mkv", "--scale N", "--threads N", "whole script"):
            self.assertIn(words, result.stdout)


class Failures(unittest.TestCase):
    """What cannot be written is reported, status 1, and leaves no file under the name asked for."""

    def test_an_unwritable_destination_is_named_and_nothing_is_left(self):
        with tempfile.TemporaryDirectory() as out:
            blocker = os.path.join(out, "file")
            open(blocker, "w").close()
            cases = [
                (os.path.join(out, "missing", "scene.mp4"), "No such file or directory"),
                (os.path.join(blocker, "scene.webm"), "Not a directory"),
            ]
            for path, reason in cases:
                with self.subTest(path=path):
                    result = run_tool(["--video", path, "0..2"])
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stderr, "somoteka-frames: cannot write %s: %s\n" % (path, reason))
                    self.assertEqual(result.stdout, "")
            self.assertEqual(os.listdir(out), ["file"])

    def test_a_full_disk_is_reported_and_the_partial_file_removed(self):
        def small_files():
            # Writing past the limit fails with EFBIG, as a full disk fails with ENOSPC.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (200000, 200000))

        with tempfile.TemporaryDirectory() as out:
            path = os.path.join(out, "scene.mkv")
            env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1")
            result = subprocess.run([TOOL, "--video", path, "--scale", "2", "0..120"], cwd=ROOT, env=env,
                                    capture_output=True, text=True, timeout=300, preexec_fn=small_files)
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertRegex(result.stderr, r"^somoteka-frames: cannot write %s: .*File too large\n$"
                             % re.escape(path))
            self.assertEqual(os.listdir(out), [])

    def test_a_missing_sound_is_reported_as_the_program_reports_it_before_any_file(self):
        cases = [
            ("sounds/559.ogg", "Mix_LoadMUS", "Couldn't open 'data/sounds/559.ogg'"),
            ("sounds/kin.wav", "Mix_LoadWAV", "Couldn't open data/sounds/kin.wav"),
        ]
        for missing, name, message in cases:
            with self.subTest(missing=missing), MediaFolder(without=[missing]) as folder:
                result = run_tool(["--video", "scene.mp4", "0"], cwd=folder.path)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, "somoteka-frames: user error (%s\nSDL message: %s)\n"
                                 % (name, message))
                self.assertEqual(sorted(os.listdir(folder.path)), ["data"])


def full_terminal():
    """A terminal whose other side holds as much as it takes: whoever writes to it waits until it is read.

    Returns the reading side and the writing side."""
    main, side = pty.openpty()
    # A second opening of the writing side, not blocking, fills it; the
    # first stays blocking for the program that is given it.
    filler = os.open(os.ttyname(side), os.O_RDWR | os.O_NONBLOCK | os.O_NOCTTY)
    try:
        while True:
            os.write(filler, b"." * 1024)
    except BlockingIOError:
        pass
    finally:
        os.close(filler)
    return main, side


def read_to_end(terminal):
    while True:
        try:
            if not os.read(terminal, 65536):
                break
        except OSError:  # the terminal's other side has closed
            break
    os.close(terminal)


class PartialFile(unittest.TestCase):
    """The video is written under a hidden name beside it and takes its own name when complete."""

    def test_the_partial_file_lies_beside_the_video_and_only_the_video_is_left(self):
        # The working folder and the video's folder differ: a partial file
        # begun in the working folder would have to cross to the video's
        # folder at the end, which fails between file systems, after the
        # whole encode. Standard error is a full terminal: the tool's
        # progress line, drawn at the latest with the last frame and before
        # the file is renamed, waits there until the test reads it, so the
        # partial file stays in place while the folders are listed.
        with MediaFolder() as work, tempfile.TemporaryDirectory() as out:
            path = os.path.join(out, "scene.mkv")
            main, side = full_terminal()
            env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1")
            process = subprocess.Popen([TOOL, "--video", path, "--scale", "1", "0..5"], cwd=work.path,
                                       env=env, stdout=subprocess.PIPE, stderr=side)
            os.close(side)
            try:
                deadline = time.monotonic() + 300
                while True:
                    during = {"video's folder": sorted(os.listdir(out)),
                              "working folder": sorted(os.listdir(work.path))}
                    begun = any(".part" in name for names in during.values() for name in names)
                    if begun or process.poll() is not None or time.monotonic() > deadline:
                        break
                    time.sleep(0.02)
            finally:
                read_to_end(main)
                stdout, _ = process.communicate(timeout=300)
            self.assertTrue(begun, "no partial file seen: %s" % during)
            self.assertEqual(during["working folder"], ["data"])
            self.assertEqual(len(during["video's folder"]), 1, during)
            self.assertRegex(during["video's folder"][0], r"^\.scene\.mkv\.part-")
            self.assertEqual(process.returncode, 0)
            self.assertEqual(stdout.decode(), path + "\n")
            self.assertEqual(sorted(os.listdir(out)), ["scene.mkv"])
            self.assertEqual(sorted(os.listdir(work.path)), ["data"])


class Progress(unittest.TestCase):
    """On a terminal, a progress line on standard error."""

    def test_a_terminal_is_shown_frames_done_rate_and_time_left(self):
        with tempfile.TemporaryDirectory() as out:
            path = os.path.join(out, "scene.mkv")
            main, side = pty.openpty()
            env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1")
            process = subprocess.Popen([TOOL, "--video", path, "--scale", "1", "0..59"], cwd=ROOT, env=env,
                                       stdout=subprocess.PIPE, stderr=side)
            os.close(side)
            shown = b""
            while True:
                try:
                    chunk = os.read(main, 4096)
                except OSError:  # the terminal's other side has closed
                    break
                if not chunk:
                    break
                shown += chunk
            os.close(main)
            stdout, _ = process.communicate(timeout=300)
            self.assertEqual(process.returncode, 0)
            self.assertEqual(stdout.decode(), path + "\n")
            lines = shown.decode().replace("\r\n", "\n").split("\r")
            self.assertRegex(lines[-1], r"^frame 60 of 60, [0-9.]+ frames/s, 0:00 left\x1b\[K\n$")


if __name__ == "__main__":
    unittest.main()
