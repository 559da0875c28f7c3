#include "audio/receive_play.h"

#include "audio/audio_device.h"
#include "audio/audio_log.h"
#include "audio/companding.h"
#include "audio/lead_rule.h"
#include "audio/peer_lookup.h"
#include "board/monotonic_clock.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <poll.h>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <unistd.h>

uint64_t devicePlayoutMarginNanos = leadDefaultMarginNanos;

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
    uint64_t reportedAt = 0;     // when its message was last printed; 0: a free entry
    uint32_t refusedSince = 0;   // refused after that message, not yet reported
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
    audioLog(AudioLogStream::Out, "refused %u more datagrams from unknown device(%s) since\n", s.refusedSince,
             inet_ntoa(a));
}

void sayRefused(in_addr_t address)
{
    in_addr a{};
    a.s_addr = address;
    audioLog(AudioLogStream::Out, receiveRefusedFormat, inet_ntoa(a));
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

}   // namespace

namespace {

// The frames waiting between two wake-ups: the newest leadWaitingMax, in a
// ring with one spare slot, which the next datagram is received into and
// which joins the ring only when the datagram is accepted. The last frame
// handed is kept apart for a repeat: in the ring a burst would write over it.
struct WaitingFrames {
    std::array<AudioFrame, leadWaitingMax + 1> frames;
    std::array<uint64_t, leadWaitingMax + 1> arrivals;
    size_t head = 0;
    size_t count = 0;
    uint32_t pushedOut = 0;   // accepted, then pushed out unread by newer ones
    AudioFrame lastHanded;
    bool haveLastHanded = false;
};
WaitingFrames waiting;
LeadRule lead;

size_t slotOf(size_t k) { return (waiting.head + k) % waiting.frames.size(); }

// A frame the device refuses is lost: a run of refusals is said once, and
// its count when a write goes through again.
uint32_t writesRefused = 0;

void playFrame(AudioFrame* frame)
{
    if (writeAudioFrame(frame) != 0) {
        if (writesRefused++ == 0)
            audioLog(AudioLogStream::Err, "play: write-frame failed (%s): frames are lost until the device takes one\n",
                     strerror(errno));
        return;
    }
    if (writesRefused > 0)
        audioLog(AudioLogStream::Err, "play: write-frame works again: %u frames lost\n", writesRefused);
    writesRefused = 0;
}

// The kernel's receive time of the datagram, moved onto the audio clock;
// the time of the receive when the kernel gave none.
uint64_t arrivalOf(msghdr& message, uint64_t now)
{
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS)
            continue;
        timespec stamp;
        memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        timespec wall;
        clock_gettime(CLOCK_REALTIME, &wall);
        int64_t waited =
            (static_cast<int64_t>(wall.tv_sec) - stamp.tv_sec) * 1000000000ll + (wall.tv_nsec - stamp.tv_nsec);
        // A step of the time of day between the two readings: take the receive.
        if (waited < 0 || static_cast<uint64_t>(waited) > now)
            return now;
        return now - static_cast<uint64_t>(waited);
    }
    return now;
}

// Hands the device what the lead rule admits of the waiting frames, the
// newest of them, oldest first. Returns when to offer them again when the
// rule has not decided yet (they stay waiting), otherwise 0.
uint64_t handWaiting()
{
    if (waiting.count == 0 && waiting.pushedOut == 0)
        return 0;
    std::array<uint64_t, leadWaitingMax> arrivals;
    for (size_t k = 0; k < waiting.count; ++k)
        arrivals[k] = waiting.arrivals[slotOf(k)];
    LeadVerdict v = leadAdmit(lead, {arrivals.data(), waiting.count}, monotonicNanos(), waiting.pushedOut);
    if (v.waitUntil != 0)
        return v.waitUntil;
    for (uint32_t k = 0; k < v.standIns && waiting.haveLastHanded; ++k) {
        playFrame(&waiting.lastHanded);
        audioLog(AudioLogStream::Out, "%s\n", leadStoodInLine);
    }
    for (size_t k = waiting.count - v.hand; k < waiting.count; ++k) {
        AudioFrame* frame = &waiting.frames[slotOf(k)];
        expandFrame(frame);
        playFrame(frame);
    }
    if (v.restarts)
        leadStarted(lead, monotonicNanos());
    if (v.hand > 0) {
        waiting.lastHanded = waiting.frames[slotOf(waiting.count - 1)];
        waiting.haveLastHanded = true;
    }
    waiting.head = 0;
    waiting.count = 0;
    waiting.pushedOut = 0;
    uint32_t dropped;
    uint64_t gap;
    if (leadRunEnded(lead, &dropped, &gap))
        audioLog(AudioLogStream::Out, "dropped %u late frames after a gap of %llu ms\n", dropped,
                 static_cast<unsigned long long>(gap / 1000000));
    return 0;
}

// A slow sender's frame not there in time: the last frame handed is
// played again in its place, so that the device does not run dry.
void repeatWhenDue(uint64_t now)
{
    if (waiting.count != 0 || !waiting.haveLastHanded || !leadRepeat(lead, now))
        return;
    playFrame(&waiting.lastHanded);
    audioLog(AudioLogStream::Out, "repeated a frame: the peer's clock runs %lld ppm slow\n",
             static_cast<long long>(lead.senderSlowNanos * 1000000 / static_cast<int64_t>(leadFramePeriodNanos)));
}

