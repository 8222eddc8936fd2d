// What a failed run leaves: nothing of its own, and everything of the user's as it was, byte
// for byte. Each writer (signal, deconvolve, acoustics --csv, measure's checks before it
// measures) is run against a folder in the way, a read-only file, an output that is an input,
// and a full disk (a small tmpfs, where the tests run as root).
#include "ConsoleRun.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{
// Every entry below the folder: a file's bytes and permissions, or "<folder>".
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot (const fs::path& folder)
{
    Snapshot entries;
    for (const auto& entry : fs::recursive_directory_iterator (folder))
    {
        const auto name = fs::relative (entry.path(), folder).string();
        const auto mode = std::to_string (static_cast<int> (fs::symlink_status (entry.path()).permissions()));
        entries[name] = entry.is_directory() ? "<folder " + mode + ">" : readText (entry.path()) + "<mode " + mode + ">";
    }
    return entries;
}

std::string namesOf (const Snapshot& entries)
{
    std::string names;
    for (const auto& [name, contents] : entries)
        names += name + " (" + std::to_string (contents.size()) + ") ";
    return names;
}

// Short signals at 8 kHz: a set of four per-response files fits a 200 KiB disk.
const std::vector<std::string> signalOptions { "--rate", "8000", "--seconds", "0.5", "--delay", "0.05", "--gap", "0.2",
                                               "--outputs", "2", "--level", "-12" };

