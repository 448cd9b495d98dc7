// The scene's tables: scroll, strip layout, actor poses, positions, recoil and
// the count text.
#include "scene/backdrop.h"
#include "scene/count_text.h"
#include "scene/enemy.h"
#include "scene/hero.h"

#include "test/support.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

// The two int32 extremes, used as frames to check that each table still gives an answer at the
// ends of the range.
constexpr std::int32_t maxFrame = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t minFrame = std::numeric_limits<std::int32_t>::min();

TEST(ScrollOffset, RunsWithTheFrameWhileWalkingAndIsZeroOtherwise)
{
    // Scroll is zero before frame 128 and from 1184 on, and frame % 16 in between: frame 143 gives
    // 15, frame 144 wraps to 0. A negative frame such as -5 also gives 0.
    const std::pair<std::int32_t, std::int32_t> cases[] = {
        {0, 0}, {127, 0}, {128, 0}, {129, 1}, {130, 2}, {143, 15}, {144, 0}, {1023, 15},
        {1024, 0}, {1183, 15}, {1184, 0}, {1200, 0}, {1440, 0}, {100000, 0}, {-5, 0},
    };
    for (const auto& [frame, scroll] : cases) {
        EXPECT_EQ(scrollOffset(phaseAt(frame)), scroll) << "frame " << frame;
    }
    // Covers every frame of the span from 128 to 1183. ASSERT stops at the first wrong frame, so
    // one bad stretch reports once rather than a thousand times.
    for (std::int32_t f = 128; f < 1184; ++f) {
        ASSERT_EQ(scrollOffset(phaseAt(f)), f % 16) << "frame " << f;
    }
}

