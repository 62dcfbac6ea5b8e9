/*
 * Encodes a transaction as counts followed by each nullifier, each output's commitment and
 * length-prefixed range proof, and each kernel's excess, length-prefixed signature and public key.
 * One routine yields both the full encoding and the signing message, which differ only in kernel
 * 0's signature.
 */
#include "core/chain_records.h"

#include "core/byte_writer.h"

namespace kestrune {
namespace {

// Counts and lengths are written as their low 32 bits.
void append_length(Bytes& out, size_t length) { append_le(out, static_cast<uint32_t>(length)); }

void append_prefixed(Bytes& out, const Bytes& bytes) {
    append_length(out, bytes.size());
    append_bytes(out, bytes);
}

Bytes serialize_transaction(const Transaction& tx, bool blank_first_signature) {
    static const Bytes kNoSignature;
    Bytes out;
    append_length(out, tx.nullifiers.size());
    for (const Hash32& nullifier : tx.nullifiers) append_bytes(out, nullifier);
    append_length(out, tx.outputs.size());
    for (const TxOutput& output : tx.outputs) {
        append_bytes(out, output.commitment);
        append_prefixed(out, output.range_proof);
    }
    append_length(out, tx.kernels.size());
    for (size_t i = 0; i < tx.kernels.size(); ++i) {
        const TxKernel& kernel = tx.kernels[i];
        append_bytes(out, kernel.excess);
        // Writing the empty vector emits only a zero length, so the signature's bytes are left
        // out; with no kernels nothing is blanked.
        append_prefixed(out, blank_first_signature && i == 0 ? kNoSignature : kernel.signature);
        append_prefixed(out, kernel.public_key);
    }
    return out;
}

}  // namespace

Bytes Transaction::serialize() const { return serialize_transaction(*this, false); }

Bytes Transaction::signing_message() const { return serialize_transaction(*this, true); }

}  // namespace kestrune
