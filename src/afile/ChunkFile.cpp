// The chunked RIFF layer: handles over stdio, chunk navigation and byte-order tables.
//
// On an unseekable stream (modeStream) the handle counts its own position in byteCount
// and moves forward by reading or writing single bytes; it never seeks backwards, so a
// search can only accept the very next chunk.
//
// Chunk sizes in a file are untrusted: every end position is formed in 64 bits and a
// position beyond the layer's 32-bit range is refused with cantSeek.
#include "afile/ChunkFile.h"

#include "common/HookedAlloc.h"

#include <climits>
#include <cstring>

// --- Byte order -----------------------------------------------------------------------------
// This host is little-endian: little16 and little32 are the identities.

static uint16_t swap16 (uint16_t v) { return static_cast<uint16_t> ((v >> 8) | (v << 8)); }

static uint32_t swap32 (uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

static uint32_t swapHalves32 (uint32_t v) { return (v >> 16) | (v << 16); }

static void swap16InPlace (uint16_t* v) { *v = swap16 (*v); }
static uint16_t keep16 (uint16_t v) { return v; }
static void keep16InPlace (uint16_t*) {}
static int keep16Array (uint16_t*, int count) { return count; }

static int swap16Array (uint16_t* values, int count)
{
    for (int i = 0; i < count; ++i)
        values[i] = swap16 (values[i]);
    return count;
}

static void swap32InPlace (uint32_t* v) { *v = swap32 (*v); }
static void swapHalves32InPlace (uint32_t* v) { *v = swapHalves32 (*v); }
static uint32_t keep32 (uint32_t v) { return v; }
static void keep32InPlace (uint32_t*) {}
static int keep32Array (uint32_t*, int count) { return count; }

static int swap32Array (uint32_t* values, int count)
{
    for (int i = 0; i < count; ++i)
        values[i] = swap32 (values[i]);
    return count;
}

static int swapHalves32Array (uint32_t* values, int count)
{
    for (int i = 0; i < count; ++i)
        values[i] = swapHalves32 (values[i]);
    return count;
}

ByteOrderOps* makeByteOrderOps()
{
    auto* ops = static_cast<ByteOrderOps*> (hookedAlloc (sizeof (ByteOrderOps)));
    if (ops == nullptr)
        return nullptr;

    ops->order16 = 2;
    ops->order32 = 3;
    ops->big16 = { swap16InPlace, swap16, swap16Array };
    ops->little16 = { keep16InPlace, keep16, keep16Array };
    ops->big32 = { swap32InPlace, swap32, swap32Array };
    ops->middle32 = { swapHalves32InPlace, swapHalves32, swapHalves32Array };
    ops->little32 = { keep32InPlace, keep32, keep32Array };
    return ops;
}

// --- Handle ---------------------------------------------------------------------------------

static void storeError (int* error, int code)
{
    if (error != nullptr)
        *error = code;
}

static void releaseHandle (ChunkFile* file)
{
    hookedFree (file->streamBuffer);
    hookedFree (file->byteOrder);
    hookedFree (file);
}

static bool namesStandardStream (const char* path, uint32_t mode)
{
    if (std::strcmp (path, "-") == 0)
        return true;
    if ((mode & modeRead) != 0 && std::strcmp (path, "stdin") == 0)
        return true;
    return (mode & modeWrite) != 0 && std::strcmp (path, "stdout") == 0;
}

ChunkFile* chunkFileOpen (const char* path, int* error, uint32_t mode)
{
    auto* file = static_cast<ChunkFile*> (hookedAlloc (sizeof (ChunkFile)));
    if (file == nullptr)
    {
        storeError (error, outOfMemory);
        return nullptr;
    }

    *file = ChunkFile {};
    file->byteOrder = makeByteOrderOps();
    if (file->byteOrder == nullptr)
    {
        releaseHandle (file);
        storeError (error, outOfMemory);
        return nullptr;
    }

    const char* openMode = (mode & modeWrite) != 0 ? "wb" : (mode & modeRead) != 0 ? "rb" : nullptr;
    if (openMode == nullptr)
    {
        releaseHandle (file);
        return nullptr;
    }

    if (path == nullptr)
    {
        releaseHandle (file);
        storeError (error, cantOpen);
        return nullptr;
    }

    if (namesStandardStream (path, mode))
    {
        // Standard streams are already binary here: no line-end translation to switch off.
        file->stream = (mode & modeRead) != 0 ? stdin : stdout;
    }
    else
    {
        file->streamBuffer = static_cast<char*> (hookedAlloc (chunkFileStreamBufferSize));
        if (file->streamBuffer == nullptr)
        {
            releaseHandle (file);
            storeError (error, outOfMemory);
            return nullptr;
        }

        file->stream = std::fopen (path, openMode);
        if (file->stream == nullptr)
        {
            releaseHandle (file);
            storeError (error, cantOpen);
            return nullptr;
        }
        std::setvbuf (file->stream, file->streamBuffer, _IOFBF, chunkFileStreamBufferSize);
    }

    file->mode = mode;
    return file;
}

ChunkFile* chunkFileOpenStream (std::FILE* stream, int* error, uint32_t mode)
{
    if (stream == nullptr || (mode & (modeRead | modeWrite)) == 0)
    {
        storeError (error, cantOpen);
        return nullptr;
    }

    auto* file = static_cast<ChunkFile*> (hookedAlloc (sizeof (ChunkFile)));
    if (file != nullptr)
    {
        *file = ChunkFile {};
        file->byteOrder = makeByteOrderOps();
        if (file->byteOrder == nullptr)
        {
            releaseHandle (file);
            file = nullptr;
        }
    }
    if (file == nullptr)
    {
        std::fclose (stream);
        storeError (error, outOfMemory);
        return nullptr;
    }

    file->stream = stream;
    file->mode = mode;
    return file;
}

int chunkFileClose (ChunkFile* file)
{
    if (file == nullptr)
        return 0;

    const bool closed = std::fclose (file->stream) == 0; // flushes streamBuffer before it goes
    releaseHandle (file);
    return closed ? 0 : cantClose;
}

// byteCount saturates instead of wrapping: past 2 GiB the layer has no positions anyway.
static void countBytes (ChunkFile* file, std::size_t numBytes)
{
    const long long total = static_cast<long long> (file->byteCount) + static_cast<long long> (numBytes);
    file->byteCount = total > INT32_MAX ? INT32_MAX : static_cast<int32_t> (total);
}

int32_t chunkFileTell (ChunkFile* file)
{
    if ((file->mode & modeStream) != 0)
        return file->byteCount;

    const long position = std::ftell (file->stream);
    if (position < 0 || position > INT32_MAX)
        return -1;
    return static_cast<int32_t> (position);
}

int chunkFileSeek (ChunkFile* file, int32_t position)
{
    if ((file->mode & modeStream) != 0 || position < 0)
        return cantSeek;
    return std::fseek (file->stream, position, SEEK_SET) == 0 ? 0 : cantSeek;
}

int32_t chunkFileRead (ChunkFile* file, void* dest, int32_t length)
{
    if (length <= 0)
        return 0;
    const std::size_t numRead = std::fread (dest, 1, static_cast<std::size_t> (length), file->stream);
    countBytes (file, numRead);
    return static_cast<int32_t> (numRead);
}

int32_t chunkFileWrite (ChunkFile* file, const void* data, int32_t length)
{
    if (length <= 0)
        return 0;
    const std::size_t numWritten = std::fwrite (data, 1, static_cast<std::size_t> (length), file->stream);
    countBytes (file, numWritten);
    return static_cast<int32_t> (numWritten);
}

// One byte forward: read and dropped when reading, a zero when writing.
static bool stepOneByte (ChunkFile* file)
{
    uint8_t byte = 0;
    if ((file->mode & modeRead) != 0)
        return chunkFileRead (file, &byte, 1) == 1;
    return chunkFileWrite (file, &byte, 1) == 1;
}

bool chunkFileSkipTo (ChunkFile* file, int32_t position)
{
    bool moved = false;
    for (int32_t here = chunkFileTell (file); here >= 0 && here < position; here = chunkFileTell (file))
    {
        if (! stepOneByte (file))
            return false;
        moved = true;
    }
    return moved;
}

// --- Chunks ---------------------------------------------------------------------------------

static int64_t dataAreaStart (const ChunkInfo& chunk)
{
    return static_cast<int64_t> (chunk.dataOffset) - ((chunk.flags & chunkHasFormType) != 0 ? 4 : 0);
}

// Start of the data area + size + pad byte.
static int64_t chunkEnd (const ChunkInfo& chunk)
{
    return dataAreaStart (chunk) + static_cast<int64_t> (chunk.size) + (chunk.size & 1u);
}

static void putLittle32 (uint8_t* dest, uint32_t value, const ByteOrderOps& ops)
{
    const uint32_t fileValue = ops.little32.value (value);
    std::memcpy (dest, &fileValue, 4);
}

static uint32_t getLittle32 (const uint8_t* source, const ByteOrderOps& ops)
{
    uint32_t fileValue = 0;
    std::memcpy (&fileValue, source, 4);
    return ops.little32.value (fileValue);
}

static int seekWithin32Bits (ChunkFile* file, int64_t position)
{
    if (position < 0 || position > INT32_MAX)
        return cantSeek;
    return chunkFileSeek (file, static_cast<int32_t> (position));
}

int createChunk (ChunkFile* file, ChunkInfo* chunk, bool createRiff)
{
    chunk->flags |= chunkDirty;

    uint8_t header[12];
    int32_t headerLength = 8;
    if (createRiff)
    {
        chunk->flags |= chunkHasFormType;
        std::memcpy (chunk->id, "RIFF", 4);
        std::memcpy (header, "RIFF", 4);
        putLittle32 (header + 4, chunk->size, *file->byteOrder);
        std::memcpy (header + 8, chunk->formType, 4);
        headerLength = 12;
    }
    else
    {
        std::memcpy (header, chunk->id, 4);
        putLittle32 (header + 4, chunk->size, *file->byteOrder);
    }

    const int32_t written = chunkFileWrite (file, header, headerLength);
    chunk->dataOffset = chunkFileTell (file);

    if (chunk->dataOffset == -1)
        return invalidFile;
    return written < headerLength ? cantWrite : 0;
}

int descendChunk (ChunkFile* file, ChunkInfo* chunk, const ChunkInfo* parent, int findOptions)
{
    const bool isStream = (file->mode & modeStream) != 0;

    // Every pass moves at least one header forward, so a chain of chunks ends at the
    // parent's end, at the end of the file or at the 32-bit limit.
    for (;;)
    {
        const int32_t headerPosition = chunkFileTell (file);
        if (headerPosition == -1)
            return invalidFile;

        if (! isStream && parent != nullptr
            && (headerPosition < parent->dataOffset || headerPosition >= chunkEnd (*parent)))
            return chunkNotFound;

        uint8_t header[8];
        if (chunkFileRead (file, header, 8) < 8)
            return cantRead;

        const uint32_t size = getLittle32 (header + 4, *file->byteOrder);
        const bool isRiff = std::memcmp (header, "RIFF", 4) == 0;
        char formType[4] = {};
        if (isRiff && chunkFileRead (file, formType, 4) < 4)
            return cantRead;

        bool matches = true;
        if ((findOptions & findRiffForm) != 0)
            matches = isRiff && std::memcmp (formType, chunk->formType, 4) == 0;
        else if ((findOptions & findById) != 0)
            matches = std::memcmp (header, chunk->id, 4) == 0;

        if (isStream && ! matches)
            return chunkNotFound;

        const int32_t dataPosition = chunkFileTell (file);
        if (dataPosition == -1)
            return invalidFile;

        if (matches)
        {
            std::memcpy (chunk->id, header, 4);
            chunk->size = size;
            if (isRiff)
            {
                chunk->flags |= chunkHasFormType;
                std::memcpy (chunk->formType, formType, 4);
            }
            else
            {
                chunk->flags &= ~chunkHasFormType;
            }
            chunk->dataOffset = dataPosition;
            return 0;
        }

        ChunkInfo skipped {};
        skipped.size = size;
        skipped.dataOffset = dataPosition;
        skipped.flags = isRiff ? chunkHasFormType : 0;
        if (seekWithin32Bits (file, chunkEnd (skipped)) != 0)
            return cantSeek;
    }
}

int ascendChunk (ChunkFile* file, ChunkInfo* chunk)
{
    const bool isStream = (file->mode & modeStream) != 0;
    const bool hasFormType = (chunk->flags & chunkHasFormType) != 0;

    if ((chunk->flags & chunkDirty) != 0 && ! isStream)
    {
        const int32_t here = chunkFileTell (file);
        if (here == -1)
            return invalidFile;

        const int64_t trueSize = static_cast<int64_t> (here) - chunk->dataOffset + (hasFormType ? 4 : 0);
        if (trueSize != static_cast<int64_t> (chunk->size))
        {
            if (seekWithin32Bits (file, static_cast<int64_t> (chunk->dataOffset) - (hasFormType ? 8 : 4)) != 0)
                return cantSeek;

            uint8_t sizeField[4];
            putLittle32 (sizeField, static_cast<uint32_t> (trueSize), *file->byteOrder);
            if (chunkFileWrite (file, sizeField, 4) < 4)
                return cantWrite;
            chunk->size = static_cast<uint32_t> (trueSize);
        }
    }

    // A streamed chunk started with size 0 never learns its size.
    if (isStream && chunk->size == 0)
        return (file->mode & modeRead) != 0 ? cantSeek : 0;

    const int64_t end = chunkEnd (*chunk);

    if (isStream)
    {
        if (file->byteCount == end)
            return 0;
        if (end < file->byteCount || end > INT32_MAX)
            return cantSeek;
        while (file->byteCount < end)
            if (! stepOneByte (file))
                return cantSeek;
        return 0;
    }

    if ((chunk->flags & chunkDirty) != 0 && (file->mode & modeWrite) != 0 && (chunk->size & 1u) != 0)
    {
        const uint8_t pad = 0;
        if (seekWithin32Bits (file, dataAreaStart (*chunk) + chunk->size) != 0
            || chunkFileWrite (file, &pad, 1) < 1)
            return cantWrite;
    }

    return seekWithin32Bits (file, end) != 0 ? cantSeek : 0;
}
