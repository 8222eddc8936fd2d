// RIFF WAVE writer.
//
// Layout: "RIFF" size "WAVE", a 16-byte "fmt " chunk, an optional custom chunk, then
// "data". open writes every header with the sizes it knows (0 for RIFF and "data");
// close goes back and writes the true sizes, plus a pad byte after odd data.
//
// Samples are converted block by block into the 2048-byte transfer buffer and written
// with one call per block, so writing never allocates. Float rounding adds or subtracts
// 0.5 in double precision and truncates, so halves go away from zero; clipping is
// symmetric, so the most negative integer of a width never comes from a float.
#include "afile/WaveNativeFileOut.h"

#include <algorithm>
#include <climits>
#include <cstring>

WaveNativeFileOut* createWaveNativeFileOut()
{
    auto* writer = new WaveNativeFileOut();

    // A new writer only has an error text when its transfer buffer could not be allocated.
    if (writer != nullptr && writer->getErrorText()[0] != 0)
    {
        delete writer;
        return nullptr;
    }
    return writer;
}

WaveNativeFileOut::~WaveNativeFileOut()
{
    if (! close() && file != nullptr)
    {
        // The headers could not be completed; the file is released all the same.
        chunkFileClose (file);
        file = nullptr;
        opened = false;
    }
}

bool WaveNativeFileOut::fail (const char* text)
{
    setErrorText (text);
    return false;
}

bool WaveNativeFileOut::fail (int code)
{
    setError (code);
    return false;
}

int WaveNativeFileOut::failWrite (const char* text)
{
    setErrorText (text);
    return -1;
}

bool WaveNativeFileOut::addCustomChunk (const char* id, const void* data, int length)
{
    if (hasCustomChunk)
        return fail ("only one custom chunk supported");
    if (id == nullptr || length < 0 || (length > 0 && data == nullptr))
        return fail ("invalid custom chunk");

    std::memcpy (customChunkId, id, 4);
    customChunkData = static_cast<const uint8_t*> (data);
    customChunkLength = length;
    hasCustomChunk = true;
    return true;
}

bool WaveNativeFileOut::setSampleFormat (int format)
{
    sampleFormat = format;
    return true;
}

static int32_t clampToInt32 (int64_t v)
{
    return static_cast<int32_t> (std::clamp<int64_t> (v, INT32_MIN, INT32_MAX));
}

static void putLittle16 (uint8_t* dest, uint16_t v)
{
    dest[0] = static_cast<uint8_t> (v);
    dest[1] = static_cast<uint8_t> (v >> 8);
}

static void putLittle32 (uint8_t* dest, uint32_t v)
{
    putLittle16 (dest, static_cast<uint16_t> (v));
    putLittle16 (dest + 2, static_cast<uint16_t> (v >> 16));
}

