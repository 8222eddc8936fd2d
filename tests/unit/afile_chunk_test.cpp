// The chunked RIFF layer: building chunk trees, searching them, unseekable streams,
// hostile sizes and allocation failures.
#include "afile/ChunkFile.h"
#include "afile/WavTestFiles.h"
#include "support/AllocFailure.h"

#include <gtest/gtest.h>

#include <climits>

namespace
{
// Copies exactly four bytes, so id needs at least four characters and shorter names are filled up
// with spaces, as in "odd ". A size of 0 stands for not known yet; only a stream writer has to
// pass the real one up front.
ChunkInfo namedChunk (const char* id, uint32_t size = 0)
{
    ChunkInfo chunk {};
    std::memcpy (chunk.id, id, 4);
    chunk.size = size;
    return chunk;
}

// Sets only the form type. The RIFF id is left zero, because the callers select the RIFF level by
// createChunk's true argument or by findRiffForm.
ChunkInfo waveForm()
{
    ChunkInfo chunk {};
    std::memcpy (chunk.formType, "WAVE", 4);
    return chunk;
}

// Uses EXPECT rather than ASSERT because gtest's fatal assertions need a function returning void.
// After a failure the caller gets the null pointer back.
ChunkFile* openOrDie (const std::string& path, uint32_t mode)
{
    int error = 0;
    ChunkFile* file = chunkFileOpen (path.c_str(), &error, mode);
    EXPECT_NE (file, nullptr) << "error " << error;
    return file;
}

// Writes RIFF "WAVE" holding one chunk per (id, size) with that many 0xAB bytes.
void writeTree (ChunkFile* file, const std::vector<std::pair<const char*, int>>& chunks)
{
    ChunkInfo riff = waveForm();
    ASSERT_EQ (createChunk (file, &riff, true), 0);
    for (const auto& [id, size] : chunks)
    {
        // The size stays 0 here, so the right size in the finished file can only come from
        // ascendChunk, which has to go back and fill in the header.
        ChunkInfo chunk = namedChunk (id);
        ASSERT_EQ (createChunk (file, &chunk, false), 0);
        const Bytes contents (static_cast<std::size_t> (size), 0xAB);
        ASSERT_EQ (chunkFileWrite (file, contents.data(), size), size);
        ASSERT_EQ (ascendChunk (file, &chunk), 0);
    }
    // The outer chunk is finished last, because its size covers the inner chunks with their
    // headers and pad bytes.
    ASSERT_EQ (ascendChunk (file, &riff), 0);
}
} // namespace

// 32 and 49 lie just outside the codes that have a text, so they pin both ends of the table; 0 and
// -1 check that an unset or negative code does not index outside it.
TEST (AFileErrorText, MapsCodesAndRefusesOthers)
{
    const std::pair<int, const char*> cases[] = {
        { 33, "File not found" }, { 34, "Out of memory" }, { 39, "Can't seek" },
        { 41, "Chunk not found" }, { 48, "invalid file" },
        { 0, "Unknown WAV error" }, { 32, "Unknown WAV error" }, { 49, "Unknown WAV error" }, { -1, "Unknown WAV error" },
    };
    for (const auto& [code, text] : cases)
        EXPECT_STREQ (afileErrorText (code), text) << code;
}

TEST (ChunkFileWrite, SizesAndPadBytesAreFixedWhenChunksFinish)
{
    struct Case
    {
        std::vector<std::pair<const char*, int>> chunks;
        Bytes expected; // whole file
    };
    // The second tree takes 12 + (8 + 3 + 1) + (8 + 2) = 34 bytes, so its outer size is 26: the
    // pad byte counts in the parent but not in the odd chunk's own size field.
    const Case cases[] = {
        // One 16-byte chunk: 36 bytes, outer size 28.
        { { { "abcd", 16 } },
          RiffBuilder().tag ("abcd").u32 (16).raw (Bytes (16, 0xAB)).wave() },
        // An odd chunk is padded, also as the last chunk; its size field keeps the odd size.
        { { { "odd ", 3 }, { "next", 2 } },
          RiffBuilder().tag ("odd ").u32 (3).raw (Bytes (3, 0xAB)).zeros (1).tag ("next").u32 (2).raw (Bytes (2, 0xAB)).wave() },
        { { { "next", 2 }, { "odd ", 3 } },
          RiffBuilder().tag ("next").u32 (2).raw (Bytes (2, 0xAB)).tag ("odd ").u32 (3).raw (Bytes (3, 0xAB)).zeros (1).wave() },
    };

    ScratchDir scratch;
    for (const Case& c : cases)
    {
        ChunkFile* file = openOrDie (scratch.path ("tree.riff"), modeWrite);
        writeTree (file, c.chunks);
        // The file is compared only after closing, when buffered output has reached the disk.
        EXPECT_EQ (chunkFileClose (file), 0);
        EXPECT_EQ (readFileBytes (scratch.path ("tree.riff")), c.expected);
    }
    // Checks the builder itself against a hand count, 12 + 8 + 16 = 36, so that the expectations
    // above do not rest on the builder alone.
    EXPECT_EQ (RiffBuilder().tag ("abcd").u32 (16).zeros (16).wave().size(), 36u);
}

