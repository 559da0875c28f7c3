#include "app/talkback.h"

#include "app/startup_steps.h"
#include "audio/audio_device.h"
#include "audio/audio_log.h"
#include "audio/capture_send.h"
#include "audio/companding.h"
#include "audio/receive_play.h"
#include "audio/udp_endpoint.h"
#include "board/board_paths.h"
#include "chips/ak5701.h"
#include "chips/max9850.h"
#include "fpga/fpga_window.h"
#include "settings/env_file.h"
#include "settings/env_locked.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <pthread.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <cerrno>
#include <unistd.h>

char localIp[16];
char peerIp[30];

uint32_t getLocalIpAddr()
{
    // A failed socket or query leaves the request zeroed: 0.0.0.0.
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    strncpy(ifr.ifr_name, "eth0", IFNAMSIZ - 1);
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s >= 0) {
        ioctl(s, SIOCGIFADDR, &ifr);
        close(s);
    }
    struct sockaddr_in addr;
    memcpy(&addr, &ifr.ifr_addr, sizeof addr);
    return addr.sin_addr.s_addr;
}

uint32_t parsePlayoutMarginMs(const char* text)
{
    uint32_t ms = 0;
    size_t digits = 0;
    for (; text[digits] >= '0' && text[digits] <= '9'; ++digits) {
        ms = ms * 10 + static_cast<uint32_t>(text[digits] - '0');
        if (ms > 10000)
            return 0;
    }
    return digits > 0 && text[digits] == '\0' ? ms : 0;
}

