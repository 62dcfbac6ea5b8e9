// The genesis block of the main network: every field fixed, no transactions.
#pragma once

#include "core/chain_records.h"

kestrune::Block create_mainnet_genesis();
