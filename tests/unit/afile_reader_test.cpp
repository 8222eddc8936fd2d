// The WAV reader: round trips with the writer, conversions, chunk handling, positioning,
// and refusals of malformed or hostile files.
#include "afile/WaveNativeFileIn.h"
#include "afile/WaveNativeFileOut.h"
#include "afile/WavTestFiles.h"
#include "support/AllocFailure.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>

namespace
{
const Bytes pcmGuid = { 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
const Bytes floatGuid = { 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };

// A 40-byte extensible "fmt " chunk.
RiffBuilder& extensibleFmt (RiffBuilder& b, uint16_t channels, uint16_t bits, uint16_t cbSize, const Bytes& guid)
{
    // Bytes per frame: 2 channels of 24 bits give 2 * 3 = 6, and the byte rate is then 6 * 48000 =
    // 288000.
    const auto align = static_cast<uint16_t> (channels * (bits / 8));
    // The fields before the GUID take 24 bytes, which with its 16 make the declared 40. cbSize is
    // written as passed, not computed, so that a test can store a wrong one; the extension after
    // it really has 2 + 4 + 16 = 22 bytes.
    return b.tag ("fmt ").u32 (40).u16 (0xFFFE).u16 (channels).u32 (48000).u32 (align * 48000u).u16 (align).u16 (bits)
        .u16 (cbSize).u16 (bits).u32 (3).raw (guid);
}

// The data size is taken from the vector as it is, so an odd or partial last frame gets into the
// file unchanged and no pad byte is added.
Bytes simpleWave (uint16_t tag, uint16_t channels, uint16_t bits, const Bytes& data)
{
    return RiffBuilder().fmt (tag, channels, 44100, bits).tag ("data").u32 (static_cast<uint32_t> (data.size())).raw (data).wave();
}

// Interleaved samples from one running index, so neighbouring channels differ and a swapped or
// shifted channel shows up. At least one sample is needed, because the first one is written
// unconditionally.
std::vector<float> testSignal (int frames, int channels)
{
    std::vector<float> samples (static_cast<std::size_t> (frames * channels));
    for (std::size_t k = 0; k < samples.size(); ++k)
        samples[k] = 0.9f * std::sin (0.37f * static_cast<float> (k)) * (k % 3 == 0 ? 1.0f : -0.6f);
    samples[0] = 1.0f;
    // The modulo keeps the index inside a one-sample signal, where 1 % 1 = 0 and -1 then replaces
    // the +1 written just before.
    samples[1 % samples.size()] = -1.0f;
    return samples;
}
} // namespace

TEST (WaveReader, NewReaderMirrorsTheWriter)
{
    WaveNativeFileIn reader;
    EXPECT_STREQ (reader.getErrorText(), "");
    EXPECT_EQ (reader.getFileType(), fileTypeWav);
    EXPECT_FALSE (reader.isOpen());
    // Closing a reader that was never opened counts as success.
    EXPECT_TRUE (reader.close());

    float samples[4];
    char* data = nullptr;
    int length = 0;
    // Reads report an error as -1, which keeps it apart from 0, the normal end of the data.
    EXPECT_EQ (reader.readFloats (samples, 1), -1);
    EXPECT_STREQ (reader.getErrorText(), "File not open");
    EXPECT_EQ (reader.readBytes (samples, 4), -1);
    EXPECT_FALSE (reader.seek (0, 0));
    EXPECT_FALSE (reader.findChunk ("LIST", &data, &length));
    EXPECT_STREQ (reader.getErrorText(), "File not open");
}

TEST (WaveReader, RoundTripsEveryWriterForm)
{
    struct Form
    {
        int bits, format;
        float step; // one quantisation step of the form
    };
    // The 8 and 16-bit forms scale by 127 and 32767, the 24-bit form by 8388608. The 32-bit
    // integer form is finer than a float, so its tolerance comes from the 24 significant bits of
    // the float, and the float form has to match exactly.
    const Form forms[] = { { 8, formatPcm, 1.0f / 127 }, { 16, formatPcm, 1.0f / 32767 }, { 24, formatPcm, 1.0f / 8388608 },
                           { 32, formatPcm, 1.0f / 16777216 }, { 32, formatFloat, 0.0f } };

    ScratchDir scratch;
    const std::string path = scratch.path ("round.wav");
    const int frames = 700; // several transfer blocks
    for (const Form& form : forms)
    {
        // Up to the 16 x 16 responses of one file, beyond what a frame of the transfer buffer held once.
        for (const int channels : { 1, 2, 8, 9, 256 })
        {
            SCOPED_TRACE (testing::Message() << form.bits << " bits, format " << form.format << ", " << channels << " channels");
            const std::vector<float> written = testSignal (frames, channels);
            WaveNativeFileOut writer;
            writer.setSampleFormat (form.format);
            // The sample format is set before open, which writes the header, and the writer is
            // closed before the reader opens the same path.
            ASSERT_TRUE (writer.open (path.c_str(), 96000, form.bits, channels));
            ASSERT_EQ (writer.writeFloats (written.data(), frames), frames);
            ASSERT_TRUE (writer.close());

            WaveNativeFileIn reader;
            ASSERT_TRUE (reader.open (path.c_str())) << reader.getErrorText();
            EXPECT_EQ (reader.getNumFrames(), frames);
            EXPECT_EQ (reader.getNumChannels(), channels);
            EXPECT_EQ (reader.getBitsPerSample(), form.bits);
            EXPECT_EQ (reader.getBytesPerFrame(), channels * form.bits / 8);
            EXPECT_EQ (reader.getSampleRate(), 96000);

            // Uneven pieces, so reads straddle the transfer blocks.
            std::vector<float> read (written.size() + 8, 99.0f);
            int total = 0;
            // 700 frames in pieces of 77 give nine full reads (693 frames), one of 7 and then 0.
            // The last requests ask for more than the vector has room for, so the reader must
            // deliver only what the file holds. An error returns -1 and also ends the loop, which
            // the check of total then reveals.
            for (int got; (got = reader.readFloats (read.data() + total * channels, 77)) > 0;)
                total += got;
            ASSERT_EQ (total, frames);
            EXPECT_EQ (read[written.size()], 99.0f);
            for (std::size_t k = 0; k < written.size(); ++k)
                ASSERT_NEAR (read[k], written[k], form.step) << "sample " << k;
            // Reading again at the end keeps returning 0 and does not turn into an error.
            EXPECT_EQ (reader.readFloats (read.data(), 1), 0);
            EXPECT_TRUE (reader.close());
        }
    }
}

TEST (WaveReader, IntegerFormsReadBackExactly)
{
    ScratchDir scratch;
    const std::string path = scratch.path ("ints.wav");
    // Both limits, a value with distinct bytes in both signs, and 0 and -1, where wrong rounding
    // or a lost sign shows first.
    const int32_t ints[] = { INT32_MAX, INT32_MIN, 0x12345678, -0x12345678, 0, -1 };
    const int16_t shorts[] = { 32767, -32768, 0x1234, -0x1234, 0, -1 };

    for (const int bits : { 8, 16, 24, 32 })
    {
        WaveNativeFileOut writer;
        ASSERT_TRUE (writer.open (path.c_str(), 44100, bits, 2));
        ASSERT_EQ (writer.writeInts (ints, 3), 3);
        ASSERT_TRUE (writer.close());

        WaveNativeFileIn reader;
        ASSERT_TRUE (reader.open (path.c_str()));
        int32_t readInts[6];
        int16_t readShorts[6];
        ASSERT_EQ (reader.readInts (readInts, 3), 3);
        ASSERT_TRUE (reader.seek (0, 0));
        ASSERT_EQ (reader.readShorts (readShorts, 3), 3);
        // For 16 bits this is 16: 0x12345678 is stored as 0x1234 and read back as 0x12340000.
        const int dropped = 32 - bits; // the writer keeps the top bits
        for (int k = 0; k < 6; ++k)
        {
            // The right shift rounds towards minus infinity, so -1 stays -1 and comes back as
            // -65536 for 16 bits. The shift back is done unsigned, because shifting a negative
            // signed value left is undefined before C++20.
            EXPECT_EQ (readInts[k], static_cast<int32_t> (static_cast<uint32_t> (ints[k] >> dropped) << dropped)) << bits << " bits, " << k;
            // Readers of shorts get the upper 16 bits. Division truncates towards zero, so 1 is
            // subtracted for a negative value with a remainder: at 24 bits -256 / 65536 is 0 with
            // a remainder, and the expected short is -1.
            EXPECT_EQ (readShorts[k], static_cast<int16_t> (readInts[k] / 65536 - (readInts[k] < 0 && readInts[k] % 65536 != 0 ? 1 : 0)))
                << bits << " bits, " << k;
        }
    }

    WaveNativeFileOut writer;
    ASSERT_TRUE (writer.open (path.c_str(), 44100, 16, 3));
    ASSERT_EQ (writer.writeShorts (shorts, 2), 2);
    ASSERT_TRUE (writer.close());
    WaveNativeFileIn reader;
    ASSERT_TRUE (reader.open (path.c_str()));
    int16_t readShorts[6];
    ASSERT_EQ (reader.readShorts (readShorts, 2), 2);
    // Six shorts are 12 bytes; comparing them as byte vectors lets gtest print every differing
    // value at once.
    EXPECT_EQ (Bytes (reinterpret_cast<uint8_t*> (readShorts), reinterpret_cast<uint8_t*> (readShorts) + 12),
               Bytes (reinterpret_cast<const uint8_t*> (shorts), reinterpret_cast<const uint8_t*> (shorts) + 12));
}

TEST (WaveReader, ConversionsAtTheLimits)
{
    struct Case
    {
        const char* name;
        uint16_t tag, bits;
        Bytes data; // one mono sample
        float asFloat;
        int32_t asInt;
        int16_t asShort;
    };
    // Gives the float's bytes in host order, which matches the file's order on a little-endian
    // host.
    const auto floatBytes = [] (float x) {
        Bytes b (4);
        std::memcpy (b.data(), &x, 4);
        return b;
    };
    // 8-bit samples are unsigned around 128, so 255 is 127 / 127 = 1.0 while 0 is -128 / 127,
    // slightly below -1; the reader does not clamp it as a float. Integers are moved to the top of
    // the wider type: 24-bit 0x7FFFFF becomes 0x7FFFFF00. Float input is clamped for integer
    // reads, and symmetrically, so -2 gives -INT32_MAX and not INT32_MIN. 0.5 gives 16384, because
    // 16383.5 is rounded rather than cut, and NaN becomes 0.
    const Case cases[] = {
        { "8-bit silence", 1, 8, { 128 }, 0.0f, 0, 0 },
        { "8-bit top", 1, 8, { 255 }, 1.0f, 127 * 16777216, 127 * 256 },
        { "8-bit bottom", 1, 8, { 0 }, -128.0f / 127.0f, INT32_MIN, -32768 },
        { "16-bit most negative", 1, 16, { 0x00, 0x80 }, -32768.0f / 32767.0f, INT32_MIN, -32768 },
        { "24-bit full scale", 1, 24, { 0xFF, 0xFF, 0x7F }, 8388607.0f / 8388608.0f, 0x7FFFFF00, 32767 },
        { "24-bit minus one", 1, 24, { 0xFF, 0xFF, 0xFF }, -1.0f / 8388608.0f, -256, -1 },
        { "32-bit integer", 1, 32, { 0x00, 0x00, 0x00, 0xC0 }, -0.5f, -0x40000000, -0x4000 },
        { "float 1.0", 3, 32, floatBytes (1.0f), 1.0f, INT32_MAX, 32767 },
        { "float 0.5", 3, 32, floatBytes (0.5f), 0.5f, 0x40000000, 16384 },
        { "float -2", 3, 32, floatBytes (-2.0f), -2.0f, -INT32_MAX, -32767 },
        { "float NaN", 3, 32, floatBytes (NAN), NAN, 0, 0 },
    };

    ScratchDir scratch;
    const std::string path = scratch.path ("limits.wav");
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (writeFileBytes (path, simpleWave (c.tag, 1, c.bits, c.data)));
        WaveNativeFileIn reader;
        ASSERT_TRUE (reader.open (path.c_str())) << reader.getErrorText();
        float f = 0;
        int32_t i = 0;
        int16_t s = 0;
        ASSERT_EQ (reader.readFloats (&f, 1), 1);
        // The file holds a single frame, so each read form has to start from the beginning again.
        ASSERT_TRUE (reader.seek (0, 0));
        ASSERT_EQ (reader.readInts (&i, 1), 1);
        ASSERT_TRUE (reader.seek (0, 0));
        ASSERT_EQ (reader.readShorts (&s, 1), 1);
        // NaN compares unequal to itself, so it needs its own check instead of EXPECT_EQ.
        if (std::isnan (c.asFloat))
            EXPECT_TRUE (std::isnan (f));
        else
            EXPECT_EQ (f, c.asFloat);
        EXPECT_EQ (i, c.asInt);
        EXPECT_EQ (s, c.asShort);
    }
}

