/*
 * Turns measured response sets into small records that name their WAV files, saves those records
 * as a JSON session, and rebuilds full sets by reading the WAV files again. A record keeps the
 * description and the file paths but no samples, so a session reloads properly while its files
 * stay where they were. Parsing checks the text alone and opens no WAV file; a file that has gone
 * shows up later, when the entry is read. Loaded entries can be combined into one set for a shared
 * plot, which leaves the entries themselves unchanged.
 */
#include "session/ResultsHistory.h"

#include "analysis/AcousticsCsv.h"
#include "analysis/ResponseFile.h"
#include "analysis/StagedFiles.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace
{
// Written into the session and compared exactly on reading, so changing this text makes existing
// session files unreadable.
constexpr const char* sessionFormat = "Quorvel session";
// Reading accepts integer versions up to this one. Raise it when a change to the layout would
// mislead a reader that knows only the present one.
constexpr int sessionVersion = 1;

// Splits at the last forward slash: "/a/b.wav" gives "b.wav", a path without a slash comes back
// whole, and one that ends in a slash gives an empty name.
std::string fileNameOf (const std::string& path)
{
    const auto slash = path.rfind ('/');
    return slash == std::string::npos ? path : path.substr (slash + 1);
}
}

// ---- entries -----------------------------------------------------------------------------------
HistoryRecord historyRecordOf (const MeasuredResponseSet& set, const std::string& name)
{
    HistoryRecord record;
    record.name = name;
    record.date = set.dateTime;
    record.source = set.source;
    record.type = set.type;
    record.signalSeconds = set.signalSeconds;
    record.sampleRate = set.sampleRate;
    record.excitedLowHz = set.excitedLowHz;
    record.excitedHighHz = set.excitedHighHz;
    record.absoluteLevel = set.absoluteLevel;
    record.files = set.files;
    // One name per channel, not per response: channelResponses {0, -1, 1} gives the first name, an
    // empty one and the second name. Keeping the empty places matters because readHistoryEntry
    // compares this count with the channels it finds in the files.
    for (const int r : set.channelResponses)
        record.responses.push_back (r >= 0 && r < static_cast<int> (set.responses.size()) ? set.responses[static_cast<size_t> (r)].name
                                                                                          : std::string());
    return record;
}

// A set that came from a file is named after that file. A measurement takes whatever follows the
// first space of dateTime, so one ending in " 14:30" becomes "Measurement 14:30"; without a space
// the name is plain "Measurement".
std::string defaultEntryName (const MeasuredResponseSet& set)
{
    if (set.source != "Measurement")
        return fileNameOf (set.source);
    const auto space = set.dateTime.find (' ');
    return "Measurement" + (space == std::string::npos ? std::string() : " " + set.dateTime.substr (space + 1));
}

// On failure the entry keeps the record as given, has no set and says why in missing; a set that
// was partly filled is dropped. So one unreadable file among several means that none of the
// entry's responses are shown.
HistoryEntry readHistoryEntry (const HistoryRecord& record, const std::function<bool (double)>& progress,
                               const std::optional<Calibration>& calibration)
{
    HistoryEntry entry;
    entry.record = record;
    if (record.files.empty())
    {
        entry.missing = "No WAV file holds these responses";
        return entry;
    }

    auto set = std::make_shared<MeasuredResponseSet>();
    const auto files = static_cast<double> (record.files.size());
    for (size_t f = 0; f < record.files.size(); ++f)
    {
        // Spreads the progress over all files by count, not by size: halfway through the second of
        // four files it reports (1 + 0.5) / 4 = 0.375. The callback's answer goes back to the
        // reader, and having no callback counts as true.
        auto file = readResponseFile (record.files[f], [&] (double fraction)
        {
            return ! progress || progress ((static_cast<double> (f) + fraction) / files);
        });
        if (! file.ok)
        {
            entry.missing = isRegularFile (record.files[f]) ? record.files[f] + ": " + file.error : "Not found: " + record.files[f];
            return entry;
        }
        // The set holds one rate for all its responses. The first file has nothing to be compared
        // with and sets that rate; the later ones must match it.
        if (f > 0 && file.set.sampleRate != set->sampleRate)
        {
            entry.missing = record.files[f] + " is at another sample rate than " + record.files.front();
            return entry;
        }
        set->sampleRate = file.set.sampleRate;
        set->dateTime = file.set.dateTime;
        for (auto& response : file.set.responses)
            set->responses.push_back (std::move (response));
        set->files.push_back (record.files[f]);
    }

    // Named as recorded when the files still hold as many channels; else by channel, as opened.
    const bool named = record.responses.size() == set->responses.size();
    // The channels of all files form one run in file order, and each channel maps to the response
    // at its own index. With two stereo files and three recorded names the counts differ, so the
    // names become "Response 1" to "Response 4"; a single file keeps the names its reader gave.
    for (size_t c = 0; c < set->responses.size(); ++c)
    {
        if (named)
            set->responses[c].name = record.responses[c];
        else if (record.files.size() > 1)
            set->responses[c].name = "Response " + std::to_string (c + 1);
        set->channelResponses.push_back (static_cast<int> (c));
    }
    // The description comes from the record, while the sample rate stays the one found in the
    // files. An empty source or date in the record falls back to the first file's path or the last
    // file's date.
    set->source = record.source.empty() ? record.files.front() : record.source;
    if (! record.date.empty())
        set->dateTime = record.date;
    set->type = record.type;
    set->signalSeconds = record.signalSeconds;
    set->excitedLowHz = record.excitedLowHz;
    set->excitedHighHz = record.excitedHighHz;
    set->absoluteLevel = record.absoluteLevel;
    set->calibration = calibration;
    if (set->source == "Measurement")
        set->folder = record.files.front().substr (0, record.files.front().rfind ('/'));
    // Must run before the set is moved into the entry on the next line.
    entry.record = historyRecordOf (*set, record.name);   // what the files hold now
    entry.set = std::move (set);
    return entry;
}

