/*
 * Passes audio frames from a producer to a consumer through two mapped files of fixed slots.
 * Positions run on past the slot count and are reduced to a slot at access, so the waiting count
 * is the producer's position minus the consumer's. The capture ring keeps its positions in FPGA
 * registers, the playback queue in its file's header. A push fills the slot before it advances its
 * position, and a take copies the slot out before it advances the other. No lock is taken, so each
 * ring needs one producer and one consumer at a time.
 */
#include "board/sim/audio_ring.h"

#include "board/fpga_layout.h"
#include "board/fpga_map.h"
#include "board/sim/sim_board.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Stands at byte 0 of the file; simAudioRingMap refuses a file that starts otherwise. The 32-bit
// counters below follow it in the header.
constexpr char ringMagic[8] = {'T', 'B', 'R', 'I', 'N', 'G', '1', '\0'};
constexpr size_t offHead = 8;         // playback: frames taken by the player
constexpr size_t offTail = 12;        // playback: frames written by the device
constexpr size_t offDropped = 16;     // playback: frames refused because the queue was full
constexpr size_t offHandedOut = 20;   // capture: frames handed out by read-frame

volatile uint8_t* slot(const AudioRing& ring, uint32_t index)
{
    // Index 65 lands in slot 1, and a 16-bit pointer going from 65535 to 0 goes from slot 63 to
    // slot 0.
    return ring.base + audioRingHeaderBytes + (index % audioRingSlots) * audioSlotBytes;
}

volatile uint8_t* stampOf(const AudioRing& ring, uint32_t index)
{
    return ring.base + audioRingStampsOffset + (index % audioRingSlots) * 8;
}

void storeStamp(const AudioRing& ring, uint32_t index, uint64_t stamp)
{
    volatile uint8_t* p = stampOf(ring, index);
    // Two separate stores, high word first, so a reader may look at the stamp only once the
    // position covers it.
    regStore32(p, static_cast<uint32_t>(stamp >> 32));
    regStore32(p + 4, static_cast<uint32_t>(stamp));
}

uint64_t loadStamp(const AudioRing& ring, uint32_t index)
{
    volatile uint8_t* p = stampOf(ring, index);
    return (static_cast<uint64_t>(regLoad32(p)) << 32) | regLoad32(p + 4);
}

void storeSlot(volatile uint8_t* s, const AudioFrame& frame)
{
    for (size_t i = 0; i < audioHeaderBytes; ++i)
        s[i] = frame.header[i];
    for (size_t j = 0; j < audioFrameSamples; ++j)
        regStore16(s + audioHeaderBytes + 2 * j, static_cast<uint16_t>(frame.samples[j]));
}

void loadSlot(const volatile uint8_t* s, AudioFrame* frame)
{
    for (size_t i = 0; i < audioHeaderBytes; ++i)
        frame->header[i] = s[i];
    for (size_t j = 0; j < audioFrameSamples; ++j)
        frame->samples[j] = static_cast<int16_t>(regLoad16(s + audioHeaderBytes + 2 * j));
}

void setFill(volatile uint8_t* bank2)
{
    uint32_t waiting = simCaptureRingWaiting(bank2);
    regStore16(fpgaBank2Register(bank2, FPGA_AUDIO_FIFO_FILL), static_cast<uint16_t>(waiting > 255 ? 255 : waiting));
}

int writeRingFile(const std::string& hostPath)
{
    int fd = ::open(hostPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return -1;
    // Growing the emptied file fills it with zeros, so the counters and stamps start at 0.
    int rc = ::ftruncate(fd, static_cast<off_t>(audioRingFileBytes));
    if (rc == 0)
        rc = ::pwrite(fd, ringMagic, sizeof ringMagic, 0) == static_cast<ssize_t>(sizeof ringMagic) ? 0 : -1;
    ::close(fd);
    return rc;
}

}   // namespace

// The capture positions are registers, not part of these files, and keep their values here.
int simAudioRingsCreate(const std::string& root)
{
    if (writeRingFile(root + simCaptureRingPath) != 0 || writeRingFile(root + simPlaybackQueuePath) != 0)
        return -1;
    return 0;
}