TEST (WaveReader, OtherChunksAreSkippedAndCanBeFetched)
{
    ScratchDir scratch;
    const std::string path = scratch.path ("list.wav");
    const Bytes samples = { 1, 0, 2, 0, 3, 0, 4, 0 };
    // An odd length on purpose: the reader has to step over the pad byte to reach "data".
    const Bytes list = { 'I', 'N', 'F', 'O', 'x' };
    ASSERT_TRUE (writeFileBytes (path, RiffBuilder().fmt (1, 1, 44100, 16).tag ("LIST").u32 (5).raw (list).zeros (1)
                                           .tag ("data").u32 (8).raw (samples).wave()));

    WaveNativeFileIn reader;
    ASSERT_TRUE (reader.open (path.c_str())) << reader.getErrorText();
    int16_t s[4] = {};
    // Only half of the frames are read, so the read position is in the middle of the data when
    // findChunk moves away from it.
    ASSERT_EQ (reader.readShorts (s, 2), 2);

    char* data = nullptr;
    int length = 0;
    ASSERT_TRUE (reader.findChunk ("LIST", &data, &length)) << reader.getErrorText();
    ASSERT_EQ (length, 5);
    // The byte after the reported length is readable and zero, so text can be used as a C string.
    // The length does not count it.
    EXPECT_EQ (Bytes (data, data + 6), Bytes ({ 'I', 'N', 'F', 'O', 'x', 0 }));
    // The buffer belongs to the caller after a successful findChunk.
    hookedFree (data);

    // The read position is where it was.
    EXPECT_EQ (reader.readShorts (s + 2, 2), 2);
    EXPECT_EQ (s[2], 3);
    EXPECT_EQ (s[3], 4);

    EXPECT_FALSE (reader.findChunk ("smpl", &data, &length));
    EXPECT_STREQ (reader.getErrorText(), "Can't find chunk");
    // data still held the address freed above, so null shows that a failed search overwrites the
    // pointer and leaves nothing to free twice.
    EXPECT_EQ (data, nullptr);

    // "data" before "fmt " is fine on a seekable file.
    ASSERT_TRUE (reader.close());
    // Bytes per frame are known only once "fmt " has been read, so the reader has to go back to
    // the data: 8 bytes at 2 channels of 16 bits are 2 frames.
    ASSERT_TRUE (writeFileBytes (path, RiffBuilder().tag ("data").u32 (8).raw (samples).fmt (1, 2, 8000, 16).wave()));
    ASSERT_TRUE (reader.open (path.c_str())) << reader.getErrorText();
    EXPECT_EQ (reader.getNumFrames(), 2);
    EXPECT_EQ (reader.readShorts (s, 2), 2);
    EXPECT_EQ (s[3], 4);
}

