#include "audio/peer_lookup.h"

#include "audio/audio_log.h"
#include "audio/udp_endpoint.h"
#include "board/monotonic_clock.h"

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

unsigned peerRelookupMillis = 30000;

namespace {

constexpr size_t hostNameMax = 253;

// The lookup itself, reentrant: a lookup left running after its wait ran
// out may still be at work when the next one starts.
HostAnswer lookUpNow(const char* name)
{
    hostent entry{};
    hostent* result = nullptr;
    std::array<char, 8192> scratch;
    int herr = 0;
    int rc = gethostbyname_r(name, &entry, scratch.data(), scratch.size(), &result, &herr);
    if (rc != 0 || result == nullptr || result->h_addrtype != AF_INET || result->h_length != 4 ||
        result->h_addr_list[0] == nullptr)
        return {HostLookup::notFound, INADDR_NONE, herr != 0 ? herr : HOST_NOT_FOUND};
    in_addr_t address;
    memcpy(&address, result->h_addr_list[0], sizeof address);
    return {HostLookup::found, address, 0};
}

// A lookup's thread: joinable, at normal priority, taking no signal.
bool startThread(void* (*run)(void*), void* arg, pthread_t* thread)
{
    return audioStartHelperThread(run, arg, thread, false) == 0;
}

// One lookup in its own thread: the name is its own copy, the answer goes
// back through a socket that the waiter may already have closed.
struct LookupJob {
    int answerFd;
    std::array<char, hostNameMax + 1> name;
};

void* runLookup(void* arg)
{
    auto* job = static_cast<LookupJob*>(arg);
    HostAnswer answer = lookUpNow(job->name.data());
    // A waiter that gave up has closed its end: the send fails, quietly.
    send(job->answerFd, &answer, sizeof answer, MSG_NOSIGNAL);
    close(job->answerFd);
    delete job;
    return nullptr;
}

std::atomic<in_addr_t> relookedPeer{0};   // 0: none found yet (0.0.0.0 is never a peer)
static_assert(std::atomic<in_addr_t>::is_always_lock_free, "the receive loop never waits on a lock");

void* relookup(void* arg)
{
    // The thread's own copy of the name, for the life of the process.
    const char* name = static_cast<const char*>(arg);
    for (;;) {
        monotonicSleepUntil(monotonicNanos() + uint64_t{peerRelookupMillis} * 1000000);
        HostAnswer a = lookUpNow(name);
        if (a.outcome != HostLookup::found)
            continue;
        char shown[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &a.address, shown, sizeof shown);
        // 0.0.0.0 and 240.0.0.0 and above are no peer: looked up again later.
        uint32_t first = ntohl(a.address) >> 24;
        if (a.address == htonl(INADDR_ANY) || first >= 240)
            continue;
        if (isMulticastAddr(a.address)) {
            printf("PEER_IP \"%s\" resolves to %s now, a multicast group: the Encoder keeps its default peer %s; "
                   "restart it to listen to the group\n",
                   name, shown, encoderDefaultPeer);
            fflush(stdout);
            return nullptr;
        }
        relookedPeer.store(a.address, std::memory_order_release);
        printf("PEER_IP \"%s\" resolves to %s now: the Encoder plays its datagrams\n", name, shown);
        fflush(stdout);
        return nullptr;
    }
}

}   // namespace

bool hostNameSyntax(const char* text)
{
    size_t n = strlen(text);
    return n > 0 && n <= hostNameMax &&
           strspn(text, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") == n;
}

HostAnswer lookUpHost(const char* name, unsigned waitMillis)
{
    int pair[2];
    auto* job = strlen(name) <= hostNameMax ? new (std::nothrow) LookupJob{} : nullptr;
    if (job == nullptr || socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) {
        delete job;
        // No thread to wait on: the lookup runs here, as long as it takes.
        return lookUpNow(name);
    }
    snprintf(job->name.data(), job->name.size(), "%s", name);
    job->answerFd = pair[1];
    pthread_t thread;
    if (!startThread(runLookup, job, &thread)) {
        close(pair[0]);
        close(pair[1]);
        delete job;
        return lookUpNow(name);
    }
    HostAnswer answer{HostLookup::noAnswer, INADDR_NONE, 0};
    const uint64_t deadline = monotonicNanos() + uint64_t{waitMillis} * 1000000;
    for (;;) {
        uint64_t now = monotonicNanos();
        int left = now >= deadline ? 0 : static_cast<int>((deadline - now + 999999) / 1000000);
        pollfd readable{pair[0], POLLIN, 0};
        int rc = poll(&readable, 1, left);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc > 0 && recv(pair[0], &answer, sizeof answer, 0) != static_cast<ssize_t>(sizeof answer))
            answer = {HostLookup::noAnswer, INADDR_NONE, 0};
        break;
    }
    close(pair[0]);
    // A thread that answered is about to end: it is waited for, so that no
    // thread of a lookup outlives it. One that did not is left to end by itself.
    if (answer.outcome != HostLookup::noAnswer)
        pthread_join(thread, nullptr);
    else
        pthread_detach(thread);
    return answer;
}

bool startPeerRelookup(const char* name)
{
    char* copy = strndup(name, hostNameMax);
    if (copy == nullptr)
        return false;
    pthread_t thread;
    if (startThread(relookup, copy, &thread)) {
        pthread_detach(thread);
        return true;
    }
    free(copy);
    return false;
}

in_addr_t receiverPeer(in_addr_t endpointPeer)
{
    in_addr_t found = relookedPeer.load(std::memory_order_acquire);
    return found != 0 ? found : endpointPeer;
}
