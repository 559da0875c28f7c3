#include "boardsim/net/net_forward.h"

#include "boardsim/net/net_frame.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <span>
#include <tuple>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

volatile sig_atomic_t stopSignal = 0;

void onStop(int sig) { stopSignal = sig; }

uint64_t monotonicNs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(t.tv_nsec);
}

// Each frame comes with the kernel's offload header in front of it and goes
// out with the same header: a datagram whose checksum the sender left to
// the (virtual) hardware keeps it so, and the receiver takes it as sound.
// Its layout is the kernel's struct virtio_net_hdr (two bytes, four 16-bit
// fields), whose header C++ cannot include (a member named "class").
constexpr size_t vnetHeader = 10;

int openSide(const std::string& name)
{
    unsigned index = if_nametoindex(name.c_str());
    if (index == 0) {
        fprintf(stderr, "network model: no interface %s: %s\n", name.c_str(), strerror(errno));
        return -1;
    }
    int fd = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd < 0) {
        fprintf(stderr, "network model: packet socket for %s: %s\n", name.c_str(), strerror(errno));
        return -1;
    }
    int one = 1;
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_ALL);
    at.sll_ifindex = static_cast<int>(index);
    if (setsockopt(fd, SOL_PACKET, PACKET_VNET_HDR, &one, sizeof one) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        fprintf(stderr, "network model: packet socket on %s: %s\n", name.c_str(), strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

using Bytes = std::vector<uint8_t>;

// A datagram from the Decoder's side and its fate.
struct Packet {
    uint64_t id = 0;
    NetFrameInfo info;
    bool lost = false;
    bool duplicated = false;
    bool waiting = false;   // waits to be overtaken
    uint64_t leaveNs = 0;
    uint64_t copyLeaveNs = 0;
    uint64_t after = 0;          // a packet that must have left whole first (0: none)
    bool lastSent = false;       // its last fragment has left
    std::vector<Bytes> frames;   // kept for its copy
};

// A frame waiting to leave towards the Encoders.
struct Waiting {
    uint64_t dueNs = 0;
    uint64_t order = 0;   // arrival order, among frames due at once
    uint64_t packet = 0;
    uint64_t after = 0;
    bool copy = false;
    bool last = false;   // the packet's last fragment (of the original)
    Bytes bytes;         // header and frame
};

struct Forwarder {
    int toEncoders = -1, toDecoder = -1;
    NetModel model;
    NetForwardCounts counts;
    std::deque<Packet> packets;   // the recent ones: later fragments find theirs here
    std::vector<Waiting> queue;
    uint64_t nextId = 1, nextOrder = 0;
};

constexpr size_t recentPackets = 256;

Packet* findPacket(Forwarder& f, uint64_t id)
{
    for (Packet& p : f.packets)
        if (p.id == id)
            return &p;
    return nullptr;
}

void send(Forwarder& f, int fd, std::span<const uint8_t> bytes)
{
    if (::send(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        ++f.counts.sendErrors;
}

// A frame may go once the packet it follows has left whole; if that one's
// last fragment never comes, it goes a while after its time anyway.
bool mayGo(Forwarder& f, const Waiting& w, uint64_t now)
{
    if (w.dueNs > now)
        return false;
    if (w.after == 0 || w.dueNs + netReorderWaitNs <= now)
        return true;
    const Packet* p = findPacket(f, w.after);
    return !p || p->lost || p->lastSent;
}

void enqueue(Forwarder& f, const Packet& p, bool copy, uint64_t due, bool last, Bytes bytes)
{
    f.queue.push_back({due, f.nextOrder++, p.id, copy ? 0 : p.after, copy, last, std::move(bytes)});
}

// Sends every frame that may go by `now`, in order of time and arrival;
// with `flush`, everything, as if its time had come.
void sendDue(Forwarder& f, uint64_t now, bool flush)
{
    for (;;) {
        auto next = f.queue.end();
        for (auto it = f.queue.begin(); it != f.queue.end(); ++it)
            if ((flush || mayGo(f, *it, now)) &&
                (next == f.queue.end() || std::tie(it->dueNs, it->order) < std::tie(next->dueNs, next->order)))
                next = it;
        if (next == f.queue.end())
            return;
        Waiting w = std::move(*next);
        f.queue.erase(next);
        send(f, f.toEncoders, w.bytes);
        if (w.copy || !w.last)
            continue;
        // The copy of a datagram follows it whole, so that the receiver
        // takes it as a second datagram, not as a repeated fragment.
        if (Packet* p = findPacket(f, w.packet)) {
            p->lastSent = true;
            if (p->duplicated)
                for (Bytes& b : p->frames)
                    enqueue(f, *p, true, std::max(p->copyLeaveNs, now), false, std::move(b));
            p->frames.clear();
        }
    }
}

// The next moment a frame may go; UINT64_MAX when none waits.
uint64_t nextDue(Forwarder& f, uint64_t now)
{
    uint64_t due = UINT64_MAX;
    for (const Waiting& w : f.queue) {
        uint64_t at = w.dueNs;
        // One waiting for another packet goes after it (sent by this loop)
        // or, at the latest, a while after its time.
        if (at <= now && !mayGo(f, w, now))
            at = w.dueNs + netReorderWaitNs;
        due = std::min(due, at);
    }
    return due;
}

Packet* packetOf(Forwarder& f, const NetFrameInfo& info)
{
    for (auto it = f.packets.rbegin(); it != f.packets.rend(); ++it)
        if (netSameDatagram(it->info, info))
            return &*it;
    return nullptr;
}

// A frame from the Decoder's side.
void fromDecoder(Forwarder& f, std::span<const uint8_t> bytes, uint64_t now)
{
    NetFrameInfo info = netFrameInfo(bytes.subspan(vnetHeader));
    if (!info.ipv4) {
        ++f.counts.other;
        send(f, f.toEncoders, bytes);
        return;
    }
    ++f.counts.frames;
    Packet* p = info.firstPart ? nullptr : packetOf(f, info);
    if (!p) {
        // A datagram's first frame (or a fragment whose first frame was
        // never seen): the model decides.
        NetFate fate = netModelPass(f.model, now);
        // A packet that reaches the link ends the wait of the one waiting
        // to be overtaken: it overtakes it, or that one has left already.
        for (Packet& back : f.packets)
            if (back.waiting && !fate.lost) {
                back.waiting = false;
                if (!fate.releasesWaiting)
                    continue;
                back.leaveNs = fate.releaseNs;
                back.copyLeaveNs = fate.releaseCopyNs;
                back.after = f.nextId;
                for (Waiting& w : f.queue)
                    if (w.packet == back.id && !w.copy) {
                        w.dueNs = fate.releaseNs;
                        w.after = back.after;
                    }
            }
        Packet fresh;
        fresh.id = f.nextId++;
        fresh.info = info;
        fresh.lost = fate.lost;
        fresh.duplicated = fate.duplicated;
        fresh.waiting = fate.waitsToBeOvertaken;
        fresh.leaveNs = fate.leaveNs;
        fresh.copyLeaveNs = fate.copyLeaveNs;
        f.packets.push_back(std::move(fresh));
        if (f.packets.size() > recentPackets)
            f.packets.pop_front();
        p = &f.packets.back();
    }
    if (p->lost)
        return;
    Bytes frame(bytes.begin(), bytes.end());
    if (p->duplicated)
        p->frames.push_back(frame);
    enqueue(f, *p, false, std::max(p->leaveNs, now), info.lastPart, std::move(frame));
}

// Reads every frame waiting on `fd`; those that came in on its interface
// go on (the socket also sees what this process sends out on it).
void drain(Forwarder& f, int fd, bool decoderSide)
{
    static uint8_t buffer[vnetHeader + 65536];
    for (;;) {
        sockaddr_ll from{};
        socklen_t fromLength = sizeof from;
        ssize_t n = recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(&from),
                             &fromLength);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                ++f.counts.unreadable;
            return;
        }
        if (from.sll_pkttype == PACKET_OUTGOING)
            continue;
        if (static_cast<size_t>(n) > sizeof buffer || static_cast<size_t>(n) < vnetHeader) {
            ++f.counts.unreadable;
            continue;
        }
        std::span<const uint8_t> bytes(buffer, static_cast<size_t>(n));
        uint64_t now = monotonicNs();
        if (decoderSide)
            fromDecoder(f, bytes, now);
        else {
            ++f.counts.back;
            send(f, f.toDecoder, bytes);
        }
    }
}

}   // namespace

int netForwardRun(const NetForwardOptions& o)
{
    Forwarder f;
    f.model = netModelStart(o.profile, o.seed);
    f.toDecoder = openSide(o.decoderSide);
    f.toEncoders = f.toDecoder < 0 ? -1 : openSide(o.encoderSide);
    if (f.toEncoders < 0)
        return 1;
    // The timer's slack would add its 50 us to every delay.
    prctl(PR_SET_TIMERSLACK, 1UL);
    // The stop signals are taken only while waiting, so none is missed
    // between a check and the wait.
    struct sigaction sa {};
    sa.sa_handler = onStop;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigset_t stops, waitMask;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigprocmask(SIG_BLOCK, &stops, &waitMask);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGINT);
    printf("%s between %s and %s: %s, seed %llu\n", netForwardUpLine, o.decoderSide.c_str(), o.encoderSide.c_str(),
           o.name.c_str(), static_cast<unsigned long long>(o.seed));
    fflush(stdout);

    while (!stopSignal) {
        uint64_t now = monotonicNs();
        sendDue(f, now, false);
        uint64_t due = nextDue(f, now);
        timespec timeout{};
        if (due != UINT64_MAX && due > now) {
            timeout.tv_sec = static_cast<time_t>((due - now) / 1'000'000'000);
            timeout.tv_nsec = static_cast<long>((due - now) % 1'000'000'000);
        }
        pollfd fds[2] = {{f.toDecoder, POLLIN, 0}, {f.toEncoders, POLLIN, 0}};
        int ready = ppoll(fds, 2, due == UINT64_MAX ? nullptr : &timeout, &waitMask);
        if (ready < 0 && errno != EINTR) {
            perror("network model: ppoll");
            break;
        }
        if (ready > 0) {
            if (fds[0].revents & POLLIN)
                drain(f, f.toDecoder, true);
            if (fds[1].revents & POLLIN)
                drain(f, f.toEncoders, false);
        }
    }
    // Stopped with the units: whatever still waits goes now, in order.
    drain(f, f.toDecoder, true);
    drain(f, f.toEncoders, false);
    sendDue(f, monotonicNs(), true);
    f.counts.model = f.model.counts;
    close(f.toDecoder);
    close(f.toEncoders);
    if (!netWriteCounts(o.countsPath, f.counts)) {
        fprintf(stderr, "network model: cannot write %s: %s\n", o.countsPath.c_str(), strerror(errno));
        return 1;
    }
    printf("network model: stopped\n");
    return 0;
}

namespace {

struct CountField {
    const char* key;
    uint64_t NetForwardCounts::*field;
    uint64_t NetCounts::*modelField;
};
constexpr CountField countFields[] = {
    {"packets", nullptr, &NetCounts::packets},
    {"held", nullptr, &NetCounts::held},
    {"lost", nullptr, &NetCounts::lost},
    {"duplicated", nullptr, &NetCounts::duplicated},
    {"reordered", nullptr, &NetCounts::reordered},
    {"frames", &NetForwardCounts::frames, nullptr},
    {"other", &NetForwardCounts::other, nullptr},
    {"back", &NetForwardCounts::back, nullptr},
    {"send_errors", &NetForwardCounts::sendErrors, nullptr},
    {"unreadable", &NetForwardCounts::unreadable, nullptr},
};

uint64_t& fieldOf(NetForwardCounts& c, const CountField& k) { return k.field ? c.*k.field : c.model.*k.modelField; }

}   // namespace

bool netWriteCounts(const std::string& path, const NetForwardCounts& counts)
{
    // Written whole under another name, then renamed: a reader never sees half.
    std::string pending = path + ".new";
    FILE* out = fopen(pending.c_str(), "w");
    if (!out)
        return false;
    NetForwardCounts c = counts;
    for (const CountField& k : countFields)
        fprintf(out, "%s %llu\n", k.key, static_cast<unsigned long long>(fieldOf(c, k)));
    bool ok = fclose(out) == 0 && rename(pending.c_str(), path.c_str()) == 0;
    if (!ok)
        unlink(pending.c_str());
    return ok;
}

bool netReadCounts(const std::string& path, NetForwardCounts* counts)
{
    FILE* in = fopen(path.c_str(), "r");
    if (!in)
        return false;
    NetForwardCounts c;
    size_t found = 0;
    char key[32];
    unsigned long long value;
    while (fscanf(in, "%31s %llu", key, &value) == 2)
        for (const CountField& k : countFields)
            if (strcmp(k.key, key) == 0) {
                fieldOf(c, k) = value;
                ++found;
            }
    fclose(in);
    if (found != std::size(countFields))
        return false;
    *counts = c;
    return true;
}
