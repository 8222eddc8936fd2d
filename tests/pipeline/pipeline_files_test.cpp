// The pipeline's writer as a set: a run that fails or is stopped while writing leaves the
// folder as it found it, byte for byte, the files of an earlier run included; a run that
// succeeds replaces them with a whole set.
#include "PipelineFixtures.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>

namespace
{
constexpr int rate = 8000;

Taps distinctPath (int o, int i) { return { { 3 + o + 2 * i, 0.1f * static_cast<float> (2 * o + i + 1) } }; }

std::string bytesOf (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

// Every entry below the folder: a file's bytes and permissions, or "<folder>".
std::map<std::string, std::string> snapshot (const fs::path& folder)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator (folder))
    {
        const auto mode = std::to_string (static_cast<int> (fs::status (entry.path()).permissions()));
        entries[fs::relative (entry.path(), folder).string()] = entry.is_directory() ? "<folder>" : bytesOf (entry.path()) + mode;
    }
    return entries;
}

// The files of a 2 x 2 sweep: per response, their harmonics and the table (21 files).
OutputSettings everyFile (const ScratchFolder& folder, int formatIndex)
{
    auto out = outputTo (folder, 2, formatIndex);
    out.writeHarmonics = true;
    out.writeAcoustics = true;
    return out;
}

struct WriteFailure
{
    const char* name;
    std::function<bool (const fs::path& folder)> prepare;   // false: the case cannot be made here
    std::function<PipelineControl()> control;
    std::string error;   // the end of the message
};

void PrintTo (const WriteFailure& c, std::ostream* out) { *out << c.name; }

class PipelineFailedWrite : public ::testing::TestWithParam<WriteFailure>
{
protected:
    ScratchFolder folder { "quorvel-pipeline-files" };
    SyntheticMeasurement m = makeSweepMeasurement (rate, 0.5f, 0.1f, 0.0f, 2, 2, 2, distinctPath);
    bool mounted = false;

    void TearDown() override
    {
        if (mounted)
            umount2 (folder.path.c_str(), MNT_DETACH);
    }
};

TEST_P (PipelineFailedWrite, TheFolderIsAsItWasAndTheErrorSaysWhy)
{
    const auto& c = GetParam();
    if (std::string (c.name) == "FullDisk")
    {
        mounted = geteuid() == 0 && mount ("tmpfs", folder.path.c_str(), "tmpfs", 0, "size=200k") == 0;
        if (! mounted)
            GTEST_SKIP() << "a full disk needs root and a tmpfs mount";
    }
    // The earlier run: 16-bit files, then this run's 32-bit ones over them.
    ASSERT_TRUE (processRecording (m.params, m.view(), everyFile (folder, 1)).success);
    if (c.prepare && ! c.prepare (folder.path))
        GTEST_SKIP();

    const auto before = snapshot (folder.path);
    const auto result = processRecording (m.params, m.view(), everyFile (folder, 3), c.control ? c.control() : PipelineControl {});
    EXPECT_FALSE (result.success);
    ASSERT_GE (result.error.text.size(), c.error.size());
    EXPECT_EQ (result.error.text.substr (result.error.text.size() - c.error.size()), c.error) << result.error.text;
    EXPECT_TRUE (result.writtenNames.empty());
    EXPECT_TRUE (snapshot (folder.path) == before);
}

INSTANTIATE_TEST_SUITE_P (
    Table, PipelineFailedWrite,
    ::testing::Values (
        WriteFailure { "FolderInTheWayOfTheLastFile",
                       [] (const fs::path& f) { return fs::remove (f / "room_acoustics.csv") && fs::create_directory (f / "room_acoustics.csv"); },
                       nullptr, "room_acoustics.csv : a folder of that name is in the way" },
        WriteFailure { "ReadOnlyHarmonic",
                       [] (const fs::path& f) { fs::permissions (f / "room_RL_H3.wav", fs::perms::owner_read); return true; },
                       nullptr, "room_RL_H3.wav : the file is read-only" },
        WriteFailure { "FullDisk",
                       [] (const fs::path& f)
                       {
                           // Full to 32 KiB: the first file fits, a later one does not.
                           std::FILE* file = std::fopen ((f / "filler").c_str(), "wb");
                           std::setvbuf (file, nullptr, _IONBF, 0);
                           const std::string block (4096, 'f');
                           long size = 0;
                           while (std::fwrite (block.data(), 1, block.size(), file) == block.size())
                               size += 4096;
                           std::fclose (file);
                           fs::resize_file (f / "filler", static_cast<std::uintmax_t> (size - 32 * 1024));
                           return true;
                       },
                       nullptr, " : No space left on device" },
        // Stopped once eight files are written: the earlier ones are all still there.
        WriteFailure { "StoppedWhileWriting", nullptr,
                       []
                       {
                           PipelineControl control;
                           auto files = std::make_shared<int> (0);
                           control.progress = [files] (double f) { if (f > 0.9) ++*files; };
                           control.cancelled = [files] { return *files >= 8; };
                           return control;
                       },
                       analysisStoppedMessage }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (PipelineReplacedSet, ASetOverAnEarlierOneIsWholeAndLeavesNoTemporary)
{
    ScratchFolder earlier ("quorvel-pipeline-earlier"), fresh ("quorvel-pipeline-fresh");
    const auto m = makeSweepMeasurement (rate, 0.5f, 0.1f, 0.0f, 2, 2, 2, distinctPath);
    ASSERT_TRUE (processRecording (m.params, m.view(), everyFile (earlier, 1)).success);
    fs::permissions (earlier.path / "room_LL.wav", fs::perms::owner_read | fs::perms::owner_write);   // kept on replacing

    const auto over = processRecording (m.params, m.view(), everyFile (earlier, 3));
    const auto into = processRecording (m.params, m.view(), everyFile (fresh, 3));
    ASSERT_TRUE (over.success) << over.error.text;
    ASSERT_TRUE (into.success) << into.error.text;
    EXPECT_EQ (over.summary, into.summary);
    EXPECT_EQ (earlier.names(), fresh.names());
    EXPECT_EQ (earlier.names().size(), 21u);
    for (const auto& name : fresh.names())
        EXPECT_TRUE (bytesOf (earlier.path / name) == bytesOf (fresh.path / name)) << name;
    EXPECT_EQ (fs::status (earlier.path / "room_LL.wav").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}
} // namespace
