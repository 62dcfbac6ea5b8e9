// The label of the proof circuit, and the circuit id derived from it.
#pragma once

#include <string>
#include <string_view>

#include "core/hash.h"
#include "core/types.h"

namespace kestrune {

inline constexpr std::string_view CIRCUIT_LABEL = "KESTRUNE_ZEM_V1_CIRCUIT_LATTICE";

// SHA-256 of the label, computed afresh on every call (nothing is cached, so
// concurrent callers share no state).
inline Hash32 circuit_id() { return hash::sha256(std::string(CIRCUIT_LABEL)); }

}  // namespace kestrune
