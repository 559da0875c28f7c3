/*
 * Drives the audio device calls against a simulated board: making and opening the node, moving
 * frames, and issuing set-up requests. For capture, a test pushes frames into the ring and
 * readAudioFrame takes them out, with Bank 2 registers showing the positions; for playback,
 * writeAudioFrame fills a queue that the test empties. The calls find the device through the
 * global fd_audioDev, so it must be opened before them, and closed before another board's device
 * is opened.
 */
#include "audio/audio_device.h"
#include "board/board.h"
#include "board/board_paths.h"
#include "board/sim/audio_ring.h"
#include "board/sim/sim_board.h"
#include "board/fpga_layout.h"
#include "fpga/fpga_window.h"
#include "testkit.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

struct AudioDevice : ::testing::Test {
    TempBoard board = decoderBoard();
    void TearDown() override
    {
        // Tests that close the device themselves, or whose open failed, leave -1 here and there is
        // nothing to close.
        if (fd_audioDev >= 0)
            boardClose(fd_audioDev);
        fd_audioDev = -1;
    }
    // Opens the device and keeps what was printed in out, which holds the text of the latest call
    // only.
    int open()
    {
        out = printedBy([] { fd_audioDev = initAudioDevice(); }).out;
        return fd_audioDev;
    }
    std::string out;
};

TEST(AudioDeviceNode, ModeIs0770WhateverTheUmask)
{
    // Left to the umask, 0770 would become 0750 under 022 or 027, and 0700 under 077. Each mask
    // gets a new board, because a node that already exists is merely opened.
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{027}, mode_t{077}}) {
        TempBoard board = decoderBoard();
        mode_t saved = umask(mask);
        printedBy([] { fd_audioDev = initAudioDevice(); });
        // The umask belongs to the whole process, so it is put back before anything else creates a
        // file.
        umask(saved);
        EXPECT_GE(fd_audioDev, 0);
        boardClose(fd_audioDev);
        // A plain TEST has no TearDown to reset the shared descriptor.
        fd_audioDev = -1;
        SimNode node{};
        ASSERT_TRUE(simFindNode(pathAudioDevice, &node));
        EXPECT_EQ(node.mode, 0770u) << "umask " << std::oct << mask;
        struct stat st;
        ASSERT_EQ(boardStat(pathAudioDevice, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0770u) << "umask " << std::oct << mask;
    }
}

// Makes frames that can be told apart by n: for 1 the header is 01 A5 5A FE and the samples run
// 1000, 993, 986. From 33 up, n * 1000 no longer fits in 16 bits and the cast wraps it, which does
// no harm in test data.
AudioFrame numberedFrame(uint8_t n)
{
    AudioFrame f{};
    f.header = {n, 0xA5, 0x5A, static_cast<uint8_t>(~n)};
    for (size_t j = 0; j < audioFrameSamples; ++j)
        f.samples[j] = static_cast<int16_t>(n * 1000 - static_cast<int>(j) * 7);
    return f;
}

uint16_t bank2Reg(uint32_t address) { return regLoad16(fpgaBank2Register(simFpgaBank2(), address)); }

