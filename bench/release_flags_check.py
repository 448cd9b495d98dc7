"""Checks that the build scripts/run.sh configures is optimised (-O2 or -O3) and links with LTO.

Configures a fresh build folder with the same cmake options as run.sh and
reads the compile flags CMake wrote for the program's code.
"""

import os
import re
import shlex
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run_sh_options():
    """The -D options of the cmake configure line in scripts/run.sh."""
    with open(os.path.join(ROOT, "scripts", "run.sh")) as script:
        for line in script:
            words = shlex.split(line)
            if words[:2] == ["cmake", "-S"]:
                return [w for w in words if w.startswith("-D")]
    raise SystemExit("no cmake configure line in scripts/run.sh")


def main():
    options = run_sh_options()
    with tempfile.TemporaryDirectory(prefix="somoteka-release-") as build:
        subprocess.run(["cmake", "-S", ROOT, "-B", build] + options, check=True,
                       stdout=subprocess.DEVNULL)
        flags = {}
        for target in ("somoteka_core", "somoteka"):
            path = os.path.join(build, "CMakeFiles", target + ".dir", "flags.make")
            with open(path) as made:
                flags[target] = next(l for l in made if l.startswith("CXX_FLAGS")).split()
    failures = []
    for target, words in flags.items():
        print("%s: %s" % (target, " ".join(words[2:])))
        if not any(re.fullmatch(r"-O[23]", w) for w in words):
            failures.append("%s is not built with -O2 or -O3" % target)
        if not any(w.startswith("-flto") for w in words):
            failures.append("%s is not built with -flto" % target)
    print("\n".join(failures) if failures else "run.sh builds optimised, with LTO: %s" % " ".join(options))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
