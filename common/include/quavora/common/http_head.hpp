#pragma once
// For servers that make room at their connection cap: whether a new connection's request head
// has arrived whole, so that a client that sent it at once is never taken for a slow one.

namespace quavora {

// Whether the bytes waiting on a connected socket already hold a whole request head (up to the
// empty line), looked at without taking them and without waiting. Heads longer than 8 KiB count
// as not yet whole.
bool head_waiting(int socket);

}  // namespace quavora
