/*
 * Reads and writes one kind of WAV file, with samples stored low byte first whatever the host's
 * byte order. Reading loads the whole file up to a size limit, then walks its chunks until a data
 * chunk follows an accepted format. Writing keeps the file complete at every step: wavCreate puts
 * down a header for no samples, and each wavAppend adds samples and rewrites the header from the
 * running count. wavClose therefore has nothing left to finish.
 */
#include "boardsim/hw/wav.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// Only the top byte needs the cast: shifted by 24 as an int it could reach the sign bit.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void putLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void putLe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

constexpr const char* accepted = "16-bit PCM, mono, 8000 Hz";
// WAVE_FORMAT_EXTENSIBLE, and the sub-format GUID of PCM in it (as stored).
constexpr uint16_t formatExtensible = 65534;
constexpr uint8_t pcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                      0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Sizes come from the sample count: 1536 samples give 3072 data bytes and a RIFF size of 3108,
// which leaves out the first 8 bytes. The final seek returns to the end, so that the next append
// does not overwrite the start.
bool writeHeader(WavWriter* w)
{
    uint8_t h[44];
    uint32_t dataBytes = w->samples * 2;
    memcpy(h, "RIFF", 4);
    putLe32(h + 4, 36 + dataBytes);
    memcpy(h + 8, "WAVEfmt ", 8);
    putLe32(h + 16, 16);
    putLe16(h + 20, 1);
    putLe16(h + 22, 1);
    putLe32(h + 24, wavRate);
    putLe32(h + 28, wavRate * 2);
    putLe16(h + 32, 2);
    putLe16(h + 34, 16);
    memcpy(h + 36, "data", 4);
    putLe32(h + 40, dataBytes);
    return fseek(w->file, 0, SEEK_SET) == 0 && fwrite(h, 1, sizeof h, w->file) == sizeof h &&
           fseek(w->file, 0, SEEK_END) == 0;
}

}   // namespace

