#pragma once
// The chunked RIFF layer under the WAV classes: a file handle over stdio that counts its
// own position on unseekable streams, chunk search / creation / completion, and the
// byte-order conversions between the little-endian file and the host.
//
// Every function returns 0 or an AFileError code unless its comment says otherwise.
// Positions and sizes are 32-bit: files of 2 GiB or more are outside the layer's range.
#include "afile/AFile.h"

#include <cstdint>
#include <cstdio>

// ChunkFile::mode flags.
constexpr uint32_t modeRead = 1;
constexpr uint32_t modeWrite = 2;
constexpr uint32_t modeStream = 4; // never seek, never ask the stream for its position

// ChunkInfo::flags.
constexpr uint32_t chunkDirty = 1;       // started here; its size is fixed when finished
constexpr uint32_t chunkHasFormType = 2; // a RIFF chunk with a form type

// descendChunk find options (0 matches the next chunk of any kind).
constexpr int findById = 1;
constexpr int findRiffForm = 2;

struct ByteOrder16
{
    void (*inPlace) (uint16_t* v);
    uint16_t (*value) (uint16_t v);
    int (*array) (uint16_t* values, int count);
};

struct ByteOrder32
{
    void (*inPlace) (uint32_t* v);
    uint32_t (*value) (uint32_t v);
    int (*array) (uint32_t* values, int count);
};

// Conversions between a file byte order and the host's. order16 / order32 give the
// position (from 1) of the identity group: on a little-endian host 2 and 3.
struct ByteOrderOps
{
    int order16;
    int order32;
    ByteOrder16 big16;
    ByteOrder16 little16;
    ByteOrder32 big32;
    ByteOrder32 middle32;
    ByteOrder32 little32;
};

struct ChunkFile
{
    std::FILE* stream;
    uint32_t mode;
    ByteOrderOps* byteOrder;
    int32_t byteCount; // bytes moved through the handle; the position under modeStream
    char* streamBuffer; // stdio buffer of a file opened by path (none for standard streams)
};

// Size of streamBuffer: sample data leaves in few large writes instead of many of 4 KiB.
constexpr int chunkFileStreamBufferSize = 1 << 16;

struct ChunkInfo
{
    char id[4];
    uint32_t size;       // bytes after the size field, pad excluded (RIFF: form type included)
    char formType[4];
    int32_t dataOffset;  // position after the header (RIFF: after the form type)
    uint32_t flags;
};

// Opens path ("-", "stdin" for reading, "stdout" for writing name the standard streams).
// nullptr on failure, with a code stored in *error when there is one to give.
ChunkFile* chunkFileOpen (const char* path, int* error, uint32_t mode);

// A handle over a stream that is already open (for example an in-memory one from
// fmemopen), which it then owns and closes. The stream is closed at once when the handle
// cannot be made (outOfMemory).
ChunkFile* chunkFileOpenStream (std::FILE* stream, int* error, uint32_t mode);

// Closes the stream and releases the handle in every case; cantClose when the close failed.
int chunkFileClose (ChunkFile* file);

// Byte position: byteCount under modeStream, else the stream's (-1 when unknown).
int32_t chunkFileTell (ChunkFile* file);

// Absolute positioning; cantSeek under modeStream or when it fails.
int chunkFileSeek (ChunkFile* file, int32_t position);

// Bytes transferred (a short count is the caller's to judge).
int32_t chunkFileRead (ChunkFile* file, void* dest, int32_t length);
int32_t chunkFileWrite (ChunkFile* file, const void* data, int32_t length);

// Advances one byte at a time to an absolute position (reads under modeRead, else writes
// zeros). True when it got there after moving at least one byte.
bool chunkFileSkipTo (ChunkFile* file, int32_t position);

// Starts a chunk at the current position, writing its header with chunk->size.
int createChunk (ChunkFile* file, ChunkInfo* chunk, bool createRiff);

// Finds and enters the next chunk that matches findOptions, within parent when given.
int descendChunk (ChunkFile* file, ChunkInfo* chunk, const ChunkInfo* parent, int findOptions);

// Finishes a chunk (fixing its size and pad when started here) and moves to its end.
int ascendChunk (ChunkFile* file, ChunkInfo* chunk);

// The host's conversion table from hookedAlloc, or nullptr.
ByteOrderOps* makeByteOrderOps();
