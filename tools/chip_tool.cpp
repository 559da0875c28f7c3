/*
 * Runs single register-level operations on the board's chips, picked from a table of subcommands.
 * chipToolMain records the names used in messages and hands the table and arguments to
 * toolDispatch; the chosen handler turns its text arguments into bounded numbers, calls a driver
 * and maps the outcome to an exit status. Handlers check their arguments before the first driver
 * call, so bad input ends with 2 and leaves the hardware alone. Since argv[0] is the subcommand,
 * argc in a handler is one more than the number of arguments.
 */
#include "tools/chip_tool.h"

#include "board/spidev_limits.h"
#include "chips/ak5701.h"
#include "chips/bus_bridge.h"
#include "chips/codec_control.h"
#include "chips/max9850.h"
#include "chips/spi.h"
#include "chips/spi_chips.h"
#include "fpga/fpga_window.h"
#include "tools/tool_args.h"

#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The longest bit stream spidev takes in one transfer.
constexpr size_t ics307MaxBytes = spidevBufferBytes;

// Handlers receive just argc and argv, so the names for their messages are kept here; chipToolMain
// sets both before it dispatches.
const char* toolName = "boardctl";
const char* toolUsageName = "boardctl";   // with the board it runs on: "boardsim ctl DIR"

int badNumber(const char* what, const char* text, unsigned long max)
{
    fprintf(stderr, "%s: %s must be a number from 0 to %lu (decimal, or hexadecimal with 0x), not %s\n", toolName, what,
            max, text);
    return 2;
}

// On false the message is already printed, so a chain of calls joined with || stops at the first
// bad argument and reports that one alone.
bool number(const char* what, const char* text, unsigned long max, unsigned long* out)
{
    if (parseNumber(text, max, out))
        return true;
    badNumber(what, text, max);
    return false;
}

int runSpiInit(int, char**)
{
    spiInitPorts();
    return 0;
}

int runSpiMode(int, char** argv)
{
    unsigned long dev;
    if (!number("DEV", argv[1], 2, &dev))
        return 2;
    // A refused read is no mode 0.
    if (int rc = spiShowModeChecked(static_cast<int>(dev)); rc != 0) {
        // The nonzero result is itself the error number, so the text is taken from rc and not from
        // errno.
        fprintf(stderr, "%s: the mode of SPI device %lu cannot be read: %s\n", toolName, dev, strerror(rc));
        return 1;
    }
    return 0;
}

// A rate the converter cannot run is bad input: the set-up would write a
// register value meant for another rate, and the chip would run at that.
template <size_t N>
bool rateRun(const char* chip, unsigned long rate, const std::array<int, N>& rates)
{
    for (int r : rates)
        if (static_cast<unsigned long>(r) == rate)
            return true;
    // Three rates A, B and C are listed as "A, B or C". The test for the first comes before the
    // test for the last, so a list of one rate has no leading "or".
    std::string list;
    for (size_t i = 0; i < N; ++i)
        list += (i == 0 ? "" : i + 1 == N ? " or " : ", ") + std::to_string(rates[i]);
    fprintf(stderr, "%s: the %s does not run at %lu Hz: RATE must be %s\n", toolName, chip, rate, list.c_str());
    return false;
}

// Copies the hz column of the driver's table into the plain array rateRun takes. The size follows
// the table, so a row added there is accepted and listed here too.
std::array<int, ak5701Rates.size()> ak5701RatesRun()
{
    std::array<int, ak5701Rates.size()> rates{};
    for (size_t i = 0; i < rates.size(); ++i)
        rates[i] = ak5701Rates[i].hz;
    return rates;
}

int runAk5701(int, char** argv)
{
    // RATE and PORT are capped at INT_MAX so that the casts to int below keep their value. rateRun
    // stands last because it needs the parsed rate.
    unsigned long dev, rate, port;
    if (!number("DEV", argv[1], 2, &dev) || !number("RATE", argv[2], INT_MAX, &rate) ||
        !number("PORT", argv[3], INT_MAX, &port) || !rateRun("AK5701", rate, ak5701RatesRun()))
        return 2;
    ak5701Init(static_cast<int>(dev), static_cast<int>(rate), static_cast<int>(port));
    return 0;
}

// A set-up the bridge did not wholly take is a failure: a message and 1.
int max9850Refused(int refused, const char* what)
{
    if (refused == 0)
        return 0;
    fprintf(stderr, "%s: the MAX9850 %s failed: the I2C bridge refused %d of its register writes\n", toolName, what,
            refused);
    return 1;
}

