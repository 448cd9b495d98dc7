"""packaging/release_files.py: zips, dated folders, the web script's package UUID and a .deb's
members come out the same whoever builds them, and as the programs that read them expect."""
import hashlib
import os
import shutil
import stat
import struct
import subprocess
import tempfile
import unittest
import uuid
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOL = os.path.join(ROOT, "packaging", "release_files.py")
DATE = 1797161231  # 2026-12-13 11:27:11 UTC
NAMESPACE = uuid.UUID("8d5a0f4e-3b1c-5c7e-9a2d-6f0b1e4c7a93")


def run(*args, env=None, check=True):
    return subprocess.run(["/usr/bin/python3", TOOL, *args], capture_output=True, text=True,
                          env=dict(os.environ, **(env or {})), check=check)


def make_tree(folder, order, mask, mtime):
    """The same files and folders, made in the given order under the given umask, dated mtime."""
    files = {"b.txt": (b"bee\n", False), "a/run.exe": (b"MZ" + bytes(300), True),
             "a/deep/z.dat": (bytes(range(256)) * 40, False), "a/empty/": (None, False),
             "c d/e": (b"", False)}
    old = os.umask(mask)
    try:
        for name in (sorted(files) if order == "forward" else sorted(files, reverse=True)):
            data, executable = files[name]
            path = os.path.join(folder, name)
            if data is None:
                os.makedirs(path, exist_ok=True)
                continue
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as out:
                out.write(data)
            if executable:
                os.chmod(path, 0o777 & ~mask)
    finally:
        os.umask(old)
    for parent, folders, names in os.walk(folder):
        for name in folders + names:
            os.utime(os.path.join(parent, name), (mtime, mtime))


class Zip(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="release-files-")
        self.addCleanup(shutil.rmtree, self.work)

    def zipped(self, name, order="forward", mask=0o022, mtime=1234567890, zone="UTC", args=()):
        folder = os.path.join(self.work, name)
        os.makedirs(folder)
        make_tree(folder, order, mask, mtime)
        output = os.path.join(self.work, name + ".zip")
        run("zip", "--date", str(DATE), output, folder, *args, env={"TZ": zone})
        with open(output, "rb") as data:
            return output, data.read()

    def test_same_bytes_whatever_the_order_umask_file_times_and_time_zone(self):
        _, first = self.zipped("first")
        cases = [("files made in reverse order", dict(order="reverse")),
                 ("a umask of 077", dict(mask=0o077)),
                 ("files dated otherwise", dict(mtime=1600000000)),
                 ("a time zone 14 hours east", dict(zone="<+14>-14")),
                 ("a time zone 12 hours west", dict(zone="<-12>+12"))]
        for index, (what, settings) in enumerate(cases):
            with self.subTest(what):
                self.assertEqual(self.zipped("other%d" % index, **settings)[1], first)

    def test_entries_sorted_folders_included_dated_and_moded(self):
        path, _ = self.zipped("tree", mask=0o077, zone="<+14>-14", args=["--top", "top"])
        with zipfile.ZipFile(path) as archive:
            infos = archive.infolist()
            self.assertEqual(archive.read("top/a/deep/z.dat"), bytes(range(256)) * 40)
        expected = [("top/", 0o40755), ("top/a/", 0o40755), ("top/a/deep/", 0o40755),
                    ("top/a/deep/z.dat", 0o100644), ("top/a/empty/", 0o40755),
                    ("top/a/run.exe", 0o100755), ("top/b.txt", 0o100644), ("top/c d/", 0o40755),
                    ("top/c d/e", 0o100644)]
        self.assertEqual([(info.filename, info.external_attr >> 16) for info in infos], expected)
        for info in infos:
            with self.subTest(entry=info.filename):
                # The DOS field in UTC, in its two-second steps; the extended stamp exact.
                self.assertEqual(info.date_time, (2026, 12, 13, 11, 27, 10))
                self.assertEqual(info.extra, struct.pack("<HHBI", 0x5455, 5, 1, DATE))
                self.assertEqual(info.create_system, 3)
                self.assertEqual(info.compress_type,
                                 zipfile.ZIP_STORED if info.is_dir() else zipfile.ZIP_DEFLATED)

    def test_unzip_reads_the_date_as_utc_in_any_time_zone(self):
        path, _ = self.zipped("tree")
        for zone in ("UTC", "<+14>-14", "<-12>+12"):
            with self.subTest(zone=zone):
                out = os.path.join(self.work, "unzipped-" + zone.strip("<>+-"))
                subprocess.run(["unzip", "-q", path, "-d", out], check=True, env=dict(os.environ, TZ=zone))
                self.assertEqual(os.stat(os.path.join(out, "b.txt")).st_mtime, DATE)

    def test_named_files_only_in_the_order_of_their_names(self):
        path, _ = self.zipped("tree", args=["b.txt", "a/run.exe"])
        with zipfile.ZipFile(path) as archive:
            self.assertEqual(archive.namelist(), ["a/run.exe", "b.txt"])

    def test_a_date_before_1980_keeps_the_dos_field_at_its_first_day(self):
        folder = os.path.join(self.work, "old")
        make_tree(folder, "forward", 0o022, 0)
        output = os.path.join(self.work, "old.zip")
        run("zip", "--date", "86400", output, folder)
        with zipfile.ZipFile(output) as archive:
            info = archive.getinfo("b.txt")
        self.assertEqual(info.date_time, (1980, 1, 1, 0, 0, 0))
        self.assertEqual(info.extra, struct.pack("<HHBI", 0x5455, 5, 1, 86400))

    def test_refusals(self):
        folder = os.path.join(self.work, "tree")
        make_tree(folder, "forward", 0o022, 0)
        output = os.path.join(self.work, "refused.zip")
        cases = [("a missing file", ["zip", "--date", str(DATE), output, folder, "nothing.txt"], "no file"),
                 ("a date that is no number", ["zip", "--date", "yesterday", output, folder], "invalid"),
                 ("a date past 2106", ["zip", "--date", str(2 ** 32), output, folder], "1970 to 2106")]
        for what, args, says in cases:
            with self.subTest(what):
                result = run(*args, check=False)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(says, result.stderr)
                self.assertFalse(os.path.exists(output))