TEST_F(AudioDevice, MissingNodeIsCreatedAsCharacterDevice252_0)
{
    ASSERT_GE(open(), 0);
    EXPECT_EQ(out, "init Audio Device(/dev/codec_audioB)....\r\nmake device .../dev/codec_audioB...\r\n");
    SimNode node{};
    ASSERT_TRUE(simFindNode(pathAudioDevice, &node));
    EXPECT_EQ(node.type, 'c');
    EXPECT_EQ(node.major, 252u);
    EXPECT_EQ(node.minor, 0u);
    EXPECT_EQ(node.mode, 0770u);
    struct stat st;
    ASSERT_EQ(boardStat(pathAudioDevice, &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(major(st.st_rdev), 252u);
    EXPECT_EQ(st.st_mode & 07777, 0770u);
}

TEST_F(AudioDevice, PresentNodeIsOnlyOpened)
{
    ASSERT_GE(open(), 0);
    boardClose(fd_audioDev);
    // The node outlives the close, so the second open finds it and prints no "make device" line.
    ASSERT_GE(open(), 0);
    EXPECT_EQ(out, "init Audio Device(/dev/codec_audioB)....\r\n");
}

TEST_F(AudioDevice, OpenFailures)
{
    // A node that cannot be made shows only in the open that follows.
    for (const char* fault : {"refuse-open", "refuse-mknod"}) {
        // A board of its own for each fault: a node left by the first round would keep the second
        // from trying to make one.
        TempBoard own = decoderBoard();
        simSetFault(fault, pathAudioDevice);
        EXPECT_EQ(open(), -1) << fault;
        EXPECT_EQ(out, "init Audio Device(/dev/codec_audioB)....\r\nmake device .../dev/codec_audioB...\r\n"
                       "Error! open /dev/codec_audioB\r\n")
            << fault;
    }
}

TEST_F(AudioDevice, ReadFrameHandsOutTheOldestWaitingFrame)
{
    ASSERT_GE(open(), 0);
    AudioRing capture;
    ASSERT_TRUE(simAudioRingMap(simCaptureRingPath, &capture));
    ASSERT_TRUE(simCaptureRingPush(capture, simFpgaBank2(), numberedFrame(1)));
    ASSERT_TRUE(simCaptureRingPush(capture, simFpgaBank2(), numberedFrame(2)));
    // Pointer A moves with each frame pushed and pointer B with each one read. The low byte of the
    // fill register is the number waiting: 2 - 0 = 2 here, and 2 - 1 = 1 after the first read.
    EXPECT_EQ(bank2Reg(FPGA_AUDIO_FIFO_PTR_A), 2);
    EXPECT_EQ(bank2Reg(FPGA_AUDIO_FIFO_FILL) & 0xFF, 2);

    AudioFrame f{};
    ASSERT_EQ(readAudioFrame(&f), 0);
    EXPECT_EQ(f.header, numberedFrame(1).header);
    EXPECT_EQ(f.samples, numberedFrame(1).samples);
    EXPECT_EQ(bank2Reg(FPGA_AUDIO_FIFO_PTR_B), 1);
    EXPECT_EQ(bank2Reg(FPGA_AUDIO_FIFO_FILL) & 0xFF, 1);

    ASSERT_EQ(readAudioFrame(&f), 0);
    EXPECT_EQ(f.samples, numberedFrame(2).samples);
    EXPECT_EQ(bank2Reg(FPGA_AUDIO_FIFO_PTR_B), 2);

    // Nothing waiting: the read fails at once and leaves the frame alone.
    AudioFrame untouched = numberedFrame(9);
    f = untouched;
    EXPECT_EQ(readAudioFrame(&f), -1);
    EXPECT_EQ(f.samples, untouched.samples);
    EXPECT_EQ(bank2Reg(FPGA_AUDIO_FIFO_PTR_B), 2);
}

TEST_F(AudioDevice, CaptureRingRefusesFramesWhenFull)
{
    AudioRing capture;
    ASSERT_TRUE(simAudioRingMap(simCaptureRingPath, &capture));
    // All slots can be filled; none is kept free to tell a full ring from an empty one.
    for (uint32_t i = 0; i < audioRingSlots; ++i)
        ASSERT_TRUE(simCaptureRingPush(capture, simFpgaBank2(), numberedFrame(static_cast<uint8_t>(i))));
    EXPECT_FALSE(simCaptureRingPush(capture, simFpgaBank2(), numberedFrame(99)));
    // The refused push leaves the count as it was, so no waiting frame was dropped to make room.
    EXPECT_EQ(simCaptureRingWaiting(simFpgaBank2()), audioRingSlots);
}

TEST_F(AudioDevice, WriteFrameQueuesForPlaybackInTheBoardsByteOrder)
{
    ASSERT_GE(open(), 0);
    AudioFrame f = numberedFrame(5);
    EXPECT_EQ(writeAudioFrame(&f), 0);
    AudioRing playback;
    ASSERT_TRUE(simAudioRingMap(simPlaybackQueuePath, &playback));
    ASSERT_EQ(simPlaybackQueueWaiting(playback), 1u);
    // The file keeps samples most significant byte first, whatever the host.
    std::string file = readFile(board.path(simPlaybackQueuePath));
    // Offset of the first sample in the first slot, past the ring's header and the frame's own.
    // That sample is 5 * 1000 = 0x1388, so the file must hold 13 and then 88.
    size_t s0 = audioRingHeaderBytes + audioHeaderBytes;
    EXPECT_EQ(static_cast<uint8_t>(file[s0]), static_cast<uint16_t>(f.samples[0]) >> 8);
    EXPECT_EQ(static_cast<uint8_t>(file[s0 + 1]), static_cast<uint16_t>(f.samples[0]) & 0xFF);

    AudioFrame played{};
    ASSERT_TRUE(simPlaybackQueueTake(playback, &played));
    EXPECT_EQ(played.header, f.header);
    EXPECT_EQ(played.samples, f.samples);
    EXPECT_FALSE(simPlaybackQueueTake(playback, &played));
}

TEST_F(AudioDevice, RequestsAreRecordedInOrder)
{
    ASSERT_GE(open(), 0);
    AudioFrame f{};
    EXPECT_EQ(audioSetup(AudioSetupRequest::playback), 0);
    EXPECT_EQ(audioSetup(AudioSetupRequest::common), 0);
    EXPECT_EQ(audioSetup(AudioSetupRequest::beforeFrames), 0);
    writeAudioFrame(&f);
    // Nothing is waiting, so this read gets no frame, yet its command 2 is logged. The unknown
    // command 77 is likewise logged although it is refused.
    readAudioFrame(&f);
    EXPECT_EQ(boardIoctl(fd_audioDev, 77, nullptr), -1);
    EXPECT_EQ(lines(readFile(board.path(simAudioRequestsPath))),
              (std::vector<std::string>{"13", "11", "12", "1", "2", "77"}));
}

// The process's mappings of a file, from /proc/self/maps.
size_t mappingsOf(const std::string& path)
{
    size_t n = 0;
    // The path is the last thing on a maps line, so comparing line ends is enough. A file mapped
    // in two places counts twice.
    for (const std::string& line : lines(readFile("/proc/self/maps")))
        n += line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0;
    return n;
}

TEST_F(AudioDevice, EachSetUpRequestMapsTheRingsBeforeTheFirstFrame)
{
    // The first frame must not wait for the rings to be mapped: a first
    // write-frame late by the mapping starts the player's clock late.
    for (AudioSetupRequest request :
         {AudioSetupRequest::common, AudioSetupRequest::beforeFrames, AudioSetupRequest::playback}) {
        TempBoard fresh = request == AudioSetupRequest::playback ? encoderBoard() : decoderBoard();
        ASSERT_GE(open(), 0);
        const std::string playback = fresh.path(simPlaybackQueuePath), capture = fresh.path(simCaptureRingPath);
        // Opening alone maps nothing, so the mappings found below come from the request.
        EXPECT_EQ(mappingsOf(playback), 0u) << static_cast<int>(request);
        ASSERT_EQ(audioSetup(request), 0);
        EXPECT_EQ(mappingsOf(playback), 1u) << "request " << static_cast<int>(request);
        EXPECT_EQ(mappingsOf(capture), 1u) << "request " << static_cast<int>(request);
        AudioFrame f{};
        EXPECT_EQ(writeAudioFrame(&f), 0);
        EXPECT_EQ(mappingsOf(playback), 1u) << "the frame uses the mapping made at set-up";
        // The next round opens a device on another board, so this one is closed first; -1 keeps
        // TearDown from closing it again after the last round.
        boardClose(fd_audioDev);
        fd_audioDev = -1;
    }
}

// A set-up request the device refuses is said to the caller, which knows
// what to say about it (start-up: the unit cannot start).
TEST_F(AudioDevice, ARefusedSetUpRequestGivesItsError)
{
    ASSERT_GE(open(), 0);
    ASSERT_EQ(simSetFault("refuse-ioctl", pathAudioDevice), 0);
    // Cleared so that the EIO found below must come from this call.
    errno = 0;
    EXPECT_EQ(audioSetup(AudioSetupRequest::common), -1);
    EXPECT_EQ(errno, EIO);
    ASSERT_EQ(simClearFaults(), 0);
    // The same descriptor works once the fault is gone: a refusal does not spoil the open device.
    EXPECT_EQ(audioSetup(AudioSetupRequest::common), 0);
}

}   // namespace
