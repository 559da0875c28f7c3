// The audio paths' log against a reader of its output that stops or goes
// away: each case runs the log in a child process whose stream is a pipe
// the test holds.
#include "audio/audio_log.h"
#include "audio_testkit.h"
#include "testkit.h"

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A child process that logs through the audio log, its stream a pipe the
// test holds; killed at the end.
struct LoggingChild {
    LoggingChild() = default;
    LoggingChild(const LoggingChild&) = delete;
    LoggingChild& operator=(const LoggingChild&) = delete;
    ~LoggingChild()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Forks the child: its `stream` is the log pipe, the other standard
    // stream the `other` pipe; it starts the log, puts `count` lines on
    // `stream` (and `otherLine` on the other stream after them, when
    // given), writes how many the log took of the lines on `stream` to the
    // status pipe, and stays until it is killed. SIGPIPE keeps its default action: the log must not rely on the
    // daemon's start-up ignoring it.
    void start(AudioLogStream stream, int count, const std::string& lineFormat, const char* otherLine = nullptr)
    {
        fflush(nullptr);
        pid = fork();
        if (pid == 0) {
            signal(SIGPIPE, SIG_DFL);
            dup2(other.writeEnd, stream == AudioLogStream::Out ? 2 : 1);
            if (log.writeEnd >= 0)
                dup2(log.writeEnd, stream == AudioLogStream::Out ? 1 : 2);
            audioLogStart();
            int taken = 0;
            for (int i = 0; i < count; ++i)
                taken += audioLog(stream, lineFormat.c_str(), i) ? 1 : 0;
            if (otherLine)
                audioLog(stream == AudioLogStream::Out ? AudioLogStream::Err : AudioLogStream::Out, "%s", otherLine);
            std::string done = "took " + std::to_string(taken) + "\n";
            if (write(status.writeEnd, done.data(), done.size()) < 0)
                _exit(1);
            for (;;)
                pause();
        }
        log.closeWriteEnd();
        other.closeWriteEnd();
        status.closeWriteEnd();
    }

    // What the child reported once it had put all its lines.
    std::string took() { return readPipeUntil(status, "\n", eventWaitSeconds); }
    bool alive() { return waitpid(pid, nullptr, WNOHANG) == 0; }

    OutputPipe log;
    OutputPipe other;
    OutputPipe status;
    pid_t pid = -1;
};

std::string tookAll(size_t lines) { return "took " + std::to_string(lines) + "\n"; }

TEST(AudioLog, AFullPipeNeverHoldsTheCallerAndTheLostLinesAreCounted)
{
    for (AudioLogStream stream : {AudioLogStream::Out, AudioLogStream::Err}) {
        SCOPED_TRACE(stream == AudioLogStream::Out ? "standard output" : "standard error");
        LoggingChild child;
        size_t filler = fillPipe(child.log);
        ASSERT_GT(filler, 0u);
        // The pipe is full and nobody reads it: the writer waits on the
        // first line, the ring holds the lines behind it, the rest are lost.
        child.start(stream, 200, "line %d of the audio path\n");
        ASSERT_EQ(child.took(), tookAll(audioLogRingLines)) << "the caller waited on the full pipe";

        std::string expected(filler, '\n');
        for (size_t i = 0; i < audioLogRingLines; ++i)
            expected += "line " + std::to_string(i) + " of the audio path\n";
        expected +=
            "log: " + std::to_string(200 - audioLogRingLines) + " lines lost while the output was not being read\n";
        // Read now: the lines the ring held, whole and in order, then the count.
        EXPECT_EQ(readPipeUntil(child.log, "lost while", eventWaitSeconds), expected);
        EXPECT_TRUE(child.alive());
    }
}

TEST(AudioLog, OneLostLineIsCountedInTheSingular)
{
    LoggingChild child;
    ASSERT_GT(fillPipe(child.log), 0u);
    child.start(AudioLogStream::Out, static_cast<int>(audioLogRingLines) + 1, "line %d\n");
    ASSERT_EQ(child.took(), tookAll(audioLogRingLines));
    std::string got = readPipeUntil(child.log, "lost while", eventWaitSeconds);
    std::string last = "line " + std::to_string(audioLogRingLines - 1) + "\n";
    EXPECT_NE(got.find(last + "log: 1 line lost while the output was not being read\n"), std::string::npos) << got;
}

TEST(AudioLog, AReaderThatWentAwayNeitherHoldsNorEndsTheProcess)
{
    // The writer takes the lines in the order they were put: what it writes
    // on the other stream, the line put after them or the count of it when
    // the ring had no room left, comes once it has met the closed pipe.
    LoggingChild child;
    child.log.closeReadEnd();
    child.start(AudioLogStream::Out, 200, "line %d of the audio path\n", "after them\n");
    EXPECT_EQ(child.took().rfind("took ", 0), 0u);
    std::string after = readPipeUntil(child.other, "\n", eventWaitSeconds);
    EXPECT_TRUE(after == "after them\n" || after == audioLogLostOneText)
        << "the writer stopped at the closed pipe: " << after;
    EXPECT_TRUE(child.alive()) << "SIGPIPE ended the process";
}

TEST(AudioLog, AnOverlongLineIsCutAndStillEndsTheLine)
{
    LoggingChild child;
    child.start(AudioLogStream::Out, 2, std::string(3 * audioLogLineBytes, 'a') + " %d\n");
    ASSERT_EQ(child.took(), tookAll(2));
    std::string cut = std::string(audioLogLineBytes - 2, 'a') + "\n";
    EXPECT_EQ(readPipeUntil(child.log, cut + cut, eventWaitSeconds), cut + cut);
}

// The threads of this process, by their ids.
std::set<std::string> ownThreads()
{
    std::set<std::string> ids;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* e = dir ? readdir(dir) : nullptr)
        if (e->d_name[0] != '.')
            ids.insert(e->d_name);
    if (dir)
        closedir(dir);
    return ids;
}

TEST(AudioLog, TheWriterRunsAtNormalPriorityInARealTimeDaemon)
{
    // The init script and the unit start the daemon at a real-time priority,
    // which new threads inherit: the writer, which waits on the reader, must
    // not keep it.
    OutputPipe status;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        sched_param rt{};
        rt.sched_priority = 1;
        std::string report = "no real-time priority here\n";
        if (sched_setscheduler(0, SCHED_FIFO, &rt) == 0) {
            std::set<std::string> before = ownThreads();
            audioLogStart();
            report.clear();
            for (const std::string& id : ownThreads())
                if (!before.count(id))
                    report += sched_getscheduler(std::stoi(id)) == SCHED_OTHER ? "normal\n" : "real-time\n";
        }
        if (write(status.writeEnd, report.data(), report.size()) < 0)
            _exit(1);
        _exit(0);
    }
    status.closeWriteEnd();
    std::string report = readPipeUntil(status, "\n", eventWaitSeconds);
    waitpid(pid, nullptr, 0);
    if (report == "no real-time priority here\n")
        GTEST_SKIP() << "needs the right to a real-time priority";
    EXPECT_EQ(report, "normal\n") << "the one new thread, the writer";
}

}   // namespace