TEST (WaveReader, PartialLastFrameIsNeverDelivered)
{
    ScratchDir scratch;
    const std::string path = scratch.path ("partial.wav");
    // Stereo 16-bit: 7 bytes are one whole frame and three stray bytes.
    ASSERT_TRUE (writeFileBytes (path, simpleWave (1, 2, 16, { 1, 0, 2, 0, 3, 0, 4 })));
    WaveNativeFileIn reader;
    ASSERT_TRUE (reader.open (path.c_str()));
    // 7 / 4 = 1, rounded down.
    EXPECT_EQ (reader.getNumFrames(), 1);
    int16_t s[8] = {};
    EXPECT_EQ (reader.readShorts (s, 4), 1);
    EXPECT_EQ (s[1], 2);
    // The three stray bytes are still in the file, but count as the end of the data for sample
    // reads and byte reads alike.
    EXPECT_EQ (reader.readShorts (s, 4), 0);
    EXPECT_EQ (reader.readBytes (s, 4), 0);
}

TEST (WaveReader, SeekClampsToTheData)
{
    ScratchDir scratch;
    const std::string path = scratch.path ("seek.wav");
    Bytes data;
    // Each sample's value is its frame number, so the value read tells where the reader really
    // stands.
    for (uint8_t k = 0; k < 10; ++k)
        data.insert (data.end(), { k, 0 });
    ASSERT_TRUE (writeFileBytes (path, simpleWave (1, 1, 16, data)));

    WaveNativeFileIn reader;
    ASSERT_TRUE (reader.open (path.c_str()));
    struct Case
    {
        int frame, whence, expectedPosition;
        // Also decides the expected return of the read: 0 frames for -1, otherwise 1.
        int expectedFirstSample; // -1: nothing left to read
    };
    // Whence 0 counts from the start, 1 from the current position and 2 backwards from the end, so
    // { 4, 2 } goes to 10 - 4 = 6. Targets outside the data are moved to 0 or 10. INT_MIN with
    // whence 2 would be 10 + 2147483648, beyond an int, and must still end up at 10 instead of
    // wrapping to the front.
    const Case cases[] = {
        { 3, 0, 3, 3 },  { -5, 0, 0, 0 },   { 0, 2, 10, -1 },   { 4, 2, 6, 6 },  { 100, 0, 10, -1 },
        { INT_MIN, 2, 10, -1 }, { INT_MAX, 0, 10, -1 }, { 2, 1, 3, 3 }, // from frame 1 after the previous read
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "seek (" << c.frame << ", " << c.whence << ")");
        // A relative seek depends on where the previous case stopped, so it gets a known starting
        // frame.
        if (c.whence == 1)
            ASSERT_TRUE (reader.seek (1, 0));
        // A seek that had to be clamped still succeeds; only the position shows the difference.
        EXPECT_TRUE (reader.seek (c.frame, c.whence));
        EXPECT_EQ (reader.getPosition(), c.expectedPosition);
        int16_t s = -1;
        EXPECT_EQ (reader.readShorts (&s, 1), c.expectedFirstSample < 0 ? 0 : 1);
        if (c.expectedFirstSample >= 0)
            EXPECT_EQ (s, c.expectedFirstSample);
    }
    // An unknown whence keeps the position.
    ASSERT_TRUE (reader.seek (4, 0));
    // The call still returns true.
    EXPECT_TRUE (reader.seek (1, 7));
    EXPECT_EQ (reader.getPosition(), 4);
}

