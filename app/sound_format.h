// The format fields of the music and the hit sound, checked before SDL_mixer converts them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// SDL 1.2 converts a sound to the device's rate by halving or doubling it once
// per filter, in a table of ten with no bound check: too high or too low a rate
// (or more than two channels) overruns the table and the mixer crashes, while
// loading a chunk, or on its audio thread while playing music. Measured with
// the mixer open at 44100 Hz 16-bit stereo, every rate from 346 to 5,644,799 Hz
// loads and plays for each of 8 and 16 bits, mono and stereo (8-bit mono has
// the narrowest range); these bounds sit well inside it and take every rate in
// use.
constexpr std::uint32_t lowestSoundRate = 1000;
constexpr std::uint32_t highestSoundRate = 1000000;

// What is wrong with the format of the WAV file held in `bytes`, in a few
// words for the failure report, or nothing when the mixer may be given it.
// The chunks are walked as SDL 1.2 walks them, so that the format checked is
// the one SDL will read. Files of the mixer's other formats (AIFF, Ogg
// Vorbis, VOC) are refused too: their rates go through the same converter.
std::optional<std::string> wavFormatProblem(std::span<const unsigned char> bytes);

// What is wrong with the Ogg Vorbis music held in `bytes`, or nothing. Of
// every Vorbis stream the file begins (each page that starts a stream,
// wherever it sits, as libogg finds pages wherever they sit), the channels and
// rate, which decide SDL's conversion, and the codebooks of its setup header:
// libvorbis 1.3.7 fails to build a book whose codeword lengths do not make a
// complete prefix code, leaves that book and the later ones empty, and then
// divides by zero decoding with them on the audio thread. The rest is the
// decoder's.
std::optional<std::string> vorbisFormatProblem(std::span<const unsigned char> bytes);
