// The results window's history without the window: entries read back from their files, the
// session file written and read, and several entries shown as one set.
#include "analysis/OutputWriters.h"
#include "session/ResultsHistory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace
{
// Each instance owns one uniquely named folder and deletes it with everything in it when the test
// ends, including when an ASSERT leaves the test early.
struct TempFolder
{
    std::string path;
    TempFolder()
    {
        // mkdtemp writes the unique name over the six X's in place, so this has to be a writable
        // array and not a pointer to a literal.
        char name[] = "/tmp/quorvel-history.XXXXXX";
        path = mkdtemp (name);
    }
    // Files cannot be removed from a folder without write permission, and one test takes that
    // permission away. The chmod gives it back first, in case that test ended before restoring it.
    ~TempFolder() { std::system (("chmod -R u+w '" + path + "'; rm -rf '" + path + "'").c_str()); }
    std::string file (const std::string& name) const { return path + "/" + name; }
};

// A WAV file of channels, channel c an impulse of height (c + 1) / 10 at sample 10 + c.
void writeImpulses (const std::string& path, int channels, int sampleRate)
{
    // All channels get their full length before any pointer is taken, so the addresses gathered
    // below stay valid. The impulse of channel c has to fit: 10 + c must stay below 256.
    std::vector<std::vector<float>> data (static_cast<size_t> (channels), std::vector<float> (256, 0.0f));
    std::vector<const float*> pointers;
    for (int c = 0; c < channels; ++c)
    {
        data[static_cast<size_t> (c)][static_cast<size_t> (10 + c)] = static_cast<float> (c + 1) / 10.0f;
        pointers.push_back (data[static_cast<size_t> (c)].data());
    }
    Failure error;
    // ASSERT_TRUE needs a function returning void and leaves only this helper, so after a failed
    // write the calling test still runs on.
    ASSERT_TRUE (writeWavFile (path, pointers.data(), 256, channels, sampleRate, 32, error)) << error.text;
}

// Fills the measurement fields with fixed values that the tests compare against later; only the
// name, the files and the response names vary.
HistoryRecord recordOfFiles (const std::string& name, std::vector<std::string> files, std::vector<std::string> responses)
{
    HistoryRecord record;
    record.name = name;
    record.date = "2026-12-13 17:41:06";
    record.source = "Measurement";
    record.type = "Sweep";
    record.signalSeconds = 5.0;
    record.sampleRate = 48000;
    record.excitedLowHz = 20.0;
    record.excitedHighHz = 20000.0;
    record.absoluteLevel = true;
    record.files = std::move (files);
    record.responses = std::move (responses);
    return record;
}
}

TEST (ResultsHistory, AnEntryIsReadBackFromItsFilesWithItsNamesAndAMissingFileLeavesItMissing)
{
    TempFolder folder;
    writeImpulses (folder.file ("out1.wav"), 2, 48000);
    writeImpulses (folder.file ("out2.wav"), 2, 48000);
    // The names run through the channels file by file: the first two belong to out1.wav, the last
    // two to out2.wav.
    const auto record = recordOfFiles ("Before", { folder.file ("out1.wav"), folder.file ("out2.wav") },
                                       { "L → L", "L → R", "R → L", "R → R" });

    const auto entry = readHistoryEntry (record);
    ASSERT_NE (entry.set, nullptr) << entry.missing;
    EXPECT_TRUE (entry.missing.empty());
    ASSERT_EQ (entry.set->responses.size(), 4u);
    EXPECT_EQ (entry.set->responses[2].name, "R → L");
    // Index 3 is channel c = 1 of out2.wav: its impulse lies at sample 10 + 1 = 11 with height (1
    // + 1) / 10 = 0.2.
    EXPECT_FLOAT_EQ (entry.set->responses[3].samples[11], 0.2f);   // the second file's second channel
    EXPECT_EQ (entry.set->sampleRate, 48000);
    EXPECT_EQ (entry.set->type, "Sweep");
    EXPECT_DOUBLE_EQ (entry.set->excitedHighHz, 20000.0);
    EXPECT_TRUE (entry.set->absoluteLevel);
    EXPECT_EQ (entry.set->folder, folder.path);
    EXPECT_EQ (entry.record.name, "Before");

    // Files that no longer hold as many channels: named by position, not by what they held.
    const auto renamed = readHistoryEntry (recordOfFiles ("Other", record.files, { "only one" }));
    ASSERT_NE (renamed.set, nullptr);
    // One name for four channels does not match, so even the first channel loses the recorded name
    // "only one". Positions count from 1.
    EXPECT_EQ (renamed.set->responses[0].name, "Response 1");

    // out1.wav is still there, yet the entry gets no set at all: it is never shown with only part
    // of its responses.
    std::remove (folder.file ("out2.wav").c_str());
    const auto missing = readHistoryEntry (record);
    EXPECT_EQ (missing.set, nullptr);
    EXPECT_NE (missing.missing.find ("out2.wav"), std::string::npos) << missing.missing;
    EXPECT_EQ (missing.record.files, record.files);   // kept as it was, to be saved again

    // An empty file list has its own message, since there is no path to name.
    EXPECT_EQ (readHistoryEntry (recordOfFiles ("Text", {}, {})).missing, "No WAV file holds these responses");
}

