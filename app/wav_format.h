// The format of the hit sound, a WAV file, read as SDL 1.2 reads it before the
// mixer converts it.
#pragma once

#include <optional>
#include <span>
#include <string>

// What is wrong with the format of the WAV file held in `bytes`, in a few
// words for the failure report, or nothing when the mixer may be given it.
// The chunks are walked as SDL 1.2 walks them, so that the format checked is
// the one SDL will read. Files of the mixer's other formats (AIFF, Ogg
// Vorbis, VOC) are refused too: their rates go through the same converter.
std::optional<std::string> wavFormatProblem(std::span<const unsigned char> bytes);
