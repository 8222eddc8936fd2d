// RIFF WAVE reader.
//
// open walks the chunks inside RIFF "WAVE" until it has seen "fmt " and "data", skipping
// anything else; on a stream it stops at the start of "data" and never goes back. Reads
// stop at the end of the data chunk (or, for a streamed file that gives no data size, at
// the end of the stream) and deliver whole frames only.
//
// The file is untrusted: sizes are checked against what is actually there before they
// are used for reading, allocating or positioning.
#include "afile/WaveNativeFileIn.h"

#include "common/HookedAlloc.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

// KSDATAFORMAT_SUBTYPE_PCM as stored in a file.
static const uint8_t pcmSubFormat[16] = { 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                          0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };

static uint16_t getLittle16 (const uint8_t* p) { return static_cast<uint16_t> (p[0] | (p[1] << 8)); }

static uint32_t getLittle32 (const uint8_t* p)
{
    return static_cast<uint32_t> (p[0]) | (static_cast<uint32_t> (p[1]) << 8)
         | (static_cast<uint32_t> (p[2]) << 16) | (static_cast<uint32_t> (p[3]) << 24);
}

WaveNativeFileIn::~WaveNativeFileIn()
{
    close();
}

bool WaveNativeFileIn::fail (const char* text)
{
    setErrorText (text);
    return false;
}

bool WaveNativeFileIn::fail (int code)
{
    setError (code);
    return false;
}

int WaveNativeFileIn::failRead (const char* text)
{
    setErrorText (text);
    return -1;
}

// Drops the file after a failed open, keeping the error text of the failure.
void WaveNativeFileIn::discardFile()
{
    chunkFileClose (file);
    file = nullptr;
    opened = false;
}

bool WaveNativeFileIn::open (const char* path)
{
    if (opened)
        return fail ("File already open");
    int error = 0;
    ChunkFile* chunkFile = buffer != nullptr ? chunkFileOpen (path, &error, modeRead | (streaming ? modeStream : 0)) : nullptr;
    return openFile (chunkFile, buffer == nullptr ? outOfMemory : error);
}

bool WaveNativeFileIn::openStream (std::FILE* stream)
{
    if (opened || buffer == nullptr)
    {
        if (stream != nullptr)
            std::fclose (stream);
        return opened ? fail ("File already open") : fail (outOfMemory);
    }
    int error = 0;
    return openFile (chunkFileOpenStream (stream, &error, modeRead | (streaming ? modeStream : 0)), error);
}

// The rest of open, on the handle made from a path or a stream (null: error says why).
bool WaveNativeFileIn::openFile (ChunkFile* chunkFile, int error)
{
    numChannels = bitsPerSample = bytesPerSample = bytesPerFrame = sampleRate = 0;
    numFrames = position = dataSize = dataOffset = 0;
    formatTag = 0;

    file = chunkFile;
    if (file == nullptr)
        return fail (error);

    opened = true;
    if (! parse())
    {
        discardFile();
        return false;
    }

    const auto refuse = [this] (const char* format, int value) {
        char text[afileErrorTextSize];
        std::snprintf (text, sizeof (text), format, value);
        discardFile();
        return fail (text);
    };

    if (formatTag == 3 && bitsPerSample != 32)
        return refuse ("Unsupported float numBits %d", bitsPerSample);
    if (formatTag != 1 && formatTag != 3)
        return refuse ("Unsupported WAVE format %d", formatTag);
    // Any number of channels whose frame fits the transfer buffer, as the writer takes: the
    // 16 x 16 responses of one file, a recording of every input.
    if (bitsPerSample != 8 && bitsPerSample != 16 && bitsPerSample != 24 && bitsPerSample != 32)
        return refuse ("Unsupported number of bits per sample: %d", bitsPerSample);
    if (numChannels < 1 || bytesPerFrame > bufferSize)
        return refuse ("Unsupported number of channels: %d", numChannels);
    // The rate is stored unsigned; above INT32_MAX it reads as negative here.
    if (sampleRate <= 0)
    {
        char text[afileErrorTextSize];
        std::snprintf (text, sizeof (text), "Unsupported sample rate: %u Hz", static_cast<unsigned> (static_cast<uint32_t> (sampleRate)));
        discardFile();
        return fail (text);
    }

    numFrames = dataSize / bytesPerFrame;

    if (streaming)
        return true; // the stream stands at the first sample byte
    return seek (0, 0);
}

