#include "audio/receive_play.h"

#include "audio/audio_clock.h"
#include "audio/audio_device.h"
#include "audio/audio_log.h"
#include "audio/companding.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <poll.h>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

void expandFrame(AudioFrame* frame)
{
    // Descending: every code is read before a sample lands on its byte.
    auto* bytes = reinterpret_cast<uint8_t*>(frame);
    for (size_t j = audioFrameSamples; j-- > 0;) {
        int16_t sample = compandTables.alawToLin[bytes[audioHeaderBytes + j]];
        memcpy(bytes + audioHeaderBytes + 2 * j, &sample, sizeof sample);
    }
}

namespace {

// Refused datagrams are reported at most once a second per sender: one
// line each would grow the log without bound under a flood, and crowd the
// other lines out of the log's ring.
struct RefusedSender {
    in_addr_t address = 0;
    uint64_t reportedAt = 0;   // when its message was last printed; 0: a free entry
    uint32_t refusedSince = 0; // refused after that message, not yet reported
};
constexpr uint64_t refusalReportNanos = 1000000000;
std::array<RefusedSender, 16> refusedSenders;
size_t refusedSendersInUse = 0;
// Senders beyond the table, counted together so that a flood from many
// addresses cannot grow the log either.
RefusedSender otherSenders;

void printRefusedSince(const RefusedSender& s, bool other)
{
    if (other) {
        audioLog(AudioLogStream::Out, "refused %u more datagrams from other unknown devices since\n", s.refusedSince);
        return;
    }
    in_addr a{};
    a.s_addr = s.address;
    audioLog(AudioLogStream::Out, "refused %u more datagrams from unknown device(%s) since\n", s.refusedSince, inet_ntoa(a));
}

void sayRefused(in_addr_t address)
{
    in_addr a{};
    a.s_addr = address;
    audioLog(AudioLogStream::Out, "audio recevied from unknown device(%s)!\n", inet_ntoa(a));
}

void refuseSender(in_addr_t address, uint64_t now)
{
    RefusedSender* entry = nullptr;
    RefusedSender* free = nullptr;
    for (RefusedSender& s : refusedSenders) {
        if (s.reportedAt != 0 && s.address == address) {
            entry = &s;
            break;
        }
        if (s.reportedAt == 0 && !free)
            free = &s;
    }
    if (!entry && !free) {
        if (otherSenders.reportedAt == 0) {
            otherSenders.reportedAt = now;
            ++refusedSendersInUse;
            sayRefused(address);
        } else {
            ++otherSenders.refusedSince;
        }
        return;
    }
    if (!entry) {
        *free = {address, now, 0};
        ++refusedSendersInUse;
        sayRefused(address);
        return;
    }
    ++entry->refusedSince;
}

// Closes each sender's second: the count of what it was refused since its
// message; a sender with none left frees its entry.
void reportRefusals(uint64_t now)
{
    if (refusedSendersInUse == 0)
        return;
    auto close = [&](RefusedSender& s, bool other) {
        if (s.reportedAt == 0 || now - s.reportedAt < refusalReportNanos)
            return;
        if (s.refusedSince > 0)
            printRefusedSince(s, other);
        s = {};
        --refusedSendersInUse;
    };
    for (RefusedSender& s : refusedSenders)
        close(s, false);
    close(otherSenders, true);
}

// When reportRefusals next has a line to close; 0 when no sender is open.
uint64_t nextRefusalReportDue()
{
    uint64_t due = 0;
    auto earliest = [&](const RefusedSender& s) {
        if (s.reportedAt != 0 && (due == 0 || s.reportedAt + refusalReportNanos < due))
            due = s.reportedAt + refusalReportNanos;
    };
    for (const RefusedSender& s : refusedSenders)
        earliest(s);
    earliest(otherSenders);
    return due;
}

} // namespace

void receiveAndPlay(const UdpEndpoint* endpoint)
{
    static AudioFrame frame;
    audioLogStart();
    audioCommand(AUDIO_REQ_SETUP_13);
    audioCommand(AUDIO_REQ_SETUP_11);
    audioCommand(AUDIO_REQ_SETUP_12);
    audioCommand(AUDIO_REQ_SETUP_11);

    const bool multicast = isMulticastAddr(endpoint->addr.sin_addr.s_addr);
    pollfd socketReadable{endpoint->sockfd, POLLIN, 0};
    for (;;) {
        // Every waiting datagram is taken before the wait: one per wake-up
        // would cap the loop near the wake-up rate, and a flood of strangers
        // would fill the socket's buffer and push out the peer's frames.
        int receiveErrno = 0;
        for (;;) {
            sockaddr_in sender{};
            socklen_t senderLen = sizeof sender;
            ssize_t n = recvfrom(endpoint->sockfd, &frame, compressedFrameBytes, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&sender), &senderLen);
            if (n < 0) {
                receiveErrno = errno;
                break;
            }
            if (!multicast && sender.sin_addr.s_addr != endpoint->addr.sin_addr.s_addr) {
                refuseSender(sender.sin_addr.s_addr, audioClockNanos());
                continue;
            }
            // A short datagram would be played with the last frame's leftovers read
            // as codes: drop it. A longer one arrives cut to its first 1544 bytes.
            if (static_cast<size_t>(n) < compressedFrameBytes)
                continue;
            expandFrame(&frame);
            writeAudioFrame(&frame);
        }
        uint64_t now = refusedSendersInUse ? audioClockNanos() : 0;
        reportRefusals(now);

        // Sleep until a datagram arrives, or until the next refusal count is
        // due. A receive error other than "nothing waiting", or a wait that
        // fails, falls back to the short pause, so the loop never spins.
        bool waited = false;
        if (receiveErrno == EAGAIN || receiveErrno == EWOULDBLOCK || receiveErrno == EINTR) {
            uint64_t due = nextRefusalReportDue();
            timespec timeout{};
            if (due != 0) {
                uint64_t left = due > now ? due - now : 0;
                timeout = {static_cast<time_t>(left / 1000000000ull), static_cast<long>(left % 1000000000ull)};
            }
            waited = ppoll(&socketReadable, 1, due != 0 ? &timeout : nullptr, nullptr) >= 0 || errno == EINTR;
        }
        if (!waited)
            usleep(3);
    }
}
