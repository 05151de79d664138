// Test support: the taken record's whole text (lumo::streamTaken,
// engine/taken.h) as one string, to hold against the written record.
#pragma once

#include <string>

#include "engine/taken.h"

namespace tl {

std::string takenJson(const std::string& rev, const orveldb::TakenMap& taken);

}  // namespace tl
