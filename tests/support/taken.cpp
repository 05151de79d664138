#include "support/taken.h"

namespace tl {

std::string takenJson(const std::string& rev, const orveldb::TakenMap& taken) {
  // Sized up front: growing a string of many megabytes copies it over and
  // over and touches fresh memory each time.
  std::size_t estimate = 64;
  for (const auto& [code, runs] : taken) {
    estimate += code.size() + 8;
    for (const orveldb::TakenRun& r : runs) estimate += 24 + r.pts.size() * 26;
  }
  std::string all;
  all.reserve(estimate);
  lumo::streamTaken(rev, taken, [&](std::string_view piece) { all += piece; });
  return all;
}

}  // namespace tl
