// The format fields of a WAV hit sound, checked before SDL_mixer converts it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// SDL 1.2 converts a sound to the device's rate by halving or doubling it once
// per filter, in a table of ten with no bound check: too high or too low a rate
// overruns the table and the loader crashes. Measured with the mixer open at
// 44100 Hz 16-bit stereo, every rate from 346 to 5,644,799 Hz loads and plays
// for each of 8 and 16 bits, mono and stereo (8-bit mono has the narrowest
// range); these bounds sit well inside it and take every rate in use.
constexpr std::uint32_t lowestWavRate = 1000;
constexpr std::uint32_t highestWavRate = 1000000;

// What is wrong with the format of the WAV file held in `bytes`, in a few
// words for the failure report, or nothing when the mixer may be given it.
// The chunks are walked as SDL 1.2 walks them, so that the format checked is
// the one SDL will read. Files of the mixer's other formats (AIFF, Ogg
// Vorbis, VOC) are refused too: their rates go through the same converter.
std::optional<std::string> wavFormatProblem(std::span<const unsigned char> bytes);