// The text comes from errno, so nothing that could change errno may run between the driver call
// and this one.
int codecFailed(int result, unsigned long command)
{
    if (result == 0)
        return 0;
    fprintf(stderr, "%s: command %lu on /dev/codec failed: %s\n", toolName, command, strerror(errno));
    return 1;
}

int runMax9850(int, char** argv)
{
    unsigned long rate;
    if (!number("RATE", argv[1], INT_MAX, &rate) || !rateRun("MAX9850", rate, max9850RatesRun))
        return 2;
    return max9850Refused(max9850Init(static_cast<int>(rate)), "set-up");
}

int runMax9850Rate(int, char** argv)
{
    unsigned long rate;
    if (!number("RATE", argv[1], INT_MAX, &rate) || !rateRun("MAX9850", rate, max9850RatesRun))
        return 2;
    return max9850Refused(max9850SetRate(static_cast<int>(rate)), "rate change");
}

int runGv760x(int argc, char** argv)
{
    // The table row admits two or three arguments for both forms, so the exact count is checked
    // here: read 0x10 has argc 3, write 0x10 5 has argc 4, and read 0x10 5 gets the usage.
    bool read = strcmp(argv[1], "read") == 0 && argc == 3;
    bool write = strcmp(argv[1], "write") == 0 && argc == 4;
    if (!read && !write) {
        fprintf(stderr, "usage: %s gv760x read ADDR | gv760x write ADDR VALUE\n", toolUsageName);
        return 2;
    }
    unsigned long address, value = 0;
    // VALUE is parsed for a write alone, as a read has no argv[3] to parse. The 0xFFFF limit makes
    // the uint16_t casts lossless.
    if (!number("ADDR", argv[2], 0xFFFF, &address) || (write && !number("VALUE", argv[3], 0xFFFF, &value)))
        return 2;
    if (write) {
        gv760xWriteReg(static_cast<uint16_t>(address), static_cast<uint16_t>(value));
        return 0;
    }
    uint16_t got = 0;
    gv760xReadReg(static_cast<uint16_t>(address), &got);
    printf("0x%04X\n", got);
    return 0;
}