// A datagram the network delivered twice comes again within moments, the
// same to the byte; handed twice it would keep the device a frame behind
// until the lead rule trimmed it. Two frames of the peer's own come a frame
// time apart, so only a copy within half of one is taken for a duplicate.
struct LastAccepted {
    std::array<uint8_t, compressedFrameBytes> bytes{};
    uint64_t arrival = 0;      // 0: none yet
    uint32_t duplicates = 0;   // dropped since the last frame accepted, not yet said
};
LastAccepted lastAccepted;

bool isDuplicate(const AudioFrame& frame, uint64_t arrival)
{
    if (lastAccepted.arrival == 0 || arrival >= lastAccepted.arrival + leadFramePeriodNanos / 2 ||
        memcmp(&frame, lastAccepted.bytes.data(), compressedFrameBytes) != 0)
        return false;
    ++lastAccepted.duplicates;
    return true;
}

void rememberAccepted(const AudioFrame& frame, uint64_t arrival)
{
    memcpy(lastAccepted.bytes.data(), &frame, compressedFrameBytes);
    lastAccepted.arrival = arrival;
    if (lastAccepted.duplicates > 0)
        audioLog(AudioLogStream::Out, "dropped %u duplicated datagram%s\n", lastAccepted.duplicates,
                 lastAccepted.duplicates == 1 ? "" : "s");
    lastAccepted.duplicates = 0;
}

// Under a flood the socket may not run empty for a long time: the peer's
// frames waiting behind it are handed after this many datagrams at most.
constexpr uint32_t datagramsPerHandOver = 64;

}   // namespace

void receiveAndPlay(const UdpEndpoint* endpoint)
{
    audioLogStart();

    // The kernel's receive time of each datagram tells how long it waited
    // in the socket; without it the time of the receive stands in.
    int on = 1;
    setsockopt(endpoint->sockfd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);

    lead.margin = devicePlayoutMarginNanos;
    const bool multicast = isMulticastAddr(endpoint->addr.sin_addr.s_addr);
    pollfd socketReadable{endpoint->sockfd, POLLIN, 0};
    for (;;) {
        // Every waiting datagram is taken before the wait: one per wake-up
        // would cap the loop near the wake-up rate, and a flood of strangers
        // would fill the socket's buffer and push out the peer's frames.
        int receiveErrno = 0;
        for (uint32_t taken = 0;; ++taken) {
            if (taken == datagramsPerHandOver) {
                handWaiting();   // undecided frames stay waiting; offered again after the socket is empty
                taken = 0;
            }
            size_t spare = slotOf(waiting.count);
            sockaddr_in sender{};
            iovec buffer{&waiting.frames[spare], compressedFrameBytes};
            alignas(cmsghdr) std::array<uint8_t, CMSG_SPACE(sizeof(timespec))> control;
            msghdr message{};
            message.msg_name = &sender;
            message.msg_namelen = sizeof sender;
            message.msg_iov = &buffer;
            message.msg_iovlen = 1;
            message.msg_control = control.data();
            message.msg_controllen = control.size();
            // MSG_TRUNC: the datagram's own length, however much of it fitted.
            ssize_t n = recvmsg(endpoint->sockfd, &message, MSG_DONTWAIT | MSG_TRUNC);
            if (n < 0) {
                receiveErrno = errno;
                break;
            }
            uint64_t now = monotonicNanos();
            if (!multicast && sender.sin_addr.s_addr != receiverPeer(endpoint->addr.sin_addr.s_addr)) {
                refuseSender(sender.sin_addr.s_addr, now);
                continue;
            }
            // Only a whole frame is played: a short datagram would be played
            // with an earlier frame's leftovers read as codes, a longer one cut
            // to its first 1544 bytes is no frame of the peer's either.
            if (static_cast<size_t>(n) != compressedFrameBytes || (message.msg_flags & MSG_TRUNC) != 0)
                continue;
            const uint64_t arrival = arrivalOf(message, now);
            if (isDuplicate(waiting.frames[spare], arrival))
                continue;
            rememberAccepted(waiting.frames[spare], arrival);
            waiting.arrivals[spare] = arrival;
            if (waiting.count == leadWaitingMax) {
                waiting.head = slotOf(1);
                ++waiting.pushedOut;
            } else {
                ++waiting.count;
            }
        }
        uint64_t offerAgain = handWaiting();
        uint64_t repeatDue = leadRepeatDue(lead);
        uint64_t now = refusedSendersInUse || offerAgain || repeatDue ? monotonicNanos() : 0;
        reportRefusals(now);
        if (repeatDue != 0 && now >= repeatDue) {
            repeatWhenDue(now);
            repeatDue = 0;
        }
        if (repeatDue != 0 && (offerAgain == 0 || repeatDue < offerAgain))
            offerAgain = repeatDue;

        // Sleep until a datagram arrives, until the waiting frames are to be
        // offered again, or until the next refusal count is due. A receive
        // error other than "nothing waiting", or a wait that fails, falls
        // back to the short pause, so the loop never spins.
        bool waited = false;
        if (receiveErrno == EAGAIN || receiveErrno == EWOULDBLOCK || receiveErrno == EINTR) {
            uint64_t due = nextRefusalReportDue();
            if (offerAgain != 0 && (due == 0 || offerAgain < due))
                due = offerAgain;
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
