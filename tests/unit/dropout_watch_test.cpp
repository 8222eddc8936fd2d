// Which slots a device's dropouts are put in, from the readings of its count and the play
// position taken while a timeline plays.
#include "session/DropoutWatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace
{
// Three slots of 1000 frames after a delay of 500; a margin of 100 frames.
constexpr int delay = 500, slot = 1000, slots = 3, margin = 100;

// One timeline: the count at its start, the readings fed in, and the expected result. A count of
// -1 stands for a device that can't tell, and damaged has one flag per slot.
struct Case
{
    const char* what;
    int countAtBegin;
    std::vector<std::pair<int, int>> readings;   // (count, position), in order
    std::vector<bool> damaged;
    int dropouts;
};

// The slots cover frames 500 to 1499, 1500 to 2499 and 2500 to 3499. The expectations fit a range
// from the earlier reading less the margin to the later one plus the margin: 2520 and 2560 give
// 2420 to 2660, so slots 1 and 2, while 100 and 200 give 0 to 300, before the first slot.
const Case cases[] = {
    { "a rise between two readings inside a slot damages that slot only",
      0, { { 0, 1600 }, { 0, 1700 }, { 2, 1800 }, { 2, 1900 } }, { false, true, false }, 2 },
    { "a rise between readings on either side of a boundary damages both neighbours",
      0, { { 0, 1450 }, { 1, 1550 } }, { true, true, false }, 1 },
    { "a rise just after a boundary, within the margin, damages the slot before it too",
      0, { { 0, 2520 }, { 1, 2560 } }, { false, true, true }, 1 },
    { "a rise in the initial delay, farther than the margin from the first slot, damages none",
      0, { { 0, 100 }, { 1, 200 }, { 1, 3400 } }, { false, false, false }, 1 },
    { "a rise in the initial delay within the margin of the first slot damages the first",
      0, { { 0, 380 }, { 1, 420 } }, { true, false, false }, 1 },
    { "a rise first seen once the whole timeline was played, without readings between, damages all",
      5, { { 7, 3500 } }, { true, true, true }, 2 },
    { "a rise after the last slot's end belongs to the last slot",
      0, { { 0, 3450 }, { 1, 3500 } }, { false, false, true }, 1 },
    { "a device that cannot tell its count damages nothing",
      -1, { { -1, 1000 }, { -1, 2000 } }, { false, false, false }, 0 },
    { "a count that went down is the new baseline: only the rise after it counts",
      4, { { 0, 600 }, { 0, 1600 }, { 1, 2200 } }, { false, true, false }, 1 },
};
} // namespace

TEST (DropoutWatch, PutsEachRiseOfTheCountInTheSlotsItsReadingsSpan)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        DropoutWatch watch;
        watch.begin (c.countAtBegin, delay, slot, slots, margin);
        // The order matters, since a rise is placed between a reading and the one before it, or
        // the start of the timeline for the first.
        for (const auto& [count, position] : c.readings)
            watch.read (count, position);

        std::vector<bool> damaged;
        for (int k = 0; k < slots; ++k)
            damaged.push_back (watch.isDamaged (k));
        EXPECT_EQ (damaged, c.damaged);
        EXPECT_EQ (watch.anyDamaged(), std::find (c.damaged.begin(), c.damaged.end(), true) != c.damaged.end());
        // Counted apart from the flags: a rise in the initial delay damages no slot but is still a
        // dropout.
        EXPECT_EQ (watch.dropouts(), c.dropouts);
    }
}

TEST (DropoutWatch, BeginForgetsTheLastTimeline)
{
    DropoutWatch watch;
    watch.begin (0, delay, slot, slots, margin);
    watch.read (3, 1700);
    ASSERT_TRUE (watch.isDamaged (1));

    // A repeat of one slot, begun with the count the device has now.
    watch.begin (3, delay, slot, 1, margin);
    EXPECT_FALSE (watch.anyDamaged());
    EXPECT_EQ (watch.dropouts(), 0);
    watch.read (3, 1500);
    EXPECT_FALSE (watch.anyDamaged());
    // The position hasn't moved, so the margin alone decides: 1500 is just past the slot's last
    // frame, 1499, but 1400 lies inside it.
    watch.read (4, 1500);
    EXPECT_TRUE (watch.isDamaged (0));
    EXPECT_FALSE (watch.isDamaged (1));   // no such slot
}
