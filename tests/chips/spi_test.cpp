// The spidev layer against the simulated spidev nodes.
#include "board/board.h"
#include "board/board_paths.h"
#include "board/sim/sim_board.h"
#include "chips/spi.h"
#include "chip_testkit.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/spi/spidev.h>
#include <unistd.h>

namespace {

// The mode stays with the node after this descriptor is closed, and the tests rely on that to
// prepare a node for a child process. A failed ASSERT leaves only this helper, so the calling test
// would run on.
void setNodeMode(const char* path, uint8_t mode)
{
    int fd = boardOpen(path, O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(boardIoctl(fd, SPI_IOC_WR_MODE, &mode), 0);
    boardClose(fd);
}

// The printed order is not the order of the bits: in spidev's numbering LOOP is 0x20 yet comes
// first, and LSB_FIRST (0x08) comes before CS_HIGH (0x04). Mode 0 drops the whole "SPI MODE" line
// and leaves two newlines.
TEST(SpiShowMode, PrintsTheFlagsInTheirOrder)
{
    struct Case {
        uint8_t mode;
        const char* printed;
    };
    for (Case c : {Case{0, "\n\n"}, Case{SPI_CPHA | SPI_CPOL, "\nSPI MODE : CPHA CPOL \n\n"},
                   Case{SPI_LOOP | SPI_CPHA, "\nSPI MODE : LOOP CPHA \n\n"},
                   Case{0x3F, "\nSPI MODE : LOOP CPHA CPOL LSB_FIRST CS_HIGH 3WIRE \n\n"}}) {
        TempBoard board = decoderBoard();
        setNodeMode(pathSpiDevice2, c.mode);
        ChildRun run = runChipOp([] { spiShowMode(2); });
        EXPECT_TRUE(run.exited && run.status == 0) << run.err;
        EXPECT_EQ(run.out, c.printed) << "mode " << int(c.mode);
        EXPECT_EQ(run.err, "");
    }
}

TEST(SpiShowMode, RefusedReadPrintsModeZeroAndGoesOn)
{
    TempBoard board = decoderBoard();
    // The node holds a mode other than zero, so the empty output can only come from the refused
    // read. The same refusal inside spiConfigurePort ends the process instead.
    setNodeMode(pathSpiDevice1, SPI_CPHA);
    simSetFault("refuse-rd-mode", pathSpiDevice1);
    ChildRun run = runChipOp([] { spiShowMode(1); });
    EXPECT_TRUE(run.exited && run.status == 0) << run.err;
    EXPECT_EQ(run.out, "\n\n");
}

// Each setter writes its value, reads it back from the node and prints what it read, so the trace
// shows wr and rd lines in pairs.
TEST(SpiSetters, PrintWhatTheNodeReadsBackAndTheNodeKeepsIt)
{
    TempBoard board = decoderBoard();
    ChildRun run = runChipOp([] {
        int fd = boardOpen(pathSpiDevice0, O_RDWR);
        spiSetMode(fd, 3);
        spiSetBitsPerWord(fd, 8);
        spiSetMaxSpeed(fd, 500000);
        // The KHz figure is a whole-number division by 1000: 500000 Hz prints as 500 KHz, and 999
        // Hz as 0 KHz.
        spiSetMaxSpeed(fd, 999);
        boardClose(fd);
    });
    EXPECT_TRUE(run.exited && run.status == 0) << run.err;
    EXPECT_EQ(run.out, "spi mode: 3\nbits per word: 8\nmax speed: 500000 Hz (500 KHz)\nmax speed: 999 Hz (0 KHz)\n");
    std::vector<std::string> expected = {
        "/dev/spidev28672.0 open",
        "/dev/spidev28672.0 wr-mode 0x03",
        "/dev/spidev28672.0 rd-mode 0x03",
        "/dev/spidev28672.0 wr-bits 8",
        "/dev/spidev28672.0 rd-bits 8",
        "/dev/spidev28672.0 wr-speed 500000Hz",
        "/dev/spidev28672.0 rd-speed 500000Hz",
        "/dev/spidev28672.0 wr-speed 999Hz",
        "/dev/spidev28672.0 rd-speed 999Hz",
        "/dev/spidev28672.0 close",
    };
    EXPECT_EQ(busTrace(board), expected);
    // A second child still finds mode 3 (CPHA and CPOL), so the setting outlives both the
    // descriptor and the process that made it.
    EXPECT_EQ(runChipOp([] { spiShowMode(0); }).out, "\nSPI MODE : CPHA CPOL \n\n");
}

TEST(SpiInitPorts, ConfiguresNodesZeroAndOneOnly)
{
    TempBoard board = decoderBoard();
    // Both nodes start with a mode other than zero. Node 0 must come back to 0, which shows it was
    // configured, and node 2 must keep CPHA and CPOL, which shows it was left alone.
    setNodeMode(pathSpiDevice0, SPI_CPOL);
    setNodeMode(pathSpiDevice2, SPI_CPHA | SPI_CPOL);
    // The two setNodeMode calls have left lines of their own in the trace. Without clearing them,
    // node 2 would not look untouched and node 0 would show four writes instead of three.
    clearBusTrace(board);
    ChildRun run = runChipOp(spiInitPorts);
    EXPECT_TRUE(run.exited && run.status == 0) << run.err;
    // Word size 0 reads back as 8, as the kernel sets it up; clock 0 stays 0 (the controller's own).
    const std::string port = "spi mode: 0\nbits per word: 8\nmax speed: 0 Hz (0 KHz)\n";
    EXPECT_EQ(run.out, "init spi port!!!!!\n" + port + port);
    EXPECT_EQ(traceWith(board, "spidev28672.2"), std::vector<std::string>{});
    // The three writes are the mode, the word size and the clock.
    EXPECT_EQ(traceWith(board, "spidev28672.0 wr-").size(), 3u);
    EXPECT_EQ(traceWith(board, "spidev28672.1 wr-").size(), 3u);
    EXPECT_EQ(runChipOp([] { spiShowMode(0); }).out, "\n\n");
    EXPECT_EQ(runChipOp([] { spiShowMode(2); }).out, "\nSPI MODE : CPHA CPOL \n\n");
}

// The first argument picks the node by number. Each call opens its node, sends one message and
// closes it, and the message carries its own clock and word size without any earlier set-up of the
// node.
TEST(SpiWrite, OneTransferOfTheFrameAtTheSystemClockAndWordSize)
{
    TempBoard board = decoderBoard();
    const uint8_t frame[] = {0xB1, 0x35};
    spiWrite(2, frame);
    // A longer buffer is cut to the two bytes of a frame; one byte goes alone.
    const uint8_t longer[] = {0x01, 0x02, 0x03};
    spiWrite(1, longer);
    spiWrite(0, std::span(frame).first(1));
    std::vector<std::string> expected = {
        "/dev/spidev28672.2 open",
        "/dev/spidev28672.2 message 500000Hz 8bit delay 0us cs-change 0 out B1 35 in 00 00",
        "/dev/spidev28672.2 close",
        "/dev/spidev28672.1 open",
        "/dev/spidev28672.1 message 500000Hz 8bit delay 0us cs-change 0 out 01 02 in 00 00",
        "/dev/spidev28672.1 close",
        "/dev/spidev28672.0 open",
        "/dev/spidev28672.0 message 500000Hz 8bit delay 0us cs-change 0 out B1 in 00",
        "/dev/spidev28672.0 close",
    };
    EXPECT_EQ(busTrace(board), expected);
}

// The trace shows each transfer record's own fields, so a record that left
// its clock or word size to the node shows; and a new node's own settings
// are not the system's, so such a record cannot pass unseen.
TEST(SpidevModel, TracesTheRecordsOwnFieldsAndANewNodeIsNotAtTheSystemSettings)
{
    TempBoard board = decoderBoard();
    int fd = boardOpen(pathSpiDevice1, O_RDWR);
    ASSERT_GE(fd, 0);
    uint8_t bits = 0;
    uint32_t speed = 0;
    ASSERT_EQ(boardIoctl(fd, SPI_IOC_RD_BITS_PER_WORD, &bits), 0);
    ASSERT_EQ(boardIoctl(fd, SPI_IOC_RD_MAX_SPEED_HZ, &speed), 0);
    EXPECT_NE(bits, spiTransferBitsPerWord);
    EXPECT_NE(speed, spiTransferSpeedHz);

    const uint8_t out[] = {0x01, 0x02};
    uint8_t in[2] = {};
    // The braces zero the whole record, so its clock and word size stay 0. The trace therefore
    // shows 0Hz 0bit, not the values the node falls back on.
    spi_ioc_transfer forgot{};
    forgot.tx_buf = reinterpret_cast<uintptr_t>(out);
    forgot.rx_buf = reinterpret_cast<uintptr_t>(in);
    forgot.len = 2;
    forgot.delay_usecs = 7;
    forgot.cs_change = 1;
    // A message that succeeds returns the number of bytes transferred, here 2.
    EXPECT_EQ(boardIoctl(fd, SPI_IOC_MESSAGE(1), &forgot), 2);
    // One byte is not a whole word of the node's own size.
    forgot.len = 1;
    EXPECT_EQ(boardIoctl(fd, SPI_IOC_MESSAGE(1), &forgot), -1);
    // errno is checked before boardClose, which could overwrite it. The refused message must also
    // leave no trace line, since the expected trace holds only the two-byte transfer.
    EXPECT_EQ(errno, EINVAL);
    boardClose(fd);
    EXPECT_EQ(traceWith(board, "message"),
              std::vector<std::string>{"/dev/spidev28672.1 message 0Hz 0bit delay 7us cs-change 1 out 01 02 in 00 00"});
}

// The driver would fill as many bytes as go out: a shorter receive buffer
// is refused before the node is opened.
TEST(SpiTransfer, RefusesAReceiveBufferShorterThanTheTransmitBuffer)
{
    TempBoard board = decoderBoard();
    ChildRun run = runChipOp([] {
        const uint8_t tx[4] = {0x80, 0x12, 0, 0};
        // The 0xEE filler marks the two bytes beyond the span handed over; a driver filling four
        // bytes would overwrite them.
        std::array<uint8_t, 4> rx = {0xEE, 0xEE, 0xEE, 0xEE};
        spiTransfer(pathSpiDevice0, "can't open device", tx, std::span(rx).first(2));
        // Reached only if the transfer is not refused. It would then show whether the bytes past
        // the receive span had changed.
        printf("%02X %02X\n", rx[2], rx[3]);
    });
    EXPECT_FALSE(run.exited);
    EXPECT_EQ(run.signal, SIGABRT);
    // The error line comes first; under qemu-user the emulator's own report of
    // the abort may follow it.
    EXPECT_EQ(run.err.rfind("can't send spi message: Invalid argument\n", 0), 0u) << run.err;
    // An empty trace, without even an open line, proves that the lengths are compared before the
    // node is touched.
    EXPECT_EQ(busTrace(board), std::vector<std::string>{});
}

// The error line comes before the flush of standard output, which may end
// the process when its reader has gone.
TEST(SpiAbort, SaysTheErrorEvenWhenStandardOutputIsAClosedPipe)
{
    ChildRun run = runChipOp([] {
        int p[2];
        if (pipe(p) != 0)
            _exit(3);
        // With the only read end closed, the first write to the pipe raises SIGPIPE instead of
        // waiting for a reader.
        close(p[0]);
        dup2(p[1], STDOUT_FILENO);
        // Restores the default action, which ends the process; an ignored SIGPIPE could have been
        // inherited from the parent.
        signal(SIGPIPE, SIG_DFL);
        // Full buffering holds "progress" back inside the process, so the pipe is first written
        // when standard output is flushed.
        setvbuf(stdout, nullptr, _IOFBF, 1024);
        fputs("progress\n", stdout);
        // Set last, because the calls above may change errno, and spiAbort takes its reason from
        // it.
        errno = EIO;
        spiAbort("can't send spi message");
    });
    // The signal is not checked here: the child may die of SIGPIPE in the flush or of the abort
    // after it. Only the error text has to be complete.
    EXPECT_FALSE(run.exited);
    EXPECT_EQ(run.err, "can't send spi message: Input/output error\n");
}

// Every refusal of the driver ends the process through spiAbort: the
// operation's text in perror form on standard error, then abort.
TEST(SpiAbort, EveryFailureEndsTheProcessWithItsText)
{
    struct Case {
        const char* name;
        const char* faultKind;   // null: none; "missing": the node's file is removed
        const char* faultPath;
        void (*op)();
        const char* err;
    };
    // Shared by the port cases below. spiConfigurePort has to open the node, then write and read
    // back the mode, the word size and the clock; each case breaks one of these steps and expects
    // that step's own text.
    auto configure0 = [] { spiConfigurePort(pathSpiDevice0, 0, 8, 500000); };
    const Case cases[] = {
        {"device 3", nullptr, nullptr,
         [] {
             // No fault is set for this case. The number itself has no node, so the reason is "No
             // such device" and not the missing-file text.
             spiWrite(3, std::array<uint8_t, 2>{0xB1, 0x35});
         },
         "can't open device: No such device\n"},
        {"open refused", "refuse-open", pathSpiDevice2,
         [] {
             spiWrite(2, std::array<uint8_t, 2>{0xB1, 0x35});
         },
         "can't open device: Permission denied\n"},
        {"transfer refused", "refuse-message", pathSpiDevice2,
         [] {
             spiWrite(2, std::array<uint8_t, 2>{0xB1, 0x35});
         },
         "can't send spi message: Input/output error\n"},
        {"every request refused", "refuse-ioctl", pathSpiDevice2,
         [] {
             // With all requests refused, the error is still the one for the message, so spiWrite
             // reports no other request before it.
             spiWrite(2, std::array<uint8_t, 2>{0xB1, 0x35});
         },
         "can't send spi message: Input/output error\n"},
        {"port missing", "missing", pathSpiDevice0, configure0, "can't open device: No such file or directory\n"},
        {"set mode", "refuse-wr-mode", pathSpiDevice0, configure0, "can't set spi mode: Input/output error\n"},
        {"get mode", "refuse-rd-mode", pathSpiDevice0, configure0, "can't get spi mode: Input/output error\n"},
        {"set bits", "refuse-wr-bits", pathSpiDevice0, configure0, "can't set bits per word: Input/output error\n"},
        {"get bits", "refuse-rd-bits", pathSpiDevice0, configure0, "can't get bits per word: Input/output error\n"},
        {"set speed", "refuse-wr-speed", pathSpiDevice0, configure0, "can't set max speed hz: Input/output error\n"},
        {"get speed", "refuse-rd-speed", pathSpiDevice0, configure0, "can't get max speed hz: Input/output error\n"},
        {"show mode, node missing", "missing", pathSpiDevice2, [] { spiShowMode(2); },
         "can't open ics307\n: No such file or directory\n"},
        {"show mode, device 7", nullptr, nullptr, [] { spiShowMode(7); }, "can't open ics307\n: No such device\n"},
    };
    for (const Case& c : cases) {
        TempBoard board = decoderBoard();
        // The null check has to come first, because building a std::string from a null pointer is
        // undefined.
        if (c.faultKind && std::string(c.faultKind) == "missing")
            ASSERT_EQ(unlink(board.path(c.faultPath).c_str()), 0);
        else if (c.faultKind)
            simSetFault(c.faultKind, c.faultPath);
        ChildRun run = runChipOp(c.op);
        EXPECT_EQ(run.signal, SIGABRT) << c.name << ": " << run.out << run.err;
        EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << c.name << ": " << run.err;
    }
}

}   // namespace
