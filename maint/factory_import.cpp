#include "maint/factory_import.h"

#include "board/board.h"
#include "board/board_io.h"
#include "fpga/fpga_window.h"
#include "maint/maint_paths.h"
#include "settings/env_image.h"
#include "settings/env_locked.h"
#include "settings/env_lookup.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

int debugLogCount = 0;

namespace {

enum class Applies { factoryFile, decoderOrFactoryFile, always, decoder };

enum class Written {
    valueCut,        // the value, cut at its first white space
    valueTrimmed,    // the value without white space at either end: a Wi-Fi name may hold spaces
    multicastWord,   // ENABLE or DISABLE
    modeWord,        // WIFI or LAN
};

struct ImportRow {
    const char* key;
    size_t compared;   // counting the key's NUL: the key must be exactly this one
    Applies applies;
    const char* setting;
    Written written;
    // The unit's identity is replaced only by a well-formed value: an empty
    // or malformed one would erase it. Null: any value.
    bool (*wellFormed)(const char* value) = nullptr;
};

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// Something once both ends are trimmed, and no control character inside
// (a TAB or CR stored in the name would be sent as part of it).
bool wellFormedSsid(const char* value)
{
    size_t begin = 0, end = strlen(value);
    while (begin < end && isWhiteSpace(value[begin]))
        ++begin;
    while (end > begin && isWhiteSpace(value[end - 1]))
        --end;
    if (begin == end)
        return false;
    for (size_t i = begin; i < end; ++i)
        if (isControl(value[i]))
            return false;
    return true;
}

// Six pairs of hexadecimal digits joined by ':', up to the first white space
// (a note may follow it).
bool wellFormedMac(const char* value)
{
    for (size_t i = 0; i < 17; ++i) {
        bool ok = i % 3 == 2 ? value[i] == ':' : isHexDigit(value[i]);
        if (!ok)
            return false;
    }
    return value[17] == '\0' || isWhiteSpace(value[17]);
}

// Tried in this order; the first row whose key matches takes the line.
constexpr std::array<ImportRow, 10> importRows = {{
    {"mac", 4, Applies::factoryFile, "ethaddr", Written::valueCut, wellFormedMac},
    {"ssid", 4, Applies::decoderOrFactoryFile, "wifi_ssid", Written::valueTrimmed, wellFormedSsid},
    {"multicast_address", 17, Applies::always, "GRP_IP", Written::valueCut},
    {"multicast", 9, Applies::always, "MULTICAST", Written::multicastWord},
    {"peer_ipaddress", 14, Applies::always, "PEER_IP", Written::valueCut},
    {"ipaddress", 9, Applies::always, "ipaddr", Written::valueCut},
    {"netmask", 7, Applies::always, "netmask", Written::valueCut},
    {"gatewayip", 9, Applies::always, "gatewayip", Written::valueCut},
    {"rx_type", 7, Applies::decoder, "RX_TYPE", Written::valueCut},
    {"mode", 4, Applies::always, "MODE", Written::modeWord},
}};

struct Word {
    const char* prefix;
    const char* word;
};
constexpr std::array<Word, 2> multicastWords = {{{"enable", "ENABLE"}, {"disable", "DISABLE"}}};
constexpr std::array<Word, 2> modeWords = {{{"wifi", "WIFI"}, {"ethernet", "LAN"}}};

// A factory file line: 1023 characters and the NUL.
constexpr size_t lineBufferSize = 1024;
// Debug lines are composed in 128 bytes.
constexpr size_t debugLineSize = 128;

void cutAtWhiteSpace(char* s)
{
    for (size_t i = 0, n = strlen(s); i < n; ++i)
        if (isWhiteSpace(s[i]))
            s[i] = '\0';
}

void trimWhiteSpace(char* s)
{
    size_t n = strlen(s);
    while (n > 0 && isWhiteSpace(s[n - 1]))
        s[--n] = '\0';
    size_t lead = strspn(s, " \t\n\v\f\r");
    memmove(s, s + lead, n - lead + 1);
}

// A debug line that does not fit is cut, but keeps its line end.
[[gnu::format(printf, 1, 2)]] void debugLogf(const char* format, ...)
{
    char line[debugLineSize];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n >= static_cast<int>(sizeof line))
        line[sizeof line - 2] = '\n';
    debugLog(line);
}

int compareCut(char* current, char* wanted, void (*cut)(char*))
{
    debugLogf("1. src:%s(%d), obj:%s(%d)\n", current, static_cast<int>(strlen(current)), wanted,
              static_cast<int>(strlen(wanted)));
    cut(current);
    cut(wanted);
    debugLogf("2. src:%s(%d), obj:%s(%d)\n", current, static_cast<int>(strlen(current)), wanted,
              static_cast<int>(strlen(wanted)));
    int c = strcmp(current, wanted);
    int result = c < 0 ? -1 : (c > 0 ? 1 : 0);
    debugLogf("3. result = %d\n", result);
    return result;
}

bool applies(Applies when, bool factoryFile)
{
    switch (when) {
    case Applies::factoryFile:
        return factoryFile;
    case Applies::decoderOrFactoryFile:
        return factoryFile || isDecoderBoard();
    case Applies::always:
        return true;
    case Applies::decoder:
        return isDecoderBoard();
    }
    return false;
}

