#!/usr/bin/python3
"""Makes the files that ship the same bytes wherever and whenever they are built.

    release_files.py zip --date EPOCH OUTPUT.zip FOLDER [--top NAME] [FILE...]
    release_files.py settle --date EPOCH FOLDER
    release_files.py package-uuid SCRIPT.js PACKAGE.data
    release_files.py deb-members PACKAGE.deb...

zip: writes the files under FOLDER (or only the FILEs named, relative to it)
into OUTPUT.zip, each under NAME/ when --top is given. The entries come in
the order of their paths' bytes, with the folders among them; every one is
dated EPOCH (seconds since 1970, UTC) both in the DOS field and in an
extended time stamp, which unzip reads as UTC; a folder has mode 755, a file
755 when its owner may run it and 644 otherwise; no owner, no comment, and
deflate at level 9. The builder's clock, time zone, umask, user and the
order in which the file system lists a folder change nothing.

settle: sets the time of every file and folder under FOLDER, FOLDER too, to
EPOCH, and the modes as the zip has them: for an installer that packs the
files with their times.

package-uuid: emscripten's file packager gives each package a random UUID,
which it writes into the program's script; the script gets one made from the
package's own bytes instead (a name-based UUID of its SHA-256), so that the
same media give the same script.

deb-members: CPack writes the members of a Debian package's ar archive with
the modes its files got from the umask; they become 644, as dpkg-deb writes
them.
"""
import argparse
import hashlib
import os
import re
import stat
import struct
import sys
import time
import uuid
import zipfile

# The oldest time a DOS date holds.
DOS_EPOCH = 315532800  # 1980-01-01T00:00:00Z
# Extended time stamp (0x5455) with the modification time alone.
EXTENDED_TIME = 0x5455
UUID_NAMESPACE = uuid.UUID("8d5a0f4e-3b1c-5c7e-9a2d-6f0b1e4c7a93")
PACKAGE_UUID = re.compile(rb'("package_uuid"\s*:\s*")([0-9a-fA-F-]{36})(")')


def file_mode(path):
    return 0o755 if os.stat(path).st_mode & stat.S_IXUSR else 0o644


def entries(folder, names):
    """(archive path relative to folder, path on disk, is a folder), in the order of the archive."""
    found = []
    if names:
        for name in names:
            path = os.path.join(folder, name)
            if not os.path.isfile(path):
                sys.exit("release_files.py: no file %s" % path)
            found.append((name.replace(os.sep, "/"), path, False))
    else:
        for parent, folders, files in os.walk(folder):
            relative = os.path.relpath(parent, folder)
            prefix = "" if relative == "." else relative.replace(os.sep, "/") + "/"
            for name in folders:
                found.append((prefix + name + "/", os.path.join(parent, name), True))
            for name in files:
                found.append((prefix + name, os.path.join(parent, name), False))
    return sorted(found, key=lambda entry: entry[0].encode("utf-8"))


def entry_info(name, date, mode, is_folder):
    # A DOS date is local time to whoever reads it: written as UTC, whatever
    # the builder's time zone; the extended stamp says which moment exactly.
    info = zipfile.ZipInfo(name, time.gmtime(max(date, DOS_EPOCH))[:6])
    info.create_system = 3  # Unix: the modes below are read
    info.external_attr = ((stat.S_IFDIR if is_folder else stat.S_IFREG) | mode) << 16
    if is_folder:
        info.external_attr |= 0x10  # the DOS folder flag
    info.extra = struct.pack("<HHBI", EXTENDED_TIME, 5, 1, date & 0xFFFFFFFF)
    info.compress_type = zipfile.ZIP_STORED if is_folder else zipfile.ZIP_DEFLATED
    return info


def write_zip(output, folder, date, top=None, names=()):
    listed = entries(folder, names)
    prefix = top.strip("/") + "/" if top else ""
    temporary = output + ".part"
    try:
        with zipfile.ZipFile(temporary, "w") as archive:
            if prefix:
                archive.writestr(entry_info(prefix, date, 0o755, True), b"")
            for name, path, is_folder in listed:
                if is_folder:
                    archive.writestr(entry_info(prefix + name, date, 0o755, True), b"")
                else:
                    with open(path, "rb") as data:
                        archive.writestr(entry_info(prefix + name, date, file_mode(path), False),
                                         data.read(), compresslevel=9)
    except BaseException:
        if os.path.exists(temporary):
            os.remove(temporary)
        raise
    os.replace(temporary, output)


def settle(folder, date):
    # A file's time or mode set leaves its folder's time as it is.
    for parent, folders, files in os.walk(folder):
        for name in files:
            path = os.path.join(parent, name)
            os.chmod(path, file_mode(path))
            os.utime(path, (date, date))
        for name in folders:
            os.chmod(os.path.join(parent, name), 0o755)
            os.utime(os.path.join(parent, name), (date, date))
    os.chmod(folder, 0o755)
    os.utime(folder, (date, date))


def package_uuid(script, package):
    with open(package, "rb") as data:
        made = uuid.uuid5(UUID_NAMESPACE, hashlib.sha256(data.read()).hexdigest())
    with open(script, "rb") as text:
        code = text.read()
    found = PACKAGE_UUID.findall(code)
    if len(found) != 1:
        sys.exit("release_files.py: %s holds %d package UUIDs, not one" % (script, len(found)))
    code = PACKAGE_UUID.sub(lambda match: match.group(1) + str(made).encode() + match.group(3), code)
    temporary = script + ".part"
    with open(temporary, "wb") as text:
        text.write(code)
    os.chmod(temporary, stat.S_IMODE(os.stat(script).st_mode))
    os.replace(temporary, script)


def deb_members(package):
    with open(package, "r+b") as archive:
        if archive.read(8) != b"!<arch>\n":
            sys.exit("release_files.py: %s is not an ar archive" % package)
        offset = 8
        end = os.fstat(archive.fileno()).st_size
        while offset < end:
            archive.seek(offset)
            header = archive.read(60)
            if len(header) != 60 or header[58:60] != b"`\n":
                sys.exit("release_files.py: %s: a damaged member header at %d" % (package, offset))
            size = int(header[48:58])
            archive.seek(offset + 40)
            archive.write(b"100644  ")
            offset += 60 + size + (size & 1)


def epoch(text):
    value = int(text)
    if value < 0 or value > 0xFFFFFFFF:
        raise argparse.ArgumentTypeError("not a time from 1970 to 2106: %s" % text)
    return value


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    zip_command = commands.add_parser("zip")
    zip_command.add_argument("--date", type=epoch, required=True)
    zip_command.add_argument("--top")
    zip_command.add_argument("output")
    zip_command.add_argument("folder")
    zip_command.add_argument("names", nargs="*")
    settle_command = commands.add_parser("settle")
    settle_command.add_argument("--date", type=epoch, required=True)
    settle_command.add_argument("folder")
    uuid_command = commands.add_parser("package-uuid")
    uuid_command.add_argument("script")
    uuid_command.add_argument("package")
    deb_command = commands.add_parser("deb-members")
    deb_command.add_argument("packages", nargs="+")
    args = parser.parse_args(argv)
    if args.command == "zip":
        write_zip(args.output, args.folder, args.date, args.top, args.names)
    elif args.command == "settle":
        settle(args.folder, args.date)
    elif args.command == "package-uuid":
        package_uuid(args.script, args.package)
    else:
        for package in args.packages:
            deb_members(package)


if __name__ == "__main__":
    main(sys.argv[1:])