namespace {

// Start-up owns the endpoint for the whole run; the capture thread only reads it.
UdpEndpoint endpoint;

// What the role's "PEER_IP" lookup found, for start-up to say.
enum class PeerSetting {
    stored,       // peerIp holds the stored value (or the store said why not)
    defaulted,    // not set: peerIp holds the role's default, now stored
    unreadable,   // the store could not be read: peerIp is empty
};
struct PeerLookup {
    PeerSetting setting;
    int loadError;   // unreadable: 1 for the device table, else the error number (env_damaged_file: damaged)
};

// The role's lookup of "PEER_IP" with its default, as env_locked_get makes
// it, under the same lock. A damaged file (short, or its CRC does not match)
// is refused by the load itself, and nothing is stored into it.
PeerLookup lookUpPeerSetting(const char* def)
{
    PeerLookup found{PeerSetting::stored, 0};
    env_lock_acquire(env_lock_timeout_get);
    EnvLookup got = env_lookup_default_at(pathEnvData, "PEER_IP", peerIp, sizeof peerIp, def, &found.loadError);
    if (found.loadError != 0) {
        memset(peerIp, 0, sizeof peerIp);
        found.setting = PeerSetting::unreadable;
    } else if (got == EnvLookup::absent) {
        found.setting = PeerSetting::defaulted;
    } else if (got == EnvLookup::failed && peerIp[0] == '\0') {
        found.setting = PeerSetting::unreadable;   // an unterminated list: the store said so
    }
    env_lock_release();
    return found;
}

// One line on standard error when the role does not take a stored PEER_IP;
// false when it has no peer at all.
bool sayPeerSetting(const PeerLookup& found, const char* roleName, const char* def)
{
    if (found.setting == PeerSetting::stored)
        return true;
    if (found.setting == PeerSetting::defaulted) {
        fprintf(stderr, "PEER_IP is not set in %s: the %s takes its default peer %s\n", pathEnvData, roleName, def);
        return true;
    }
    const bool decoder = strcmp(roleName, "Decoder") == 0;
    char what[160];
    // Damaged: refused by the load (env_damaged_file), or an entry list without its end.
    if (found.loadError == 1)
        snprintf(what, sizeof what, "the device table %s names no usable settings device", pathEnvConfig);
    else if (found.loadError != 0 && found.loadError != env_damaged_file)
        snprintf(what, sizeof what, "the settings file %s cannot be read (%s)", pathEnvData, strerror(found.loadError));
    else
        snprintf(what, sizeof what, "the settings file %s is damaged", pathEnvData);
    if (decoder)
        fprintf(stderr, "PEER_IP cannot be read: %s: the Decoder cannot send\n", what);
    else
        fprintf(stderr, "PEER_IP cannot be read: %s: the Encoder expects its default peer %s\n", what, def);
    return !decoder;
}

// The role's "PEER_IP", for the steps after its lookup.
PeerLookup peerFound;

bool sayDecoderRole()
{
    puts("init Decoder !!!!!");
    return true;
}

bool lookUpDecoderPeer()
{
    peerFound = lookUpPeerSetting(decoderDefaultPeer);
    return true;
}

// A failure ends the process in the SPI layer.
bool setUpAk5701()
{
    ak5701Init(2, 8000, 1);
    return true;
}

// Without a peer there is nobody to send to: a failed start, as for a peer
// text that cannot be used.
bool sayDecoderPeer()
{
    printf("Encoder ip address = %s\n", peerIp);
    puts("init Decoders");
    return sayPeerSetting(peerFound, "Decoder", decoderDefaultPeer);
}

// A failure ends the process with status 1, with the endpoint's report.
bool openSender()
{
    openUdpSender(peerIp, localIp, &endpoint);
    return true;
}

bool saySenderOpen()
{
    puts("\ninit socket for RTSP Server !!");
    return true;
}

// Started here, so that start-up's output is flushed by the main thread.
// Without its writer the audio path runs on, its lines lost (said).
bool startAudioLog()
{
    audioLogStart();
    return true;
}

// A thread that cannot be created leaves the unit idle, sending nothing.
bool startCapture()
{
    pthread_t capture;
    pthread_create(&capture, nullptr, captureAndSend, &endpoint);
    return true;
}

constexpr StartupStep decoderStartup[] = {
    {"say the role", sayDecoderRole},
    {"look up PEER_IP", lookUpDecoderPeer},
    {"set up the AK5701 (device 2, 8000 Hz, port 1)", setUpAk5701},
    {"say the peer, and refuse a Decoder without one", sayDecoderPeer},
    {"open the sending endpoint", openSender},
    {"audio device: common set-up", AudioSetupRequest::common},
    {"audio device: common set-up", AudioSetupRequest::common},
    {"audio device: common set-up, for the capture", AudioSetupRequest::common},
    {"audio device: set-up before frames move", AudioSetupRequest::beforeFrames},
    {"say the endpoint open", saySenderOpen},
    {"start the audio paths' log", startAudioLog},
    {"start the capture-and-send thread", startCapture},
};

int runDecoder()
{
    if (runStartupSteps(decoderStartup))
        return 1;
    for (;;)
        sleep(5);
}

bool lookUpEncoderPeer()
{
    peerFound = lookUpPeerSetting(encoderDefaultPeer);
    printf("init Encoders(%s)\n", peerIp);
    return sayPeerSetting(peerFound, "Encoder", encoderDefaultPeer);
}

// The device's margin tells the receive loop how late a frame may still be
// handed without the device running dry. A value that cannot be used is
// said and the plainest device's margin taken: assuming more than the
// device has would hand it frames it can no longer play on time.
bool readPlayoutMargin()
{
    char text[32] = "";
    // Not stored when missing: the unit's file keeps only what was set.
    env_locked_get("PLAYOUT_MARGIN_MS", text, sizeof text, nullptr);
    uint32_t ms = parsePlayoutMarginMs(text[0] ? text : playoutMarginDefault);
    if (ms == 0) {
        printf("PLAYOUT_MARGIN_MS \"%s\" is not a whole number of milliseconds from 1 to 10000: the audio "
               "device's margin is taken as %s ms\n",
               text, playoutMarginDefault);
        ms = parsePlayoutMarginMs(playoutMarginDefault);
    }
    devicePlayoutMarginNanos = static_cast<uint64_t>(ms) * 1000000;
    return true;
}

// Its failures are said by the I2C bridge; the unit goes on.
bool setUpMax9850()
{
    max9850Init(8000);
    return true;
}

// An unreadable store leaves peerIp empty: the default is expected, as
// said. A failure ends the process with status 1, with the endpoint's report.
bool openReceiver()
{
    openUdpReceiver(peerFound.setting == PeerSetting::unreadable ? encoderDefaultPeer : peerIp, &endpoint);
    return true;
}

// The receive loop's opening requests follow the bind: the simulator takes
// them for the sign that the Encoder is up.
constexpr StartupStep encoderStartup[] = {
    {"look up PEER_IP and say it", lookUpEncoderPeer},
    {"read PLAYOUT_MARGIN_MS", readPlayoutMargin},
    {"set up the MAX9850 (8000 Hz)", setUpMax9850},
    {"audio device: common set-up", AudioSetupRequest::common},
    {"bind the receiving endpoint", openReceiver},
    {"start the audio paths' log", startAudioLog},
    {"audio device: playback set-up", AudioSetupRequest::playback},
    {"audio device: common set-up", AudioSetupRequest::common},
    {"audio device: set-up before frames move", AudioSetupRequest::beforeFrames},
    {"audio device: common set-up", AudioSetupRequest::common},
};

int runEncoder()
{
    if (runStartupSteps(encoderStartup))
        return 1;
    receiveAndPlay(&endpoint);
}

}   // namespace

int talkbackMain()
{
    // The output is a pipe to the system logger or the journal: a reader
    // that goes away must make a write fail, not end the daemon.
    signal(SIGPIPE, SIG_IGN);
    // A daemon started from a shell without job control inherits SIGINT
    // (and what else its starter ignored or blocked): it must still stop
    // when it is told to.
    sigset_t stopping;
    sigemptyset(&stopping);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        signal(sig, SIG_DFL);
        sigaddset(&stopping, sig);
    }
    pthread_sigmask(SIG_UNBLOCK, &stopping, nullptr);
    initConversionTable();
    memset(peerIp, 0, sizeof peerIp);
    mapFpgaBanks();

    struct in_addr local;
    local.s_addr = getLocalIpAddr();
    snprintf(localIp, sizeof localIp, "%s", inet_ntoa(local));
    printf("local ip is %s\n", localIp);

    fd_audioDev = initAudioDevice();
    if (fd_audioDev == -1) {
        printf("Error! open %s\r\n", "fd_audioDev");
        // A supervisor must tell a failed start from a clean stop.
        return 1;
    }

    UnitRole role = isDecoderBoard() ? UnitRole::Decoder : UnitRole::Encoder;
    return role == UnitRole::Decoder ? runDecoder() : runEncoder();
}
