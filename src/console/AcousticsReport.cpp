#include "console/AcousticsReport.h"

#include "console/Json.h"

#include <cmath>
#include <cstdio>
#include <ostream>

namespace
{
constexpr int bandWidth = 11;    // "Broadband" and a little room
constexpr int valueWidth = 10;   // each value column, the flag mark included

// A value right-aligned in its column, followed by the flag's mark or a space.
std::string cell (double value, int decimals, bool flagged)
{
    char text[48];
    if (std::isfinite (value))
        std::snprintf (text, sizeof (text), "%*.*f%c", valueWidth - 1, decimals, value, flagged ? '*' : ' ');
    else
        std::snprintf (text, sizeof (text), "%*s ", valueWidth - 1, "-");
    return text;
}

std::string headCell (const char* title)
{
    char text[48];
    std::snprintf (text, sizeof (text), "%*s ", valueWidth - 1, title);
    return text;
}

std::string bandCell (const std::string& label)
{
    return label + std::string (label.size() < bandWidth ? bandWidth - label.size() : 1, ' ');
}

void printRow (std::ostream& out, const BandAcoustics& b, bool& anyFlagged, bool& anyMissing)
{
    std::string row = "  " + bandCell (b.label);
    for (const ReverberationTime& t : { b.edt, b.t20, b.t30 })
        row += cell (t.seconds, 3, t.flagged && std::isfinite (t.seconds));
    row += cell (b.c50Db, 2, false) + cell (b.c80Db, 2, false) + cell (b.d50 * 100.0, 1, false)
           + cell (b.tsSeconds * 1000.0, 1, false) + cell (b.inrDb, 1, false);

    // Trailing blanks of the last column are of no use to anyone.
    while (! row.empty() && row.back() == ' ')
        row.pop_back();
    out << row << "\n";

    for (const ReverberationTime& t : { b.edt, b.t20, b.t30 })
    {
        anyFlagged = anyFlagged || (t.flagged && std::isfinite (t.seconds));
        anyMissing = anyMissing || ! std::isfinite (t.seconds);
    }
    for (const double v : { b.c50Db, b.c80Db, b.d50, b.tsSeconds, b.inrDb })
        anyMissing = anyMissing || ! std::isfinite (v);
}

JsonObject timeJson (const ReverberationTime& t)
{
    return JsonObject().add ("seconds", t.seconds).add ("r", t.r).add ("flagged", t.flagged);
}

JsonObject bandJson (const BandAcoustics& b)
{
    JsonObject json;
    json.add ("band", b.label);
    if (b.centreHz > 0.0)
        json.add ("centreHz", b.centreHz);
    else
        json.addNull ("centreHz");
    json.add ("edt", timeJson (b.edt)).add ("t20", timeJson (b.t20)).add ("t30", timeJson (b.t30));
    json.add ("c50Db", b.c50Db).add ("c80Db", b.c80Db).add ("d50Percent", b.d50 * 100.0)
        .add ("tsMs", b.tsSeconds * 1000.0).add ("inrDb", b.inrDb).add ("truncationSeconds", b.truncationSeconds);
    return json;
}
} // namespace

void printAcousticsTable (std::ostream& out, const std::string& name, const RoomAcoustics& a)
{
    if (! a.valid)
    {
        out << name << ": not analysed: " << a.error << "\n";
        return;
    }

    char onset[64];
    std::snprintf (onset, sizeof (onset), "onset at %.4f s", a.onsetSeconds);
    out << name << " (" << onset << ")\n";

    std::string head = "  " + bandCell ("Band");
    for (const char* title : { "EDT (s)", "T20 (s)", "T30 (s)", "C50 (dB)", "C80 (dB)", "D50 (%)", "Ts (ms)", "INR (dB)" })
        head += headCell (title);
    while (head.back() == ' ')
        head.pop_back();
    out << head << "\n";

    bool anyFlagged = false, anyMissing = false;
    for (const auto& band : a.bands)
        printRow (out, band, anyFlagged, anyMissing);
    printRow (out, a.broadband, anyFlagged, anyMissing);

    if (anyFlagged)
        out << "  * evaluation range too close to the noise (impulse-to-noise ratio too low)\n";
    if (anyMissing)
        out << "  - could not be computed\n";
}

JsonObject acousticsJson (const std::string& name, const RoomAcoustics& a)
{
    JsonObject json;
    json.add ("name", name).add ("valid", a.valid);
    if (a.valid)
        json.addNull ("error").add ("onsetSeconds", a.onsetSeconds);
    else
        json.add ("error", a.error).addNull ("onsetSeconds");

    std::vector<JsonObject> bands;
    if (a.valid)
    {
        for (const auto& band : a.bands)
            bands.push_back (bandJson (band));
        bands.push_back (bandJson (a.broadband));
    }
    json.add ("bands", bands);
    return json;
}
