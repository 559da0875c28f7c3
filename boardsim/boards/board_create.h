// Making a new simulated board.
#pragma once

#include "board/sim/device_models.h"

#include <cstdint>
#include <string>

struct SimBoardSpec {
    bool decoder;   // the role asked for; the board id decides what the daemon does
    uint16_t boardId;
    SimFlashSizes mirrorFlash = simMirrorFlashSizes;   // /dev/mtd1
    SimFlashSizes envFlash = simEnvFlashSizes;         // /dev/mtd2
};

inline constexpr uint16_t simDefaultVersionYYMM = 0x2611;   // built 2026-11-20, build code 01
inline constexpr uint16_t simDefaultVersionDD = 0x2001;

// The device tables of a new board (/etc/fw_env.config and
// /etc/env_backup.config) name its settings flash (simEnvFlashDevice): the
// image at offset 0 of one erase sector, of 64 KiB on a board of the
// default geometry, and never less than the image's 8192 bytes.
uint32_t simEnvSectorSize(const SimFlashSizes& envFlash);
std::string simEnvConfigText(const SimFlashSizes& envFlash);
// Behind the image, the rest of its erase sector holds 16-byte rows
// "<tail OFFSET>\n" (OFFSET in 8 hex digits), so that a lost tail shows.
inline constexpr size_t simEnvTailRow = 16;
std::string simEnvTailPattern(uint32_t from, uint32_t to);
// Empty when a board can have these partitions; otherwise why not.
std::string simBoardFlashProblem(const SimBoardSpec& kind);
// A new board's peer is this machine itself.
inline constexpr const char* simLoopbackPeer = "127.0.0.1";

// The stock /etc/default.env of each role: a whole settings image as the
// factory writes it, without a unit's identity (ethaddr, wifi_ssid).
inline constexpr const char* simStockDecoder[] = {"company=korvel",
                                                  "bootdelay=3",
                                                  "baudrate=115200",
                                                  "hostname=decoder",
                                                  "ipaddr=192.168.0.162",
                                                  "serverip=192.168.0.10",
                                                  "gatewayip=192.168.0.254",
                                                  "gateway=192.168.0.254",
                                                  "netmask=255.255.0.0",
                                                  "PEER_IP=192.168.0.161",
                                                  "GRP_IP=227.2.2.1",
                                                  "MULTICAST=ENABLE",
                                                  "MULTICAST_TTL=1",
                                                  "MODE=WIFI",
                                                  "DHCP=ON",
                                                  "FrequencyBand=2.4",
                                                  "AUDIO_PORT=LINE-IN",
                                                  "TX_MODE=UNICAST",
                                                  "RX_TYPE=MASTER",
                                                  "FACTORY_RESET=0",
                                                  nullptr};
inline constexpr const char* simStockEncoder[] = {"company=korvel",
                                                  "bootdelay=3",
                                                  "baudrate=115200",
                                                  "hostname=encoder",
                                                  "ipaddr=192.168.0.161",
                                                  "serverip=192.168.0.10",
                                                  "gatewayip=192.168.0.254",
                                                  "gateway=192.168.0.254",
                                                  "netmask=255.255.0.0",
                                                  "PEER_IP=192.168.0.162",
                                                  "GRP_IP=227.2.2.1",
                                                  "MULTICAST=ENABLE",
                                                  "MULTICAST_TTL=1",
                                                  "MODE=WIFI",
                                                  "DHCP=ON",
                                                  "FrequencyBand=2.4",
                                                  "AUDIO_PORT=HDMI",
                                                  "TX_MODE=UNICAST",
                                                  "RX_TYPE=NONE",
                                                  "FACTORY_RESET=0",
                                                  nullptr};
// An example /tftpboot/config.fac of each role.
inline constexpr const char* simFactoryConfigDecoder =
    "# Factory configuration of a Decoder unit: boardsim maint DIR import\n"
    "# mac is taken from /tftpboot/config.fac only; rx_type on a Decoder only.\n"
    "\n"
    "mac=02:00:00:00:2d:52\n"
    "ssid=Studio Talkback\n"
    "ipaddress=192.168.0.162\n"
    "netmask=255.255.255.0\n"
    "gatewayip=192.168.0.1\n"
    "peer_ipaddress=192.168.0.161\n"
    "multicast=disable\n"
    "multicast_address=227.2.2.8\n"
    "rx_type=SLAVE1\n"
    "mode=ethernet\n";
inline constexpr const char* simFactoryConfigEncoder =
    "# Factory configuration of an Encoder unit: boardsim maint DIR import\n"
    "# mac and ssid are taken on an Encoder from /tftpboot/config.fac only.\n"
    "\n"
    "mac=02:00:00:00:2d:54\n"
    "ssid=Studio Talkback\n"
    "ipaddress=192.168.0.161\n"
    "netmask=255.255.255.0\n"
    "gatewayip=192.168.0.1\n"
    "peer_ipaddress=192.168.0.162\n"
    "multicast=disable\n"
    "multicast_address=227.2.2.8\n"
    "mode=ethernet\n";

// Makes `dir` (created when missing, and empty otherwise) a new board and
// attaches it. On failure prints why on standard error and returns -1.
int simCreateBoard(const std::string& dir, const SimBoardSpec& kind);
