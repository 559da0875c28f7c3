// The store's one way of changing MTD flash, for the flash copy of the
// image (env_flash.cpp) and the mirror of the settings file
// (env_mirror.cpp): whole erase blocks erased one request each, data
// written in requests that must take all of it, then read back and
// compared. Each step returns a plain status and prints nothing: the
// caller, which knows the context, prints its own message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <sys/types.h>

// Erases `length` bytes from `start` (whole blocks of `block` bytes), one
// MEMERASE request a block, from the lowest: false (errno) at the first
// one refused. A length of 0 erases nothing.
bool env_mtd_erase(int fd, uint32_t start, uint64_t length, uint32_t block);
// Writes all of `bytes` at the descriptor's offset in one request: false
// with errno when it fails or takes fewer (ENOSPC: the region runs past the
// device's end).
bool env_mtd_write(int fd, std::span<const uint8_t> bytes);
// Reads exactly bytes.size() bytes at the descriptor's offset in one
// request: false with errno when it fails or gives fewer (EIO); `got` is
// the count the read returned (-1 when it failed).
bool env_mtd_read(int fd, std::span<uint8_t> bytes, ssize_t* got = nullptr);

// The read-back: expected.size() bytes read at the descriptor's offset into
// `readBack` (at least as large) and compared with `expected`. Flash that
// kept bits through an erase, or a write that took fewer bits than asked,
// shows nowhere else.
enum class EnvMtdCheck { same, differs, unreadable };
struct EnvMtdVerify {
    EnvMtdCheck check;
    size_t differsAt;   // differs: the first byte that does
    ssize_t got;        // unreadable: the count the read returned (-1 failed)
};
EnvMtdVerify env_mtd_verify(int fd, std::span<const uint8_t> expected, std::span<uint8_t> readBack);

// Our own processes serialise on a file lock of the flash device itself,
// taken on a descriptor of its own, which the kernel takes atomically and
// drops when its holder dies; a holder that hangs is given up on after
// `seconds`. The lock's descriptor; -1 (errno) after a message: the open's
// ("Can't open DEVICE: ERROR", or the refusal of what is no flash device),
// "DEVICE: another WHO held it for N s; gave up, nothing WHAT" for a holder
// given up on (errno EWOULDBLOCK), "Cannot lock DEVICE: ERROR" otherwise.
int env_mtd_lock(const char* device, int operation, int seconds, const char* who, const char* what);
// Drops the lock (closes its descriptor); errno is kept.
void env_mtd_unlock(int fd);
