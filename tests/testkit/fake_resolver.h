// A name server for the host lookups of a test, in the test's own network
// namespace: it listens on each IPv4 name server that /etc/resolv.conf
// names (making each one an address of lo), holds every query while it is
// not answering, and once it answers gives every A query one address,
// those it held first.
#pragma once

#include <atomic>
#include <netinet/in.h>
#include <sys/types.h>
#include <vector>

struct FakeResolver {
    FakeResolver() = default;
    ~FakeResolver();
    FakeResolver(const FakeResolver&) = delete;
    FakeResolver& operator=(const FakeResolver&) = delete;

    // False when it cannot listen (not in a namespace of the test's own,
    // an IPv6 name server only, a port taken).
    bool start();

    // What the test sets and reads, shared with the server: a process of
    // its own, so that the test's children are forked from a process
    // without a thread of the resolver's.
    struct Shared {
        std::atomic<bool> answering{false};
        std::atomic<in_addr_t> answer{htonl(INADDR_LOOPBACK)};
        std::atomic<unsigned> queries{0};   // every query received, held or answered
    };
    Shared* shared = nullptr;

  private:
    pid_t server = -1;
};
// Makes `address` one of lo's, in this process's network namespace.
bool addLoopbackAddress(const char* address);
