#include "server/serve.hpp"

#include <malloc.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "models/model_load.hpp"
#include "quavora/common/log.hpp"
#include "quavora/common/named_thread.hpp"
#include "server/http_server.hpp"
#include "server/router.hpp"

namespace quavora::engine {
namespace {

constexpr int kMallocArenas = 4;

// Lets a detached thread ask for shutdown without outliving the server it points to.
struct ShutdownRequest {
  std::mutex mutex;
  std::function<void()> trigger;

  // The first call asks for shutdown; later ones do nothing.
  void fire() {
    std::lock_guard lock(mutex);
    if (trigger) std::exchange(trigger, nullptr)();
  }
  void disarm() {
    std::lock_guard lock(mutex);
    trigger = nullptr;
  }
};

// Reads standard input until end of file (or an error), then asks for shutdown.
void watch_parent_pipe(const std::shared_ptr<ShutdownRequest>& request) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    break;
  }
  request->fire();
}

bool parent_lifetime_requested() {
  const char* value = std::getenv("QUAVORA_PARENT_LIFETIME_PIPE");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace

std::expected<void, std::string> serve_engine_api(const ServeOptions& options) {
  // By default each thread that allocates may get an arena of its own (up to eight per core), and
  // an arena's pages that still hold a few live blocks stay resident after its threads are gone:
  // a burst of stream sessions left tens of megabytes behind. A few arenas serve the server (its
  // model calls run one at a time anyway).
  ::mallopt(M_ARENA_MAX, kMallocArenas);
  std::shared_ptr<ModelSlot> slot;
  if (options.effects_only) {
    log::line("effects only: no voice model loaded");
  } else {
    slot = std::make_shared<ModelSlot>();
    ModelPaths paths{options.stream_model, options.reference_model, options.lavasr_model};
    auto loader = NamedThread::spawn("quavora-model-load",
                                     [paths, precision = options.model_precision, slot]() mutable {
                                       run_model_load(std::move(paths), std::move(precision), std::move(slot));
                                     });
    if (!loader) return std::unexpected(loader.error());
    loader->detach();
  }

  auto state = std::make_shared<ServerState>();
  state->token = options.token;
  state->model_slot = slot;

  // One I/O thread, as the handlers that may block run on workers: with two, most requests woke
  // the other thread at least once on their way.
  auto server = http::HttpServer::bind(options.host, options.port, make_engine_router(state), {.io_threads = 1});
  if (!server) return std::unexpected(server.error());
  auto& context = (*server)->context();

  auto shutdown = std::make_shared<ShutdownRequest>();
  auto strand = boost::asio::make_strand(context);
  boost::asio::signal_set signals(strand);
  shutdown->trigger = [strand, &signals, srv = server->get()] {
    boost::asio::post(strand, [&signals, srv] {
      boost::system::error_code ignored;
      signals.cancel(ignored);
      srv->stop();
    });
  };
  boost::system::error_code ec;
  signals.add(SIGINT, ec);
  if (!ec) signals.add(SIGTERM, ec);
  if (ec) {
    shutdown->fire();  // a signal that cannot be watched ends the server at once
  } else {
    signals.async_wait([shutdown](const boost::system::error_code& error, int) {
      if (!error) shutdown->fire();
    });
  }
  if (parent_lifetime_requested()) {
    auto watcher = NamedThread::spawn("quavora-parent-lifetime", [shutdown] { watch_parent_pipe(shutdown); });
    if (watcher) {
      watcher->detach();
    } else {
      shutdown->fire();
    }
  }

  // The port is the bound one, so a port chosen by the system (0) shows where to connect.
  log::line("protocol " + std::to_string(kProtocolVersion) + " listening on http://" + options.host + ":" +
            std::to_string((*server)->port()));
  (*server)->run();
  shutdown->disarm();
  return {};
}

}  // namespace quavora::engine