bool WaveNativeFileIn::parse()
{
    if (file == nullptr)
        return fail ("File not open");

    ChunkInfo riff {};
    std::memcpy (riff.formType, "WAVE", 4);
    if (descendChunk (file, &riff, nullptr, findRiffForm) != 0)
        return fail ("Can't find 'WAVE' chunk");

    bool haveFormat = false;
    bool haveData = false;
    while (! (haveFormat && haveData))
    {
        ChunkInfo chunk {};
        if (descendChunk (file, &chunk, &riff, 0) != 0)
            break;

        if (std::memcmp (chunk.id, "fmt ", 4) == 0)
        {
            if (! readFormatChunk (chunk))
                return false;
            haveFormat = true;
        }
        else if (std::memcmp (chunk.id, "data", 4) == 0)
        {
            // Every sample position must stay within the 32-bit range.
            if (static_cast<int64_t> (chunk.dataOffset) + chunk.size > INT32_MAX)
                return fail ("'data' chunk too large");
            dataSize = static_cast<int32_t> (chunk.size);
            dataOffset = chunk.dataOffset;
            haveData = true;
            if (streaming)
                break;
        }

        if (const int code = ascendChunk (file, &chunk))
            return fail (code);
    }

    if (! haveFormat)
        return fail ("Can't find 'fmt ' chunk");
    if (! haveData)
        return fail ("Can't find 'data' chunk");
    return true;
}

// Reads only within the chunk, so a short "fmt " never takes bytes of the next chunk.
bool WaveNativeFileIn::readFormatChunk (const ChunkInfo& chunk)
{
    uint8_t format[16];
    if (chunk.size < 16 || chunkFileRead (file, format, 16) < 16)
        return fail ("Error reading 'fmt' chunk");

    formatTag = static_cast<int16_t> (getLittle16 (format));
    numChannels = getLittle16 (format + 2);
    sampleRate = static_cast<int32_t> (getLittle32 (format + 4));
    bitsPerSample = getLittle16 (format + 14);
    bytesPerSample = (bitsPerSample + 7) / 8;
    bytesPerFrame = bytesPerSample * numChannels;

    if (static_cast<uint16_t> (formatTag) != 0xFFFE)
        return true;

    uint8_t extension[24];
    const auto available = static_cast<int32_t> (std::min<uint32_t> (chunk.size - 16, 24));
    const int32_t numRead = chunkFileRead (file, extension, available);
    if (numRead >= 2 && getLittle16 (extension) < 22)
        return fail ("illegal cbSize in WAVEFORMATEXTENSIBLE");
    if (numRead < 24)
        return fail ("Error reading WAVEFORMATEXTENSIBLE struct");
    if (std::memcmp (extension + 8, pcmSubFormat, 16) != 0)
        return fail ("unsupported WAVEFORMATEXTENSIBLE SubFormat");

    formatTag = 1;
    return true;
}

bool WaveNativeFileIn::close()
{
    if (! opened)
        return true;

    const int code = chunkFileClose (file);
    file = nullptr;
    opened = false;
    if (code != 0)
        return fail (code);
    return true;
}

// --- Reading --------------------------------------------------------------------------------

int WaveNativeFileIn::readBytes (void* dest, int length)
{
    if (! opened)
        return failRead ("File not open");
    if (length <= 0)
        return 0;

    // A streamed file with data size 0 does not know its length: read to the end.
    if (! (streaming && dataSize == 0))
    {
        const int32_t here = chunkFileTell (file);
        if (here < 0)
            return failRead ("Error reading samples");
        const int64_t left = static_cast<int64_t> (dataOffset) + dataSize - here;
        length = static_cast<int> (std::clamp<int64_t> (left, 0, length));
        if (length == 0)
            return 0;
    }

    const int32_t numRead = chunkFileRead (file, dest, length);
    if (std::ferror (file->stream))
    {
        std::clearerr (file->stream);
        return failRead ("Error reading samples");
    }
    return numRead;
}

