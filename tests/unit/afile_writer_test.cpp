// The WAV writer: header layout, sample conversions, refusals and allocation failures.
#include "afile/WaveNativeFileOut.h"
#include "afile/WavTestFiles.h"
#include "support/AllocFailure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
struct WrittenFile
{
    Bytes bytes;
    std::string error;
};

// Writes the floats (frames x channels, interleaved) and returns the file's bytes.
WrittenFile writeFloatFile (const ScratchDir& scratch, int bits, int channels, const std::vector<float>& samples,
                            int format = formatPcm, int rate = 48000)
{
    const std::string path = scratch.path ("out.wav");
    WaveNativeFileOut writer;
    writer.setSampleFormat (format);
    EXPECT_TRUE (writer.open (path.c_str(), rate, bits, channels)) << writer.getErrorText();
    const int frames = static_cast<int> (samples.size()) / channels;
    EXPECT_EQ (writer.writeFloats (samples.data(), frames), frames) << writer.getErrorText();
    EXPECT_TRUE (writer.close()) << writer.getErrorText();
    return { readFileBytes (path), writer.getErrorText() };
}

Bytes sampleBytes (const Bytes& file) { return Bytes (file.begin() + 44, file.begin() + 44 + little32At (file, 40)); }
} // namespace

TEST (WaveWriter, NewWriterIsClosedWithAnEmptyErrorText)
{
    std::unique_ptr<WaveNativeFileOut> writer (createWaveNativeFileOut());
    ASSERT_NE (writer, nullptr);
    EXPECT_STREQ (writer->getErrorText(), "");
    EXPECT_FALSE (writer->isOpen());
    EXPECT_EQ (writer->getFileType(), fileTypeWav);
    EXPECT_EQ (writer->getBytesPerFrame(), 0);
    EXPECT_TRUE (writer->close());
}

