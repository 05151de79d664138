// The record of light runs a pass takes out of the scenery, which the plugin
// puts back while nobody controls the field.
//
// Call order: per airport block with reference geometry, takenByPass(rows,
// scope) on the rows as they are BEFORE the block rewrite; collect the runs in
// a TakenMap by airport code; after the whole pass, lumo::writeTaken(folder,
// revision, map) once. takenByPass never fails; writeTaken returns false
// (with the reason in its error text) when the record could not be written,
// and then leaves any earlier record as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/scope.h"

namespace orveldb {

struct TakenRun {
  int32_t code = 0;             // 101, 103, 104 or 105
  std::vector<orvel::Pt> pts;   // >= 2 points, no consecutive duplicates
  bool networkOnly = false;     // neither in a bar box nor under a lead-on line
};

using TakenMap = std::unordered_map<std::string, std::vector<TakenRun>>;

std::vector<TakenRun> takenByPass(const std::vector<std::string>& rows,
                                  const orvel::SuppressScope& scope);

}  // namespace orveldb

namespace lumo {

// Gets the record's text in order, a piece (about a megabyte) at a time;
// the view is valid during the call only.
using TakenSink = std::function<void(std::string_view piece)>;

// The record's exact text: compact JSON, keys in byte order, coordinates
// rounded to 7 decimals. Airport codes that are not valid UTF-8 are written
// with the launcher's one reversible encoding of stray bytes
// (lumo::textForJson, scenery/files.h), so one odd scenery file can never
// stop the pass and the code can still be told apart from every other. A
// world-scale record runs to a hundred megabytes, so it is handed out piece
// by piece and never held whole.
void streamTaken(const std::string& rev, const orveldb::TakenMap& taken, const TakenSink& put);

// Replaces dir + "/tlm_taken.json" with that text through the crash-safe
// replace (lumo::ReplaceFile, common/fileops.h), written piece by piece.
// False: err is "could not write <path> (<reason>)".
[[nodiscard]] bool writeTaken(const std::string& dir, const std::string& rev, const orveldb::TakenMap& taken,
                              std::string& err);

}  // namespace lumo
