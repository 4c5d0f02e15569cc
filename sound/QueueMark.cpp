// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/QueueMark.h"

#include <algorithm>

namespace Sound {

void QueueMark::start(std::size_t piece, std::size_t buffer)
{
    piece_frames = piece;
    buffer_frames = buffer;
    mark_half_pieces = least_half_pieces;
    quiet_ticks_seen = 0;
    ticks_seen = 0;
    ticks_since_long_wait = repeat_ticks;
}

std::size_t QueueMark::frames_to_queue(std::size_t queued_frames, std::uint64_t long_waits,
                                       std::uint64_t silent_frames)
{
    // A tick that came in the nick of time, or a little too late, asks for
    // a higher mark (a lone one once it comes again soon); one that left the speakers waiting for longer than the
    // highest mark could cover (a stalled thread) does not, and the stream
    // settles again after it: the server refills its own emptied queue from
    // ours faster than it plays, which says nothing of the machine's load.
    if (silent_frames > half_pieces_to_frames(most_half_pieces)) {
        ticks_seen = 0;
    }
    const bool settling = ticks_seen < settling_ticks;
    ticks_seen += settling ? 1 : 0;
    if (!settling && (long_waits > 0 || silent_frames > 0)) {
        const bool repeated = long_waits > 1 || ticks_since_long_wait < repeat_ticks;
        if (silent_frames > 0 || repeated) {
            mark_half_pieces = std::min(mark_half_pieces + 1, most_half_pieces);
        }
        ticks_since_long_wait = long_waits > 0 ? 0 : ticks_since_long_wait;
        quiet_ticks_seen = 0;
    } else if (++quiet_ticks_seen >= quiet_ticks) {
        mark_half_pieces = std::max(mark_half_pieces - 1, least_half_pieces);
        quiet_ticks_seen = 0;
    }
    if (!settling && long_waits == 0) {
        ticks_since_long_wait = std::min(ticks_since_long_wait + 1, repeat_ticks);
    }
    const std::size_t full = buffer_frames + half_pieces_to_frames(mark_half_pieces + answer_half_pieces);
    const std::size_t wanted = full > queued_frames ? full - queued_frames : 0;
    return std::min(wanted, 2 * buffer_frames);
}

std::size_t QueueMark::spare_frames(std::size_t queued_frames, std::size_t frames_to_next_piece) const
{
    // The queue empties a piece at a time: with the next callback a while
    // away, even a queue below a piece lasts until then. Counted as if it
    // emptied a frame at a time otherwise, since a callback that finds less
    // than a piece waits for the tick a moment before it plays silence.
    if (piece_frames == 0) {
        return 0;
    }
    const std::size_t starving_at = std::max(queued_frames, std::min(frames_to_next_piece, piece_frames) +
                                                                queued_frames / piece_frames * piece_frames);
    const std::size_t mark = mark_frames();
    return starving_at > mark ? starving_at - mark : 0;
}

} // namespace Sound