TEST (WaveReader, RefusesWhatItCannotReadWithATextAndStaysClosed)
{
    // 3000 empty chunks after a valid "fmt ", so the search for "data" has to walk through the
    // entire chain before it fails.
    RiffBuilder zeroChain;
    zeroChain.fmt (1, 1, 8000, 16);
    for (int i = 0; i < 3000; ++i)
        zeroChain.tag ("zero").u32 (0);

    RiffBuilder extensiblePcm24, extensibleCb0, extensibleFloat, extensibleShort;
    // The extension is complete but cbSize says 0 instead of 22, so the refusal must come from
    // that field and not from missing bytes.
    extensibleFmt (extensibleCb0, 2, 24, 0, pcmGuid).tag ("data").u32 (0);
    extensibleFmt (extensibleFloat, 2, 32, 22, floatGuid).tag ("data").u32 (0);
    // Declares 20 bytes: the 16 plain ones, cbSize and one more 16-bit field. The chunk ends
    // before the channel mask and the GUID, although cbSize still claims 22.
    extensibleShort.tag ("fmt ").u32 (20).u16 (0xFFFE).u16 (1).u32 (8000).u32 (16000).u16 (2).u16 (16).u16 (22).u16 (16).tag ("data").u32 (0);

    struct Case
    {
        const char* name;
        Bytes file;
        const char* error;
    };
    // The texts also fix how numbers are printed: the format tag as a signed 16-bit value, so
    // 0xFFFF appears as -1, but the sample rate unsigned, so 0xFFFFFFFF appears as 4294967295. The
    // truncated "fmt " cases differ in where the bytes run out: one chunk declares only 8, the
    // other declares 16 but the file stops after 4. The AVI case takes the raw bytes, since wave()
    // would put a valid WAVE header in front.
    const Case cases[] = {
        { "a frame larger than the transfer buffer", simpleWave (1, 1025, 16, {}), "Unsupported number of channels: 1025" },
        { "sample rate 0", RiffBuilder().fmt (1, 1, 0, 16).tag ("data").u32 (2).zeros (2).wave(), "Unsupported sample rate: 0 Hz" },
        { "sample rate 0xFFFFFFFF", RiffBuilder().fmt (1, 1, 0xFFFFFFFFu, 16).tag ("data").u32 (2).zeros (2).wave(),
          "Unsupported sample rate: 4294967295 Hz" },
        { "no channels", simpleWave (1, 0, 16, {}), "Unsupported number of channels: 0" },
        { "tag 0xFFFF", simpleWave (0xFFFF, 1, 16, {}), "Unsupported WAVE format -1" },
        { "16-bit float", simpleWave (3, 1, 16, {}), "Unsupported float numBits 16" },
        { "12 bits", simpleWave (1, 1, 12, {}), "Unsupported number of bits per sample: 12" },
        { "cbSize 0", extensibleCb0.wave(), "illegal cbSize in WAVEFORMATEXTENSIBLE" },
        { "extensible float", extensibleFloat.wave(), "unsupported WAVEFORMATEXTENSIBLE SubFormat" },
        { "short extension", extensibleShort.wave(), "Error reading WAVEFORMATEXTENSIBLE struct" },
        { "fmt of 8 bytes", RiffBuilder().tag ("fmt ").u32 (8).u16 (1).u16 (1).u32 (8000).tag ("data").u32 (0).wave(), "Error reading 'fmt' chunk" },
        { "fmt cut by the file end", RiffBuilder().tag ("fmt ").u32 (16).u16 (1).u16 (1).wave(), "Error reading 'fmt' chunk" },
        { "no fmt", RiffBuilder().tag ("data").u32 (2).zeros (2).wave(), "Can't find 'fmt ' chunk" },
        { "no data", RiffBuilder().fmt (1, 1, 8000, 16).wave(), "Can't find 'data' chunk" },
        { "chain of empty chunks", zeroChain.wave(), "Can't find 'data' chunk" },
        { "not RIFF", Bytes (64, 'x'), "Can't find 'WAVE' chunk" },
        { "RIFF of another form", RiffBuilder().tag ("RIFF").u32 (4).tag ("AVI ").bytes, "Can't find 'WAVE' chunk" },
        { "empty file", Bytes(), "Can't find 'WAVE' chunk" },
        { "data size beyond 32 bits", RiffBuilder().fmt (1, 1, 8000, 16).tag ("data").u32 (0xFFFFFFF0).zeros (4).wave(), "'data' chunk too large" },
        { "chunk skip beyond 32 bits", RiffBuilder().fmt (1, 1, 8000, 16).tag ("huge").u32 (0xFFFFFFFF).wave (0xFFFFFFFF), "Can't seek" },
        { "chunk beyond the file", RiffBuilder().fmt (1, 1, 8000, 16).tag ("long").u32 (5000).wave (0x10000), "Can't find 'data' chunk" },
    };

    ScratchDir scratch;
    const std::string path = scratch.path ("bad.wav");
    for (const Case& c : cases)
    {
        ASSERT_TRUE (writeFileBytes (path, c.file));
        // A new reader for each case, so that neither an open state nor an error text carries over
        // from the one before.
        WaveNativeFileIn reader;
        EXPECT_FALSE (reader.open (path.c_str())) << c.name;
        EXPECT_STREQ (reader.getErrorText(), c.error) << c.name;
        EXPECT_FALSE (reader.isOpen()) << c.name;
    }

    WaveNativeFileIn reader;
    EXPECT_FALSE (reader.open (scratch.path ("missing.wav").c_str()));
    EXPECT_STREQ (reader.getErrorText(), "Can't open");
}