template <typename Sample, typename ConvertBlock>
int WaveNativeFileIn::readConverted (Sample* samples, int numFramesWanted, ConvertBlock convertBlock)
{
    if (! opened)
        return failRead ("File not open");
    if (numFramesWanted <= 0)
        return 0;
    if (bytesPerFrame < 1 || bytesPerFrame > bufferSize)
        return failRead ("Unsupported number of channels");

    const int framesPerBlock = bufferSize / bytesPerFrame;
    int framesRead = 0;
    while (framesRead < numFramesWanted)
    {
        const int wantBytes = std::min (framesPerBlock, numFramesWanted - framesRead) * bytesPerFrame;
        const int gotBytes = readBytes (buffer, wantBytes);
        if (gotBytes < 0)
            return -1;

        // A trailing partial frame is dropped.
        const int blockFrames = gotBytes / bytesPerFrame;
        const std::size_t first = static_cast<std::size_t> (framesRead) * static_cast<std::size_t> (numChannels);
        convertBlock (samples + first, static_cast<std::size_t> (blockFrames) * static_cast<std::size_t> (numChannels));
        framesRead += blockFrames;

        if (gotBytes < wantBytes)
            break;
    }
    return framesRead;
}

static int32_t signed24 (const uint8_t* p)
{
    return static_cast<int32_t> (static_cast<uint32_t> (p[0]) << 8 | static_cast<uint32_t> (p[1]) << 16
                                 | static_cast<uint32_t> (p[2]) << 24) / 256;
}

static int32_t signed32 (const uint8_t* p) { return static_cast<int32_t> (getLittle32 (p)); }
static int16_t signed16 (const uint8_t* p) { return static_cast<int16_t> (getLittle16 (p)); }

// x * scale rounded half away from zero and clipped at +-limit; NaN gives 0.
static int32_t scaleFloatSample (float x, float scale, int32_t limit)
{
    const float p = x * scale;
    if (p >= static_cast<float> (limit))
        return limit;
    if (p <= -static_cast<float> (limit))
        return -limit;
    if (p != p)
        return 0;
    const double d = p;
    return static_cast<int32_t> (d >= 0.0 ? d + 0.5 : d - 0.5);
}

static float fileFloat (const uint8_t* p, const ByteOrderOps& ops)
{
    uint32_t bits = 0;
    std::memcpy (&bits, p, 4);
    ops.little32.array (&bits, 1);
    float x = 0;
    std::memcpy (&x, &bits, 4);
    return x;
}

int WaveNativeFileIn::readFloats (float* samples, int numFramesWanted)
{
    const uint8_t* const in = buffer;
    return readConverted (samples, numFramesWanted, [&] (float* out, std::size_t count) {
        switch (bytesPerSample)
        {
            case 1:
                for (std::size_t k = 0; k < count; ++k)
                    out[k] = static_cast<float> (in[k] - 128) * (1.0f / 127.0f);
                break;
            case 2:
                for (std::size_t k = 0; k < count; ++k)
                    out[k] = static_cast<float> (signed16 (in + 2 * k)) * (1.0f / 32767.0f);
                break;
            case 3:
                for (std::size_t k = 0; k < count; ++k)
                    out[k] = static_cast<float> (signed24 (in + 3 * k) * 256) * (1.0f / 2147483648.0f);
                break;
            default:
                for (std::size_t k = 0; k < count; ++k)
                    out[k] = formatTag == 3 ? fileFloat (in + 4 * k, *file->byteOrder)
                                            : static_cast<float> (signed32 (in + 4 * k)) * (1.0f / 2147483648.0f);
                break;
        }
    });
}

int WaveNativeFileIn::readInts (int32_t* samples, int numFramesWanted)
{
    const uint8_t* const in = buffer;
    return readConverted (samples, numFramesWanted, [&] (int32_t* out, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k)
        {
            switch (bytesPerSample)
            {
                case 1: out[k] = (in[k] - 128) * 16777216; break;
                case 2: out[k] = signed16 (in + 2 * k) * 65536; break;
                case 3: out[k] = signed24 (in + 3 * k) * 256; break;
                default:
                    out[k] = formatTag == 3 ? scaleFloatSample (fileFloat (in + 4 * k, *file->byteOrder), 2147483648.0f, INT32_MAX)
                                            : signed32 (in + 4 * k);
                    break;
            }
        }
    });
}

