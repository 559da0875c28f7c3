#include "settings/env_device.h"

#include "board/board.h"
#include "board/board_paths.h"
#include "settings/env_node.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

std::array<EnvDevice, 2> env_devices{};
int env_dev_current = 0;

namespace {

// Each line of the table is one row, its fields scanned as "%s %lx %lx %lx"
// scans them, but never across the line's end: a short or commented line
// can never take the fields of the next one. The name is read here so that
// a long one can never run past device_name.

void skipSpace(const char*& p)
{
    while (*p && isspace(static_cast<unsigned char>(*p)))
        ++p;
}

// False at the end of the line. A name of more than 31 characters is read
// to its end and reported as too long.
bool scanName(const char*& p, char (&name)[32], bool* tooLong)
{
    skipSpace(p);
    if (!*p)
        return false;
    size_t n = 0;
    *tooLong = false;
    for (; *p && !isspace(static_cast<unsigned char>(*p)); ++p) {
        if (n < sizeof name - 1)
            name[n++] = *p;
        else
            *tooLong = true;
    }
    name[n] = '\0';
    return true;
}

// "%lx": an optional sign, an optional 0x prefix, hexadecimal digits; the
// board's unsigned long is 32 bits wide, so the value wraps as it does there.
bool scanHex(const char*& p, uint32_t* out)
{
    skipSpace(p);
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    uint32_t v = 0;
    bool digits = false;
    if (*p == '0') {
        digits = true;
        ++p;
        if (*p == 'x' || *p == 'X')
            ++p;
    }
    for (; isxdigit(static_cast<unsigned char>(*p)); ++p) {
        digits = true;
        v = v * 16 + static_cast<uint32_t>(isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : tolower(*p) - 'a' + 10);
    }
    if (!digits)
        return false;
    *out = negative ? 0u - v : v;
    return true;
}

}   // namespace

int env_parse_config(const char* path)
{
    // A FIFO or a device would hold the read up: only a regular file is a table.
    struct stat st;
    if (boardStat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        fprintf(stderr, "%s is a %s, not a regular file: refused\n", path, env_node_type(st.st_mode));
        errno = EINVAL;
        return 1;
    }
    FILE* f = boardFopen(path, "r");
    if (!f)
        return 1;
    size_t counted = 0;
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    while (counted < env_devices.size() && (length = getline(&line, &capacity, f)) >= 0) {
        // A NUL inside the line ends it, as it ends the text a scan sees.
        const char* p = line;
        EnvDevice& row = env_devices[counted];
        bool tooLong = false;
        if (!scanName(p, row.device_name, &tooLong))
            continue;   // a blank line
        int fields = 1;
        for (uint32_t* field : {&row.device_offset, &row.area_size, &row.sector_size}) {
            if (!scanHex(p, field))
                break;
            ++fields;
        }
        bool counts = fields >= 3 && row.device_name[0] != '#';
        if (counts && tooLong) {
            // Cut, the name would name another device.
            fprintf(stderr, "%s: device name %s... is longer than %zu characters; row skipped\n", path, row.device_name,
                    sizeof row.device_name - 1);
        }
        if (counts && !tooLong)
            ++counted;
    }
    free(line);
    fclose(f);
    if (counted == 0) {
        errno = EINVAL;
        return 1;
    }
    return 0;
}

int env_check_device() { return env_check_device_at(pathEnvConfig); }

int env_check_device_at(const char* tablePath)
{
    if (env_parse_config(tablePath) != 0) {
        fprintf(stderr, "Cannot parse config file: %s\n", strerror(errno));
        return 1;
    }
    struct stat st;
    const char* device = env_devices[0].device_name;
    if (boardStat(device, &st) != 0) {
        env_report("Cannot access MTD device %s: %s\n", device);
        return 1;
    }
    return 0;
}
