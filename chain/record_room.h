// The system's memory calls beneath RecordBuffer: room that grows in place
// or moves without copying, and memory taken only where it is written.
#pragma once

#include <cstddef>

namespace kestrune::state::room {

// What the records may ever take: the memory this process may have, less
// an eighth for the rest of the process and the pages of the file read.
size_t limit_bytes();

// Room of `bytes`, nullptr when the system refuses.
void* take(size_t bytes);
// The room `room` of `held` bytes grown to `bytes`, its bytes kept (it may
// move); nullptr, with `room` untouched, when the system refuses.
void* grow(void* room, size_t held, size_t bytes);
// Gives the room past `bytes` back; false leaves it as it was.
bool shrink(void* room, size_t held, size_t bytes);
void give_back(void* room, size_t held);

}  // namespace kestrune::state::room
