// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What passes between the audio library's callback threads and the audio
// thread without either side waiting: a ring of samples each way, and a
// fixed text slot for the library's last word. None of them allocates after
// it is set up.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace Sound {

// Single-producer single-consumer ring of samples. The producer and the
// consumer each own one counter; neither ever waits for the other.
class SampleRing {
public:
    // Not while either side uses the ring.
    void reset(std::size_t capacity)
    {
        data.assign(capacity, 0.0f);
        written.store(0);
        read.store(0);
    }
    // Either side: an instant's view.
    std::size_t available() const
    {
        return written.load(std::memory_order_acquire) - read.load(std::memory_order_acquire);
    }
    // Producer side.
    std::size_t space() const { return data.size() - available(); }
    void push(const float* source, std::size_t count)
    {
        std::size_t at = written.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < count; ++i) {
            data[(at + i) % data.size()] = source[i];
        }
        written.store(at + count, std::memory_order_release);
    }
    // Consumer side.
    void pop(float* target, std::size_t count)
    {
        std::size_t at = read.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < count; ++i) {
            target[i] = data[(at + i) % data.size()];
        }
        read.store(at + count, std::memory_order_release);
    }
    void skip(std::size_t count)
    {
        read.store(read.load(std::memory_order_relaxed) + count, std::memory_order_release);
    }

private:
    std::vector<float> data;
    std::atomic<std::size_t> written{0};
    std::atomic<std::size_t> read{0};
};

// A fixed text slot the library's threads can fill without allocating. The
// spin lock guards copies of the text only: the one allocation, making the
// string a reader gets, happens after it is let go.
class MessageSlot {
public:
    void set(const std::string& message)
    {
        hold();
        std::size_t length = std::min(message.size(), sizeof(text) - 1);
        std::memcpy(text, message.data(), length);
        text[length] = '\0';
        let_go();
    }
    std::string get()
    {
        char copy[sizeof text];
        copy_out(copy);
        return std::string(copy);
    }
    // Whether some thread holds the lock now (for tests).
    bool held() const { return busy_now.load(std::memory_order_relaxed); }
    // Without allocating, for the library's threads.
    void copy_from(MessageSlot& other)
    {
        char copy[sizeof text];
        other.copy_out(copy);
        hold();
        std::memcpy(text, copy, sizeof text);
        let_go();
    }

private:
    void hold()
    {
        while (busy.test_and_set(std::memory_order_acquire)) {
        }
        busy_now.store(true, std::memory_order_relaxed);
    }
    void let_go()
    {
        busy_now.store(false, std::memory_order_relaxed);
        busy.clear(std::memory_order_release);
    }
    void copy_out(char (&copy)[512])
    {
        hold();
        std::memcpy(copy, text, sizeof text);
        let_go();
    }

    std::atomic_flag busy = ATOMIC_FLAG_INIT;
    std::atomic<bool> busy_now{false};
    char text[512] = {};
};

} // namespace Sound
