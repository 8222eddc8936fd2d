#pragma once
// What 'quorvel acoustics' prints for the room-acoustic parameters of a file's responses: a
// table per response (one row per octave band, then broadband) for people, one JSON object
// for scripts.
//
// In the table a flagged reverberation time (its evaluation range too close to the noise)
// carries a trailing '*', and a value that could not be computed reads "-"; a legend line
// under the table explains whichever of the two it holds. In the JSON a value that could not
// be computed is null and the flags are booleans.
#include "analysis/RoomAcoustics.h"
#include "console/Json.h"

#include <iosfwd>
#include <string>
#include <vector>

// The table of one response, headed by its name and onset; an analysis that failed is one
// line with its reason instead.
void printAcousticsTable (std::ostream& out, const std::string& name, const RoomAcoustics& acoustics);

// {"name":..., "valid":..., "error":..., "onsetSeconds":..., "bands":[...]} for one response;
// each band: {"band", "centreHz", "edt", "t20", "t30" ({"seconds", "r", "flagged"}), "c50Db",
// "c80Db", "d50Percent", "tsMs", "inrDb", "truncationSeconds"}, broadband last with centreHz null.
JsonObject acousticsJson (const std::string& name, const RoomAcoustics& acoustics);
