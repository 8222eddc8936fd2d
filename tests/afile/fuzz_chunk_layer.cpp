// libFuzzer target of the chunk layer under the WAV classes: every input is opened from
// memory (fmemopen), seekable and as a stream, and walked the way the readers walk it
// (descend into the RIFF form, then into each chunk in turn and out again), plus searches
// by id and by form type that take the first bytes of the input as what to look for. The
// WAV reader's target reaches these paths only through files whose format it accepts;
// here every chain of chunks is followed.
#include "afile/ChunkFile.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace
{
// Walks the chunks inside parent (or at the top level), descending into a RIFF chunk once.
void walk (ChunkFile* file, const ChunkInfo* parent, int depth)
{
    for (int count = 0; count < 64; ++count)
    {
        ChunkInfo chunk {};
        if (descendChunk (file, &chunk, parent, 0) != 0)
            return;
        if (depth < 2 && (chunk.flags & chunkHasFormType) != 0)
            walk (file, &chunk, depth + 1);
        if (ascendChunk (file, &chunk) != 0)
            return;
    }
}

void search (ChunkFile* file, const uint8_t* data, std::size_t size)
{
    ChunkInfo riff {};
    std::memcpy (riff.formType, size >= 4 ? reinterpret_cast<const char*> (data) : "WAVE", 4);
    if (descendChunk (file, &riff, nullptr, findRiffForm) != 0)
        return;

    ChunkInfo wanted {};
    std::memcpy (wanted.id, size >= 8 ? reinterpret_cast<const char*> (data) + 4 : "data", 4);
    if (descendChunk (file, &wanted, &riff, findById) == 0)
    {
        uint8_t bytes[64];
        chunkFileRead (file, bytes, static_cast<int32_t> (wanted.size < sizeof (bytes) ? wanted.size : sizeof (bytes)));
        ascendChunk (file, &wanted);
    }
    walk (file, &riff, 1);
    ascendChunk (file, &riff);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    for (const uint32_t mode : { modeRead, modeRead | modeStream })
    {
        for (const bool searching : { false, true })
        {
            std::FILE* stream = fmemopen (const_cast<uint8_t*> (data), size, "rb");
            int error = 0;
            ChunkFile* file = chunkFileOpenStream (stream, &error, mode);
            if (file == nullptr)
                return 0;
            if (searching)
                search (file, data, size);
            else
                walk (file, nullptr, 0);
            chunkFileTell (file);
            chunkFileSkipTo (file, static_cast<int32_t> (size + 3));
            chunkFileClose (file);
        }
    }
    return 0;
}
