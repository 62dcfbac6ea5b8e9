// Any bytes a peer can send, as one received chunk.
#include <cstddef>
#include <cstdint>

#include "net/message_router.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kestrune::net::MessageRouter().process_incoming_data(data, size);
    return 0;
}
