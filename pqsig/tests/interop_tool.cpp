// Command-line face of the generic signature calls, for cross-checks with
// other implementations. Hex lines in, hex lines out:
//   interop_tool keygen              -> public key, secret key
//   interop_tool sign    (sk, msg)   -> signature
//   interop_tool verify  (pk, msg, sig) -> "valid" or "invalid"
// KESTRUNE_SIGNATURE_PATH (portable, avx2 or avx512) picks the code path; unset,
// the processor's own. Exit status 0 when the command ran, 1 when the call
// failed, 2 on bad input, 77 when the processor lacks the path asked for.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pqsig/oqs_sig.h"
#include "pqsig/tests/path_names.h"

namespace {

using ByteVector = std::vector<uint8_t>;

bool parse_hex(const std::string& line, ByteVector& out) {
    if (line.size() % 2 != 0) return false;
    out.clear();
    for (size_t i = 0; i < line.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(line.c_str() + i, "%2x", &value) != 1) return false;
        out.push_back(static_cast<uint8_t>(value));
    }
    return true;
}

void print_hex(const ByteVector& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    std::cout << text << '\n';
}

// Reads `count` hex lines from standard input.
bool read_inputs(size_t count, std::vector<ByteVector>& out) {
    out.resize(count);
    std::string line;
    for (ByteVector& bytes : out) {
        if (!std::getline(std::cin, line) || !parse_hex(line, bytes)) return false;
    }
    return true;
}

int run(std::string_view command, const OQS_SIG* sig) {
    std::vector<ByteVector> in;
    if (command == "keygen") {
        ByteVector pk(sig->length_public_key), sk(sig->length_secret_key);
        if (OQS_SIG_keypair(sig, pk.data(), sk.data()) != OQS_SUCCESS) return 1;
        print_hex(pk);
        print_hex(sk);
        return 0;
    }
    if (command == "sign") {
        if (!read_inputs(2, in) || in[0].size() != sig->length_secret_key) return 2;
        ByteVector signature(sig->length_signature);
        size_t len = 0;
        if (OQS_SIG_sign(sig, signature.data(), &len, in[1].data(), in[1].size(), in[0].data()) != OQS_SUCCESS) {
            return 1;
        }
        signature.resize(len);
        print_hex(signature);
        return 0;
    }
    if (command == "verify") {
        if (!read_inputs(3, in) || in[0].size() != sig->length_public_key) return 2;
        const bool valid =
            OQS_SIG_verify(sig, in[1].data(), in[1].size(), in[2].data(), in[2].size(), in[0].data()) == OQS_SUCCESS;
        std::cout << (valid ? "valid" : "invalid") << '\n';
        return 0;
    }
    return 2;
}

constexpr int kSkipped = 77;

// Forces the path KESTRUNE_SIGNATURE_PATH names; returns an exit status when it cannot.
std::optional<int> force_path_from_environment() {
    using kestrune::testsupport::SignaturePath;
    const char* name = std::getenv("KESTRUNE_SIGNATURE_PATH");
    if (name == nullptr) return std::nullopt;
    for (const SignaturePath path : {SignaturePath::portable, SignaturePath::avx2, SignaturePath::avx512}) {
        if (std::string_view(name) != kestrune::testsupport::path_name(path)) continue;
        if (const char* missing = kestrune::testsupport::missing_on_this_processor(path)) {
            std::cerr << missing << '\n';
            return kSkipped;
        }
        kestrune::pqsig::force_signature_path(path);
        return std::nullopt;
    }
    std::cerr << "KESTRUNE_SIGNATURE_PATH must be portable, avx2 or avx512\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: interop_tool keygen|sign|verify\n";
        return 2;
    }
    if (const std::optional<int> status = force_path_from_environment()) return *status;
    OQS_SIG* sig = OQS_SIG_new("ML-DSA-87");
    if (sig == nullptr) return 1;
    const int status = run(argv[1], sig);
    OQS_SIG_free(sig);
    return status;
}
