// What a signature binds: either a given mu, or the message with its context
// string, hashed as mu = H(tr || 0 || |ctx| || ctx || M, 64) (pure ML-DSA).
#pragma once

#include <cstdint>
#include <span>

#include "pqsig/params.h"
#include "pqsig/shake.h"

namespace kestrune::pqsig {

struct BoundMessage {
    const uint8_t* mu = nullptr;  // kMuBytes, when given directly
    std::span<const uint8_t> context;
    std::span<const uint8_t> message;

    bool valid() const { return mu != nullptr || context.size() <= kMaxContextBytes; }
};

inline void compute_mu(Shake& shake, std::span<uint8_t, kMuBytes> mu, std::span<const uint8_t, kTrBytes> tr,
                       const BoundMessage& bound) {
    if (bound.mu != nullptr) {
        std::copy(bound.mu, bound.mu + kMuBytes, mu.begin());
        return;
    }
    const uint8_t header[2] = {0, static_cast<uint8_t>(bound.context.size())};
    shake.digest(ShakeVariant::k256, mu, {tr, header, bound.context, bound.message});
}

}  // namespace kestrune::pqsig