TEST (WaveReader, ExtensiblePcmOpensAsPlainPcm)
{
    ScratchDir scratch;
    const std::string path = scratch.path ("ext.wav");
    RiffBuilder b;
    // One stereo frame of 24 bits, low byte first: 0x7FFFFF = 8388607 on the left and 0x800000 =
    // -8388608 on the right, which gives exactly -1 with the divisor 8388608.
    extensibleFmt (b, 2, 24, 22, pcmGuid).tag ("data").u32 (6).raw ({ 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80 });
    ASSERT_TRUE (writeFileBytes (path, b.wave()));

    WaveNativeFileIn reader;
    ASSERT_TRUE (reader.open (path.c_str())) << reader.getErrorText();
    EXPECT_EQ (reader.getBitsPerSample(), 24);
    EXPECT_EQ (reader.getNumFrames(), 1);
    float f[2];
    ASSERT_EQ (reader.readFloats (f, 1), 1);
    EXPECT_EQ (f[0], 8388607.0f / 8388608.0f);
    EXPECT_EQ (f[1], -1.0f);
}

TEST (WaveReader, DataLongerThanTheFileReadsWhatIsThere)
{
    ScratchDir scratch;
    const std::string path = scratch.path ("short.wav");
    ASSERT_TRUE (writeFileBytes (path, RiffBuilder().fmt (1, 1, 8000, 16).tag ("data").u32 (4000).raw ({ 5, 0, 6, 0 }).wave()));
    WaveNativeFileIn reader;
    ASSERT_TRUE (reader.open (path.c_str()));
    // The frame count comes from the header alone, 4000 / 2 = 2000, so it can be larger than what
    // can be read.
    EXPECT_EQ (reader.getNumFrames(), 2000);
    int16_t s[16];
    // The 4 bytes present are 2 frames. Running into the file end gives a short count and then 0,
    // not -1.
    EXPECT_EQ (reader.readShorts (s, 16), 2);
    EXPECT_EQ (reader.readShorts (s, 16), 0);
}

