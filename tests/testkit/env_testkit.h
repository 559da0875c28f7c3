// Settings images for the tests, built independently of the code under test.
#pragma once

#include "board/board_paths.h"
#include "settings/env_image.h"
#include "testkit.h"

#include <cstdint>
#include <string>
#include <vector>

// Bit by bit, from the polynomial: no table shared with the code under test.
inline uint32_t referenceCrc32(const std::string& bytes)
{
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// The 8188-byte data area holding `list` (entries with their NULs and the
// empty entry, as written by the test), zero-filled behind it.
inline std::string dataArea(const std::string& list)
{
    std::string d = list;
    d.resize(env_size, '\0');
    return d;
}

// The stored form: crc most significant byte first, then the data area.
inline std::string storedImage(const std::string& data, uint32_t crc)
{
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8)
        s += static_cast<char>((crc >> shift) & 0xFF);
    return s + data;
}
inline std::string storedImage(const std::string& list)
{
    std::string d = dataArea(list);
    return storedImage(d, referenceCrc32(d));
}

// The entries of a stored file, in list order, read by the test itself.
inline std::vector<std::string> storedEntries(const std::string& stored)
{
    std::vector<std::string> out;
    size_t pos = 4;
    while (pos < stored.size() && stored[pos] != '\0') {
        size_t nul = stored.find('\0', pos);
        if (nul == std::string::npos)
            nul = stored.size();
        out.push_back(stored.substr(pos, nul - pos));
        pos = nul + 1;
    }
    return out;
}

inline bool crcMatches(const std::string& stored)
{
    if (stored.size() != env_stored_size)
        return false;
    uint32_t crc = 0;
    for (int i = 0; i < 4; ++i)
        crc = crc << 8 | static_cast<unsigned char>(stored[i]);
    return crc == referenceCrc32(stored.substr(4));
}

// A list of entries written as the test's text: "a=1", "b=2" -> "a=1\0b=2\0\0".
inline std::string entryList(const std::vector<std::string>& entries)
{
    std::string l;
    for (const std::string& e : entries)
        l += e + '\0';
    return l + '\0';
}

// Loads a data area straight into env_image, as a load would.
inline void setImage(const std::string& data)
{
    for (size_t i = 0; i < env_size; ++i)
        env_image.data[i] = i < data.size() ? data[i] : '\0';
}
