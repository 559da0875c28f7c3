// Lines from the audio paths, printed without ever waiting on the reader of
// the daemon's output.
//
// The daemon's output is a pipe to the system logger or the journal. A
// reader that stops or falls behind fills the pipe, and a printf on the
// audio path then waits until it reads again; a reader that goes away turns
// the next write into SIGPIPE. So the audio path only puts its line into a
// bounded ring, and a writer thread of normal priority takes the lines out
// and writes them to the line's stream, waiting as long as the stream makes
// it wait. When the ring is full a line is counted, not waited for; once a
// write goes through again, the count is printed on a line of its own on
// that stream (audioLogLostFormat). Lines keep their order on each stream.
//
// One producer per process: the one audio thread (the Decoder's capture
// thread, the Encoder's receive loop). The ring takes no lock and a line
// costs no allocation; the producer's one system call is the writer's
// wake-up, a write to a non-blocking eventfd.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>

enum class AudioLogStream : uint8_t { Out, Err };

// Lines waiting for the writer, and the longest line kept (a longer one is
// cut and still ends in "\n").
inline constexpr size_t audioLogRingLines = 32;
inline constexpr size_t audioLogLineBytes = 192;

// The count of lost lines ("log: 1 line lost ..." for one).
inline constexpr const char* audioLogLostFormat = "log: %u lines lost while the output was not being read\n";
inline constexpr const char* audioLogLostOneText = "log: 1 line lost while the output was not being read\n";

// Starts this process's writer thread, once per process; each audio path
// calls it before its loop. Whatever standard output and error hold in
// their buffers is flushed first, so the lines keep their order behind
// start-up's own. False (with a message on standard error) when the writer
// cannot start: the audio path then runs on, and its lines are lost.
bool audioLogStart();

// Starts a thread at normal priority, even in a daemon started at a
// real-time one, that takes none of the process's signals: it may wait on
// what it serves, the audio path must never wait on it, and the process's
// signals go to the other threads. Returns pthread_create's result.
int audioStartHelperThread(void* (*run)(void*), void* arg, pthread_t* thread, bool detached);

// Puts one line (the format must end it in "\n") on the stream through the
// writer; never waits. False when the ring was full and the line is counted
// as lost.
bool audioLog(AudioLogStream stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