bool wavRead(const std::string& path, std::vector<int16_t>* samples, std::string* error, size_t maxSamples)
{
    // A FIFO or a device would keep the reader waiting, or reading, for ever.
    struct stat st;
    // A failed stat is not reported here; the open below fails in its turn and gives the reason.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        *error = path + ": not a regular file (" +
                 (S_ISFIFO(st.st_mode)  ? "a FIFO"
                  : S_ISDIR(st.st_mode) ? "a directory"
                  : S_ISCHR(st.st_mode) ? "a character device"
                                        : "a special file") +
                 "); accepted is a WAV file of " + accepted;
        return false;
    }
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        *error = path + ": " + strerror(errno);
        return false;
    }
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    size_t n;
    // Room for the samples and a generous allowance of other chunks.
    const size_t maxBytes = 2 * maxSamples + 65536;
    // Reading stops once the limit is passed, so an oversized file costs at most one buffer more
    // than the limit in memory.
    while ((n = fread(buf, 1, sizeof buf, f)) > 0 && data.size() <= maxBytes)
        data.insert(data.end(), buf, buf + n);
    // Asked before the close, since the stream cannot be queried after it.
    bool readFailed = ferror(f) != 0;
    fclose(f);
    if (readFailed) {
        *error = path + ": cannot be read: " + strerror(errno);
        return false;
    }
    if (data.size() > maxBytes) {
        char limit[64];
        snprintf(limit, sizeof limit, "%.0f minutes", static_cast<double>(maxSamples) / wavRate / 60);
        *error = path + ": larger than " + limit + " of 8000 Hz audio, the most that is read";
        return false;
    }

    // Returns false so that each check can refuse and leave in one statement.
    auto refuse = [&](const std::string& why) {
        *error = path + ": " + why + "; accepted is a WAV file of " + accepted + " (sox converts one: sox " + path +
                 " -r 8000 -c 1 -b 16 -e signed-integer OUT.wav)";
        return false;
    };
    if (data.size() < 12 || memcmp(data.data(), "RIFF", 4) != 0 || memcmp(data.data() + 8, "WAVE", 4) != 0)
        return refuse("not a WAV file");
    bool haveFormat = false;
    size_t pos = 12;
    // Eight bytes must remain for the chunk's name and size. This also keeps `body` within the
    // data, so the subtraction below cannot wrap.
    while (pos + 8 <= data.size()) {
        const uint8_t* chunk = data.data() + pos;
        uint32_t size = le32(chunk + 4);
        size_t body = pos + 8;
        if (size > data.size() - body)
            size = static_cast<uint32_t>(data.size() - body);   // a cut file: take what is there
        if (memcmp(chunk, "fmt ", 4) == 0) {
            // The size has already been cut to what the file holds, so this check also guarantees
            // that the fields read below, up to byte 23 of the chunk, are there.
            if (size < 16)
                return refuse("its format chunk is too short");
            uint16_t format = le16(chunk + 8), channels = le16(chunk + 10), bits = le16(chunk + 22);
            uint32_t rate = le32(chunk + 12);
            // The extended format names its coding in a sub-format: PCM is
            // PCM, whichever header carries it.
            if (format == formatExtensible && size >= 40 && le16(chunk + 24) >= 22 &&
                memcmp(chunk + 32, pcmSubFormat, sizeof pcmSubFormat) == 0 && le16(chunk + 26) == bits)
                format = 1;
            if (format != 1 || channels != 1 || rate != wavRate || bits != 16) {
                char what[128];
                snprintf(what, sizeof what, "it holds format %u, %u channel(s), %u Hz, %u bits", format, channels, rate,
                         bits);
                return refuse(what);
            }
            haveFormat = true;
        } else if (memcmp(chunk, "data", 4) == 0) {
            // Without an accepted format the bytes could be of any coding or rate, so they are not
            // taken as samples.
            if (!haveFormat)
                return refuse("its data comes before its format");
            // The caller's samples are untouched by a refusal before this point, but emptied by
            // one after it.
            samples->clear();
            if (size / 2 > maxSamples)
                return refuse("it holds more than " + std::to_string(maxSamples / wavRate) + " seconds of audio");
            // An odd last byte is left out: a size of 5 gives the samples at 0 and 2.
            for (size_t i = 0; i + 1 < size; i += 2)
                samples->push_back(static_cast<int16_t>(le16(data.data() + body + i)));
            if (samples->empty())
                return refuse("it holds no samples");
            return true;
        }
        // Chunks start at even offsets, so an odd size is followed by a pad byte: 5 bytes of body
        // advance by 6. A step past the end ends the loop.
        pos = body + size + (size & 1);
    }
    return refuse("it has no data chunk");
}

bool wavCreate(const std::string& path, WavWriter* writer)
{
    writer->file = fopen(path.c_str(), "w+b");
    writer->samples = 0;
    return writer->file && writeHeader(writer) && fflush(writer->file) == 0;
}

bool wavAppend(WavWriter* writer, const int16_t* samples, size_t count)
{
    // Samples are converted in pieces of up to 2048: 5000 go out as 2048, 2048 and 904.
    uint8_t buf[2 * 2048];
    while (count > 0) {
        size_t n = count < 2048 ? count : 2048;
        for (size_t i = 0; i < n; ++i)
            putLe16(buf + 2 * i, static_cast<uint16_t>(samples[i]));
        if (fwrite(buf, 2, n, writer->file) != n)
            return false;
        writer->samples += static_cast<uint32_t>(n);
        samples += n;
        count -= n;
    }
    // Header and flush at each append leave a playable file even if the process is killed later. A
    // count of 0 only rewrites the header.
    return writeHeader(writer) && fflush(writer->file) == 0;
}

void wavClose(WavWriter* writer)
{
    // A writer that was never opened, or is already closed, is passed over.
    if (writer->file)
        fclose(writer->file);
    writer->file = nullptr;
}