TEST (ResultsHistory, TheSessionFileKeepsEveryEntryAndIsWrittenWhole)
{
    TempFolder folder;
    // The quotes in the first name need escaping in JSON, and the arrows check that text beyond
    // ASCII survives the round trip.
    std::vector<HistoryRecord> records = { recordOfFiles ("After \"treatment\"", { folder.file ("a.wav") }, { "L → L" }),
                                           recordOfFiles ("Before", { folder.file ("b.wav") }, { "L → L" }) };
    records[1].name += "\xff";   // not UTF-8: replaced, the file stays valid JSON

    const auto path = folder.file ("room.quorvel-session");
    std::string error;
    ASSERT_TRUE (writeSessionFile (path, records, error)) << error;
    const auto read = readSessionFile (path);
    ASSERT_TRUE (read.ok) << read.error;
    ASSERT_EQ (read.records.size(), 2u);
    EXPECT_EQ (read.records[0].name, records[0].name);
    EXPECT_EQ (read.records[0].responses, records[0].responses);
    EXPECT_EQ (read.records[0].files, records[0].files);
    EXPECT_EQ (read.records[0].date, records[0].date);
    EXPECT_EQ (read.records[0].sampleRate, 48000);
    EXPECT_DOUBLE_EQ (read.records[0].excitedLowHz, 20.0);
    EXPECT_TRUE (read.records[0].absoluteLevel);
    // The byte 0xff becomes U+FFFD, the three bytes ef bf bd. The name read back therefore differs
    // from records[1].name and is compared with a literal.
    EXPECT_EQ (read.records[1].name, "Before\xef\xbf\xbd");

    // A folder that cannot be written: refused, and the session that was there is untouched.
    chmod (folder.path.c_str(), 0500);
    if (access (folder.path.c_str(), W_OK) != 0)   // root writes anyway
    {
        // Overwriting an existing file needs no write permission on its folder, so this refusal
        // depends on the writer creating a new file there. Writing straight into the old session
        // would make this fail.
        EXPECT_FALSE (writeSessionFile (path, { records[0] }, error));
        EXPECT_FALSE (error.empty());
        // Two records are the earlier session; the refused write held only one. Mode 0500 still
        // allows reading.
        EXPECT_EQ (readSessionFile (path).records.size(), 2u);
    }
    chmod (folder.path.c_str(), 0700);
}

TEST (ResultsHistory, AFileThatIsNotASessionIsRefusedSayingWhy)
{
    const struct
    {
        const char* text;
        const char* error;
    } cases[] = {
        { "not json at all", "Not a session file: it is not JSON" },
        { R"({"format": "Something else", "version": 1, "entries": []})", "Not a session file of Quorvel" },
        { R"({"format": "Quorvel session", "version": 9, "entries": []})", "The session file was written by a newer Quorvel" },
        { R"({"format": "Quorvel session", "version": 1, "entries": [{"files": []}]})", "Entry 1 of the session file has no name" },
        { R"({"format": "Quorvel session", "version": 1, "entries": [{"name": "a", "files": []}, {"name": "b"}]})",
          "Entry 2 of the session file lists no files" },
        { R"({"format": "Quorvel session", "version": 1, "entries": [{"name": "a", "files": [3]}]})",
          "Entry 1 of the session file names a file that is not a path" },
    };
    // Entries are counted from 1 in the messages. The fifth text has a good first entry before the
    // bad one, and even that is not returned: a refused session yields no records.
    for (const auto& c : cases)
    {
        const auto result = parseSessionText (c.text);
        EXPECT_FALSE (result.ok) << c.text;
        EXPECT_EQ (result.error, c.error) << c.text;
        EXPECT_TRUE (result.records.empty());
    }
    // The same text as the version 9 case except for the number, so that refusal comes from the
    // version alone. A session without entries is valid.
    EXPECT_TRUE (parseSessionText (R"({"format": "Quorvel session", "version": 1, "entries": []})").ok);
}

