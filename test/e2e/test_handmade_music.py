"""The real program on hand-made music: each stream that would hang or crash
libvorbis ends the run with the music's report naming the problem, each stream
libvorbis plays is played.

The streams are the music check's hard cases, written by the tests' probe
(`somoteka_vorbis_probe --write`), whose own tests run libvorbis on each.
"""

import os
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import PROGRAM, MediaFolder  # noqa: E402
from test_corrupt_media import ENDING_SECONDS, FLIP_STOP, REACHING_SECONDS, run_until_end_or_frame  # noqa: E402

PROBE = os.environ["SOMOTEKA_VORBIS_PROBE"]
MUSIC = "sounds/559.ogg"
# A run that plays is let draw this many frames, the music decoded many times
# over meanwhile, before it is asked to end.
RUNNING_FRAMES = 30


def report(name, message):
    return "somoteka: user error (%s\nSDL message: %s)\n" % (name, message)


def without_disk_writer_notice(stderr):
    """Standard error less the two lines SDL's disk audio driver writes when it opens."""
    return "".join(line for line in stderr.splitlines(keepends=True)
                   if line not in ("WARNING: You are using the SDL disk writer audio driver!\n",
                                   " Writing to file [%s].\n" % os.devnull))


def handmade_streams(folder):
    """(name, the check's problem or None, the stream's bytes) of each hand-made stream."""
    subprocess.run([PROBE, "--write", folder], check=True)
    streams = []
    with open(os.path.join(folder, "cases.txt")) as cases:
        for line in cases:
            name, problem = line.rstrip("\n").split("\t")
            with open(os.path.join(folder, name + ".ogg"), "rb") as stream:
                streams.append((name, problem or None, stream.read()))
    return streams


def run_with_music(music):
    """Runs the program with `music` as its music until it ends by itself or
    draws its frame; returns how it ended and what it wrote on standard error."""
    with MediaFolder() as folder:
        with open(os.path.join(folder.path, "data", MUSIC), "wb") as out:
            out.write(music)
        # Sound written to nowhere with hardly a pause between buffers: the
        # short streams loop many times over before the frame is drawn.
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="disk",
                   SDL_DISKAUDIOFILE=os.devnull, SDL_DISKAUDIODELAY="1",
                   LD_PRELOAD=FLIP_STOP, SOMOTEKA_STOP_FRAMES=str(RUNNING_FRAMES),
                   ASAN_OPTIONS="detect_leaks=0:verify_asan_link_order=0")
        process = subprocess.Popen([PROGRAM], cwd=folder.path, env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True)
        if run_until_end_or_frame(process, REACHING_SECONDS):
            # SDL turns the signal into a quit request, which only the frame loop reads.
            process.send_signal(signal.SIGTERM)
            process.send_signal(signal.SIGCONT)
            try:
                stderr = process.communicate(timeout=ENDING_SECONDS)[1]
            except subprocess.TimeoutExpired:
                process.kill()
                process.communicate()
                return "hang", ""
            return ("ran" if process.returncode == 0 else "status %d" % process.returncode), stderr
        stderr = process.communicate()[1]
        if process.returncode < 0:
            return "crash (%s)" % signal.Signals(-process.returncode).name, stderr
        return "status %d" % process.returncode, stderr


class HandMadeMusic(unittest.TestCase):

    def test_refused_when_the_decoder_would_fail_played_when_it_plays(self):
        with tempfile.TemporaryDirectory() as folder:
            streams = handmade_streams(folder)
        self.assertEqual(len(streams), 6)
        for name, problem, music in streams:
            with self.subTest(stream=name):
                outcome, stderr = run_with_music(music)
                if problem:
                    self.assertEqual(outcome, "status 1")
                    self.assertEqual(without_disk_writer_notice(stderr),
                                     report("Mix_LoadMUS", "data/%s: %s" % (MUSIC, problem)))
                else:
                    self.assertEqual(outcome, "ran", stderr)


if __name__ == "__main__":
    unittest.main()
