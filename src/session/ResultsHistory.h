#pragma once
// The results window's history: every measurement shown and every response file opened stays
// in the list, newest first, until the user removes it; the responses of any entries are shown
// together (before and after), and the list is kept between runs in a session file.
//
// A session file is a small JSON document. It refers to the responses' WAV files and holds no
// samples; "responses" names the responses in the order of the files' channels, file by file:
//
//   { "format": "Quorvel session", "version": 1,
//     "entries": [ { "name": "Before treatment", "date": "2026-12-13 17:41:06",
//                    "source": "Measurement", "type": "Sweep", "signalSeconds": 5, "sampleRate": 48000,
//                    "excitedLowHz": 20, "excitedHighHz": 24000, "absoluteLevel": false,
//                    "files": [ "/home/me/room/impulse.wav" ], "responses": [ "L → L", "L → R" ] } ] }
//
// An entry whose files are gone, or no longer hold its responses, is kept in the list as
// missing (with the reason) and saved again as it was read; it is never dropped. No GUI code.
#include "analysis/MeasuredResponses.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What a session file keeps of one entry.
struct HistoryRecord
{
    std::string name;                  // as the user named it
    std::string date;                  // when it was measured, or the file's time
    std::string source;                // "Measurement", or the file's path
    std::string type;                  // "Sweep", "MLS", empty when not known
    double signalSeconds = 0.0;
    int sampleRate = 0;
    double excitedLowHz = 0.0, excitedHighHz = 0.0;
    bool absoluteLevel = false;        // written without normalisation
    std::vector<std::string> files;    // absolute paths of the WAV files holding the responses
    std::vector<std::string> responses;   // their names, in the order of the files' channels
};

struct HistoryEntry
{
    HistoryRecord record;
    std::shared_ptr<const MeasuredResponseSet> set;   // null when missing
    std::string missing;               // why the responses could not be read; empty when read
};

// The record of a set just shown: named name, its files and their channels' names from the set.
HistoryRecord historyRecordOf (const MeasuredResponseSet& set, const std::string& name);

// The name a new entry gets: "Measurement 17:41:06", or the file's name.
std::string defaultEntryName (const MeasuredResponseSet& set);

// Reads an entry's files as one set (a file's channels in turn, named as recorded when their
// number matches). A file that is gone or cannot be read leaves the entry missing, with the
// reader's message. progress gets the share of the entry read; false from it stops the reading.
// The set's views are corrected by calibration when one is given (that of today's measurements).
HistoryEntry readHistoryEntry (const HistoryRecord& record, const std::function<bool (double)>& progress = {},
                               const std::optional<Calibration>& calibration = {});

// The session file's text, and the records it holds. A file that is not a session (not JSON,
// another format, an entry without a name or files) is refused with what is wrong.
std::string sessionFileText (const std::vector<HistoryRecord>& records);
struct SessionFileResult
{
    bool ok = false;
    std::string error;
    std::vector<HistoryRecord> records;
};
SessionFileResult parseSessionText (const std::string& text);
SessionFileResult readSessionFile (const std::string& path);
// Written whole (under a temporary name, renamed into place); false with error set.
bool writeSessionFile (const std::string& path, const std::vector<HistoryRecord>& records, std::string& error);

// The responses of several entries as one set, for one plot: each response named
// "entry: response" when more than one entry is shown. Entries of another sample rate than the
// first cannot share its axes and are left out (leftOut counts them); missing ones add nothing.
struct MergedEntries
{
    std::shared_ptr<const MeasuredResponseSet> set;   // null when no entry has responses
    int leftOut = 0;
};
MergedEntries mergeEntries (const std::vector<const HistoryEntry*>& entries);

class ResultsHistory
{
public:
    const std::vector<HistoryEntry>& entries() const { return list; }
    int size() const { return static_cast<int> (list.size()); }

    void addNewest (HistoryEntry entry) { list.insert (list.begin(), std::move (entry)); }
    void replaceAll (std::vector<HistoryEntry> entries) { list = std::move (entries); }
    void remove (int index);
    void rename (int index, const std::string& name);

    std::vector<HistoryRecord> records() const;

private:
    std::vector<HistoryEntry> list;   // newest first
};