bool simAudioRingMap(const char* boardPath, AudioRing* ring)
{
    int fd = ::open(simHostPath(boardPath).c_str(), O_RDWR);
    if (fd < 0)
        return false;
    void* p = ::mmap(nullptr, audioRingFileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    struct stat st;
    // mmap succeeds on a file that is too short, but touching a page past its end raises SIGBUS,
    // so the size is tested before the first byte is read.
    bool sized = ::fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(audioRingFileBytes);
    ::close(fd);
    if (p == MAP_FAILED)
        return false;
    if (!sized || memcmp(const_cast<const uint8_t*>(static_cast<volatile uint8_t*>(p)), ringMagic, 8) != 0) {
        ::munmap(p, audioRingFileBytes);
        return false;
    }
    ring->base = static_cast<volatile uint8_t*>(p);
    return true;
}

uint32_t simCaptureRingWaiting(volatile uint8_t* bank2)
{
    uint16_t a = regLoad16(fpgaBank2Register(bank2, FPGA_AUDIO_FIFO_PTR_A));
    uint16_t b = regLoad16(fpgaBank2Register(bank2, FPGA_AUDIO_FIFO_PTR_B));
    // The cut to 16 bits carries the difference over the wrap: a = 2 and b = 65534 give 4.
    return static_cast<uint16_t>(a - b);
}

bool simCaptureRingPush(const AudioRing& ring, volatile uint8_t* bank2, const AudioFrame& frame, uint64_t stamp)
{
    uint16_t a = regLoad16(fpgaBank2Register(bank2, FPGA_AUDIO_FIFO_PTR_A));
    if (simCaptureRingWaiting(bank2) >= audioRingSlots)
        return false;
    storeSlot(slot(ring, a), frame);
    storeStamp(ring, a, stamp);
    // The frame and its stamp must be in place before the pointer moves, since the consumer reads
    // the slot as soon as it sees the new pointer.
    std::atomic_thread_fence(std::memory_order_release);
    regStore16(fpgaBank2Register(bank2, FPGA_AUDIO_FIFO_PTR_A), static_cast<uint16_t>(a + 1));
    setFill(bank2);
    return true;
}

bool simCaptureRingTake(const AudioRing& ring, volatile uint8_t* bank2, AudioFrame* frame, uint64_t* stamp)
{
    uint16_t b = regLoad16(fpgaBank2Register(bank2, FPGA_AUDIO_FIFO_PTR_B));
    if (simCaptureRingWaiting(bank2) == 0)
        return false;
    std::atomic_thread_fence(std::memory_order_acquire);
    loadSlot(slot(ring, b), frame);
    if (stamp)
        *stamp = loadStamp(ring, b);
    // The copy must be complete before the pointer moves, which gives the slot back to the
    // producer to overwrite.
    std::atomic_thread_fence(std::memory_order_release);
    regStore16(fpgaBank2Register(bank2, FPGA_AUDIO_FIFO_PTR_B), static_cast<uint16_t>(b + 1));
    setFill(bank2);
    regStore32(ring.base + offHandedOut, regLoad32(ring.base + offHandedOut) + 1);
    return true;
}

uint32_t simPlaybackQueueWaiting(const AudioRing& ring)
{
    // Unsigned subtraction survives the wrap: tail 1 and head 4294967295 give 2.
    return regLoad32(ring.base + offTail) - regLoad32(ring.base + offHead);
}

uint64_t simPlaybackQueueStamp(const AudioRing& ring, uint32_t index)
{
    if (index >= simPlaybackQueueWaiting(ring))
        return 0;
    std::atomic_thread_fence(std::memory_order_acquire);
    return loadStamp(ring, regLoad32(ring.base + offHead) + index);
}

bool simPlaybackQueuePeek(const AudioRing& ring, uint32_t index, AudioFrame* frame)
{
    if (index >= simPlaybackQueueWaiting(ring))
        return false;
    std::atomic_thread_fence(std::memory_order_acquire);
    loadSlot(slot(ring, regLoad32(ring.base + offHead) + index), frame);
    return true;
}

uint32_t simPlaybackQueueWritten(const AudioRing& ring)
{
    // The tail counts accepted frames only: 10 queued and 3 refused give 13.
    return regLoad32(ring.base + offTail) + regLoad32(ring.base + offDropped);
}

uint32_t simCaptureRingHandedOut(const AudioRing& ring) { return regLoad32(ring.base + offHandedOut); }

uint32_t simPlaybackQueueDropped(const AudioRing& ring) { return regLoad32(ring.base + offDropped); }

bool simPlaybackQueuePush(const AudioRing& ring, const AudioFrame& frame)
{
    uint32_t tail = regLoad32(ring.base + offTail);
    // A refused frame leaves the tail and the slots alone, so the waiting frames are kept and the
    // new one is lost.
    if (simPlaybackQueueWaiting(ring) >= audioRingSlots) {
        regStore32(ring.base + offDropped, regLoad32(ring.base + offDropped) + 1);
        return false;
    }
    storeSlot(slot(ring, tail), frame);
    storeStamp(ring, tail, monotonicNanos());
    std::atomic_thread_fence(std::memory_order_release);
    regStore32(ring.base + offTail, tail + 1);
    return true;
}

bool simPlaybackQueueTake(const AudioRing& ring, AudioFrame* frame, uint64_t* stamp)
{
    uint32_t head = regLoad32(ring.base + offHead);
    if (simPlaybackQueueWaiting(ring) == 0)
        return false;
    std::atomic_thread_fence(std::memory_order_acquire);
    loadSlot(slot(ring, head), frame);
    if (stamp)
        *stamp = loadStamp(ring, head);
    std::atomic_thread_fence(std::memory_order_release);
    // The head is stored only here and the tail only in the push, so neither side overwrites the
    // other's progress.
    regStore32(ring.base + offHead, head + 1);
    return true;
}