TEST (ChunkFileRead, DescendFindsChunksAndStopsAtParentOrFileEnd)
{
    ScratchDir scratch;
    const std::string path = scratch.path ("tree.riff");
    // Layout: RIFF header 0 to 11, "JUNK" header 12 to 19, its data 20 to 22, pad 23, "want"
    // header 24 to 31, its data 32 and 33. The file is 34 bytes long and its outer size is 26.
    const Bytes tree = RiffBuilder().tag ("JUNK").u32 (3).raw ({ 1, 2, 3 }).zeros (1).tag ("want").u32 (2).raw ({ 7, 8 }).wave();

    struct Case
    {
        Bytes file;
        const char* id;
        int expectedCode;
    };
    Bytes truncatedRiff = tree;
    // Byte 4 is the lowest byte of the little-endian outer size. With 200 the parent seems to end
    // at 208, so the search runs into the file end at 34 before it reaches the parent's end, which
    // gives a different code.
    truncatedRiff[4] = 200; // outer size beyond the end of the file

    const Case cases[] = {
        { tree, "want", 0 },
        { tree, "gone", chunkNotFound }, // parent's end reached
        { truncatedRiff, "gone", cantRead }, // file ends first
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE (writeFileBytes (path, c.file));
        ChunkFile* file = openOrDie (path, modeRead);
        ChunkInfo riff = waveForm();
        // A null parent means the search is for the outermost chunk and has no enclosing end to
        // stop at.
        ASSERT_EQ (descendChunk (file, &riff, nullptr, findRiffForm), 0);
        EXPECT_EQ (riff.dataOffset, 12);
        EXPECT_NE (riff.flags & chunkHasFormType, 0u);

        ChunkInfo chunk = namedChunk (c.id);
        EXPECT_EQ (descendChunk (file, &chunk, &riff, findById), c.expectedCode) << c.id;
        if (c.expectedCode == 0)
        {
            EXPECT_EQ (chunk.size, 2u);
            EXPECT_EQ (chunk.dataOffset, 32); // 12 + 8 + 3 + pad + 8
            uint8_t contents[2] = {};
            EXPECT_EQ (chunkFileRead (file, contents, 2), 2);
            EXPECT_EQ (contents[1], 8);
            EXPECT_EQ (ascendChunk (file, &chunk), 0);
            // Ascending moves to the end of the chunk, 32 + 2 = 34; the size is even, so no pad
            // byte is added.
            EXPECT_EQ (chunkFileTell (file), 34);
        }
        EXPECT_EQ (chunkFileClose (file), 0);
    }
}

