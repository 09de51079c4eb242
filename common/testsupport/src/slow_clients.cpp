#include "quavora/testsupport/slow_clients.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace quavora::testsupport {
namespace {

using Clock = std::chrono::steady_clock;

struct Slot {
  int fd = -1;
  std::size_t sent = 0;
  Clock::time_point next{};  // the next byte, or the next connection attempt
  bool done = false;         // cut, and not to be opened again
};

}  // namespace

SlowClients::SlowClients(SlowClientOptions options) : options_(std::move(options)) {
  thread_ = std::thread([this] { run(); });
}

SlowClients::~SlowClients() {
  stop_ = true;
  thread_.join();
}

void SlowClients::run() {
  std::vector<Slot> slots(options_.connections);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(options_.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  const auto close_slot = [this](Slot& slot, Clock::time_point now) {
    if (slot.sent > 0) --trickling_;
    ::close(slot.fd);
    slot.fd = -1;
    slot.sent = 0;
    slot.next = now;
    slot.done = !options_.reconnect;
    ++cut_;
  };
  const auto open_slot = [&](Slot& slot, Clock::time_point now) {
    slot.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (slot.fd < 0) {
      slot.next = now + options_.byte_interval;  // out of descriptors: try again later
      return;
    }
    ++opened_;
    slot.next = now;
    if (::connect(slot.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
      close_slot(slot, now + options_.byte_interval);
    }
  };
  const auto send_byte = [&](Slot& slot, Clock::time_point now) {
    const char byte = options_.head.empty() ? 'a' : options_.head[std::min(slot.sent, options_.head.size() - 1)];
    if (::send(slot.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
      if (slot.sent++ == 0) ++trickling_;
      slot.next = now + options_.byte_interval;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN) {
      slot.next = now + std::chrono::milliseconds(1);  // still connecting
    } else {
      close_slot(slot, now);
    }
  };

  std::vector<pollfd> polls;
  std::vector<Slot*> polled;
  while (!stop_) {
    auto now = Clock::now();
    auto wake = now + std::chrono::milliseconds(50);
    for (Slot& slot : slots) {
      if (slot.done || slot.next > now) {
        if (!slot.done) wake = std::min(wake, slot.next);
        continue;
      }
      if (slot.fd < 0) {
        open_slot(slot, now);
      } else {
        send_byte(slot, now);
      }
      if (!slot.done) wake = std::min(wake, slot.next);
    }
    polls.clear();
    polled.clear();
    for (Slot& slot : slots) {
      if (slot.fd < 0) continue;
      polls.push_back({.fd = slot.fd, .events = POLLIN | POLLRDHUP, .revents = 0});
      polled.push_back(&slot);
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count();
    if (::poll(polls.data(), polls.size(), static_cast<int>(std::max<long>(wait, 0))) <= 0) continue;
    now = Clock::now();
    for (std::size_t i = 0; i < polls.size(); ++i) {
      if (polls[i].revents == 0) continue;
      // A reply (a refusal) is read and dropped; the end of the connection frees the slot.
      char scratch[4096];
      ssize_t got;
      while ((got = ::recv(polls[i].fd, scratch, sizeof scratch, MSG_DONTWAIT)) > 0) {
      }
      if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || (polls[i].revents & (POLLHUP | POLLERR)) != 0) {
        close_slot(*polled[i], now);
      }
    }
  }
  for (Slot& slot : slots) {
    if (slot.fd >= 0) ::close(slot.fd);
  }
}

}  // namespace quavora::testsupport
