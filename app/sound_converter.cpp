// The channels and rates SDL 1.2's converter takes.
#include "app/sound_converter.h"

std::optional<std::string> converterProblem(std::uint32_t channels, std::uint32_t rate)
{
    // SDL converts one or two channels to the device's two; more crash it.
    if (channels != 1 && channels != 2) {
        return std::to_string(channels) + " channels, not 1 or 2";
    }
    if (rate < lowestSoundRate || rate > highestSoundRate) {
        return "sample rate " + std::to_string(rate) + " Hz, not " + std::to_string(lowestSoundRate) + " to " +
               std::to_string(highestSoundRate);
    }
    return std::nullopt;
}