const ImportRow* rowFor(const char* key)
{
    for (const ImportRow& r : importRows)
        if (strncmp(key, r.key, r.compared) == 0)
            return &r;
    return nullptr;
}

// What one line did to its setting.
enum class Outcome { unchanged, written, failed };

// Writes one setting; only a write that succeeded is a change.
Outcome writeSetting(const char* setting, const char* value)
{
    return env_locked_update(setting, value).update == 0 ? Outcome::written : Outcome::failed;
}

Outcome importValue(const ImportRow& row, char* value)
{
    // The current value whole, whatever its length: a long stored value
    // compares as it stands instead of reading as empty.
    static std::array<char, env_size + 1> current;
    current.fill('\0');
    env_get(row.setting, current.data(), current.size());
    int differs = row.written == Written::valueTrimmed ? compareCut(current.data(), value, trimWhiteSpace)
                                                       : compareTrimmed(current.data(), value);
    if (differs == 0)
        return Outcome::unchanged;
    return writeSetting(row.setting, value);
}

Outcome importWord(const ImportRow& row, const char* value)
{
    const auto& words = row.written == Written::multicastWord ? multicastWords : modeWords;
    const char* word = nullptr;
    for (const Word& w : words)
        if (strncmp(value, w.prefix, strlen(w.prefix)) == 0) {
            word = w.word;
            break;
        }
    if (!word || env_locked_compare(row.setting, word))
        return Outcome::unchanged;
    return writeSetting(row.setting, word);
}

// Reads one line into `line` (its newline included, then a NUL); false at
// the end of the file. The bytes are counted as they are read, so that a NUL
// inside a line does not make it look short. A line longer than the buffer
// is read to its end and reported through `tooLong`, so that its later
// pieces never pass for lines of their own.
bool readLine(FILE* f, char* line, bool* tooLong)
{
    *tooLong = false;
    size_t n = 0;
    int c = EOF;
    while (n < lineBufferSize - 1 && (c = getc(f)) != EOF) {
        line[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    line[n] = '\0';
    if (n == 0)
        return false;
    if (n == lineBufferSize - 1 && line[n - 1] != '\n') {
        c = getc(f);
        if (c != EOF && c != '\n') {
            *tooLong = true;
            while ((c = getc(f)) != EOF && c != '\n') {
            }
        }
    }
    return true;
}

}   // namespace

void debugLog(const char* text)
{
    // /tmp is anyone's: a link (symbolic or hard) or a fifo planted at the
    // log's name is never followed, written into, emptied or waited on. So
    // the log is emptied only once it is known to be a file of its own.
    bool fresh = debugLogCount % 200 == 0;
    int fd = boardOpen(pathDebugLog, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    ++debugLogCount;
    if (fd < 0)
        return;
    struct stat st;
    // A failed write drops the rest of the text, as a log that cannot be opened does.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && (!fresh || ftruncate(fd, 0) == 0))
        boardWriteFull(fd, text, strlen(text));
    boardClose(fd);
}

int compareTrimmed(char* current, char* wanted) { return compareCut(current, wanted, cutAtWhiteSpace); }

int importFactoryConfig(const char* path)
{
    // Without waiting for a writer: a FIFO planted at the path would hang the import.
    int fd = boardOpen(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    bool regular = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    FILE* f = regular ? fdopen(fd, "r") : nullptr;
    if (!f) {
        printf("can't open %s!!!\n", path);
        if (fd >= 0 && !regular)
            fprintf(stderr, "%s is not a regular file\n", path);
        if (fd >= 0)
            boardClose(fd);
        return importFailed;
    }
    bool factoryFile = strcmp(path, pathFactoryConfig) == 0;
    bool changed = false;
    bool failed = false;
    char line[lineBufferSize];
    bool tooLong;
    for (int number = 1; readLine(f, line, &tooLong); ++number) {
        if (line[0] == '#')
            continue;
        line[strcspn(line, "\n")] = '\0';
        if (line[0] == '\0')
            continue;
        char* equals = strchr(line, '=');
        if (!equals || tooLong) {
            printf("Line %d: invalid line '%s'", number, line);
            continue;
        }
        *equals = '\0';
        const char* key = line;
        char* value = equals + 1;
        printf(">> %s %s\n", key, value);
        const ImportRow* row = rowFor(key);
        if (!row || !applies(row->applies, factoryFile))
            continue;
        if (row->wellFormed && !row->wellFormed(value)) {
            printf("Line %d: invalid line '%s=%s'", number, key, value);
            continue;
        }
        Outcome done = row->written == Written::multicastWord || row->written == Written::modeWord
                           ? importWord(*row, value)
                           : importValue(*row, value);
        if (done == Outcome::failed)
            fprintf(stderr, "Line %d: %s could not be written to %s\n", number, key, row->setting);
        changed = changed || done == Outcome::written;
        failed = failed || done == Outcome::failed;
    }
    fclose(f);
    return failed ? importFailed : changed ? importChanged : importUnchanged;
}