bool WaveNativeFileOut::open (const char* path, int rate, int bits, int channels)
{
    if (opened)
        return fail ("File already open");
    if (buffer == nullptr)
        return fail (outOfMemory);

    // Not validated here: a size without a conversion fails at the first write.
    sampleRate = rate;
    bitsPerSample = bits;
    numChannels = channels;
    bytesPerSample = clampToInt32 ((static_cast<int64_t> (bits) + 7) / 8);
    bytesPerFrame = clampToInt32 (static_cast<int64_t> (bytesPerSample) * channels);

    int error = 0;
    file = chunkFileOpen (path, &error, modeWrite | (streaming ? modeStream : 0));
    if (file == nullptr)
        return fail (error);

    opened = true;

    riffChunk = ChunkInfo {};
    std::memcpy (riffChunk.formType, "WAVE", 4);
    if (const int code = createChunk (file, &riffChunk, true))
        return fail (code);

    const auto blockAlign = static_cast<uint16_t> (numChannels * bytesPerSample);
    uint8_t format[16];
    putLittle16 (format + 0, sampleFormat == formatFloat ? 3 : 1);
    putLittle16 (format + 2, static_cast<uint16_t> (numChannels));
    putLittle32 (format + 4, static_cast<uint32_t> (sampleRate));
    putLittle32 (format + 8, blockAlign * static_cast<uint32_t> (sampleRate));
    putLittle16 (format + 12, blockAlign);
    putLittle16 (format + 14, static_cast<uint16_t> (bitsPerSample));

    if (sampleFormat == formatFloat && bitsPerSample != 32)
        return fail ("Expected 32 bits per sample for float format");

    currentChunk = ChunkInfo {};
    std::memcpy (currentChunk.id, "fmt ", 4);
    currentChunk.size = 16;
    if (const int code = createChunk (file, &currentChunk, false))
        return fail (code);
    if (chunkFileWrite (file, format, 16) < 16)
        return fail ("Error writing fmt chunk");
    if (const int code = ascendChunk (file, &currentChunk))
        return fail (code);

    if (hasCustomChunk)
    {
        currentChunk = ChunkInfo {};
        std::memcpy (currentChunk.id, customChunkId, 4);
        currentChunk.size = static_cast<uint32_t> (customChunkLength);
        if (const int code = createChunk (file, &currentChunk, false))
            return fail (code);
        if (chunkFileWrite (file, customChunkData, customChunkLength) < customChunkLength)
            return fail ("Error writing custom chunk");
        if (const int code = ascendChunk (file, &currentChunk))
            return fail (code);
    }

    currentChunk = ChunkInfo {};
    std::memcpy (currentChunk.id, "data", 4);
    if (const int code = createChunk (file, &currentChunk, false))
        return fail (code);
    return true;
}

bool WaveNativeFileOut::close()
{
    if (! opened)
        return true;

    int code = 0;
    if ((currentChunk.flags & chunkDirty) != 0)
    {
        code = ascendChunk (file, &currentChunk);
        // Finished once: a retried close must not measure it again from another position.
        if (code == 0)
            currentChunk.flags &= ~chunkDirty;
    }
    if (code == 0)
        code = ascendChunk (file, &riffChunk);
    if (code != 0)
        return fail (code);

    const int closeCode = chunkFileClose (file);
    file = nullptr;
    opened = false;
    if (closeCode != 0)
        return fail (closeCode);
    return true;
}

// --- Writing --------------------------------------------------------------------------------

bool WaveNativeFileOut::checkWritable()
{
    if (! opened || file == nullptr)
        return fail ("File not open");
    return true;
}

bool WaveNativeFileOut::canCopyDirectly (int fileBytesPerSample, bool wantFloat) const
{
    return bytesPerSample == fileBytesPerSample
        && (! wantFloat || sampleFormat == formatFloat)
        && file->byteOrder->order32 == 3;
}

int WaveNativeFileOut::writeBytes (const void* data, int length)
{
    if (! checkWritable())
        return -1;
    if (length < 0)
        return failWrite ("Error writing samples");
    if (length == 0)
        return 0;
    if (chunkFileWrite (file, data, length) < length)
        return failWrite ("Error writing samples");
    return length;
}

// The caller's array goes out in one write, as the file stores it.
int WaveNativeFileOut::writeDirect (const void* samples, int numFrames)
{
    if (numFrames <= 0)
        return 0;
    if (bytesPerFrame < 1)
        return failWrite ("Unsupported number of channels");

    const int64_t numBytes = static_cast<int64_t> (numFrames) * bytesPerFrame;
    if (numBytes > INT32_MAX)
        return failWrite ("Error writing samples");
    if (chunkFileWrite (file, samples, static_cast<int32_t> (numBytes)) < numBytes)
        return failWrite ("Error writing samples");
    return numFrames;
}