std::vector<std::string> joined (std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::string> deconvolve (const std::vector<std::string>& extra)
{
    return joined (joined ({ "deconvolve" }, signalOptions), extra);
}

// A tmpfs of 200 KiB at path, for a disk that fills; unmounted at the end.
struct SmallDisk
{
    fs::path path;
    bool mounted = false;

    explicit SmallDisk (fs::path where) : path (std::move (where))
    {
        fs::create_directories (path);
        mounted = geteuid() == 0 && mount ("tmpfs", path.c_str(), "tmpfs", 0, "size=200k") == 0;
    }
    ~SmallDisk()
    {
        if (mounted)
            umount2 (path.c_str(), MNT_DETACH);
    }

    // Fills the disk with a file, then frees `left` bytes of it again.
    void fill (long left) const
    {
        const auto filler = path / "filler";
        std::FILE* file = std::fopen (filler.c_str(), "wb");
        ASSERT_NE (file, nullptr);
        std::setvbuf (file, nullptr, _IONBF, 0);
        const std::string block (4096, 'f');
        long size = 0;
        while (std::fwrite (block.data(), 1, block.size(), file) == block.size())
            size += static_cast<long> (block.size());
        std::fclose (file);
        fs::resize_file (filler, static_cast<std::uintmax_t> (std::max (0L, size - left)));
    }
};

// ---- the table --------------------------------------------------------------------------------
// The folder holds rec.wav (the signal of signalOptions: a perfect two-input loopback) and the
// files of an earlier good run; each case then puts something in the way and runs a command.
struct FailureCase
{
    const char* name;
    std::function<void (const fs::path& folder)> prepare;
    std::vector<std::string> arguments;
    int status;
    const char* message;         // a part of standard error
    long fullDisk = -1;          // 0 or more: disk/ is a tmpfs filled to that many bytes free before the run
};

void PrintTo (const FailureCase& c, std::ostream* out) { *out << c.name; }

void makeFolder (const fs::path& path) { fs::create_directory (path); }

void makeReadOnly (const fs::path& path) { fs::permissions (path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read); }

class ConsoleFailedRun : public ::testing::TestWithParam<FailureCase>
{
protected:
    TempFolder temp;
    fs::path disk = temp.path / "disk";

    void SetUp() override
    {
        ASSERT_EQ (runQuorvel (temp.path, joined (joined ({ "signal" }, signalOptions), { "rec.wav" })).status, 0);
        // The earlier good run: a single file, its table, a response to analyse and its table.
        ASSERT_EQ (runQuorvel (temp.path, deconvolve ({ "--acoustics", "rec.wav" })).status, 0);
        // (Exit status 1: the loopback's crossed paths are silent, which the table says.)
        runQuorvel (temp.path, { "acoustics", "--csv", "table.csv", "impulse.wav" });
        ASSERT_TRUE (fs::exists (temp.path / "table.csv"));
    }
};

TEST_P (ConsoleFailedRun, ClearMessageRightStatusAndTheFolderAsItWas)
{
    const auto& c = GetParam();
    std::unique_ptr<SmallDisk> smallDisk;
    if (c.fullDisk >= 0)
    {
        smallDisk = std::make_unique<SmallDisk> (disk);
        if (! smallDisk->mounted)
            GTEST_SKIP() << "a full disk needs root and a tmpfs mount";
        // The earlier set on the small disk, then the disk filled to a few KiB.
        ASSERT_EQ (runQuorvel (temp.path, deconvolve ({ "--files", "per-response", "--format", "wav16", "-o", "disk", "rec.wav" })).status, 0);
        ASSERT_EQ (runQuorvel (temp.path, { "signal", "--rate", "8000", "--seconds", "0.1", "--delay", "0", "--gap", "0", "disk/signal.wav" }).status, 0);
        runQuorvel (temp.path, { "acoustics", "--csv", "disk/table.csv", "impulse.wav" });
        ASSERT_TRUE (fs::exists (disk / "table.csv"));
        smallDisk->fill (c.fullDisk);
    }
    if (c.prepare)
        c.prepare (temp.path);

    const auto before = snapshot (temp.path);
    const auto run = runQuorvel (temp.path, c.arguments);
    EXPECT_EQ (run.status, c.status) << run.err;
    EXPECT_NE (run.err.find (c.message), std::string::npos) << run.err;
    const auto after = snapshot (temp.path);
    EXPECT_TRUE (after == before) << "before: " << namesOf (before) << "\nafter:  " << namesOf (after);
}

INSTANTIATE_TEST_SUITE_P (
    Table, ConsoleFailedRun,
    ::testing::Values (
        // A folder in the way of the last file of a set: the set's other files are not left,
        // the earlier impulse.wav and the folder stay.
        FailureCase { "DeconvolveTableIsAFolder", [] (const fs::path& f) { fs::remove (f / "impulse_acoustics.csv"); makeFolder (f / "impulse_acoustics.csv"); },
                      deconvolve ({ "--acoustics", "--level", "-6", "rec.wav" }), 1,
                      "impulse_acoustics.csv : a folder of that name is in the way" },
        FailureCase { "DeconvolveResponseIsAFolder", [] (const fs::path& f) { makeFolder (f / "room.wav"); },
                      deconvolve ({ "--name", "room", "rec.wav" }), 1, "room.wav : a folder of that name is in the way" },
        FailureCase { "DeconvolveHarmonicIsAFolder", [] (const fs::path& f) { makeFolder (f / "impulse_R_H4.wav"); },
                      deconvolve ({ "--files", "per-output", "--harmonics", "rec.wav" }), 1, "impulse_R_H4.wav : a folder of that name is in the way" },
        FailureCase { "DeconvolveOverAReadOnlyFile", [] (const fs::path& f) { makeReadOnly (f / "impulse.wav"); },
                      deconvolve ({ "--format", "wav32", "rec.wav" }), 1, "impulse.wav : the file is read-only" },
        FailureCase { "DeconvolveOverItsRecording", nullptr, deconvolve ({ "--name", "rec", "--format", "wav16", "rec.wav" }), 2,
                      "rec.wav is the same file as the recording rec.wav: it would be overwritten" },
        FailureCase { "DeconvolveOverItsRecordingPerResponse", [] (const fs::path& f) { fs::copy_file (f / "rec.wav", f / "x_RL.wav"); },
                      deconvolve ({ "--name", "x", "--files", "per-response", "x_RL.wav" }), 2, "is the same file as the recording x_RL.wav" },
        FailureCase { "DeconvolveOnAFullDisk", nullptr,
                      deconvolve ({ "--files", "per-response", "--format", "wav24", "-o", "disk", "rec.wav" }), 1,
                      "No space left on device", 24 * 1024 },
        FailureCase { "DeconvolveAcousticsOnAFullDisk", nullptr,
                      deconvolve ({ "--files", "per-response", "--format", "wav16", "--harmonics", "--acoustics", "--level", "-6", "-o", "disk", "rec.wav" }), 1,
                      "No space left on device", 48 * 1024 },
        FailureCase { "SignalOverAFolder", [] (const fs::path& f) { makeFolder (f / "sweep.wav"); },
                      joined (joined ({ "signal" }, signalOptions), { "sweep.wav" }), 1, "cannot create sweep.wav: a folder of that name is in the way" },
        FailureCase { "SignalOverAReadOnlyFile", [] (const fs::path& f) { makeReadOnly (f / "rec.wav"); },
                      joined (joined ({ "signal" }, signalOptions), { "--bits", "32", "rec.wav" }), 1, "cannot create rec.wav: the file is read-only" },
        FailureCase { "SignalOnAFullDisk", nullptr, joined (joined ({ "signal" }, signalOptions), { "--bits", "32", "disk/signal.wav" }), 1,
                      "cannot write disk/signal.wav: No space left on device", 24 * 1024 },
        FailureCase { "CsvOverItsInput", nullptr, { "acoustics", "--csv", "./impulse.wav", "impulse.wav" }, 2,
                      "--csv ./impulse.wav is the same file as the impulse response impulse.wav: it would be overwritten" },
        FailureCase { "CsvOverAReadOnlyFile", [] (const fs::path& f) { makeReadOnly (f / "table.csv"); },
                      { "acoustics", "--csv", "table.csv", "rec.wav" }, 1, "Can't write table.csv: the file is read-only" },
        FailureCase { "CsvOnAFullDisk", nullptr, { "acoustics", "--csv", "disk/table.csv", "rec.wav" }, 1,
                      "Can't write disk/table.csv: No space left on device", 0 },
        // measure refuses before it opens a device: these need none.
        FailureCase { "MeasureRecordingOverTheResponse", nullptr, { "measure", "--recording", "impulse.wav" }, 2,
                      "--recording impulse.wav is the same file as the output " },
        FailureCase { "MeasureRecordingIntoNoFolder", nullptr, { "measure", "--recording", "nowhere/rec.wav" }, 2,
                      "--recording nowhere/rec.wav: no such folder" },
        FailureCase { "MeasureResponseIsAFolder", [] (const fs::path& f) { makeFolder (f / "room.wav"); },
                      { "measure", "--name", "room" }, 1, "room.wav: a folder of that name is in the way" },
        FailureCase { "MeasureOverAReadOnlyFile", [] (const fs::path& f) { makeReadOnly (f / "impulse.wav"); },
                      { "measure" }, 1, "impulse.wav: the file is read-only" }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

// ---- runs that succeed over an earlier set ---------------------------------------------------
// A run over an earlier set leaves exactly the files a run into an empty folder writes: the same
// names, the same bytes, and no temporary beside them.
TEST (ConsoleReplacedSet, TheNewSetIsCompleteAndNothingElseIsLeft)
{
    TempFolder temp;
    ASSERT_EQ (runQuorvel (temp.path, joined (joined ({ "signal" }, signalOptions), { "rec.wav" })).status, 0);
    fs::create_directory (temp.path / "earlier");
    fs::create_directory (temp.path / "fresh");
    const std::vector<std::string> newer { "--files", "per-response", "--harmonics", "--acoustics", "--format", "wav24", "rec.wav" };

    ASSERT_EQ (runQuorvel (temp.path, deconvolve ({ "--files", "per-response", "--harmonics", "--acoustics", "--format", "wav32",
                                                    "--no-normalize", "-o", "earlier", "rec.wav" })).status, 0);
    const auto earlier = snapshot (temp.path / "earlier");
    const auto overEarlier = runQuorvel (temp.path, deconvolve (joined ({ "-o", "earlier" }, newer)));
    const auto intoEmpty = runQuorvel (temp.path, deconvolve (joined ({ "-o", "fresh" }, newer)));
    ASSERT_EQ (overEarlier.status, 0) << overEarlier.err;
    ASSERT_EQ (intoEmpty.status, 0) << intoEmpty.err;

    const auto replaced = snapshot (temp.path / "earlier");
    EXPECT_TRUE (replaced == snapshot (temp.path / "fresh")) << namesOf (replaced);
    EXPECT_EQ (replaced.size(), earlier.size());
    EXPECT_FALSE (replaced == earlier);
}

// Two runs writing the same names at once leave the whole set of one of them.
TEST (ConsoleReplacedSet, TwoRunsAtOnceLeaveOneRunsWholeSet)
{
    TempFolder temp;
    ASSERT_EQ (runQuorvel (temp.path, joined (joined ({ "signal" }, signalOptions), { "rec.wav" })).status, 0);
    for (const char* name : { "a", "b", "both" })
        fs::create_directory (temp.path / name);
    const std::vector<std::string> common { "--files", "per-response", "--harmonics", "--acoustics" };
    ASSERT_EQ (runQuorvel (temp.path, deconvolve (joined (common, { "--format", "wav16", "-o", "a", "rec.wav" }))).status, 0);
    ASSERT_EQ (runQuorvel (temp.path, deconvolve (joined (common, { "--format", "wav32", "-o", "b", "rec.wav" }))).status, 0);
    const auto a = snapshot (temp.path / "a"), b = snapshot (temp.path / "b");
    ASSERT_FALSE (a == b);

    for (int round = 0; round < 4; ++round)
    {
        std::string line = "cd " + quoted (temp.path.string()) + " && {";
        for (const char* format : { "wav16", "wav32" })
        {
            line += " " + quoted (QUORVEL_CONSOLE_PROGRAM);
            for (const auto& argument : deconvolve (joined (common, { "--format", format, "-o", "both", "rec.wav" })))
                line += " " + quoted (argument);
            line += " >/dev/null 2>&1 &";
        }
        ASSERT_EQ (std::system ((line + " wait; }").c_str()), 0);
        const auto both = snapshot (temp.path / "both");
        EXPECT_TRUE (both == a || both == b) << "round " << round << ": " << namesOf (both);
    }
}

// "signal -" puts the whole file, header sizes included, on standard output.
TEST (ConsoleSignalToStandardOutput, TheSameBytesAsTheFile)
{
    TempFolder temp;
    ASSERT_EQ (runQuorvel (temp.path, joined (joined ({ "signal" }, signalOptions), { "file.wav" })).status, 0);
    const auto run = runQuorvel (temp.path, joined (joined ({ "signal" }, signalOptions), { "-" }));
    EXPECT_EQ (run.status, 0) << run.err;
    EXPECT_TRUE (run.out == readText (temp.path / "file.wav")) << run.out.size() << " bytes";
    EXPECT_NE (run.err.find ("Wrote -: 2 outputs"), std::string::npos) << run.err;
    EXPECT_EQ (filesIn (temp.path), (std::vector<std::string> { "file.wav" }));
}
} // namespace