int WaveNativeFileIn::readShorts (int16_t* samples, int numFramesWanted)
{
    const uint8_t* const in = buffer;
    return readConverted (samples, numFramesWanted, [&] (int16_t* out, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k)
        {
            int32_t v = 0;
            switch (bytesPerSample)
            {
                case 1: v = (in[k] - 128) * 256; break;
                case 2: v = signed16 (in + 2 * k); break;
                case 3: v = signed16 (in + 3 * k + 1); break; // upper two bytes
                default:
                    v = formatTag == 3 ? scaleFloatSample (fileFloat (in + 4 * k, *file->byteOrder), 32767.0f, 32767)
                                       : signed16 (in + 4 * k + 2);
                    break;
            }
            out[k] = static_cast<int16_t> (v);
        }
    });
}

// --- Positioning and other chunks -----------------------------------------------------------

bool WaveNativeFileIn::seek (int frame, int whence)
{
    if (! opened)
        return fail ("File not open");

    int64_t target = position;
    if (whence == 0)
    {
        target = frame;
    }
    else if (whence == 1)
    {
        const int32_t here = chunkFileTell (file);
        if (here == -1)
            return fail ("Error seeking");
        target = (static_cast<int64_t> (here) - dataOffset) / bytesPerFrame + frame;
    }
    else if (whence == 2)
    {
        target = static_cast<int64_t> (numFrames) - frame;
    }

    position = static_cast<int32_t> (std::clamp<int64_t> (target, 0, numFrames));

    // Where the move lands is seen by the next read; its outcome is not reported here.
    if (! streaming)
        chunkFileSeek (file, dataOffset + position * bytesPerFrame);
    return true;
}

// Bytes from position to the end of the file, or -1.
static int64_t bytesLeftInFile (ChunkFile* file, int32_t position)
{
    if (std::fseek (file->stream, 0, SEEK_END) != 0)
        return -1;
    const long end = std::ftell (file->stream);
    if (end < 0 || chunkFileSeek (file, position) != 0)
        return -1;
    return static_cast<int64_t> (end) - position;
}

bool WaveNativeFileIn::findChunk (const char* id, char** data, int* length)
{
    if (data != nullptr)
        *data = nullptr;
    if (length != nullptr)
        *length = 0;
    if (! opened)
        return fail ("File not open");
    if (id == nullptr)
        return fail ("Can't find chunk");

    const int32_t here = chunkFileTell (file);
    if (streaming || here < 0 || chunkFileSeek (file, 0) != 0)
        return fail ("Error seeking");

    const char* failure = nullptr;
    int failureCode = 0;   // the AFileError behind failure, when it has one
    bool found = false;

    ChunkInfo riff {};
    std::memcpy (riff.formType, "WAVE", 4);
    if (descendChunk (file, &riff, nullptr, findRiffForm) != 0)
        failure = "Can't find 'WAVE' chunk";

    while (failure == nullptr && ! found)
    {
        ChunkInfo chunk {};
        if (descendChunk (file, &chunk, &riff, 0) != 0)
            break;

        if (std::memcmp (chunk.id, id, 4) == 0)
        {
            found = true;
            const int32_t start = chunk.dataOffset - ((chunk.flags & chunkHasFormType) != 0 ? 4 : 0);

            // A size beyond the file would only be read short: refuse it before allocating.
            const int64_t left = bytesLeftInFile (file, start);
            if (left < 0 || chunk.size > left || chunk.size >= INT32_MAX)
            {
                failure = "Error reading";
                break;
            }

            const auto size = static_cast<int32_t> (chunk.size);
            auto* block = static_cast<char*> (hookedAlloc (static_cast<std::size_t> (size) + 1));
            if (block == nullptr)
            {
                failureCode = outOfMemory;
                failure = afileErrorText (failureCode);
                break;
            }

            // The block is the caller's from here on, also when the read falls short.
            if (data != nullptr)
                *data = block;
            if (length != nullptr)
                *length = size;
            if (chunkFileRead (file, block, size) < size)
                failure = "Error reading";
            block[size] = 0;
            if (data == nullptr)
                hookedFree (block);
            break;
        }

        if (const int code = ascendChunk (file, &chunk))
        {
            failureCode = code;
            failure = afileErrorText (code);
        }
    }

    // The read position is put back whatever happened above.
    if (chunkFileSeek (file, here) != 0)
        return fail ("Error seeking");
    if (failure != nullptr)
        return failureCode != 0 ? fail (failureCode) : fail (failure);
    if (! found)
        return fail ("Can't find chunk");
    return true;
}