template <typename Sample, typename ConvertBlock>
int WaveNativeFileOut::writeConverted (const Sample* samples, int numFrames, ConvertBlock convertBlock)
{
    if (numFrames <= 0)
        return 0;
    if (bytesPerSample < 1 || bytesPerSample > 4)
        return failWrite ("Unsupported number of bits");
    // A frame has to fit in the transfer buffer.
    if (bytesPerFrame < 1 || bytesPerFrame > bufferSize)
        return failWrite ("Unsupported number of channels");

    const int framesPerBlock = bufferSize / bytesPerFrame;
    int framesWritten = 0;
    while (framesWritten < numFrames)
    {
        const int blockFrames = std::min (framesPerBlock, numFrames - framesWritten);
        const std::size_t first = static_cast<std::size_t> (framesWritten) * static_cast<std::size_t> (numChannels);
        convertBlock (samples + first, static_cast<std::size_t> (blockFrames) * static_cast<std::size_t> (numChannels));

        const int32_t blockBytes = blockFrames * bytesPerFrame;
        if (chunkFileWrite (file, buffer, blockBytes) < blockBytes)
            return failWrite ("Error writing samples");
        framesWritten += blockFrames;
    }
    return framesWritten;
}

// --- Sample conversion ----------------------------------------------------------------------

// x * scale is formed in single precision; 0.5 is added away from zero in double precision
// and the sum truncated, after clipping at +-limit (clipping the rounded value gives the
// same result as clipping the product first, and keeps the loops free of branches).
// NaN gives 0.
static int32_t scaleRoundClip (float x, float scale, double limit)
{
    const double p = static_cast<double> (x * scale);
    double r = p + (p >= 0.0 ? 0.5 : -0.5);
    r = r > limit ? limit : r;
    r = r < -limit ? -limit : r;
    r = p == p ? r : 0.0;
    return static_cast<int32_t> (r);
}

// x * 127 or x * 32767, rounded and clipped at the same value.
static int32_t floatToNarrowInt (float x, float limit) { return scaleRoundClip (x, limit, limit); }

// x * 2^31, rounded and clipped to +-(2^31 - 1).
static int32_t floatToInt32 (float x) { return scaleRoundClip (x, 2147483648.0f, 2147483647.0); }

// The same for four samples at once, in single-precision lanes: t = trunc (p) and p - t
// are exact for every float below 2^31, and the fraction decides the rounding step.
// This is the 24-bit path of the program's responses, so it is worth the vector types.
using Floats4 = float __attribute__ ((vector_size (16)));
using Ints4 = int32_t __attribute__ ((vector_size (16)));

static Ints4 floatToInt32x4 (Floats4 x)
{
    const Floats4 largestBelow2To31 = Floats4 {} + 2147483520.0f;
    const Floats4 p = x * 2147483648.0f;
    Floats4 q = p > largestBelow2To31 ? largestBelow2To31 : p;
    q = q < -largestBelow2To31 ? -largestBelow2To31 : q;
    q = q == q ? q : Floats4 {};

    const Ints4 t = __builtin_convertvector (q, Ints4);
    const Floats4 fraction = q - __builtin_convertvector (t, Floats4);
    Ints4 r = t - (fraction >= 0.5f) + (fraction <= -0.5f); // comparisons give -1 for true
    r = p >= 2147483648.0f ? Ints4 {} + INT32_MAX : r;
    return p <= -2147483648.0f ? Ints4 {} - INT32_MAX : r;
}

static void floatsToInt32 (const float* in, int32_t* out, std::size_t count)
{
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4)
    {
        Floats4 x;
        std::memcpy (&x, in + k, sizeof (x));
        const Ints4 r = floatToInt32x4 (x);
        std::memcpy (out + k, &r, sizeof (r));
    }
    for (; k < count; ++k)
        out[k] = floatToInt32 (in[k]);
}

static void putFloat (uint8_t* dest, float x, const ByteOrderOps& ops)
{
    uint32_t bits = 0;
    std::memcpy (&bits, &x, 4);
    bits = ops.little32.value (bits);
    std::memcpy (dest, &bits, 4);
}

// Writes the top `bytes` bytes of a 32-bit value, least significant first.
static void putTopBytes (uint8_t* dest, int32_t v, int bytes)
{
    const auto u = static_cast<uint32_t> (v);
    for (int k = 0; k < bytes; ++k)
        dest[k] = static_cast<uint8_t> (u >> (8 * (4 - bytes + k)));
}

