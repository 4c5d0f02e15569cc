// SPDX-License-Identifier: GPL-3.0-or-later
// The output queue's mark, driven tick by tick without a stream.

#include "sound/QueueMark.h"

#include <gtest/gtest.h>

#include <vector>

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

// Ticks after settling, each given as the long waits and silent frames the
// output callback met before it; the mark after each.
struct Step {
    std::uint64_t long_waits;
    std::uint64_t silent_frames;
    std::size_t mark_after;
};

void expect_marks(const char* what, const std::vector<Step>& steps)
{
    Sound::QueueMark mark = started();
    for (int t = 0; t < Sound::QueueMark::settling_ticks; ++t) {
        mark.frames_to_queue(0, 1, piece); // the devices' first pieces come unevenly
    }
    ASSERT_EQ(mark.mark_half_pieces, Sound::QueueMark::least_half_pieces) << what;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        mark.frames_to_queue(0, steps[i].long_waits, steps[i].silent_frames);
        EXPECT_EQ(mark.mark_half_pieces, steps[i].mark_after) << what << ", tick " << i;
    }
}

TEST(QueueMark, RisesOnSilenceAndOnLongWaitsThatComeAgain)
{
    expect_marks("silence raises it at once", {{0, 1, 2}, {0, half, 3}});
    expect_marks("a lone long wait does not", {{1, 0, 1}, {0, 0, 1}});
    expect_marks("a second long wait soon after does", {{1, 0, 1}, {0, 0, 1}, {1, 0, 2}, {1, 0, 3}});
    expect_marks("two long waits in one tick do", {{2, 0, 2}});
    std::vector<Step> apart = {{1, 0, 1}};
    for (int t = 0; t < Sound::QueueMark::repeat_ticks; ++t) {
        apart.push_back({0, 0, 1});
    }
    apart.push_back({1, 0, 1});
    expect_marks("long waits further apart do not", apart);
    std::vector<Step> busy(20, Step{3, half, Sound::QueueMark::most_half_pieces});
    for (std::size_t i = 0; i < 7; ++i) {
        busy[i].mark_after = 2 + i;
    }
    expect_marks("to the most and no further", busy);
}

TEST(QueueMark, FallsHalfAPieceAfterAQuietWhile)
{
    Sound::QueueMark mark = started();
    quiet_ticks(mark, Sound::QueueMark::settling_ticks);
    mark.frames_to_queue(0, 0, 1);
    mark.frames_to_queue(0, 0, 1);
    ASSERT_EQ(mark.mark_half_pieces, 3u);

    quiet_ticks(mark, Sound::QueueMark::quiet_ticks - 1);
    EXPECT_EQ(mark.mark_half_pieces, 3u);
    quiet_ticks(mark, 1);
    EXPECT_EQ(mark.mark_half_pieces, 2u);
    // A long wait, even a lone one that leaves the mark, starts the quiet
    // while again.
    quiet_ticks(mark, Sound::QueueMark::quiet_ticks - 1);
    mark.frames_to_queue(0, 1, 0);
    EXPECT_EQ(mark.mark_half_pieces, 2u);
    quiet_ticks(mark, Sound::QueueMark::quiet_ticks - 1);
    EXPECT_EQ(mark.mark_half_pieces, 2u);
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
        // Nor do the long waits of the settling count towards a rise later.
        mark.frames_to_queue(0, 1, 0);
        EXPECT_EQ(mark.mark_half_pieces, 1u);
        mark.frames_to_queue(0, 0, 1);
        EXPECT_EQ(mark.mark_half_pieces, 2u);
    }
}

TEST(QueueMark, SpareLastsUntilTheMarkBeforeTheFirstPieceTheQueueCannotGive)
{
    struct Case {
        std::size_t mark_half_pieces;
        std::size_t queued_frames;
        std::size_t frames_to_next_piece;
        std::size_t spare_frames;
    };
    const Case cases[] = {
        {1, 0, 0, 0},
        {1, half, 0, 0},                // at the mark, a callback due
        {1, 3 * half, 0, 2 * half},     // a piece and a half: as if it emptied a frame at a time
        {1, 3 * half, piece, 3 * half}, // ... or until a piece after the next callback, whichever is later
        {1, half, piece, half},         // less than a piece lasts until the next callback
        {1, half, 2 * piece, half},     // which is never more than a piece away
        {1, 2 * piece, piece / 4, 2 * piece + piece / 4 - half},
        {4, 3 * half, piece, 0}, // a higher mark leaves less
        {4, buffer, 0, buffer - 4 * half},
        {4, half, piece, 0},
    };
    for (const Case& c : cases) {
        Sound::QueueMark mark = started();
        mark.mark_half_pieces = c.mark_half_pieces;
        EXPECT_EQ(mark.spare_frames(c.queued_frames, c.frames_to_next_piece), c.spare_frames)
            << c.queued_frames << " queued, next piece in " << c.frames_to_next_piece << ", mark "
            << c.mark_half_pieces;
    }
}

} // namespace
