#include "quavora/common/http_head.hpp"

#include <sys/socket.h>

#include <string_view>

namespace quavora {

bool head_waiting(int socket) {
  char bytes[8 * 1024];
  const ssize_t got = ::recv(socket, bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
  return got > 0 && std::string_view(bytes, static_cast<std::size_t>(got)).find("\r\n\r\n") != std::string_view::npos;
}

}  // namespace quavora