TEST (WaveReader, FindChunkRefusesChunksLargerThanTheFile)
{
    ScratchDir scratch;
    const std::string path = scratch.path ("bigchunk.wav");
    // The first size still fits a signed 32-bit integer, the second does not, and 100 is harmless
    // as a number but more than the 8 bytes that follow. The three must fail in the same way.
    for (const uint32_t size : { 0x7FFFFFF0u, 0xFFFFFFF0u, 100u })
    {
        ASSERT_TRUE (writeFileBytes (path, RiffBuilder().fmt (1, 1, 8000, 16).tag ("data").u32 (2).zeros (2)
                                               .tag ("big ").u32 (size).zeros (8).wave()));
        WaveNativeFileIn reader;
        ASSERT_TRUE (reader.open (path.c_str())) << reader.getErrorText();
        // A pointer that is not null and a length of -1, so the checks below show that a failure
        // really resets both.
        char* data = reinterpret_cast<char*> (&reader);
        int length = -1;
        EXPECT_FALSE (reader.findChunk ("big ", &data, &length)) << size;
        EXPECT_STREQ (reader.getErrorText(), "Error reading");
        EXPECT_EQ (data, nullptr);
        EXPECT_EQ (length, 0);
        int16_t s = 0;
        // The failed search must put the read position back, or the single frame of data could not
        // be read any more.
        EXPECT_EQ (reader.readShorts (&s, 1), 1); // still at frame 0
    }
}