TEST (ChunkFileRead, HostileSizesEndTheSearchWithACode)
{
    ScratchDir scratch;
    const std::string path = scratch.path ("hostile.riff");

    struct Case
    {
        const char* name;
        Bytes file;
        int expectedCode;
    };
    RiffBuilder zeroChain;
    // 5000 headers without contents make 40000 bytes. Each one moves the search on by only 8
    // bytes, and it still has to reach the parent's end and report a plain miss.
    for (int i = 0; i < 5000; ++i)
        zeroChain.tag ("zero").u32 (0);

    // The argument of wave() replaces the true outer size, so that the parent does not end the
    // search first. In the last case it does the opposite: 20 puts the parent's end at 28, while
    // "long" runs from 20 to 84, so the "want" that really follows at 84 lies outside the parent
    // and must not be found.
    const Case cases[] = {
        // Skipping it would land beyond the 32-bit position range.
        { "size beyond 32 bits", RiffBuilder().tag ("huge").u32 (0xFFFFFFFF).wave (0xFFFFFFF0), cantSeek },
        { "size beyond the file", RiffBuilder().tag ("long").u32 (1000).zeros (4).wave (0x7FFF0000), cantRead },
        { "long chain of empty chunks", zeroChain.wave(), chunkNotFound },
        { "chunk runs past its parent", RiffBuilder().tag ("long").u32 (64).zeros (64).tag ("want").u32 (0).wave (20), chunkNotFound },
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE (writeFileBytes (path, c.file));
        ChunkFile* file = openOrDie (path, modeRead);
        ChunkInfo riff = waveForm();
        ASSERT_EQ (descendChunk (file, &riff, nullptr, findRiffForm), 0);
        ChunkInfo chunk = namedChunk ("want");
        EXPECT_EQ (descendChunk (file, &chunk, &riff, findById), c.expectedCode) << c.name;
        chunkFileClose (file);
    }
}

TEST (ChunkFileStream, SearchesOnlyTheNextChunkAndCountsItsOwnPosition)
{
    ScratchDir scratch;
    const std::string path = scratch.path ("stream.riff");
    // "JUNK" has its header at 12 and data at 20, "want" its header at 22, one data byte at 30 and
    // a pad at 31, 32 bytes in total.
    ASSERT_TRUE (writeFileBytes (path, RiffBuilder().tag ("JUNK").u32 (2).zeros (2).tag ("want").u32 (1).zeros (2).wave()));

    ChunkFile* file = openOrDie (path, modeRead | modeStream);
    ChunkInfo riff = waveForm();
    ASSERT_EQ (descendChunk (file, &riff, nullptr, findRiffForm), 0);

    ChunkInfo chunk = namedChunk ("want");
    // The next header is "JUNK", and a stream cannot go back after looking further, so the search
    // gives up at once although "want" exists.
    EXPECT_EQ (descendChunk (file, &chunk, &riff, findById), chunkNotFound);
    EXPECT_EQ (chunkFileTell (file), 20); // one header read, nothing skipped
    EXPECT_EQ (chunkFileSeek (file, 0), cantSeek);
    // The header just read is used up and cannot be read again, so the second half starts with a
    // fresh handle.
    chunkFileClose (file);

    // Reading forward chunk by chunk works, skipping by reading (the odd chunk's pad too).
    file = openOrDie (path, modeRead | modeStream);
    riff = waveForm();
    ASSERT_EQ (descendChunk (file, &riff, nullptr, findRiffForm), 0);
    chunk = ChunkInfo {};
    // Without a search flag whatever chunk comes next is accepted, which is how a stream reader
    // walks the file: take a chunk, ascend, take the next.
    ASSERT_EQ (descendChunk (file, &chunk, &riff, 0), 0);
    ASSERT_EQ (ascendChunk (file, &chunk), 0);
    chunk = namedChunk ("want");
    ASSERT_EQ (descendChunk (file, &chunk, &riff, findById), 0);
    EXPECT_EQ (ascendChunk (file, &chunk), 0);
    // 30 + 1 data byte + 1 pad byte.
    EXPECT_EQ (chunkFileTell (file), 32);
    // A chunk whose size is unknown cannot be skipped on a stream.
    riff.size = 0;
    EXPECT_EQ (ascendChunk (file, &riff), cantSeek);
    chunkFileClose (file);
}