class Settle(unittest.TestCase):
    def test_times_and_modes_of_every_file_and_folder(self):
        work = tempfile.mkdtemp(prefix="release-files-")
        self.addCleanup(shutil.rmtree, work)
        make_tree(work, "forward", 0o077, 1234567890)
        run("settle", "--date", str(DATE), work)
        found = {}
        for parent, folders, files in os.walk(work):
            for name in folders + files:
                path = os.path.join(parent, name)
                found[os.path.relpath(path, work)] = (stat.S_IMODE(os.stat(path).st_mode), os.stat(path).st_mtime)
        found["."] = (stat.S_IMODE(os.stat(work).st_mode), os.stat(work).st_mtime)
        self.assertEqual(found, {name: (mode, DATE) for name, mode in {
            ".": 0o755, "a": 0o755, "a/deep": 0o755, "a/deep/z.dat": 0o644, "a/empty": 0o755,
            "a/run.exe": 0o755, "b.txt": 0o644, "c d": 0o755, "c d/e": 0o644}.items()})


class PackageUuid(unittest.TestCase):
    SCRIPT = (b'var Module;loadPackage({"files":[{"filename":"/data/a","start":0,"end":3}],'
              b'"remote_package_size":3,"package_uuid":"%s"});var PACKAGE_UUID=metadata["package_uuid"];')

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="release-files-")
        self.addCleanup(shutil.rmtree, self.work)

    def made(self, data, uuids):
        script = os.path.join(self.work, "somoteka.js")
        package = os.path.join(self.work, "somoteka.data")
        with open(package, "wb") as out:
            out.write(data)
        with open(script, "wb") as out:
            out.write(b"".join(self.SCRIPT % str(made).encode() for made in uuids))
        os.chmod(script, 0o640)
        result = run("package-uuid", script, package, check=False)
        with open(script, "rb") as text:
            return result, text.read()

    def test_the_uuid_comes_from_the_packages_bytes(self):
        cases = [(b"abc", uuid.uuid4()), (b"abc", uuid.uuid4()), (b"abd", uuid.uuid4())]
        for data, random_one in cases:
            with self.subTest(data=data, random_one=str(random_one)):
                result, script = self.made(data, [random_one])
                self.assertEqual(result.returncode, 0, result.stderr)
                expected = uuid.uuid5(NAMESPACE, hashlib.sha256(data).hexdigest())
                self.assertEqual(script, self.SCRIPT % str(expected).encode())
                self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.work, "somoteka.js")).st_mode), 0o640)

    def test_a_script_without_exactly_one_uuid_is_refused_and_left_alone(self):
        for uuids in ([], [uuid.uuid4(), uuid.uuid4()]):
            with self.subTest(count=len(uuids)):
                result, script = self.made(b"abc", uuids)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("holds %d package UUIDs, not one" % len(uuids), result.stderr)
                self.assertEqual(script, b"".join(self.SCRIPT % str(made).encode() for made in uuids))


class DebMembers(unittest.TestCase):
    def test_members_get_mode_644_and_keep_their_bytes(self):
        work = tempfile.mkdtemp(prefix="release-files-")
        self.addCleanup(shutil.rmtree, work)
        members = [("debian-binary", b"2.0\n"), ("control.tar.gz", b"\x1f\x8b" + bytes(97)),
                   ("data.tar.gz", b"\x1f\x8b" + bytes(1000))]
        old = os.umask(0o077)
        try:
            for name, data in members:
                with open(os.path.join(work, name), "wb") as out:
                    out.write(data)
            package = os.path.join(work, "p.deb")
            subprocess.run(["ar", "rcU", package] + [os.path.join(work, name) for name, _ in members],
                           check=True)
        finally:
            os.umask(old)
        self.assertIn("rw-------", subprocess.run(["ar", "tv", package], capture_output=True, text=True).stdout)
        run("deb-members", package)
        listing = subprocess.run(["ar", "tv", package], capture_output=True, text=True, check=True).stdout
        self.assertEqual([line.split()[0] for line in listing.splitlines()], ["rw-r--r--"] * 3)
        extracted = os.path.join(work, "out")
        os.makedirs(extracted)
        subprocess.run(["ar", "x", package], cwd=extracted, check=True)
        for name, data in members:
            with self.subTest(member=name), open(os.path.join(extracted, name), "rb") as member:
                self.assertEqual(member.read(), data)

    def test_a_file_that_is_no_ar_archive_is_refused(self):
        with tempfile.NamedTemporaryFile(suffix=".deb") as other:
            other.write(b"PK\3\4 not an archive")
            other.flush()
            result = run("deb-members", other.name, check=False)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("not an ar archive", result.stderr)


if __name__ == "__main__":
    unittest.main()
