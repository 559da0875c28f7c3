// The simulator's WAV files: what it reads, what it refuses, what it writes.
#include "boardsim/hw/wav.h"
#include "testkit.h"

#include <gtest/gtest.h>

namespace {

// Builds WAV files field by field in a temporary directory and checks what wavRead accepts, how it
// words a refusal and what a WavWriter leaves on disk. le16 and le32 turn numbers into the
// little-endian fields of the format; the chunk builders join those fields, and wavFile puts the
// RIFF header in front of the finished chunks. A test writes the result to disk, reads it back
// through wavRead and compares either the samples or a fragment of the reason text.
std::string le16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string le32(uint32_t v) { return le16(static_cast<uint16_t>(v)) + le16(static_cast<uint16_t>(v >> 16)); }

// The announced length of 16 covers the fields after it. Byte rate and frame size are derived from
// the arguments: 1 channel at 8000 Hz and 16 bits gives 16000 and 2, stereo gives 32000 and 4.
std::string formatChunk(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits)
{
    return "fmt " + le32(16) + le16(format) + le16(channels) + le32(rate) + le32(rate * channels * bits / 8) +
           le16(static_cast<uint16_t>(channels * bits / 8)) + le16(bits);
}

// The RIFF length counts what follows it, so "WAVE" adds 4 while the 8 bytes of id and length stay
// out.
std::string wavFile(const std::string& chunks)
{
    return "RIFF" + le32(static_cast<uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

// The cast to uint16_t keeps the two's complement bits: -1 becomes FF FF and -32768 becomes 00 80.
std::string samples(std::initializer_list<int16_t> s)
{
    std::string d;
    for (int16_t v : s)
        d += le16(static_cast<uint16_t>(v));
    return d;
}

TEST(Wav, ReadsMonoPcmPastOtherChunks)
{
    TempDir dir;
    // Zero, both signs and both ends of the 16-bit range show a mistake in sign or byte order.
    std::string data = samples({0, 1, -1, 32767, -32768});
    // A LIST chunk of odd length (with its pad byte) before the data.
    std::string file = wavFile(formatChunk(1, 1, 8000, 16) + "LIST" + le32(3) + "abc" + std::string(1, '\0') + "data" +
                               le32(static_cast<uint32_t>(data.size())) + data);
    writeFile(dir.path + "/in.wav", file);
    std::vector<int16_t> got;
    std::string why;
    ASSERT_TRUE(wavRead(dir.path + "/in.wav", &got, &why)) << why;
    EXPECT_EQ(got, (std::vector<int16_t>{0, 1, -1, 32767, -32768}));
}

TEST(Wav, RefusesWhatIsNotMono16BitPcmAt8000Hz)
{
    TempDir dir;
    std::string data = "data" + le32(4) + samples({1, 2});
    struct Case {
        const char* what;
        std::string file;
        const char* reason;
    };
    // Apart from the last two, these files have a sound RIFF header, so the reason must come from
    // the chunks. "data first" holds the right chunks in the wrong order.
    for (const Case& c : {Case{"stereo", wavFile(formatChunk(1, 2, 8000, 16) + data), "2 channel(s)"},
                          Case{"44.1 kHz", wavFile(formatChunk(1, 1, 44100, 16) + data), "44100 Hz"},
                          Case{"8-bit", wavFile(formatChunk(1, 1, 8000, 8) + data), "8 bits"},
                          Case{"float", wavFile(formatChunk(3, 1, 8000, 16) + data), "format 3"},
                          Case{"no data", wavFile(formatChunk(1, 1, 8000, 16)), "no data chunk"},
                          Case{"data first", wavFile(data + formatChunk(1, 1, 8000, 16)), "before its format"},
                          Case{"not RIFF", std::string("RIFX") + le32(4) + "WAVE", "not a WAV file"},
                          Case{"empty", "", "not a WAV file"}}) {
        writeFile(dir.path + "/in.wav", c.file);
        std::vector<int16_t> got;
        std::string why;
        EXPECT_FALSE(wavRead(dir.path + "/in.wav", &got, &why)) << c.what;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
        // Whatever the specific reason, the message must also say what would have been accepted.
        EXPECT_NE(why.find("accepted is a WAV file of 16-bit PCM, mono, 8000 Hz"), std::string::npos) << why;
    }
}

// The extended format's header (format 65534) with a sub-format: PCM's
// GUID, or another's (IEEE float's: 3 in the same tail).
std::string extensibleChunk(uint16_t channels, uint16_t bits, uint16_t subFormat)
{
    // The length 14 is given because the tail starts with zero bytes, where a plain C string would
    // end. With the 2 bytes of subFormat before it, it makes up the 16-byte GUID.
    const std::string guidTail("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    // 40 is the 16 plain bytes, the 2-byte extension size and the 22 bytes it announces: 2 of
    // valid bits, 4 of channel mask and 16 of GUID.
    return "fmt " + le32(40) + le16(65534) + le16(channels) + le32(8000) + le32(8000u * channels * bits / 8) +
           le16(static_cast<uint16_t>(channels * bits / 8)) + le16(bits) + le16(22) + le16(bits) + le32(4) +
           le16(subFormat) + guidTail;
}

TEST(Wav, ReadsTheExtendedFormatWithPcmInsideAndSaysHowToConvert)
{
    TempDir dir;
    std::string data = "data" + le32(4) + samples({1, -2});
    writeFile(dir.path + "/ext.wav", wavFile(extensibleChunk(1, 16, 1) + data));
    std::vector<int16_t> got;
    std::string why;
    ASSERT_TRUE(wavRead(dir.path + "/ext.wav", &got, &why)) << why;
    EXPECT_EQ(got, (std::vector<int16_t>{1, -2}));

    struct Case {
        const char* what;
        std::string file;
        const char* reason;
    };
    // A foreign sub-format is reported under the outer number 65534, not as 3. With PCM inside,
    // the reader gets as far as the channel count and names that instead.
    for (const Case& c : {Case{"float inside", wavFile(extensibleChunk(1, 16, 3) + data), "format 65534"},
                          Case{"stereo PCM inside", wavFile(extensibleChunk(2, 16, 1) + data), "2 channel(s)"}}) {
        writeFile(dir.path + "/in.wav", c.file);
        EXPECT_FALSE(wavRead(dir.path + "/in.wav", &got, &why)) << c.what;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
        // The suggested command must name the very file that was refused, so it can be copied as
        // it stands.
        EXPECT_NE(why.find("sox " + dir.path + "/in.wav -r 8000 -c 1 -b 16 -e signed-integer OUT.wav"),
                  std::string::npos)
            << why;
    }
}

TEST(Wav, WrittenFileIsWholeAfterEveryAppend)
{
    TempDir dir;
    std::string path = dir.path + "/out.wav";
    WavWriter w;
    ASSERT_TRUE(wavCreate(path, &w));
    std::vector<int16_t> first = {5, -5, 300};
    ASSERT_TRUE(wavAppend(&w, first.data(), first.size()));
    // Read back while the writer is still open, as after a kill.
    std::vector<int16_t> got;
    std::string why;
    ASSERT_TRUE(wavRead(path, &got, &why)) << why;
    EXPECT_EQ(got, first);
    std::vector<int16_t> more(5000, 7);
    ASSERT_TRUE(wavAppend(&w, more.data(), more.size()));
    wavClose(&w);
    ASSERT_TRUE(wavRead(path, &got, &why)) << why;
    // got still held 3 samples from the first read; 5003 and not 5006 shows that wavRead replaces
    // the vector's contents.
    EXPECT_EQ(got.size(), 5003u);
    // 44 is 12 bytes of RIFF header, 24 of format chunk and 8 of data chunk head. Two bytes per
    // sample bring the file to 10050.
    EXPECT_EQ(readFile(path).size(), 44u + 2 * 5003u);
}

}   // namespace
