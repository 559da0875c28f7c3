#include "audio/audio_log.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

struct LogLine {
    AudioLogStream stream;
    uint16_t length;
    uint32_t lostBefore;   // lines of this stream lost just before this one
    std::array<char, audioLogLineBytes> text;
};

constexpr size_t streamCount = 2;
static_assert((audioLogRingLines & (audioLogRingLines - 1)) == 0, "positions wrap cleanly");
static_assert(audioLogLineBytes <= PIPE_BUF, "a pipe takes a line whole");
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the producer never waits on a lock");

// A single-producer, single-consumer ring: the producer writes a slot and
// then publishes it by moving head; the writer writes the slot out and then
// frees it by moving tail.
std::array<LogLine, audioLogRingLines> ring;
std::atomic<uint32_t> head{0};
std::atomic<uint32_t> tail{0};
// Lines lost since the last one that went into the ring, per stream. The
// producer's next line takes the count with it, so that the count line
// stands where the lines went missing; the writer takes what is left
// whenever the ring runs empty.
std::array<std::atomic<uint32_t>, streamCount> lost;
int wakeFd = -1;
pid_t writerProcess = 0;

// The writer's own: lost lines of each stream not reported yet.
std::array<uint32_t, streamCount> unreported;

size_t streamIndex(AudioLogStream s) { return s == AudioLogStream::Out ? 0 : 1; }
int streamFd(size_t index) { return index == 0 ? STDOUT_FILENO : STDERR_FILENO; }

// Writes the whole line, waiting as long as the stream makes it wait.
bool writeLine(int fd, const char* text, size_t len)
{
    while (len > 0) {
        ssize_t n = ::write(fd, text, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A stream that another program made non-blocking: wait for room.
            // A line fits in PIPE_BUF, so a pipe took none of it.
            pollfd room{fd, POLLOUT, 0};
            if (poll(&room, 1, -1) < 0 && errno != EINTR)
                return false;
            continue;
        }
        if (n <= 0)
            return false;
        text += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

void reportLost(size_t s)
{
    if (unreported[s] == 0)
        return;
    char text[96];
    int len = unreported[s] == 1 ? snprintf(text, sizeof text, "%s", audioLogLostOneText)
                                 : snprintf(text, sizeof text, audioLogLostFormat, unreported[s]);
    if (len > 0 && writeLine(streamFd(s), text, static_cast<size_t>(len)))
        unreported[s] = 0;
}

void* writeLines(void*)
{
    for (;;) {
        pollfd woken{wakeFd, POLLIN, 0};
        if (poll(&woken, 1, -1) < 0 && errno != EINTR)
            return nullptr;
        uint64_t wakeUps;
        if (read(wakeFd, &wakeUps, sizeof wakeUps) < 0 && errno != EAGAIN)
            return nullptr;
        uint32_t t = tail.load(std::memory_order_relaxed);
        while (t != head.load(std::memory_order_acquire)) {
            const LogLine& line = ring[t % audioLogRingLines];
            size_t s = streamIndex(line.stream);
            unreported[s] += line.lostBefore;
            reportLost(s);
            if (!writeLine(streamFd(s), line.text.data(), line.length))
                ++unreported[s];
            tail.store(++t, std::memory_order_release);
        }
        for (size_t s = 0; s < streamCount; ++s) {
            unreported[s] += lost[s].exchange(0, std::memory_order_relaxed);
            reportLost(s);
        }
    }
}

}   // namespace

int audioStartHelperThread(void* (*run)(void*), void* arg, pthread_t* thread, bool detached)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
    sched_param normal{};
    pthread_attr_setschedparam(&attr, &normal);
    if (detached)
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    int rc = pthread_create(thread, &attr, run, arg);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    pthread_attr_destroy(&attr);
    return rc;
}

bool audioLogStart()
{
    // A forked child inherits the parent's ring, but not its writer thread.
    if (writerProcess == getpid())
        return true;
    fflush(stdout);
    fflush(stderr);
    head = 0;
    tail = 0;
    for (auto& l : lost)
        l = 0;
    unreported = {};
    if (wakeFd >= 0)
        close(wakeFd);
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    int rc = wakeFd < 0 ? errno : 0;
    if (rc == 0) {
        // The writer takes no signal: a vanished reader's SIGPIPE only makes
        // its write fail.
        pthread_t writer;
        rc = audioStartHelperThread(writeLines, nullptr, &writer, true);
    }
    if (rc != 0) {
        fprintf(stderr, "log: cannot start the writer of the audio path's lines (%s): they are lost\n", strerror(rc));
        return false;
    }
    writerProcess = getpid();
    return true;
}

bool audioLog(AudioLogStream stream, const char* format, ...)
{
    size_t s = streamIndex(stream);
    uint32_t h = head.load(std::memory_order_relaxed);
    if (h - tail.load(std::memory_order_acquire) >= audioLogRingLines) {
        lost[s].fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    LogLine& line = ring[h % audioLogRingLines];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line.text.data(), line.text.size(), format, args);
    va_end(args);
    size_t len = n < 0 ? 0 : static_cast<size_t>(n);
    if (len >= line.text.size()) {
        len = line.text.size() - 1;
        line.text[len - 1] = '\n';
    }
    line.stream = stream;
    line.length = static_cast<uint16_t>(len);
    line.lostBefore = lost[s].exchange(0, std::memory_order_relaxed);
    head.store(h + 1, std::memory_order_release);
    uint64_t one = 1;
    if (wakeFd >= 0 && write(wakeFd, &one, sizeof one) < 0) {
        // Only a counter at its limit refuses, and then the writer is awake.
    }
    return true;
}