TEST(BackdropTilePosition, LaysTheStripOutIsometricallyAroundTheScreenCentre)
{
    struct Case {
        std::int32_t along, across, scroll;
        Point at;
    };
    // The expected points fit x = 144 - 16·along + 16·across - scroll and y = 112 + 8·along +
    // 8·across + scroll/2. For example, along -12, across -1, scroll 0 gives x = 144 + 192 - 16 =
    // 320 and y = 112 - 96 - 8 = 8.
    const Case cases[] = {
        {0, 0, 0, {144, 112}},   {-12, -1, 0, {320, 8}}, {11, 1, 0, {-16, 208}},
        {1, 0, 0, {128, 120}},   {0, 1, 0, {160, 120}},  {0, 0, 1, {143, 112}},
        {0, 0, 2, {142, 113}},   {0, 0, 15, {129, 119}}, {11, -1, 15, {-63, 199}},
        {-12, 1, 0, {352, 24}},  {11, 1, 15, {-31, 215}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(backdropTilePosition(c.along, c.across, c.scroll), c.at)
            << "along " << c.along << " across " << c.across << " scroll " << c.scroll;
    }
}

TEST(BackdropTilePosition, TheScrollWrapLandsEachTileNextToWhereItsNeighbourWas)
{
    // From scroll 15 back to 0 every tile jumps by (+15, -7): one pixel left of
    // and below where the tile one step further along stood a frame before.
    for (std::int32_t along = -11; along <= 11; ++along) {
        // The tile one step further back, at the last scroll value. For along 0 this is (145,
        // 111), and the tile at along 0 and scroll 0 sits at (144, 112).
        const Point before = backdropTilePosition(along - 1, 0, 15);
        const Point after = backdropTilePosition(along, 0, 0);
        EXPECT_EQ(after, (Point{before.x - 1, before.y + 1})) << "along " << along;
    }
}

// One expected row for the enemy: the frame, and the pose and position both functions must give
// for it.
struct EnemyCase {
    std::int32_t frame;
    Pose pose;
    Point position;
};

TEST(EnemyPoseAndPosition, FollowThePhase)
{
    // The enemy is absent, with pose (0,0) at (0,0), before frame 1024 and for negative frames. It
    // enters at (320,-24) and moves one pixel left a frame and one down every second frame (1026
    // gives (318,-23)). It reaches (160,56) at 1184 and stays there. From 1216 it takes row 9,
    // columns 4 to 7, one column every 8 frames, and returns to (1,1) at 1248.
    const EnemyCase cases[] = {
        {0, {0, 0}, {0, 0}},          {1023, {0, 0}, {0, 0}},       {1024, {1, 1}, {320, -24}},
        {1025, {1, 1}, {319, -24}},   {1026, {1, 1}, {318, -23}},   {1183, {1, 1}, {161, 55}},
        {1184, {1, 1}, {160, 56}},    {1215, {1, 1}, {160, 56}},    {1216, {9, 4}, {160, 56}},
        {1223, {9, 4}, {160, 56}},    {1224, {9, 5}, {160, 56}},    {1232, {9, 6}, {160, 56}},
        {1240, {9, 7}, {160, 56}},    {1247, {9, 7}, {160, 56}},    {1248, {1, 1}, {160, 56}},
        {1408, {9, 4}, {160, 56}},    {1440, {1, 1}, {160, 56}},    {maxFrame, {1, 1}, {160, 56}},
        {-1, {0, 0}, {0, 0}},
    };
    for (const EnemyCase& c : cases) {
        EXPECT_EQ(enemyPose(phaseAt(c.frame)), c.pose) << "frame " << c.frame;
        EXPECT_EQ(enemyPosition(phaseAt(c.frame)), c.position) << "frame " << c.frame;
    }
}

// heroPose takes the raw frame rather than a phaseAt result. The cases show row 3 from 128 to
// 1183, with the column stepping every 8 frames and wrapping after 3. Row 5 appears at 1184 and
// 1248, back to (1,2) at 1216, and (8,0) from 1440 up to int32 max.
TEST(HeroPose, FollowsThePhase)
{
    const std::pair<std::int32_t, Pose> cases[] = {
        {0, {1, 2}},    {127, {1, 2}},  {128, {3, 0}},  {135, {3, 0}},  {136, {3, 1}},
        {159, {3, 3}},  {160, {3, 0}},  {1023, {3, 3}}, {1024, {3, 0}}, {1183, {3, 3}},
        {1184, {5, 0}}, {1192, {5, 1}}, {1215, {5, 3}}, {1216, {1, 2}}, {1236, {1, 2}},
        {1247, {1, 2}}, {1248, {5, 0}}, {1439, {1, 2}}, {1440, {8, 0}}, {maxFrame, {8, 0}},
        {minFrame, {1, 2}},
    };
    for (const auto& [frame, pose] : cases) {
        EXPECT_EQ(heroPose(frame), pose) << "frame " << frame;
    }
}

TEST(Recoil, LastsThreeFramesFromEachHitStartAndIsZeroAroundThem)
{
    struct Case {
        std::int32_t frame;
        HitOffset enemy;
        HitOffset hero;
    };
    // The enemy's hits start at 1208, 1272, 1336 and 1400, and the hero's at 1236, 1300, 1364 and
    // 1428. Each gives (-2,1), (-4,2), (-2,1) on its first three frames and nothing on the fourth.
    const Case cases[] = {
        {1207, {0, 0}, {0, 0}},   {1208, {-2, 1}, {0, 0}},  {1209, {-4, 2}, {0, 0}},
        {1210, {-2, 1}, {0, 0}},  {1211, {0, 0}, {0, 0}},   {1235, {0, 0}, {0, 0}},
        {1236, {0, 0}, {-2, 1}},  {1237, {0, 0}, {-4, 2}},  {1238, {0, 0}, {-2, 1}},
        {1239, {0, 0}, {0, 0}},   {1272, {-2, 1}, {0, 0}},  {1274, {-2, 1}, {0, 0}},
        {1300, {0, 0}, {-2, 1}},  {1336, {-2, 1}, {0, 0}},  {1364, {0, 0}, {-2, 1}},
        {1400, {-2, 1}, {0, 0}},  {1402, {-2, 1}, {0, 0}},  {1403, {0, 0}, {0, 0}},
        {1428, {0, 0}, {-2, 1}},  {1429, {0, 0}, {-4, 2}},  {1430, {0, 0}, {-2, 1}},
        {1431, {0, 0}, {0, 0}},   {1440, {0, 0}, {0, 0}},   {minFrame, {0, 0}, {0, 0}},
        {maxFrame, {0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        // The same frame is checked against both hit lists, so each case also shows that the other
        // actor has no recoil then.
        EXPECT_EQ(recoilAt(c.frame, enemyHitFrames), c.enemy) << "frame " << c.frame;
        EXPECT_EQ(recoilAt(c.frame, heroHitFrames), c.hero) << "frame " << c.frame;
    }
}

TEST(CountText, IsTheFrameNumberInDecimal)
{
    // The longest text, "Count: -2147483648", is 18 characters, so countText's buffer must hold it
    // and its terminator.
    const std::pair<std::int32_t, const char*> cases[] = {
        {0, "Count: 0"},        {9, "Count: 9"},
        {10, "Count: 10"},      {1440, "Count: 1440"},
        {-1, "Count: -1"},      {maxFrame, "Count: 2147483647"},
        {minFrame, "Count: -2147483648"},
    };
    for (const auto& [frame, text] : cases) {
        // Converted through data() so that the comparison is by text, up to the terminating zero.
        EXPECT_EQ(std::string(countText(frame).data()), text);
    }
}

} // namespace