TEST (WaveReader, StreamingReadsToTheEndOfAFileWithoutSizes)
{
    ScratchDir scratch;
    const std::string path = scratch.path ("streamed.wav");
    const std::vector<float> written = testSignal (1500, 2);
    {
        WaveNativeFileOut writer;
        // Streaming is chosen before open, because it decides whether the sizes in the header are
        // filled in later.
        writer.setStreaming (true);
        ASSERT_TRUE (writer.open (path.c_str(), 44100, 24, 2));
        ASSERT_EQ (writer.writeFloats (written.data(), 1500), 1500);
        ASSERT_TRUE (writer.close());
    }
    const Bytes file = readFileBytes (path);
    // A 44-byte header, then 1500 frames of 2 * 3 = 6 bytes, 9044 in total.
    ASSERT_EQ (file.size(), 44u + 1500 * 6);
    EXPECT_EQ (little32At (file, 4), 0u);
    // The size field of "data" follows 12 bytes of RIFF header, 24 of "fmt " and the 4 of its own
    // id.
    EXPECT_EQ (little32At (file, 40), 0u);

    WaveNativeFileIn reader;
    reader.setStreaming (true);
    ASSERT_TRUE (reader.open (path.c_str())) << reader.getErrorText();
    // Without a size in the header the number of frames is unknown and reported as 0; the reads
    // below still go on until the file ends.
    EXPECT_EQ (reader.getNumFrames(), 0);
    char* data = nullptr;
    int length = 0;
    // Fetching a chunk means going back in the file, which a stream cannot do, so even "fmt ",
    // which is certainly there, is refused.
    EXPECT_FALSE (reader.findChunk ("fmt ", &data, &length));
    EXPECT_STREQ (reader.getErrorText(), "Error seeking");

    std::vector<float> read (written.size());
    int total = 0;
    // 1500 frames in pieces of 256 are five full reads and one of 220, then 0 ends the loop.
    for (int got; (got = reader.readFloats (read.data() + total * 2, 256)) > 0;)
        total += got;
    EXPECT_EQ (total, 1500);
    for (std::size_t k = 0; k < written.size(); ++k)
        ASSERT_NEAR (read[k], written[k], 1.0f / 8388608) << k;

    // Read as a seekable file its zero sizes hold nothing.
    WaveNativeFileIn seekable;
    EXPECT_FALSE (seekable.open (path.c_str()));
}

