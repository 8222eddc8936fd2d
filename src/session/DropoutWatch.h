#pragma once
// Which outputs' slots a device's dropouts fell into, from the device's dropout count and the
// engine's play position read together, now and then, on the controlling thread while a
// timeline plays. A count that has risen since the last reading puts the dropouts somewhere
// between the two readings' positions: every slot that span touches is damaged. The span is
// widened by a margin on either side, since the count rises a little after the late cycle (the
// device tells it from a thread of its own) and the two values are not read at one instant; a
// dropout near a slot boundary thus damages both neighbours. The initial delay, before the
// first slot, is in no response: dropouts there (farther than the margin) damage nothing.
#include <algorithm>
#include <vector>

class DropoutWatch
{
public:
    // A timeline of numSlots slots of slotFrames each, the first at firstSlotFrame, begins with
    // the device's count at dropoutsNow (-1: the device cannot tell, and none is ever seen).
    void begin (int dropoutsNow, int firstSlotFrame, int slotFrames, int numSlots, int marginFrames)
    {
        lastCount = dropoutsNow;
        lastPosition = 0;
        first = firstSlotFrame;
        slot = std::max (1, slotFrames);
        margin = std::max (0, marginFrames);
        counted = 0;
        damaged.assign (static_cast<std::size_t> (std::max (0, numSlots)), false);
    }

    // One reading: the device's count, then the play position read after it.
    void read (int dropoutsNow, int position)
    {
        if (lastCount >= 0 && dropoutsNow > lastCount && ! damaged.empty())
        {
            counted += dropoutsNow - lastCount;
            const long long from = static_cast<long long> (std::min (lastPosition, position)) - margin;
            const long long to = static_cast<long long> (std::max (lastPosition, position)) + margin;
            if (to >= first)   // the initial delay is in no response
                for (int k = slotAt (from); k <= slotAt (to); ++k)
                    damaged[static_cast<std::size_t> (k)] = true;
        }
        // A count that went down belongs to a device opened anew: it is the new baseline.
        if (dropoutsNow >= 0)
            lastCount = dropoutsNow;
        lastPosition = position;
    }

    // Dropouts counted since begin.
    int dropouts() const { return counted; }

    // Whether slot k had a dropout.
    bool isDamaged (int k) const
    {
        return k >= 0 && k < static_cast<int> (damaged.size()) && damaged[static_cast<std::size_t> (k)];
    }

    bool anyDamaged() const { return std::find (damaged.begin(), damaged.end(), true) != damaged.end(); }

private:
    int slotAt (long long position) const
    {
        const long long k = position < first ? 0 : (position - first) / slot;
        return static_cast<int> (std::min (k, static_cast<long long> (damaged.size()) - 1));
    }

    int lastCount = -1;
    int lastPosition = 0;
    int first = 0, slot = 1, margin = 0;
    int counted = 0;
    std::vector<bool> damaged;
};
