// libFuzzer target of the WAV reader: every input is opened from memory (fmemopen), seekable
// and as a stream, then read in every form, positioned and searched for chunks. Output
// arrays are sized exactly, so the sanitizers see any write past what was asked for.
#include "afile/WaveNativeFileIn.h"
#include "common/HookedAlloc.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace
{
// Frame counts for the reads, taken from the input so that they vary.
int readSize (const uint8_t* data, std::size_t size, std::size_t index)
{
    return size == 0 ? 1 : 1 + data[(index * 7919) % size] % 700;
}

template <typename Sample, typename Read>
void readAll (WaveNativeFileIn& reader, int framesPerCall, Read read)
{
    std::vector<Sample> samples (static_cast<std::size_t> (framesPerCall) * static_cast<std::size_t> (reader.getNumChannels()));
    for (int calls = 0; calls < 100000; ++calls)
        if (read (samples.data(), framesPerCall) <= 0)
            break;
}

void exerciseOpenReader (WaveNativeFileIn& reader, const uint8_t* data, std::size_t size)
{
    readAll<float> (reader, readSize (data, size, 1), [&] (float* s, int n) { return reader.readFloats (s, n); });
    reader.seek (readSize (data, size, 2), 0);
    readAll<int32_t> (reader, readSize (data, size, 3), [&] (int32_t* s, int n) { return reader.readInts (s, n); });
    reader.seek (readSize (data, size, 4), 2);
    readAll<int16_t> (reader, readSize (data, size, 5), [&] (int16_t* s, int n) { return reader.readShorts (s, n); });
    reader.seek (-readSize (data, size, 6), 1);
    reader.seek (INT_MIN, 2);
    reader.seek (INT_MAX, 1);
    reader.seek (0, 0);

    std::vector<uint8_t> bytes (static_cast<std::size_t> (readSize (data, size, 7)));
    reader.readBytes (bytes.data(), static_cast<int> (bytes.size()));

    for (const char* id : { "LIST", "fmt ", "data", "RIFF", "JUNK" })
    {
        char* chunk = nullptr;
        int length = 0;
        reader.findChunk (id, &chunk, &length);
        hookedFree (chunk);
    }
    readAll<float> (reader, 64, [&] (float* s, int n) { return reader.readFloats (s, n); });
    reader.getPosition();
    reader.close();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, std::size_t size)
{
    // fmemopen needs at least one byte; an empty file is an empty stream all the same.
    static uint8_t empty[1];
    for (const bool streaming : { false, true })
    {
        std::FILE* stream = size > 0 ? fmemopen (const_cast<uint8_t*> (data), size, "rb") : fmemopen (empty, 1, "rb");
        if (stream == nullptr)
            return 0;
        if (size == 0)
            std::fgetc (stream);
        WaveNativeFileIn reader;
        reader.setStreaming (streaming);
        if (reader.openStream (stream))
            exerciseOpenReader (reader, data, size);
        reader.getErrorText();
    }
    return 0;
}
