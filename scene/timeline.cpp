// The scene's script, written as a table of periods in frames at 60 per second.
#include "scene/timeline.h"

namespace {

struct ScriptPeriod {
    std::int32_t until; // first frame after the period
    EType phase;
    std::int32_t from;  // the frame counted as phaseFrame 0
};

// The opening holds phaseFrame at 0 whatever the frame; every later period
// counts from its own first frame. Frames past the last row are EDEAD.
constexpr ScriptPeriod script[] = {
    {128, EType::ESTOP, 0},              // the hero stands, the ground is still
    {1024, EType::EMOVE, 128},           // the walk
    {1184, EType::EMOVEWITHENEMY, 1024}, // the walk while the enemy closes in
    {1216, EType::EFIGHT1, 1184},        // eight fight periods of 32 frames
    {1248, EType::EFIGHT2, 1216},
    {1280, EType::EFIGHT1, 1248},
    {1312, EType::EFIGHT2, 1280},
    {1344, EType::EFIGHT1, 1312},
    {1376, EType::EFIGHT2, 1344},
    {1408, EType::EFIGHT1, 1376},
    {1440, EType::EFIGHT2, 1408},
};
constexpr std::int32_t deadFrom = 1440;

struct SheetRow {
    std::int32_t row;
    std::int32_t y;
};

// The rows are not evenly spaced, and row 9 lies between rows 3 and 4.
constexpr SheetRow sheetRows[] = {
    {1, 80}, {2, 160}, {3, 224}, {4, 306}, {5, 368}, {6, 450}, {7, 512}, {8, 594}, {9, 240},
};

} // namespace

PhaseTime phaseAt(std::int32_t frame)
{
    for (const ScriptPeriod& period : script) {
        if (frame < period.until) {
            if (period.phase == EType::ESTOP) {
                return {EType::ESTOP, 0};
            }
            return {period.phase, frame - period.from};
        }
    }
    return {EType::EDEAD, frame - deadFrom};
}

std::int32_t sheetRowY(std::int32_t row)
{
    for (const SheetRow& entry : sheetRows) {
        if (entry.row == row) {
            return entry.y;
        }
    }
    return 0;
}