TEST (WaveWriter, HeaderFieldsAndLengths)
{
    struct Case
    {
        int bits, channels, format, frames;
        std::size_t fileLength;
        uint32_t riffSize, dataSize;
        uint16_t tag, blockAlign;
    };
    const Case cases[] = {
        { 24, 2, formatPcm, 3, 62, 54, 18, 1, 6 },
        { 24, 1, formatPcm, 3, 54, 46, 9, 1, 3 }, // odd data: one pad byte
        { 16, 1, formatPcm, 0, 44, 36, 0, 1, 2 },
        { 32, 4, formatFloat, 2, 76, 68, 32, 3, 16 },
        { 24, 3, formatPcm, 1000, 9044, 9036, 9000, 1, 9 }, // several transfer blocks
        { 8, 8, formatPcm, 5, 84, 76, 40, 1, 8 },
    };

    ScratchDir scratch;
    for (const Case& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.bits << " bits, " << c.channels << " channels");
        const std::vector<float> samples (static_cast<std::size_t> (c.frames * c.channels), 0.25f);
        const Bytes file = writeFloatFile (scratch, c.bits, c.channels, samples, c.format).bytes;

        ASSERT_EQ (file.size(), c.fileLength);
        EXPECT_EQ (Bytes (file.begin(), file.begin() + 4), Bytes ({ 'R', 'I', 'F', 'F' }));
        EXPECT_EQ (little32At (file, 4), c.riffSize);
        EXPECT_EQ (Bytes (file.begin() + 8, file.begin() + 16), Bytes ({ 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ' }));
        EXPECT_EQ (little32At (file, 16), 16u);
        EXPECT_EQ (little16At (file, 20), c.tag);
        EXPECT_EQ (little16At (file, 22), c.channels);
        EXPECT_EQ (little32At (file, 24), 48000u);
        EXPECT_EQ (little32At (file, 28), c.blockAlign * 48000u);
        EXPECT_EQ (little16At (file, 32), c.blockAlign);
        EXPECT_EQ (little16At (file, 34), c.bits);
        EXPECT_EQ (Bytes (file.begin() + 36, file.begin() + 40), Bytes ({ 'd', 'a', 't', 'a' }));
        EXPECT_EQ (little32At (file, 40), c.dataSize);
        if (c.dataSize % 2 == 1)
            EXPECT_EQ (file.back(), 0);
    }
}

TEST (WaveWriter, FloatSamplesAreStoredByteForByte)
{
    ScratchDir scratch;
    const std::vector<float> samples = { 1.0f, -0.5f, 1.5e-5f, 3.25f, -7.0f, 0.0f, 0.125f, -1.0f };
    const Bytes data = sampleBytes (writeFloatFile (scratch, 32, 4, samples, formatFloat).bytes);
    ASSERT_EQ (data.size(), samples.size() * 4);
    EXPECT_EQ (std::memcmp (data.data(), samples.data(), data.size()), 0);
}

TEST (WaveWriter, FloatConversionRoundsHalvesAwayAndClipsSymmetrically)
{
    const std::vector<float> inputs = { 1.0f, -1.0f, 0.5f, 1.5f, 0.0f, -1e-9f, -1.5f, NAN };
    struct Case
    {
        int bits;
        Bytes expected;
    };
    const Case cases[] = {
        { 8, { 255, 1, 192, 255, 128, 128, 1, 128 } },
        { 16, { 0xFF, 0x7F, 0x01, 0x80, 0x00, 0x40, 0xFF, 0x7F, 0, 0, 0, 0, 0x01, 0x80, 0, 0 } },
        { 24, { 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x00, 0x00, 0x40, 0xFF, 0xFF, 0x7F,
                0, 0, 0, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0, 0, 0 } },
        { 32, { 0xFF, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x40, 0xFF, 0xFF, 0xFF, 0x7F,
                0, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x80, 0, 0, 0, 0 } },
    };
    ScratchDir scratch;
    for (const Case& c : cases)
        EXPECT_EQ (sampleBytes (writeFloatFile (scratch, c.bits, 1, inputs).bytes), c.expected) << c.bits << " bits";
}

TEST (WaveWriter, IntegerSamplesKeepTheirTopBytes)
{
    const int16_t shorts[] = { 0x1234, -2 };
    const int32_t ints[] = { 0x12345678, -2 };
    struct Case
    {
        int bits, format;
        Bytes fromShorts, fromInts;
    };
    const Case cases[] = {
        { 8, formatPcm, { 0x12 + 128, 0xFF - 128 }, { 0x12 + 128, 0xFF - 128 } },
        { 16, formatPcm, { 0x34, 0x12, 0xFE, 0xFF }, { 0x34, 0x12, 0xFF, 0xFF } },
        { 24, formatPcm, { 0, 0x34, 0x12, 0, 0xFE, 0xFF }, { 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF } },
        { 32, formatPcm, { 0, 0, 0x34, 0x12, 0, 0, 0xFE, 0xFF }, { 0x78, 0x56, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF } },
    };

    ScratchDir scratch;
    const std::string path = scratch.path ("ints.wav");
    for (const Case& c : cases)
    {
        for (const bool useShorts : { true, false })
        {
            WaveNativeFileOut writer;
            ASSERT_TRUE (writer.open (path.c_str(), 44100, c.bits, 2));
            EXPECT_EQ (useShorts ? writer.writeShorts (shorts, 1) : writer.writeInts (ints, 1), 1);
            ASSERT_TRUE (writer.close());
            EXPECT_EQ (sampleBytes (readFileBytes (path)), useShorts ? c.fromShorts : c.fromInts)
                << c.bits << " bits from " << (useShorts ? "shorts" : "ints");
        }
    }

    // Into a float file: scaled to the unit range.
    WaveNativeFileOut writer;
    writer.setSampleFormat (formatFloat);
    ASSERT_TRUE (writer.open (path.c_str(), 44100, 32, 1));
    const int16_t fullScale[] = { 32767 };
    const int32_t half[] = { 1 << 30 };
    EXPECT_EQ (writer.writeShorts (fullScale, 1), 1);
    EXPECT_EQ (writer.writeInts (half, 1), 1);
    ASSERT_TRUE (writer.close());
    const Bytes data = sampleBytes (readFileBytes (path));
    float values[2];
    std::memcpy (values, data.data(), 8);
    EXPECT_EQ (values[0], 1.0f);
    EXPECT_EQ (values[1], 0.5f);
}

TEST (WaveWriter, FloatFormatNeeds32BitsAndLeavesTheRiffHeader)
{
    ScratchDir scratch;
    const std::string path = scratch.path ("float24.wav");
    WaveNativeFileOut writer;
    writer.setSampleFormat (formatFloat);
    EXPECT_FALSE (writer.open (path.c_str(), 48000, 24, 2));
    EXPECT_STREQ (writer.getErrorText(), "Expected 32 bits per sample for float format");
    EXPECT_TRUE (writer.isOpen());
    EXPECT_TRUE (writer.close());
    EXPECT_EQ (readFileBytes (path), RiffBuilder().wave (4));
}

TEST (WaveWriter, WritesThatCannotConvertFailWithoutWriting)
{
    struct Case
    {
        int bits, channels;
        const char* error;
    };
    const Case cases[] = {
        { 40, 1, "Unsupported number of bits" },
        { 16, 0, "Unsupported number of channels" },
        { 16, 1025, "Unsupported number of channels" }, // a frame larger than the transfer buffer
        { 24, -2, "Unsupported number of channels" },
    };

    ScratchDir scratch;
    const std::string path = scratch.path ("refused.wav");
    const std::vector<float> samples (4000, 0.5f);
    const std::vector<int32_t> ints (4000, 7);
    for (const Case& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.bits << " bits, " << c.channels << " channels");
        WaveNativeFileOut writer;
        ASSERT_TRUE (writer.open (path.c_str(), 48000, c.bits, c.channels));
        EXPECT_EQ (writer.writeFloats (samples.data(), 0), 0);
        EXPECT_EQ (writer.writeFloats (samples.data(), 1), -1);
        EXPECT_STREQ (writer.getErrorText(), c.error);
        EXPECT_EQ (writer.writeInts (ints.data(), 1), -1);
        EXPECT_TRUE (writer.close());
        EXPECT_EQ (readFileBytes (path).size(), 44u);
    }
}

TEST (WaveWriter, CustomChunkGoesBeforeTheDataAndOnlyOnce)
{
    ScratchDir scratch;
    const std::string path = scratch.path ("custom.wav");
    const char first[] = "abc";
    const char second[] = "wxyz";

    WaveNativeFileOut writer;
    EXPECT_TRUE (writer.addCustomChunk ("cue ", first, 3));
    EXPECT_FALSE (writer.addCustomChunk ("smpl", second, 4));
    EXPECT_STREQ (writer.getErrorText(), "only one custom chunk supported");

    ASSERT_TRUE (writer.open (path.c_str(), 8000, 16, 1));
    const int16_t samples[] = { 1, 2 };
    EXPECT_EQ (writer.writeShorts (samples, 2), 2);
    ASSERT_TRUE (writer.close());

    const Bytes expected = RiffBuilder()
                               .fmt (1, 1, 8000, 16)
                               .tag ("cue ").u32 (3).raw ({ 'a', 'b', 'c', 0 })
                               .tag ("data").u32 (4).raw ({ 1, 0, 2, 0 })
                               .wave();
    EXPECT_EQ (readFileBytes (path), expected);
}

TEST (WaveWriter, FailuresAreReportedWithTexts)
{
    ScratchDir scratch;
    WaveNativeFileOut writer;
    const float sample = 0.5f;
    EXPECT_EQ (writer.writeFloats (&sample, 1), -1);
    EXPECT_STREQ (writer.getErrorText(), "File not open");
    EXPECT_EQ (writer.writeBytes (&sample, 4), -1);

    EXPECT_FALSE (writer.open (scratch.path ("no/such/folder.wav").c_str(), 48000, 16, 1));
    EXPECT_STREQ (writer.getErrorText(), "Can't open");
    EXPECT_FALSE (writer.isOpen());

    ASSERT_TRUE (writer.open (scratch.path ("a.wav").c_str(), 48000, 16, 1));
    EXPECT_FALSE (writer.open (scratch.path ("b.wav").c_str(), 48000, 16, 1));
    EXPECT_STREQ (writer.getErrorText(), "File already open");
    EXPECT_EQ (writer.writeBytes (&sample, -1), -1);
    EXPECT_EQ (writer.writeBytes (&sample, 4), 4);
    EXPECT_TRUE (writer.close());
    EXPECT_EQ (little32At (readFileBytes (scratch.path ("a.wav")), 40), 4u);

    // /dev/full takes the headers into its buffer and then refuses them.
    WaveNativeFileOut full;
    if (full.open ("/dev/full", 48000, 16, 1))
    {
        const std::vector<float> samples (100000, 0.1f);
        EXPECT_EQ (full.writeFloats (samples.data(), 100000), -1);
        EXPECT_STREQ (full.getErrorText(), "Error writing samples");
    }
}

TEST (WaveWriter, OutOfMemoryIsAResultNotACrash)
{
    ScratchDir scratch;
    const std::string path = scratch.path ("alloc.wav");
    const std::vector<float> samples (600, 0.25f);
    bool created = false, opened = false;
    std::string error;

    const long allocations = forEachAllocationFailure (
        [&] {
            std::unique_ptr<WaveNativeFileOut> writer (createWaveNativeFileOut());
            created = writer != nullptr;
            if (! created)
                return;
            opened = writer->open (path.c_str(), 48000, 24, 2);
            error = writer->getErrorText();
            if (opened)
            {
                EXPECT_EQ (writer->writeFloats (samples.data(), 300), 300);
                EXPECT_TRUE (writer->close());
            }
        },
        [&] (long failed) {
            // Object, transfer buffer, file handle, byte-order table, stream buffer.
            if (failed < 2)
                EXPECT_FALSE (created) << failed;
            else
            {
                EXPECT_FALSE (opened) << failed;
                EXPECT_EQ (error, "Out of memory") << failed;
            }
        });
    EXPECT_EQ (allocations, 5);

    // A writer made without the factory refuses to open when its buffer is missing.
    ScopedAllocFailure noBuffer (0);
    WaveNativeFileOut writer;
    EXPECT_STREQ (writer.getErrorText(), "Out of memory");
    EXPECT_FALSE (writer.open (path.c_str(), 48000, 16, 1));
}
