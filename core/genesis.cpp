/*
 * Builds the main network's genesis block from constants; its merkle root is the SHA-256 of a
 * fixed text, and the chain record tests pin both that root and the header hash.
 */
#include "core/genesis.h"

#include <string>

#include "core/hash.h"

kestrune::Block create_mainnet_genesis() {
    kestrune::Block block;
    kestrune::BlockHeader& header = block.header;
    header.version = 1;
    header.height = 0;
    header.prev_hash = {};
    const std::string message = "Vorlinde Anonymous - 28/Feb/2026 - The End of Financial Surveillance";
    header.merkle_root = kestrune::hash::sha256(message);
    header.state_root = {};
    header.timestamp = 0x69a38180;  // 2026-03-01 00:00:00 UTC
    header.bits = kestrune::GENESIS_BITS;
    header.nonce = 1010101;
    header.extra = 0;
    return block;
}