TEST (ChunkFileStream, WritingKeepsUnknownSizesAndPadsKnownOddOnes)
{
    ScratchDir scratch;
    const std::string path = scratch.path ("stream.riff");
    ChunkFile* file = openOrDie (path, modeWrite | modeStream);

    ChunkInfo riff = waveForm();
    ASSERT_EQ (createChunk (file, &riff, true), 0);
    // On a stream the header goes out once and cannot be corrected later, so the size must be
    // right when the chunk is created.
    ChunkInfo custom = namedChunk ("cust", 3);
    ASSERT_EQ (createChunk (file, &custom, false), 0);
    ASSERT_EQ (chunkFileWrite (file, "xyz", 3), 3);
    ASSERT_EQ (ascendChunk (file, &custom), 0);
    ChunkInfo data = namedChunk ("data", 0);
    ASSERT_EQ (createChunk (file, &data, false), 0);
    ASSERT_EQ (chunkFileWrite (file, "abc", 3), 3);
    ASSERT_EQ (ascendChunk (file, &data), 0);
    ASSERT_EQ (ascendChunk (file, &riff), 0);
    ASSERT_EQ (chunkFileClose (file), 0);

    // "cust" declared 3 bytes and gets its pad. "data" declared 0, so its three bytes stay
    // unpadded and its size field, like the outer one, stays 0.
    const Bytes expected = RiffBuilder().tag ("cust").u32 (3).raw ({ 'x', 'y', 'z', 0 }).tag ("data").u32 (0).raw ({ 'a', 'b', 'c' }).wave (0);
    EXPECT_EQ (readFileBytes (path), expected);
}

TEST (ChunkFileOpen, StandardStreamNamesDependOnTheMode)
{
    ScratchDir scratch;
    char saved[4096];
    ASSERT_NE (getcwd (saved, sizeof (saved)), nullptr);
    // The name "stdin" is relative, so the working directory moves into the scratch directory to
    // keep the file there. It must be read back before the old directory is restored.
    ASSERT_EQ (chdir (scratch.path ("").c_str()), 0);

    // "stdin" is an ordinary name for writing.
    ChunkFile* file = openOrDie ("stdin", modeWrite);
    ASSERT_EQ (chunkFileWrite (file, "ok", 2), 2);
    EXPECT_EQ (chunkFileClose (file), 0);
    EXPECT_EQ (readFileBytes ("stdin").size(), 2u);
    ASSERT_EQ (chdir (saved), 0);

    int error = 0;
    EXPECT_EQ (chunkFileOpen (scratch.path ("missing").c_str(), &error, modeRead), nullptr);
    EXPECT_EQ (error, cantOpen);

    // Neither reading nor writing: refused without a code.
    error = 0;
    EXPECT_EQ (chunkFileOpen (scratch.path ("x").c_str(), &error, 0), nullptr);
    // The error was reset to 0 beforehand, because the call above left cantOpen in it.
    EXPECT_EQ (error, 0);
}

TEST (ChunkFileOpen, OutOfMemoryLeavesNothingAllocated)
{
    ScratchDir scratch;
    const std::string path = scratch.path ("alloc.riff");
    int error = 0;
    bool opened = false;
    const long allocations = forEachAllocationFailure (
        [&] {
            // The lambda runs once per simulated failure, so both results are reset or overwritten
            // on each run before the second lambda looks at them.
            error = 0;
            ChunkFile* file = chunkFileOpen (path.c_str(), &error, modeWrite);
            opened = file != nullptr;
            if (opened)
                chunkFileClose (file);
        },
        [&] (long) {
            EXPECT_FALSE (opened);
            EXPECT_EQ (error, outOfMemory);
        });
    EXPECT_EQ (allocations, 3); // handle, byte-order table, stream buffer
}

TEST (ByteOrderOps, IdentityAndSwapsOnThisHost)
{
    // The caller owns the table and releases it with hookedFree, not delete.
    ByteOrderOps* ops = makeByteOrderOps();
    ASSERT_NE (ops, nullptr);
    EXPECT_EQ (ops->order16, 2);
    EXPECT_EQ (ops->order32, 3);
    // These values hold on a little-endian host: little32 changes nothing, big32 reverses the four
    // bytes, and middle32 swaps the two 16-bit halves but keeps the bytes inside each half.
    EXPECT_EQ (ops->little32.value (0x11223344u), 0x11223344u);
    EXPECT_EQ (ops->big32.value (0x11223344u), 0x44332211u);
    EXPECT_EQ (ops->middle32.value (0x11223344u), 0x33441122u);
    EXPECT_EQ (ops->big16.value (0x1122), 0x2211);
    uint32_t values[2] = { 0x01020304u, 0x0A0B0C0Du };
    // The array form converts in place and returns the number of elements.
    EXPECT_EQ (ops->big32.array (values, 2), 2);
    EXPECT_EQ (values[1], 0x0D0C0B0Au);
    hookedFree (ops);
}
