#pragma once

// Sound files in and out of the replay tool: any file libsndfile reads,
// mixed to mono and brought to the game's 44100 Hz; the speakers' output
// written as a mono float WAV.

#include <stdexcept>
#include <string>
#include <vector>

namespace Sim {

// A failure the tool reports as one line; the text names the file and what
// is wrong with it.
class SimError : public std::runtime_error {
public:
    explicit SimError(const std::string& message) : std::runtime_error(message) {}
};

struct SoundInput {
    std::vector<float> samples; // mono, 44100 Hz
    int source_rate = 0;        // Hz, as stored in the file
    int source_channels = 0;
    double seconds() const;
};

// Reads `path`, mixes its channels to mono (their mean) and resamples it to
// 44100 Hz where its rate differs. With max_seconds > 0 only about that much
// is decoded. Throws SimError for a missing or unreadable file, one that
// libsndfile cannot read, one without any sound, or samples that are not
// finite numbers.
SoundInput load_sound(const std::string& path, double max_seconds = 0);

// Mono 44100 Hz samples resampled from `rate` Hz, as many as the same
// length at 44100 Hz holds. Returns the input unchanged when `rate` is 44100.
// libsamplerate's fastest sinc converter: its 80% passband reaches far above
// the highest note a crystal listens for, at a third of the medium one's cost.
std::vector<float> resample_to_game_rate(std::vector<float> mono, int rate);

// A file that only appears under its name once everything in it has been
// written: the content goes to a temporary file beside it, renamed over the
// final name by commit(). Destroying an uncommitted one removes the
// temporary file, so a failed run leaves nothing behind. A name that is
// not a plain file (a device such as /dev/stdout, a pipe, a symbolic link)
// is opened at once and written in place, only when the content is ready.
class PendingFile {
public:
    // Creates the temporary file now, so an unwritable place is found before
    // any work is done. Throws SimError.
    explicit PendingFile(std::string path);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const std::string& path() const { return final_path; }
    // Writes `samples` as a mono 32-bit float WAV at 44100 Hz. Throws SimError.
    void write_wav(const std::vector<float>& samples);
    // Writes `text` as it is. Throws SimError.
    void write_text(const std::string& text);
    // Moves the written file to its final name. Throws SimError.
    void commit();

private:
    // Throws unless nothing was written yet; empties a linked regular file.
    void start_writing();

    std::string final_path;
    std::string temp_path;  // empty when written in place
    int fd = -1;            // open until written
    bool in_place = false;
    bool committed = false;
};

} // namespace Sim