TEST (WaveReader, OutOfMemoryIsAResultNotACrash)
{
    ScratchDir scratch;
    const std::string path = scratch.path ("alloc.wav");
    ASSERT_TRUE (writeFileBytes (path, RiffBuilder().fmt (1, 1, 8000, 16).tag ("LIST").u32 (4).tag ("INFO")
                                           .tag ("data").u32 (4).raw ({ 1, 0, 2, 0 }).wave()));
    forEachAllocationFailure (
        [&] {
            // The reader itself is on the heap, so that its own allocation takes part in the
            // failures too.
            auto* reader = new WaveNativeFileIn();
            if (reader == nullptr)
                return;
            if (reader->open (path.c_str()))
            {
                // Starts as null so that the hookedFree below can be called whether or not the
                // chunk was found.
                char* data = nullptr;
                int length = 0;
                // Both results are acceptable, depending on which allocation fails; a failure only
                // has to carry the right text.
                if (reader->findChunk ("LIST", &data, &length))
                    EXPECT_EQ (length, 4);
                else
                    EXPECT_STREQ (reader->getErrorText(), "Out of memory");
                hookedFree (data);
                int16_t s[2];
                // An allocation failure inside findChunk must leave the reader open and at frame
                // 0, with both frames still readable.
                EXPECT_EQ (reader->readShorts (s, 2), 2);
            }
            else
            {
                EXPECT_STREQ (reader->getErrorText(), "Out of memory");
            }
            delete reader;
        },
        [] (long) {});
}

TEST (WaveReader, ReadsFromAnInMemoryStreamAsFromTheFile)
{
    // The same bytes through fmemopen, seekable and streamed: same format, samples and
    // chunk search as from a file on disk (the fuzz targets read this way).
    const Bytes samples = { 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0 };
    const Bytes list = { 'I', 'N', 'F', 'O' };
    // Not const, because fmemopen takes a pointer to writable memory even for reading. The bytes
    // have to stay in place while a reader uses the stream. 12 bytes of data at 4 per frame are 3
    // frames.
    Bytes file = RiffBuilder().fmt (1, 2, 44100, 16).tag ("LIST").u32 (4).raw (list)
                     .tag ("data").u32 (12).raw (samples).wave();

    for (const bool streaming : { false, true })
    {
        SCOPED_TRACE (streaming);
        WaveNativeFileIn reader;
        reader.setStreaming (streaming);
        ASSERT_TRUE (reader.openStream (fmemopen (file.data(), file.size(), "rb"))) << reader.getErrorText();
        EXPECT_EQ (reader.getNumChannels(), 2);
        EXPECT_EQ (reader.getSampleRate(), 44100);
        int16_t s[6] = {};
        ASSERT_EQ (reader.readShorts (s, 3), 3);
        EXPECT_EQ (s[5], 6);

        char* data = nullptr;
        int length = 0;
        // Once the samples have been read "LIST" lies behind the position, so only the seekable
        // reader can go back for it.
        EXPECT_EQ (reader.findChunk ("LIST", &data, &length), ! streaming);
        // When the search is refused the length is 0 and data has to be null or freeable, since it
        // is released in both modes.
        EXPECT_EQ (length, streaming ? 0 : 4);
        hookedFree (data);
        EXPECT_TRUE (reader.close());
    }

    // A stream that is not there, and a reader that is already open, refuse it.
    WaveNativeFileIn reader;
    EXPECT_FALSE (reader.openStream (nullptr));
    // The refused null stream leaves the reader closed and usable, so this open succeeds. The one
    // after it fails only because the reader is now open.
    ASSERT_TRUE (reader.openStream (fmemopen (file.data(), file.size(), "rb")));
    EXPECT_FALSE (reader.openStream (fmemopen (file.data(), file.size(), "rb")));
    EXPECT_STREQ (reader.getErrorText(), "File already open");
}
