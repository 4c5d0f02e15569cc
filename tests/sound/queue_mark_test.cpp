// SPDX-License-Identifier: GPL-3.0-or-later
// The output queue's mark, driven tick by tick without a stream.

#include "sound/QueueMark.h"

#include <gtest/gtest.h>

namespace {

constexpr std::size_t piece = 512;
constexpr std::size_t buffer = 2048;
constexpr std::size_t half = piece / 2;

Sound::QueueMark started()
{
    Sound::QueueMark mark;
    mark.start(piece, buffer);
    return mark;
}

// Ticks that meet nothing, on a queue that holds `queued` frames.
void quiet_ticks(Sound::QueueMark& mark, int ticks, std::size_t queued = 0)
{
    for (int t = 0; t < ticks; ++t) {
        mark.frames_to_queue(queued, 0, 0);
    }
}

TEST(QueueMark, TopsTheQueueUpToABufferTheMarkAndTheAnswer)
{
    struct Case {
        std::size_t queued_frames;
        std::size_t mark_half_pieces;
        std::size_t to_queue;
    };
    const Case cases[] = {
        {0, 1, buffer + 3 * half},    // a buffer, the least mark, the answer's piece
        {1000, 1, buffer + 3 * half - 1000},
        {buffer + 3 * half, 1, 0},
        {5000, 1, 0},                 // more than that: nothing
        {0, 8, 2 * buffer},           // never more than two buffers a tick
        {1000, 8, buffer + 10 * half - 1000},
    };
    for (const Case& c : cases) {
        Sound::QueueMark mark = started();
        mark.ticks_seen = Sound::QueueMark::settling_ticks;
        mark.mark_half_pieces = c.mark_half_pieces;
        EXPECT_EQ(mark.frames_to_queue(c.queued_frames, 0, 0), c.to_queue)
            << c.queued_frames << " queued, mark " << c.mark_half_pieces;
        EXPECT_EQ(mark.mark_half_pieces, c.mark_half_pieces);
    }
}

TEST(QueueMark, RisesAfterLateTicksOnceSettledUpToTheMost)
{
    Sound::QueueMark mark = started();
    for (int t = 0; t < Sound::QueueMark::settling_ticks; ++t) {
        mark.frames_to_queue(0, 1, piece); // the devices' first pieces come unevenly
    }
    EXPECT_EQ(mark.mark_half_pieces, Sound::QueueMark::least_half_pieces);

    mark.frames_to_queue(0, 1, 0); // the output callback waited long
    EXPECT_EQ(mark.mark_half_pieces, 2u);
    mark.frames_to_queue(0, 0, 1); // it played a frame of silence
    EXPECT_EQ(mark.mark_half_pieces, 3u);
    for (int t = 0; t < 20; ++t) {
        mark.frames_to_queue(0, 3, half);
    }
    EXPECT_EQ(mark.mark_half_pieces, Sound::QueueMark::most_half_pieces);
    EXPECT_EQ(mark.mark_frames(), 4 * piece);
}

TEST(QueueMark, FallsHalfAPieceAfterAQuietWhile)
{
    Sound::QueueMark mark = started();
    quiet_ticks(mark, Sound::QueueMark::settling_ticks);
    mark.frames_to_queue(0, 1, 0);
    mark.frames_to_queue(0, 1, 0);
    ASSERT_EQ(mark.mark_half_pieces, 3u);

    quiet_ticks(mark, Sound::QueueMark::quiet_ticks - 1);
    EXPECT_EQ(mark.mark_half_pieces, 3u);
    quiet_ticks(mark, 1);
    EXPECT_EQ(mark.mark_half_pieces, 2u);
    // A late tick starts the quiet while again.
    quiet_ticks(mark, Sound::QueueMark::quiet_ticks - 1);
    mark.frames_to_queue(0, 1, 0);
    quiet_ticks(mark, Sound::QueueMark::quiet_ticks - 1);
    EXPECT_EQ(mark.mark_half_pieces, 3u);
    quiet_ticks(mark, 3 * Sound::QueueMark::quiet_ticks);
    EXPECT_EQ(mark.mark_half_pieces, Sound::QueueMark::least_half_pieces);
}

TEST(QueueMark, AStallLongerThanTheMostMarkSettlesAgainInsteadOfRaising)
{
    const std::uint64_t most_frames = Sound::QueueMark::most_half_pieces * half;
    struct Case {
        std::uint64_t silent_frames;
        std::size_t mark_after;
    };
    // Silence the highest mark could have covered is load; more is a stall.
    const Case cases[] = {{most_frames, 2}, {most_frames + 1, 1}, {13230, 1}};
    for (const Case& c : cases) {
        Sound::QueueMark mark = started();
        quiet_ticks(mark, Sound::QueueMark::settling_ticks);
        mark.frames_to_queue(0, 0, c.silent_frames);
        EXPECT_EQ(mark.mark_half_pieces, c.mark_after) << c.silent_frames << " silent frames";
        if (c.mark_after != 1) {
            continue;
        }
        // The server refills its emptied queue unevenly after a stall: that
        // is no load either, until the stream has settled again.
        for (int t = 1; t < Sound::QueueMark::settling_ticks; ++t) {
            mark.frames_to_queue(0, 1, half);
        }
        EXPECT_EQ(mark.mark_half_pieces, 1u);
        mark.frames_to_queue(0, 1, 0);
        EXPECT_EQ(mark.mark_half_pieces, 2u);
    }
}

TEST(QueueMark, WhatLiesAboveTheMarkIsSpare)
{
    Sound::QueueMark mark = started();
    EXPECT_EQ(mark.spare_frames(0), 0u);
    EXPECT_EQ(mark.spare_frames(half), 0u);
    EXPECT_EQ(mark.spare_frames(half + 2 * half), 2 * half);
    mark.mark_half_pieces = 4;
    EXPECT_EQ(mark.spare_frames(3 * half), 0u);
    EXPECT_EQ(mark.spare_frames(buffer), buffer - 4 * half);
}

} // namespace
