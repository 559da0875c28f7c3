// The settings of /etc/app_env.data that the board's programs read or write:
// one table, from which the manual pages' SETTINGS sections and README's
// settings reference are made (and a test holds it to what the programs do).
#pragma once

#include "audio/udp_endpoint.h"

#include <array>
#include <string_view>

struct SettingReference {
    const char* name;
    const char* readBy;           // which of our programs reads it ("" none: the board's other software)
    const char* whenMissing;      // what the reader does without it
    const char* decoderFactory;   // what `boardmaint defaults` leaves on a Decoder: a value,
    const char* encoderFactory;   // "(kept)" the unit's own, "(removed)", or "" not written
    const char* imported;         // the /tftpboot/config.fac key that sets it ("" none)
    const char* meaning;
};

inline constexpr std::array<SettingReference, 22> settingsReference = {{
    {"PEER_IP", "talkbackd", "the Decoder stores and uses 192.168.0.162, the Encoder 192.168.0.161", "192.168.0.161",
     "192.168.0.162", "peer_ipaddress",
     "The peer: an IPv4 address or a host name, at most 29 characters. The Decoder sends its frames there, to UDP "
     "port 49500, or to port 49501 when it is a multicast group (224.0.0.0 and up). The Encoder plays only the "
     "datagrams from that address, on port 49500, or every datagram on port 49501 when it is a multicast group."},
    {"MULTICAST_TTL", "talkbackd (Decoder, multicast PEER_IP)", "1, stored", "", "", "",
     "The time-to-live (router hops) of the multicast datagrams."},
    {"PLAYOUT_MARGIN_MS", "talkbackd (Encoder)", "40, not stored", "", "", "",
     "The Encoder's audio device's play-out margin: how long after its write-frame the device plays a frame, in "
     "milliseconds (1 to 10000). The Encoder hands on a frame up to that late after its slot, so that jitter and "
     "holds shorter than the margin cost nothing, and on a margin longer than a frame fills a lost frame's slot "
     "with the frame before it. Set it to the board's audio driver's margin: a larger one than the device has "
     "lets it run dry. Another value is said at start-up and 40 taken."},
    {"ethaddr", "boardmaint defaults", "not written", "(kept)", "(kept)", "mac",
     "The unit's MAC address, for the boot loader. Imported only from /tftpboot/config.fac itself."},
    {"hostname", "boardmaint defaults", "not written", "(kept)", "(kept)", "", "The unit's host name."},
    {"wifi_ssid", "boardmaint defaults", "not written", "(kept)", "(kept)", "ssid",
     "The Wi-Fi network's name (imported whole, spaces inside kept, white space at either end dropped)."},
    {"ipaddr", "", "", "192.168.0.162", "192.168.0.161", "ipaddress", "The unit's own IPv4 address."},
    {"netmask", "", "", "255.255.255.0", "255.255.255.0", "netmask", "The network mask."},
    {"gatewayip", "", "", "192.168.0.1", "192.168.0.1", "gatewayip", "The default gateway (boot loader)."},
    {"gateway", "", "", "192.168.0.1", "192.168.0.1", "", "The default gateway (network set-up)."},
    {"serverip", "", "", "192.168.0.12", "192.168.0.12", "", "The boot loader's TFTP server."},
    {"GRP_IP", "", "", "227.2.2.8", "227.2.2.8", "multicast_address", "The multicast group of the units."},
    {"MULTICAST", "", "", "DISABLE", "DISABLE", "multicast",
     "ENABLE or DISABLE (imported from a value beginning with enable or disable)."},
    {"MODE", "", "", "LAN", "LAN", "mode", "LAN or WIFI (imported from a value beginning with ethernet or wifi)."},
    {"DHCP", "", "", "OFF", "OFF", "", "Whether the address comes from DHCP."},
    {"RX_TYPE", "", "", "SLAVE1", "", "rx_type", "The Decoder's receiver type (imported on a Decoder only)."},
    {"AUDIO_PORT", "", "", "", "HDMI-SPDIF", "", "The Encoder's audio output."},
    {"TX_MODE", "", "", "", "(removed)", "", "A Decoder's setting, removed from an Encoder."},
    {"FrequencyBand", "", "", "5.2", "5.2", "", "The Wi-Fi band in GHz."},
    {"FACTORY_RESET", "", "", "1", "1", "", "Set to 1 by the factory defaults."},
    {"bootdelay", "", "", "1", "1", "", "The boot loader's delay in seconds."},
    {"baudrate", "", "", "38400", "38400", "", "The serial console's speed."},
}};

// The daemon's built-in peers are those of its code.
static_assert(std::string_view(decoderDefaultPeer) == "192.168.0.162");
static_assert(std::string_view(encoderDefaultPeer) == "192.168.0.161");
