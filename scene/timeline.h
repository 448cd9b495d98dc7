// The scene's fixed script: which phase a frame falls in, and where the actor
// tile rows lie in a sheet.
#pragma once

#include <cstdint>

enum class EType { ESTOP, EMOVE, EMOVEWITHENEMY, EFIGHT1, EFIGHT2, EDEAD };

struct PhaseTime {
    EType phase;
    std::int32_t phaseFrame; // frames since the current phase period began
};

inline bool operator==(const PhaseTime& a, const PhaseTime& b)
{
    return a.phase == b.phase && a.phaseFrame == b.phaseFrame;
}

// Defined for every frame number; negative ones (after the counter wraps) fall
// in the opening.
PhaseTime phaseAt(std::int32_t frame);

// The top edge of an actor tile row in a sheet; 0 for a row that does not exist.
std::int32_t sheetRowY(std::int32_t row);
