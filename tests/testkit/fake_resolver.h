// A name server for the host lookups of a test, in the test's own network
// namespace: it listens on each IPv4 name server that /etc/resolv.conf
// names (making each one an address of lo), holds every query while it is
// not answering, and once it answers gives every A query one address,
// those it held first.
#pragma once

#include <atomic>
#include <netinet/in.h>
#include <thread>
#include <vector>

struct FakeResolver {
    FakeResolver() = default;
    ~FakeResolver();
    FakeResolver(const FakeResolver&) = delete;
    FakeResolver& operator=(const FakeResolver&) = delete;

    // False when it cannot listen (not in a namespace of the test's own,
    // an IPv6 name server only, a port taken).
    bool start();

    std::atomic<bool> answering{false};
    std::atomic<in_addr_t> answer{htonl(INADDR_LOOPBACK)};
    std::atomic<unsigned> queries{0};   // every query received, held or answered

private:
    void serve();
    std::vector<int> sockets;
    std::atomic<bool> stopping{false};
    std::thread server;
};

// Makes `address` one of lo's, in this process's network namespace.
bool addLoopbackAddress(const char* address);