// ---- the session file --------------------------------------------------------------------------
std::string sessionFileText (const std::vector<HistoryRecord>& records)
{
    // The ordered variant writes the keys in the order given here, which keeps the saved text
    // stable and readable.
    auto entries = nlohmann::ordered_json::array();
    for (const auto& record : records)
        entries.push_back ({ { "name", record.name },
                             { "date", record.date },
                             { "source", record.source },
                             { "type", record.type },
                             { "signalSeconds", record.signalSeconds },
                             { "sampleRate", record.sampleRate },
                             { "excitedLowHz", record.excitedLowHz },
                             { "excitedHighHz", record.excitedHighHz },
                             { "absoluteLevel", record.absoluteLevel },
                             { "files", record.files },
                             { "responses", record.responses } });
    const nlohmann::ordered_json session = { { "format", sessionFormat }, { "version", sessionVersion }, { "entries", entries } };
    // Names come from the user and from file names: anything not valid UTF-8 is replaced, never refused.
    return session.dump (2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// All or nothing: the first bad entry clears the records already read and returns its error, and
// ok is set only after the last entry has passed.
SessionFileResult parseSessionText (const std::string& text)
{
    SessionFileResult result;
    // The last argument turns exceptions off, so malformed text, including empty text, comes back
    // as a discarded value that is tested next.
    const auto session = nlohmann::json::parse (text, nullptr, false);
    if (session.is_discarded())
    {
        result.error = "Not a session file: it is not JSON";
        return result;
    }
    if (! session.is_object() || session.value ("format", std::string()) != sessionFormat || ! session.contains ("entries")
        || ! session["entries"].is_array())
    {
        result.error = "Not a session file of Quorvel";
        return result;
    }
    if (! session["version"].is_number_integer() || session["version"].get<int>() > sessionVersion)
    {
        result.error = "The session file was written by a newer Quorvel";
        return result;
    }

    int number = 0;
    for (const auto& entry : session["entries"])
    {
        // Counted before the checks, so messages number the entries from 1.
        ++number;
        const auto problem = [&] (const std::string& what)
        {
            result.error = "Entry " + std::to_string (number) + " of the session file " + what;
            result.records.clear();
            return result;
        };
        if (! entry.is_object() || ! entry.contains ("name") || ! entry["name"].is_string())
            return problem ("has no name");
        if (! entry.contains ("files") || ! entry["files"].is_array())
            return problem ("lists no files");

        HistoryRecord record;
        record.name = entry["name"].get<std::string>();
        // Optional fields are lenient: a missing key or a value of the wrong type becomes an empty
        // string or 0 instead of refusing the session. Only the name and the files are required.
        const auto word = [&] (const char* key) { return entry.contains (key) && entry[key].is_string() ? entry[key].get<std::string>() : std::string(); };
        const auto figure = [&] (const char* key) { return entry.contains (key) && entry[key].is_number() ? entry[key].get<double>() : 0.0; };
        record.date = word ("date");
        record.source = word ("source");
        record.type = word ("type");
        record.signalSeconds = figure ("signalSeconds");
        record.sampleRate = static_cast<int> (figure ("sampleRate"));
        record.excitedLowHz = figure ("excitedLowHz");
        record.excitedHighHz = figure ("excitedHighHz");
        record.absoluteLevel = entry.contains ("absoluteLevel") && entry["absoluteLevel"].is_boolean() && entry["absoluteLevel"].get<bool>();
        for (const auto& file : entry["files"])
        {
            // One bad path refuses the whole session, whereas an empty list of files passes here
            // and is reported by readHistoryEntry when the entry is loaded.
            if (! file.is_string() || file.get<std::string>().empty())
                return problem ("names a file that is not a path");
            record.files.push_back (file.get<std::string>());
        }
        // A name that is not a string becomes an empty one rather than being skipped, so the later
        // names stay with their channels.
        if (entry.contains ("responses") && entry["responses"].is_array())
            for (const auto& name : entry["responses"])
                record.responses.push_back (name.is_string() ? name.get<std::string>() : std::string());
        result.records.push_back (std::move (record));
    }
    result.ok = true;
    return result;
}

// Errors in the content get the path put in front, since parseSessionText does not know which file
// the text came from.
SessionFileResult readSessionFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
    {
        SessionFileResult result;
        result.error = "Can't open " + path;
        return result;
    }
    std::ostringstream text;
    text << in.rdbuf();
    auto result = parseSessionText (text.str());
    if (! result.ok)
        result.error = path + ": " + result.error;
    return result;
}

// Uses the CSV writer for plain text; its result and error text are passed on unchanged.
bool writeSessionFile (const std::string& path, const std::vector<HistoryRecord>& records, std::string& error)
{
    return writeCsvFile (path, sessionFileText (records), error);
}

// ---- several entries in one plot ---------------------------------------------------------------
MergedEntries mergeEntries (const std::vector<const HistoryEntry*>& entries)
{
    MergedEntries merged;
    std::vector<const HistoryEntry*> shown;
    // The first loaded entry decides the sample rate. With rates 48000, 44100 and 48000 two
    // entries are shown and leftOut is 1; null entries and those without a set are passed over
    // without being counted.
    for (const auto* entry : entries)
        if (entry != nullptr && entry->set != nullptr)
        {
            if (shown.empty() || entry->set->sampleRate == shown.front()->set->sampleRate)
                shown.push_back (entry);
            else
                ++merged.leftOut;
        }
    if (shown.empty())
        return merged;
    // A single entry shares its set instead of copying it, so its response names get no entry name
    // in front.
    if (shown.size() == 1)
    {
        merged.set = shown.front()->set;
        return merged;
    }

    // The merged set is for display: its files and channelResponses are not filled, so it is no
    // basis for a history record.
    auto set = std::make_shared<MeasuredResponseSet>();
    const auto& first = *shown.front()->set;
    set->source = std::to_string (shown.size()) + " entries";
    set->dateTime = first.dateTime;
    set->sampleRate = first.sampleRate;
    set->type = first.type;
    set->signalSeconds = first.signalSeconds;
    set->calibration = first.calibration;
    // Greyed out is only what none of them excited.
    set->excitedLowHz = first.excitedLowHz;
    set->excitedHighHz = first.excitedHighHz;
    // Starts true because the loop combines it with each part by "and".
    set->absoluteLevel = true;
    for (const auto* entry : shown)
    {
        const auto& part = *entry->set;
        const bool known = part.excitedLowHz > 0.0 && part.excitedHighHz > part.excitedLowHz;
        // An unknown range makes the merged one unknown for good: both limits become 0, and the
        // test below then keeps later parts from widening it. Known ranges are joined, so 20 to
        // 2000 Hz and 100 to 20000 Hz give 20 to 20000 Hz.
        if (! known)
            set->excitedLowHz = set->excitedHighHz = 0.0;
        else if (set->excitedHighHz > 0.0)
        {
            set->excitedLowHz = std::min (set->excitedLowHz, part.excitedLowHz);
            set->excitedHighHz = std::max (set->excitedHighHz, part.excitedHighHz);
        }
        set->absoluteLevel = set->absoluteLevel && part.absoluteLevel;   // dBFS only when every part is
        // Once types differ the merged type is empty and stays so, as a later part can only clear
        // it again.
        if (part.type != set->type)
            set->type.clear();
        set->warnings.insert (set->warnings.end(), part.warnings.begin(), part.warnings.end());
        for (const auto& response : part.responses)
        {
            auto copy = response;
            // Responses of different entries often share a name, so the entry's current name tells
            // them apart.
            copy.name = entry->record.name + ": " + response.name;
            // The noise range each response had in its own set goes with it.
            if (! copy.stationaryNoise && part.stationaryNoise)
                copy.stationaryNoise = part.stationaryNoise;
            set->responses.push_back (std::move (copy));
        }
    }
    merged.set = std::move (set);
    return merged;
}

// ---- the list ----------------------------------------------------------------------------------
void ResultsHistory::remove (int index)
{
    // An index out of range is ignored. After a removal the entries behind it move down by one, so
    // indices held elsewhere must be adjusted.
    if (index >= 0 && index < size())
        list.erase (list.begin() + index);
}

void ResultsHistory::rename (int index, const std::string& name)
{
    // An empty name or a bad index leaves the entry as it was. Only the record changes; the loaded
    // set is untouched, and the next merge picks up the new name.
    if (index >= 0 && index < size() && ! name.empty())
        list[static_cast<size_t> (index)].record.name = name;
}

std::vector<HistoryRecord> ResultsHistory::records() const
{
    std::vector<HistoryRecord> all;
    // Entries whose files could not be read are included, so saving the session again does not
    // lose them.
    for (const auto& entry : list)
        all.push_back (entry.record);
    return all;
}
