#!/usr/bin/env bash
# Rebuilds every media file under data/ from the text sources under media/.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
/usr/bin/python3 media/art/make_art.py
/usr/bin/python3 media/font/make_font.py
/usr/bin/python3 media/font/make_specimen.py
/usr/bin/python3 media/sound/make_sound.py
git status --short data media
