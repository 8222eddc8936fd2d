// WAV files through pipes: the writer on the standard output ("-") and the streaming reader
// on the standard input, each in a child process whose standard stream is a pipe.
#include "afile/WaveNativeFileIn.h"
#include "afile/WaveNativeFileOut.h"
#include "afile/WavTestFiles.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace
{
constexpr int numFrames = 20000; // more than a pipe holds at once
constexpr int numChannels = 2;

std::vector<int16_t> ramp()
{
    std::vector<int16_t> samples (numFrames * numChannels);
    for (std::size_t k = 0; k < samples.size(); ++k)
        samples[k] = static_cast<int16_t> (k * 7 - 30000);
    return samples;
}

// Runs child() in a child process with `fd` (0 or 1) replaced by one end of a pipe;
// returns the other end to the caller through parentEnd.
pid_t forkWithPipe (int fd, int& parentEnd, int (*child)())
{
    int ends[2];
    if (pipe (ends) != 0)
        return -1;
    std::fflush (nullptr); // nothing buffered may reach the child's streams
    const pid_t pid = fork();
    if (pid == 0)
    {
        dup2 (ends[fd == 0 ? 0 : 1], fd);
        ::close (ends[0]);
        ::close (ends[1]);
        _exit (child());
    }
    ::close (ends[fd == 0 ? 0 : 1]);
    parentEnd = ends[fd == 0 ? 1 : 0];
    return pid;
}

int exitStatus (pid_t pid)
{
    int status = 0;
    waitpid (pid, &status, 0);
    return WIFEXITED (status) ? WEXITSTATUS (status) : 100;
}

int writeToStandardOutput()
{
    const std::vector<int16_t> samples = ramp();
    WaveNativeFileOut writer;
    writer.setStreaming (true);
    if (! writer.open ("-", 48000, 16, numChannels))
        return 1;
    if (writer.writeShorts (samples.data(), numFrames) != numFrames)
        return 2;
    return writer.close() ? 0 : 3;
}

int readStandardInput (const char* name)
{
    WaveNativeFileIn reader;
    reader.setStreaming (true);
    if (! reader.open (name))
    {
        std::fprintf (stderr, "open: %s\n", reader.getErrorText());
        return 1;
    }
    std::vector<int16_t> read (numFrames * numChannels + 100);
    int total = 0;
    for (int got; (got = reader.readShorts (read.data() + total * numChannels, 999)) > 0;)
        total += got;
    read.resize (static_cast<std::size_t> (total) * numChannels);
    if (total != numFrames)
        return 2;
    return read == ramp() ? 0 : 3;
}

int readFromDash() { return readStandardInput ("-"); }
int readFromStdin() { return readStandardInput ("stdin"); }
} // namespace

TEST (WavePipes, WriterOnStandardOutputAndStreamingReaderOnStandardInput)
{
    int fromWriter = -1;
    const pid_t writerPid = forkWithPipe (1, fromWriter, writeToStandardOutput);
    ASSERT_GT (writerPid, 0);
    Bytes file;
    uint8_t block[4096];
    for (ssize_t n; (n = read (fromWriter, block, sizeof (block))) > 0;)
        file.insert (file.end(), block, block + n);
    ::close (fromWriter);
    ASSERT_EQ (exitStatus (writerPid), 0);

    // Sizes stay 0 in a streamed file.
    ASSERT_EQ (file.size(), 44u + numFrames * numChannels * 2);
    EXPECT_EQ (little32At (file, 4), 0u);
    EXPECT_EQ (little32At (file, 40), 0u);
    EXPECT_EQ (little16At (file, 22), numChannels);

    for (auto* reader : { readFromDash, readFromStdin })
    {
        int toReader = -1;
        const pid_t readerPid = forkWithPipe (0, toReader, reader);
        ASSERT_GT (readerPid, 0);
        std::size_t sent = 0;
        while (sent < file.size())
        {
            const ssize_t n = write (toReader, file.data() + sent, file.size() - sent);
            ASSERT_GT (n, 0);
            sent += static_cast<std::size_t> (n);
        }
        ::close (toReader);
        EXPECT_EQ (exitStatus (readerPid), 0);
    }
}
