// Fixtures shared by the chain tests: a fresh working directory with captured
// console streams, and builders of files and records.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/chain_records.h"
#include "core/hash.h"
#include "core/types.h"
#include "testsupport/bytes.h"
#include "testsupport/captured_stream.h"
#include "testsupport/temp_directory.h"

namespace kestrune::testsupport {

namespace fs = std::filesystem;

// A fresh working directory, with or without "mainnet_data", and captured output.
class ChainFilesTest : public ::testing::Test {
protected:
    void make_data_folder() { fs::create_directory("mainnet_data"); }

    TempWorkdir workdir_{"kestrune-chain"};
    CapturedConsole console_;
};

inline Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The concatenated bytes of the records, as the nullifier file holds them.
inline Bytes records_bytes(const std::vector<Hash32>& records) {
    Bytes bytes;
    for (const Hash32& record : records) bytes.insert(bytes.end(), record.begin(), record.end());
    return bytes;
}

inline TxOutput output_with(uint8_t commitment_byte, Bytes range_proof = {}) {
    return TxOutput{filled<Commitment>(commitment_byte), std::move(range_proof)};
}

// Bytes that pass the shielded proof check against `anchor` as kernel 0's
// signature: 32 zero bytes (the claimed root), then the first half of
// SHA3-512(anchor || 32 zero bytes), then filler up to `size`.
inline Bytes proof_for(const Hash32& anchor, size_t size) {
    uint8_t transcript[64] = {};
    std::copy(anchor.begin(), anchor.end(), transcript);
    const Hash64 digest = hash::sha3_512(transcript, sizeof transcript);
    Bytes proof(size, 0x5C);
    std::fill_n(proof.begin(), 32, uint8_t{0});
    std::copy_n(digest.begin(), 32, proof.begin() + 32);
    return proof;
}

// A transaction with one kernel carrying `signature`; `extra`, which no rule
// reads, lets stand-in checks tell transactions apart.
inline Transaction tx_with_signature(Bytes signature, uint64_t extra = 0) {
    Transaction tx;
    tx.extra = extra;
    tx.kernels.push_back(TxKernel{filled<Commitment>(0x0E), std::move(signature), {}, 0});
    return tx;
}

}  // namespace kestrune::testsupport
