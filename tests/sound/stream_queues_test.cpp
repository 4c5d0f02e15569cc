// SPDX-License-Identifier: GPL-3.0-or-later
// The queues between the audio library's threads and the audio thread.

#include "sound/StreamQueues.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

// The slot under watch, and whether any allocation happened while its lock
// was held: a thread spinning on that lock would wait on the allocator.
const Sound::MessageSlot* watched = nullptr;
bool allocated_while_held = false;

} // namespace

// The library's own operator delete frees with free(), as its new takes
// from malloc().
void* operator new(std::size_t size)
{
    if (watched && watched->held()) {
        allocated_while_held = true;
    }
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

namespace {

TEST(MessageSlot, KeepsTheTextAndNeverAllocatesWhileLocked)
{
    Sound::MessageSlot slot;
    Sound::MessageSlot other;
    const std::string long_text(600, 'x');
    watched = &slot;
    slot.set("RtApiPulse::callbackEvent: audio read error, Connection terminated.");
    EXPECT_EQ(slot.get(), "RtApiPulse::callbackEvent: audio read error, Connection terminated.");
    other.copy_from(slot);
    slot.set(long_text);
    const std::string cut = slot.get();
    watched = nullptr;
    EXPECT_FALSE(allocated_while_held);
    EXPECT_EQ(cut, std::string(511, 'x')) << "a long text is cut to the slot";
    EXPECT_EQ(other.get(), "RtApiPulse::callbackEvent: audio read error, Connection terminated.");
}

TEST(SampleRing, HandsOnWhatWasPushedInOrderAcrossTheWrap)
{
    Sound::SampleRing ring;
    ring.reset(8);
    std::vector<float> got(5);
    const float first[5] = {1, 2, 3, 4, 5};
    ring.push(first, 5);
    ring.pop(got.data(), 3);
    EXPECT_EQ(ring.available(), 2u);
    const float second[5] = {6, 7, 8, 9, 10};
    ring.push(second, 5);
    EXPECT_EQ(ring.space(), 1u);
    ring.skip(1);
    ring.pop(got.data(), 5);
    EXPECT_EQ(got, (std::vector<float>{5, 6, 7, 8, 9}));
    EXPECT_EQ(ring.available(), 1u);
}

} // namespace
