"""The fuzzing script's damage of the music's Vorbis setup header, field by
field (scripts/fuzz.py --setup-fields): the header is read into its parts and
written again exactly, and each damaged header is whole (it reads back to the
same bytes), on pages whose checksums hold, so that libvorbis reads past the
changed field."""

import os
import struct
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import fuzz  # noqa: E402

with open(os.path.join(ROOT, "data", "sounds", "559.ogg"), "rb") as music:
    MUSIC = music.read()


def setup_header(data):
    """The setup header of `data` and its stream's channels."""
    pages = fuzz.ogg_pages(data)
    channels = data[pages[0][0] + pages[0][1] + 11]
    return b"".join(bytes(data[at:at + length]) for at, length in fuzz.ogg_packet_places(data, 2)), channels


def checksums_hold(data):
    for start, header, body in fuzz.ogg_pages(data):
        page = bytearray(data[start:start + header + body])
        held = struct.unpack_from("<I", page, 22)[0]
        page[22:26] = b"\0\0\0\0"
        if fuzz.ogg_crc(page) != held:
            return False
    return True


class SetupFields(unittest.TestCase):

    def test_the_music_is_written_again_byte_for_byte(self):
        setup, channels = setup_header(MUSIC)
        again = fuzz.write_setup(fuzz.read_setup(setup, channels))
        self.assertEqual(again, setup)
        self.assertEqual(bytes(fuzz.header_pages(bytearray(MUSIC), again)), MUSIC)

    def test_each_damaged_header_is_whole_on_good_pages(self):
        kinds = set()
        for case in range(40):
            with self.subTest(case=case):
                data, what = fuzz.damaged(fuzz.MUSIC, MUSIC, 1, case, setup_fields=True)
                kinds.update(part.rsplit(" ", 3)[0] for part in what.split(", ")[:-2])
                self.assertEqual(data, fuzz.damaged(fuzz.MUSIC, MUSIC, 1, case, setup_fields=True)[0])
                self.assertTrue(checksums_hold(data))
                # The identification header's page is left as it was.
                self.assertEqual(data[:58], MUSIC[:58])
                setup, channels = setup_header(data)
                self.assertNotEqual(setup, setup_header(MUSIC)[0], what)
                self.assertEqual(fuzz.write_setup(fuzz.read_setup(setup, channels)), setup, what)
        # Fields of every part of the header were changed.
        for kind in ("book dimensions", "book entries", "book lookup type", "residue", "floor", "mode",
                     "mapping"):
            self.assertTrue(any(k.startswith(kind) for k in kinds), kind)


if __name__ == "__main__":
    unittest.main()
