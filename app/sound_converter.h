// What SDL 1.2's sound converter takes: the channels and rates a sound may
// have before the mixer converts it to the device's format.
#pragma once

#include <cstdint>
#include <optional>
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

// What is wrong with a sound of `channels` channels at `rate` Hz for the
// converter, in a few words for the failure report, or nothing.
std::optional<std::string> converterProblem(std::uint32_t channels, std::uint32_t rate);
