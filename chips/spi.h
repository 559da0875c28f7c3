// SPI bus access through the Linux spidev driver on the nodes of bus 28672.
//
// Every operation opens its node, does its work and closes it again; any
// refusal by the driver ends the process through spiAbort.
#pragma once

#include <cstdint>
#include <span>

// Every transfer of the system runs at this clock and word size.
inline constexpr uint32_t spiTransferSpeedHz = 500000;
inline constexpr uint8_t spiTransferBitsPerWord = 8;

// The node of an SPI device number (0, 1 or 2); null for any other number.
const char* spiDevicePath(int devNo);

// perror(message), then flushes standard output and aborts. Never returns.
[[noreturn]] void spiAbort(const char* message);

// One SPI_IOC_MESSAGE(1) transfer of tx.size() bytes on the node at `path`:
// open, transfer, close. A null path or a failed open ends the process with
// `openFailText`, a refused transfer with "can't send spi message". `rx`
// is empty, or receives as many bytes as are sent; a shorter one is refused
// as a refused transfer (EINVAL), before the node is opened. Returns the request's
// result, the number of bytes moved.
int spiTransfer(const char* path, const char* openFailText, std::span<const uint8_t> tx, std::span<uint8_t> rx);

// Sends the first one or two bytes of `data` in one transfer on the node at
// `path`, receiving as many; `openFailText` as for spiTransfer. Longer data
// is cut to the two bytes of a register frame.
void spiFrameWrite(const char* path, const char* openFailText, std::span<const uint8_t> data);
// spiFrameWrite on the node of an SPI device number.
void spiWrite(int devNo, std::span<const uint8_t> data);

// Each sets one parameter of an open spidev descriptor, reads it back and
// prints what was read back.
void spiSetMode(int fd, uint8_t mode);
void spiSetBitsPerWord(int fd, uint8_t bits);
void spiSetMaxSpeed(int fd, uint32_t speedHz);

void spiConfigurePort(const char* path, uint8_t mode, uint8_t bits, uint32_t speedHz);
// Configures nodes .0 and .1 with mode 0, word size 0 and clock 0.
void spiInitPorts();
// Prints the mode flags of the node of `devNo`; a refused read prints what
// mode 0 prints.
void spiShowMode(int devNo);
// The same for a caller that must tell a refused read from mode 0: 0 after
// the printout, or the request's error number with nothing printed.
int spiShowModeChecked(int devNo);
