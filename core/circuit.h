// The label of the proof circuit; its SHA-256 is the circuit id.
#pragma once

#include <string_view>

namespace kestrune {

inline constexpr std::string_view CIRCUIT_LABEL = "KESTRUNE_ZEM_V1_CIRCUIT_LATTICE";

}  // namespace kestrune
