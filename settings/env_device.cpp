#include "settings/env_device.h"

#include "board/board.h"
#include "board/board_paths.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

std::array<EnvDevice, 2> env_devices{};
int env_dev_current = 0;

namespace {

// The rows are scanned as "%s %lx %lx %lx" scans them: every field skips
// the whitespace before it, line ends included. The name is read here so
// that a long one can never run past device_name.

int skipSpace(FILE* f)
{
    int c;
    while ((c = fgetc(f)) != EOF && isspace(c)) {
    }
    return c;
}

enum class Field { read, failed, end };

// A name of more than 31 characters is read to its end and reported as too long.
Field scanName(FILE* f, char (&name)[32], bool* tooLong)
{
    int c = skipSpace(f);
    if (c == EOF)
        return Field::end;
    size_t n = 0;
    *tooLong = false;
    for (; c != EOF && !isspace(c); c = fgetc(f)) {
        if (n < sizeof name - 1)
            name[n++] = static_cast<char>(c);
        else
            *tooLong = true;
    }
    name[n] = '\0';
    if (c != EOF)
        ungetc(c, f);
    return Field::read;
}

// "%lx": an optional sign, an optional 0x prefix, hexadecimal digits; the
// board's unsigned long is 32 bits wide, so the value wraps as it does there.
Field scanHex(FILE* f, uint32_t* out)
{
    int c = skipSpace(f);
    if (c == EOF)
        return Field::end;
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = fgetc(f);
    }
    uint32_t v = 0;
    bool digits = false;
    if (c == '0') {
        digits = true;
        c = fgetc(f);
        if (c == 'x' || c == 'X')
            c = fgetc(f);
    }
    for (; c != EOF && isxdigit(c); c = fgetc(f)) {
        digits = true;
        v = v * 16 + static_cast<uint32_t>(isdigit(c) ? c - '0' : tolower(c) - 'a' + 10);
    }
    if (c != EOF)
        ungetc(c, f);
    if (!digits)
        return Field::failed;
    *out = negative ? 0u - v : v;
    return Field::read;
}

// Drops the rest of the line, however long it is.
void skipLine(FILE* f)
{
    int c;
    while ((c = fgetc(f)) != EOF && c != '\n') {
    }
}

} // namespace

int env_parse_config(const char* path)
{
    FILE* f = boardFopen(path, "r");
    if (!f)
        return 1;
    size_t counted = 0;
    while (counted < env_devices.size()) {
        EnvDevice& row = env_devices[counted];
        bool tooLong = false;
        if (scanName(f, row.device_name, &tooLong) == Field::end)
            break;
        int fields = 1;
        for (uint32_t* field : {&row.device_offset, &row.area_size, &row.sector_size}) {
            if (scanHex(f, field) != Field::read)
                break;
            ++fields;
        }
        bool counts = fields >= 3 && row.device_name[0] != '#';
        if (counts && tooLong) {
            // Cut, the name would name another device.
            fprintf(stderr, "%s: device name %s... is longer than %zu characters; row skipped\n", path,
                    row.device_name, sizeof row.device_name - 1);
        }
        if (!counts || tooLong) {
            skipLine(f);
            continue;
        }
        ++counted;
    }
    fclose(f);
    if (counted == 0) {
        errno = EINVAL;
        return 1;
    }
    return 0;
}

int env_check_device()
{
    if (env_parse_config(pathEnvConfig) != 0) {
        fprintf(stderr, "Cannot parse config file: %s\n", strerror(errno));
        return 1;
    }
    struct stat st;
    const char* device = env_devices[0].device_name;
    if (boardStat(device, &st) != 0) {
        fprintf(stderr, "Cannot access MTD device %s: %s\n", device, strerror(errno));
        return 1;
    }
    return 0;
}