int WaveNativeFileOut::writeFloats (const float* samples, int numFrames)
{
    if (! checkWritable())
        return -1;
    if (canCopyDirectly (4, true))
        return writeDirect (samples, numFrames);

    uint8_t* const out = buffer;
    const ByteOrderOps& ops = *file->byteOrder;
    const bool asFloat = sampleFormat == formatFloat;

    return writeConverted (samples, numFrames, [&, out] (const float* in, std::size_t count) {
        switch (bytesPerSample)
        {
            case 1:
                for (std::size_t k = 0; k < count; ++k)
                    out[k] = static_cast<uint8_t> (floatToNarrowInt (in[k], 127.0f) + 128);
                break;
            case 2:
                for (std::size_t k = 0; k < count; ++k)
                    putLittle16 (out + 2 * k, static_cast<uint16_t> (floatToNarrowInt (in[k], 32767.0f)));
                break;
            case 3:
            {
                // Two passes: a vectorised conversion, then the packing of the top three
                // bytes, four samples into three little-endian words where possible.
                int32_t wide[afileTransferBufferSize / 3];
                floatsToInt32 (in, wide, count);
                uint8_t* dest = out;
                std::size_t k = 0;
                for (; k + 4 <= count; k += 4, dest += 12)
                {
                    const auto a = static_cast<uint32_t> (wide[k]) >> 8, b = static_cast<uint32_t> (wide[k + 1]) >> 8;
                    const auto c = static_cast<uint32_t> (wide[k + 2]) >> 8, d = static_cast<uint32_t> (wide[k + 3]) >> 8;
                    putLittle32 (dest, a | b << 24);
                    putLittle32 (dest + 4, b >> 8 | c << 16);
                    putLittle32 (dest + 8, c >> 16 | d << 8);
                }
                for (; k < count; ++k, dest += 3)
                {
                    const auto v = static_cast<uint32_t> (wide[k]);
                    dest[0] = static_cast<uint8_t> (v >> 8);
                    dest[1] = static_cast<uint8_t> (v >> 16);
                    dest[2] = static_cast<uint8_t> (v >> 24);
                }
                break;
            }
            default:
                for (std::size_t k = 0; k < count; ++k)
                {
                    if (asFloat)
                        putFloat (out + 4 * k, in[k], ops);
                    else
                        putLittle32 (out + 4 * k, static_cast<uint32_t> (floatToInt32 (in[k])));
                }
                break;
        }
    });
}

int WaveNativeFileOut::writeShorts (const int16_t* samples, int numFrames)
{
    if (! checkWritable())
        return -1;
    if (canCopyDirectly (2, false))
        return writeDirect (samples, numFrames);

    uint8_t* const out = buffer;
    const ByteOrderOps& ops = *file->byteOrder;
    const bool asFloat = sampleFormat == formatFloat;

    return writeConverted (samples, numFrames, [&, out] (const int16_t* in, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k)
        {
            const int32_t widened = in[k] * 65536; // the sample in the top two bytes
            if (bytesPerSample == 1)
                out[k] = static_cast<uint8_t> ((in[k] >> 8) + 128);
            else if (bytesPerSample == 4 && asFloat)
                putFloat (out + 4 * k, static_cast<float> (in[k]) * (1.0f / 32767.0f), ops);
            else
                putTopBytes (out + static_cast<std::size_t> (bytesPerSample) * k, widened, bytesPerSample);
        }
    });
}

int WaveNativeFileOut::writeInts (const int32_t* samples, int numFrames)
{
    if (! checkWritable())
        return -1;
    if (canCopyDirectly (4, false) && sampleFormat != formatFloat)
        return writeDirect (samples, numFrames);

    uint8_t* const out = buffer;
    const ByteOrderOps& ops = *file->byteOrder;
    const bool asFloat = sampleFormat == formatFloat;

    return writeConverted (samples, numFrames, [&, out] (const int32_t* in, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k)
        {
            if (bytesPerSample == 1)
                out[k] = static_cast<uint8_t> ((in[k] >> 24) + 128);
            else if (bytesPerSample == 4 && asFloat)
                putFloat (out + 4 * k, static_cast<float> (in[k]) * (1.0f / 2147483648.0f), ops);
            else
                putTopBytes (out + static_cast<std::size_t> (bytesPerSample) * k, in[k], bytesPerSample);
        }
    });
}
