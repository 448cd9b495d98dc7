// The music, an Ogg Vorbis file, read as libogg and vorbisfile read it
// before the mixer plays it: its pages, the Vorbis streams it plays, their
// channels, rates and setup headers.
#pragma once

#include <optional>
#include <span>
#include <string>

// What is wrong with the Ogg Vorbis music held in `bytes`, in a few words for
// the failure report, or nothing when the mixer may be given it.
//
// The pages are found as libogg finds them, one after the other from the
// first capture pattern, each whole with a checksum that holds (never inside
// another page's body); the streams are taken as vorbisfile takes them: of
// each group of pages that begin streams (the file's first, then each link
// of a chained file), the first that is Vorbis, its identification header
// whole on its first page. Of each such stream, the channels and rate, which
// decide SDL's conversion, and the setup header, joined from its pages as
// libogg joins them: what in it would hang or crash libvorbis 1.3.7.
std::optional<std::string> vorbisFormatProblem(std::span<const unsigned char> bytes);