TEST (ResultsHistory, EntriesShownTogetherAreOneSetNamedByEntryAndOtherRatesAreLeftOut)
{
    // Every sample of response r has the value r, so a response can be recognised by its samples
    // after merging.
    const auto entryOf = [] (const std::string& name, int sampleRate, int responses, double lowHz)
    {
        auto set = std::make_shared<MeasuredResponseSet>();
        set->sampleRate = sampleRate;
        set->excitedLowHz = lowHz;
        set->excitedHighHz = 20000.0;
        // The range is given for the whole set here; merging has to hand it down to each response,
        // because entries can differ in it.
        set->stationaryNoise = SampleRange { 100, 200 };
        for (int r = 0; r < responses; ++r)
            set->responses.push_back ({ "Channel " + std::to_string (r + 1), -1, -1, std::vector<float> (8, static_cast<float> (r)), {}, {}, {} });
        HistoryEntry entry;
        entry.record.name = name;
        entry.set = set;
        return entry;
    };
    const auto before = entryOf ("Before", 48000, 2, 20.0);
    const auto after = entryOf ("After", 48000, 1, 100.0);
    const auto other = entryOf ("At 96 kHz", 96000, 1, 20.0);
    HistoryEntry missing;
    missing.record.name = "Gone";
    missing.missing = "File not found";

    // Compares pointers: a single entry gives the very same set, without a copy and without the
    // entry's name before its responses.
    const auto alone = mergeEntries ({ &before });
    EXPECT_EQ (alone.set, before.set);   // one entry is shown as it is

    const auto merged = mergeEntries ({ &after, &missing, &before, &other });
    ASSERT_NE (merged.set, nullptr);
    // Only the 96 kHz entry counts as left out; the one without a set is passed over uncounted.
    EXPECT_EQ (merged.leftOut, 1);
    // One response of After, then two of Before, in the order the entries were given.
    ASSERT_EQ (merged.set->responses.size(), 3u);
    EXPECT_EQ (merged.set->responses[0].name, "After: Channel 1");
    EXPECT_EQ (merged.set->responses[2].name, "Before: Channel 2");
    EXPECT_EQ (merged.set->responses[2].samples, before.set->responses[1].samples);
    ASSERT_TRUE (merged.set->responses[2].stationaryNoise.has_value());
    EXPECT_EQ (merged.set->responses[2].stationaryNoise->from, 100);
    // The lower of 100 Hz and 20 Hz, although the entry starting at 100 Hz comes first.
    EXPECT_DOUBLE_EQ (merged.set->excitedLowHz, 20.0);   // greyed out only below what either excited

    // With nothing to show the set is null, so a caller has to check it before use.
    EXPECT_EQ (mergeEntries ({ &missing }).set, nullptr);
}

TEST (ResultsHistory, ARecordNamesTheChannelsOfItsFilesInTheirOrder)
{
    MeasuredResponseSet set;
    set.source = "Measurement";
    set.dateTime = "2026-12-13 17:41:06";
    for (const char* name : { "L → L", "L → R", "R → L", "R → R" })
        set.responses.push_back ({ name, -1, -1, {}, {}, {}, {} });
    set.files = { "/rooms/impulse.wav" };
    // Element c is the index of the response that file channel c holds: channel 1 holds response
    // 3, "R → R".
    set.channelResponses = { 0, 3, 1, 2 };   // a true-stereo file in its own channel order

    const auto record = historyRecordOf (set, defaultEntryName (set));
    EXPECT_EQ (record.name, "Measurement 17:41:06");
    // The names follow the file's channels, not the set's order, because reading an entry back
    // hands them out by channel position.
    EXPECT_EQ (record.responses, (std::vector<std::string> { "L → L", "R → R", "L → R", "R → L" }));

    MeasuredResponseSet file;
    file.source = "/rooms/hall.wav";
    // Without a date and time the name is just the last part of the source path.
    EXPECT_EQ (defaultEntryName (file), "hall.wav");

    ResultsHistory history;
    history.addNewest ({ record, nullptr, {} });
    // The newest entry takes index 0 and moves the earlier one to index 1, which is the one
    // renamed to "Studio" next.
    history.addNewest ({ historyRecordOf (file, "Hall"), nullptr, {} });
    history.rename (1, "Studio");
    history.rename (0, "");   // an empty name is not taken
    ASSERT_EQ (history.size(), 2);
    EXPECT_EQ (history.records()[0].name, "Hall");
    EXPECT_EQ (history.records()[1].name, "Studio");
    // Removing an entry moves the later ones up, so an index kept from before no longer fits.
    history.remove (0);
    EXPECT_EQ (history.records()[0].name, "Studio");
}
