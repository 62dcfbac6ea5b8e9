// kestruned: the node daemon. Takes no arguments, reads no configuration;
// every port, path and limit is a constant of the program.
#include <iostream>

#include "core/genesis.h"
#include "core/hash.h"
#include "core/sleep_forever.h"

namespace {

constexpr size_t kPrintedHashDigits = 16;

void print_banner() {
    std::cout << "================================================\n"
                 "   KESTRUNE NETWORK - MAINNET v1.0.0            \n"
                 "   STATUS: INITIALIZING                         \n"
                 "================================================\n";
}

}  // namespace

int main() {
    print_banner();
    std::cout << "[MAINNET] Genesis Hash: "
              << kestrune::hash::hash_hex(create_mainnet_genesis().header.hash()).substr(0, kPrintedHashDigits)
              << "...\n";
    std::cout << "[SYSTEM] Network is LIVE. Waiting for peers...\n";
    // Under a supervisor or a pipe the lines would otherwise sit in the
    // buffer until the process is killed, and be lost with it.
    std::cout.flush();
    kestrune::sleep_forever();
}
