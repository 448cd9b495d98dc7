// The script: phases and phase frames on every boundary, and the row table.
#include "scene/timeline.h"

#include "test/support.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// The 32-bit ends of the frame range. They check that frames below the script give ESTOP at phase
// frame 0, and that the last frame still counts on from 1440.
constexpr std::int32_t maxFrame = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t minFrame = std::numeric_limits<std::int32_t>::min();

// A frame, with the phase and phase frame that phaseAt must give for it.
struct PhaseCase {
    std::int32_t frame;
    EType phase;
    std::int32_t phaseFrame;
};

// Each row sits on a boundary or an end. For example, 1023 is EMOVE frame 895 (1023 − 128), and
// 100000 is EDEAD frame 98560 (100000 − 1440).
const PhaseCase phaseCases[] = {
    {minFrame, EType::ESTOP, 0},
    {-1, EType::ESTOP, 0},
    {0, EType::ESTOP, 0},
    {127, EType::ESTOP, 0},
    {128, EType::EMOVE, 0},
    {1023, EType::EMOVE, 895},
    {1024, EType::EMOVEWITHENEMY, 0},
    {1183, EType::EMOVEWITHENEMY, 159},
    {1184, EType::EFIGHT1, 0},
    {1215, EType::EFIGHT1, 31},
    {1216, EType::EFIGHT2, 0},
    {1247, EType::EFIGHT2, 31},
    {1248, EType::EFIGHT1, 0},
    {1279, EType::EFIGHT1, 31},
    {1280, EType::EFIGHT2, 0},
    {1312, EType::EFIGHT1, 0},
    {1344, EType::EFIGHT2, 0},
    {1376, EType::EFIGHT1, 0},
    {1407, EType::EFIGHT1, 31},
    {1408, EType::EFIGHT2, 0},
    {1439, EType::EFIGHT2, 31},
    {1440, EType::EDEAD, 0},
    {100000, EType::EDEAD, 98560},
    {maxFrame, EType::EDEAD, maxFrame - 1440},
};

TEST(PhaseAt, GivesPhaseAndPhaseFrameOnEveryBoundary)
{
    for (const PhaseCase& c : phaseCases) {
        EXPECT_EQ(phaseAt(c.frame), (PhaseTime{c.phase, c.phaseFrame})) << "frame " << c.frame;
    }
}

TEST(PhaseAt, FightPeriodsAlternateEveryThirtyTwoFramesStartingWithTheEnemyHit)
{
    for (int period = 0; period < 8; ++period) {
        // Eight periods of 32 frames from 1184 end at 1440, exactly where EDEAD begins.
        const std::int32_t start = 1184 + 32 * period;
        const EType expected = period % 2 == 0 ? EType::EFIGHT1 : EType::EFIGHT2;
        for (std::int32_t f = start; f < start + 32; ++f) {
            ASSERT_EQ(phaseAt(f), (PhaseTime{expected, f - start})) << "frame " << f;
        }
    }
}

TEST(PhaseAt, NeverGoesBackToAnEarlierPhaseAsFramesIncrease)
{
    int lastRank = 0;
    for (std::int32_t f = 0; f < 3000; ++f) {
        const EType phase = phaseAt(f).phase;
        // EFIGHT1 and EFIGHT2 share rank 3 because they alternate. Only the order of the phase
        // groups is checked.
        const int rank = phase == EType::ESTOP ? 0
            : phase == EType::EMOVE            ? 1
            : phase == EType::EMOVEWITHENEMY   ? 2
            : phase == EType::EDEAD            ? 4
                                               : 3;
        ASSERT_GE(rank, lastRank) << "frame " << f;
        lastRank = rank;
    }
}

TEST(SheetRowY, LooksUpTheUnevenRowTableAndGivesZeroForAnyOtherRow)
{
    // Row 9 maps back to 240, between rows 2 and 3, so the table is not ordered by row. Rows
    // outside 1 to 9 must give 0.
    const std::pair<std::int32_t, std::int32_t> rows[] = {
        {1, 80}, {2, 160}, {3, 224}, {4, 306}, {5, 368}, {6, 450}, {7, 512}, {8, 594}, {9, 240},
        {0, 0}, {10, 0}, {-1, 0}, {minFrame, 0}, {maxFrame, 0},
    };
    for (const auto& [row, y] : rows) {
        EXPECT_EQ(sheetRowY(row), y) << "row " << row;
    }
}

} // namespace
