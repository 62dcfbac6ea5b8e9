// How much of an HTTP request the server waits for before it replies.
//
// Clients such as Python's http.client send the header block and the body in
// two writes, so the method name in a JSON body often arrives after the
// first receive. When the bytes received so far hold a complete header block
// with a Content-Length, the request is that block plus the declared body;
// anything else (no blank line yet, no or a malformed Content-Length, bytes
// that are not HTTP at all) counts as complete as it stands.
#pragma once

#include <cstddef>
#include <string_view>

namespace kestrune::rpc {

// The length the request declares, or received.size() when it declares none.
// Never less than received.size().
size_t declared_request_length(std::string_view received);

}  // namespace kestrune::rpc