int runIcs307(int, char** argv)
{
    std::string_view text = argv[1];
    if (text.starts_with("0x") || text.starts_with("0X"))
        text.remove_prefix(2);
    std::vector<uint8_t> bytes;
    // The even length keeps text[i + 1] inside the text. A bare 0x is refused as empty.
    bool ok = !text.empty() && text.size() % 2 == 0 && text.size() / 2 <= ics307MaxBytes;
    for (size_t i = 0; ok && i < text.size(); i += 2) {
        // For 0A, hi is 0 and lo is 10, so the byte is 0 << 4 | 10 = 0x0A. A wrong digit still
        // pushes a byte, but ok is then false and the vector is not sent.
        int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
        ok = hi >= 0 && lo >= 0;
        bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    if (!ok) {
        fprintf(stderr, "%s: HEXBYTES must be 1 to %zu bytes as pairs of hexadecimal digits (e.g. 0A1B2C), not %s\n",
                toolName, ics307MaxBytes, argv[1]);
        return 2;
    }
    printf("%d bytes\n", ics307Write(bytes));
    return 0;
}

int runCodec(int, char** argv)
{
    unsigned long command;
    // The driver's request number is 32 bits on the board.
    if (!number("CMD", argv[1], UINT32_MAX, &command))
        return 2;
    return codecFailed(codecCommand(command), command);
}

int runCodecWord(int, char** argv)
{
    unsigned long first, second;
    if (!number("WORD1", argv[1], UINT32_MAX, &first) || !number("WORD2", argv[2], UINT32_MAX, &second))
        return 2;
    return codecFailed(codecWordCommand(static_cast<uint32_t>(first), static_cast<uint32_t>(second)), CODEC_CMD_WORDS);
}

int runI2c(int argc, char** argv)
{
    bool read = strcmp(argv[1], "read") == 0 && argc == 5;
    // Four entries come before the data, so i2c write 0x20 1 0xAA 0xBB has argc 6 and 6 - 4 = 2
    // data bytes. The test for argc >= 5 comes first and keeps the difference from being negative
    // when it is cast to size_t.
    bool write = strcmp(argv[1], "write") == 0 && argc >= 5 && static_cast<size_t>(argc - 4) <= busRecordDataBytes;
    if (!read && !write) {
        fprintf(stderr, "usage: %s i2c read CHIP REG LEN | i2c write CHIP REG BYTE... (at most %zu bytes)\n",
                toolUsageName, busRecordDataBytes);
        return 2;
    }
    unsigned long chip, reg, len = 0;
    if (!number("CHIP", argv[2], 0xFF, &chip) || !number("REG", argv[3], 0xFF, &reg) ||
        (read && !number("LEN", argv[4], busRecordDataBytes, &len)))
        return 2;
    // The data bytes are all parsed before the bridge is opened, so a bad one at the end does not
    // leave a write half done.
    std::vector<uint8_t> buf;
    for (int i = 4; write && i < argc; ++i) {
        unsigned long b;
        if (!number("BYTE", argv[i], 0xFF, &b))
            return 2;
        buf.push_back(static_cast<uint8_t>(b));
    }
    // For a read the length of buf carries LEN to the driver, and its bytes receive the answer.
    if (read)
        buf.assign(len, 0);
    if (!i2cSwOpen())
        return 1;
    int done = read ? i2cSwRead(static_cast<uint8_t>(chip), static_cast<uint8_t>(reg), buf)
                    : i2cSwWrite(static_cast<uint8_t>(chip), static_cast<uint8_t>(reg), buf);
    // Closed before the result is looked at, so the failing path does not leave the bridge open.
    i2cSwClose();
    if (!done) {
        fprintf(stderr, "%s: the I2C bridge refused the %s of chip 0x%02lX register 0x%02lX\n", toolName,
                read ? "read" : "write", chip, reg);
        return 1;
    }
    for (size_t i = 0; read && i < buf.size(); ++i)
        printf(i + 1 < buf.size() ? "%02X " : "%02X\n", buf[i]);
    return 0;
}

int runFpgaVersion(int, char**)
{
    mapFpgaBanks();
    printFpgaVersion();
    return 0;
}

// Each row gives name, arguments, help, least and greatest argument count, and handler; a greatest
// count of -1 sets no upper limit. Handlers index argv on the strength of the least count, so the
// two must change together.
constexpr ToolCommand subcommands[] = {
    {"spi-init", "", "configure spidev nodes .0 and .1 (mode 0, word size 0, clock 0)", 0, 0, runSpiInit},
    {"spi-mode", "DEV", "print the SPI mode flags of spidev node DEV (0, 1 or 2)", 1, 1, runSpiMode},
    {"ak5701", "DEV RATE PORT", "set up the AK5701 on spidev node DEV for RATE Hz and input PORT", 3, 3, runAk5701},
    {"max9850", "RATE", "set up the MAX9850 for RATE Hz", 1, 1, runMax9850},
    {"max9850-rate", "RATE", "change the MAX9850's rate to RATE Hz", 1, 1, runMax9850Rate},
    {"gv760x", "read ADDR | write ADDR VALUE",
     "read or write a GV760x register; ADDR is the whole address word, command bits included", 2, 3, runGv760x},
    {"ics307", "HEXBYTES", "send a bit stream to the ICS307 in one transfer, e.g. 0A1B2C", 1, 1, runIcs307},
    {"codec", "CMD", "send command CMD to /dev/codec with zero words", 1, 1, runCodec},
    {"codec-word", "WORD1 WORD2", "send command 25 to /dev/codec with the words WORD1, WORD2 and 2", 2, 2,
     runCodecWord},
    {"i2c", "read CHIP REG LEN | write CHIP REG BYTE...", "read or write registers through the I2C bridge", 4, -1,
     runI2c},
    {"fpga-version", "", "print the FPGA version", 0, 0, runFpgaVersion},
};

}   // namespace

ToolTable chipTool(const char* name, const char* usageName)
{
    return {name,        "subcommand",
            usageName,   "SUBCOMMAND [ARGS]",
            subcommands, "Numbers are decimal, or hexadecimal with 0x.\n",
            50};
}

void chipToolUsage(const char* usageName, bool toStdout)
{
    toolUsage(chipTool(toolName, usageName), toStdout ? stdout : stderr);
}

int chipToolMain(const char* name, const char* usageName, int argc, char** argv)
{
    toolName = name;
    toolUsageName = usageName;
    return toolDispatch(chipTool(name, usageName), argc, argv);
}
