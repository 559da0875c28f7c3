/*
 * Answers DNS queries over UDP from a forked process, so that a test decides when a lookup
 * completes and with which address. start() reads the configured servers, makes their addresses
 * local, binds port 53 on them and maps the shared state before it forks, because the child
 * inherits both sockets and mapping. From then on the two processes meet only in the atomics of
 * that mapping: the test sets answering and answer, the server counts queries. The destructor ends
 * the server before it unmaps the state.
 */
#include "fake_resolver.h"

#include <arpa/inet.h>
#include <csignal>
#include <new>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <net/if.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

bool addLoopbackAddress(const char* address)
{
    static int alias = 0;
    in_addr a{};
    if (inet_pton(AF_INET, address, &a) != 1)
        return false;
    if ((ntohl(a.s_addr) >> 24) == 127)
        return true;   // lo has all of 127.0.0.0/8
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return false;
    ifreq ifr{};
    // A new alias for each call (lo:1, lo:2 and so on), so that an address added earlier stays in
    // place.
    snprintf(ifr.ifr_name, IFNAMSIZ, "lo:%d", ++alias);
    auto* sin = reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr);
    sin->sin_family = AF_INET;
    sin->sin_addr = a;
    bool ok = ioctl(s, SIOCSIFADDR, &ifr) == 0;
    // A mask of all ones makes just this one address local, not a whole network around it. It is
    // set second because the interface must have an address before it can take a mask.
    sin->sin_addr.s_addr = htonl(0xFFFFFFFF);
    ok = ok && ioctl(s, SIOCSIFNETMASK, &ifr) == 0;
    close(s);
    return ok;
}

FakeResolver::~FakeResolver()
{
    // server stays -1 when start() gave up or the fork failed, and kill with -1 would reach far
    // more than one process.
    if (server > 0) {
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
    }
    if (shared)
        munmap(shared, sizeof *shared);
}

namespace {
void serve(const std::vector<int>& sockets, FakeResolver::Shared& shared);
}

bool FakeResolver::start()
{
    std::vector<std::string> servers;
    bool anyServer = false;
    std::ifstream conf("/etc/resolv.conf");
    for (std::string line; std::getline(conf, line);) {
        std::istringstream words(line);
        std::string key, value;
        if (!(words >> key >> value) || key != "nameserver")
            continue;
        // Set before the address is parsed: a file that names only IPv6 servers then gets no
        // default, leaves the list empty and makes start() return false.
        anyServer = true;
        in_addr a{};
        if (inet_pton(AF_INET, value.c_str(), &a) == 1)
            servers.push_back(value);
    }
    if (!anyServer)
        servers.push_back("127.0.0.1");   // the resolver's own default
    std::vector<int> sockets;
    auto closeAll = [&] {
        for (int s : sockets)
            close(s);
    };
    for (const std::string& address : servers) {
        if (!addLoopbackAddress(address.c_str())) {
            closeAll();
            return false;
        }
        int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(53);
        inet_pton(AF_INET, address.c_str(), &at.sin_addr);
        if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            if (s >= 0)
                close(s);
            closeAll();
            return false;
        }
        sockets.push_back(s);
    }
    if (sockets.empty())
        return false;
    // Shared and anonymous, so that both processes see the same atomics after the fork; ordinary
    // memory would be copied and the test's settings would not reach the server.
    void* mapped = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        closeAll();
        return false;
    }
    shared = new (mapped) Shared;
    fflush(nullptr);
    pid_t parent = getpid();
    server = fork();
    if (server == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before prctl took effect, in which case no signal would come. A
        // changed parent pid shows that.
        if (getppid() != parent)
            _exit(0);
        serve(sockets, *shared);
        _exit(0);
    }
    // The test's own copies go: its children must not hold the server's port.
    closeAll();
    return server > 0;
}

namespace {

struct Query {
    int socket;
    sockaddr_in from;
    std::vector<uint8_t> bytes;
};

// The answer to one query: its header and question, and for an A question
// one record with the address.
std::vector<uint8_t> reply(const std::vector<uint8_t>& q, in_addr_t address)
{
    if (q.size() < 12)
        return {};
    // The name is a run of labels, each led by its length, up to a zero byte. For the name "www"
    // the length 3 at offset 12 leads to 16, the zero byte; adding 5 gives 21, with the type in
    // bytes 17 and 18.
    size_t at = 12;
    while (at < q.size() && q[at] != 0)
        at += q[at] + 1u;
    at += 5;   // the root label, type and class
    // Also catches a name whose last label length points beyond the datagram.
    if (at > q.size())
        return {};
    bool typeA = q[at - 4] == 0 && q[at - 3] == 1;
    std::vector<uint8_t> r(q.begin(), q.begin() + static_cast<long>(at));
    r[2] = 0x81;   // a response, recursion desired
    r[3] = 0x80;   // recursion available, no error
    // One question, one answer or none, and no further records. The last two counts must be
    // cleared because whatever followed the question in the query was cut off above.
    r[4] = 0;
    r[5] = 1;
    r[6] = 0;
    r[7] = typeA ? 1 : 0;
    r[8] = r[9] = r[10] = r[11] = 0;
    if (typeA) {
        // The name as a pointer to offset 12, where the question's name begins, then type A, class
        // IN, 60 seconds to live and 4 bytes of data.
        const uint8_t record[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
        r.insert(r.end(), std::begin(record), std::end(record));
        // The address is already in network byte order, so its bytes go out as they lie in memory.
        const auto* a = reinterpret_cast<const uint8_t*>(&address);
        r.insert(r.end(), a, a + 4);
    }
    return r;
}

}   // namespace

namespace {

void serve(const std::vector<int>& sockets, FakeResolver::Shared& shared)
{
    std::vector<Query> held;
    std::vector<pollfd> fds;
    for (int s : sockets)
        fds.push_back({s, POLLIN, 0});
    auto send = [&](const Query& q) {
        std::vector<uint8_t> r = reply(q.bytes, shared.answer.load());
        if (!r.empty())
            sendto(q.socket, r.data(), r.size(), 0, reinterpret_cast<const sockaddr*>(&q.from), sizeof q.from);
    };
    for (;;) {
        // Held queries go out before new ones are read, which keeps the order of arrival.
        if (shared.answering) {
            for (const Query& q : held)
                send(q);
            held.clear();
        }
        // The 20 ms limit lets the loop notice that answering was switched on even when no new
        // query arrives.
        if (poll(fds.data(), fds.size(), 20) <= 0)
            continue;
        for (pollfd& p : fds) {
            if (!(p.revents & POLLIN))
                continue;
            Query q{p.fd, {}, std::vector<uint8_t>(1500)};
            socklen_t len = sizeof q.from;
            ssize_t n = recvfrom(p.fd, q.bytes.data(), q.bytes.size(), 0, reinterpret_cast<sockaddr*>(&q.from), &len);
            if (n <= 0)
                continue;
            q.bytes.resize(static_cast<size_t>(n));
            ++shared.queries;
            if (shared.answering)
                send(q);
            else
                held.push_back(std::move(q));
        }
    }
}

}   // namespace
