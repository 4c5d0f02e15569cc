// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How much output the audio thread keeps queued in front of the speakers:
//  1. a tick queues what brings the queue to a buffer, the mark and the answer's piece (two buffers at most);
//  2. the mark starts at half a piece, and stays there for the first settling_ticks ticks;
//  3. after that a tick after which the speakers played silence, or waited long within repeat_ticks of another such
//     wait, raises it half a piece, to 4 pieces;
//  4. quiet_ticks ticks in a row without silence or a long wait lower it half a piece;
//  5. silence longer than the highest mark (a stall, not load) starts the settling again.
// A busy machine so buys its safety with delay before the player hears a
// gap, and gives the delay back after a quiet while (about a minute). A
// lone long wait, which the server's own queue covered, is one hiccup, not
// load: it would cost the player half a piece of delay for that minute.

#include <cstddef>
#include <cstdint>

namespace Sound {

struct QueueMark {
    // The least and the most mark, in halves of the output callback's piece.
    // The least is half a piece: the answer's piece lies on top of the mark
    // whenever a tick comes late, since waiting for the answer never takes
    // the queue below the mark.
    static constexpr std::size_t least_half_pieces = 1;
    static constexpr std::size_t most_half_pieces = 8;
    // Queued beyond the mark: what the audio thread may wait after a tick
    // for the game to answer the input it brought, so that the next output
    // carries the answer instead of waiting a buffer for the next tick.
    static constexpr std::size_t answer_half_pieces = 2;
    // Ticks without a late one after which the mark falls by half a piece.
    static constexpr int quiet_ticks = 1300;
    // Ticks after starting, or after a stall, during which the mark stays:
    // the devices' first pieces come unevenly, which says nothing of the
    // machine's load.
    static constexpr int settling_ticks = 40;
    // Ticks within which a second long wait raises the mark (about 20 s).
    static constexpr int repeat_ticks = 430;

    std::size_t piece_frames = 0;  // the output callback's piece
    std::size_t buffer_frames = 0; // the audio thread's buffer
    std::size_t mark_half_pieces = least_half_pieces;
    int quiet_ticks_seen = 0;
    int ticks_seen = 0; // up to settling_ticks
    int ticks_since_long_wait = repeat_ticks; // since the last, once settled; repeat_ticks when none was recent

    // A stream starting on these sizes: the least mark, settling.
    void start(std::size_t piece, std::size_t buffer);
    // One tick, given what the queue holds and what the output callback met
    // since the last tick (waits for a tick of more than half its patience,
    // and frames played as silence): the frames to queue now.
    std::size_t frames_to_queue(std::size_t queued_frames, std::uint64_t long_waits, std::uint64_t silent_frames);
    // How long, in frames of playing time, the audio thread may wait before
    // it queues more: until a mark ahead of the output callback's first
    // piece that the queue cannot fill. The callback takes whole pieces, one
    // per piece of playing time, the next in `frames_to_next_piece`.
    std::size_t spare_frames(std::size_t queued_frames, std::size_t frames_to_next_piece) const;
    std::size_t mark_frames() const { return half_pieces_to_frames(mark_half_pieces); }
    std::size_t half_pieces_to_frames(std::size_t half_pieces) const { return half_pieces * piece_frames / 2; }
};

} // namespace Sound
