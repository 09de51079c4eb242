// quavora-fake-engine: stands in for quavora-engine in tests, for the failure modes the real
// engine cannot be made to show. It takes the engine's command line; QUAVORA_FAKE_ENGINE picks
// the behaviour:
//   ready             (default) answers GET /health with state "ready" at once
//   exit-during-load  prints load lines and a runner failure, then exits with status 1
//   never-ready       answers state "loading" for ever
//   ignore-term       ready, but ignores SIGTERM, SIGINT, SIGHUP and the end of its input
//   flood             prints 1 MiB of output before it listens, then ready
//   no-auth           ready, reporting auth_required false whatever its token
//   load-error        answers state "error" with a text
//   decode-fail       `decode-model` fails with a runner line
//   decode-hang       `decode-model` never ends
//   list-garbage      `list-devices` prints no JSON and exits with status 0
//   list-hang         `list-devices` never ends
// Any other `list-devices` run fails with a runner line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

void say(std::string_view line) {
  std::string out(line);
  out += '\n';
  (void)!::write(STDERR_FILENO, out.data(), out.size());
}

[[noreturn]] void sleep_for_ever() {
  for (;;) ::pause();
}

// Exits when standard input ends, like the engine with QUAVORA_PARENT_LIFETIME_PIPE=1.
void watch_parent() {
  std::thread([] {
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    std::_Exit(0);
  }).detach();
}

void answer(int client, const std::string& body) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    const ssize_t got = ::read(client, buffer, sizeof buffer);
    if (got <= 0) return;
    request.append(buffer, static_cast<std::size_t>(got));
  }
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  (void)!::write(client, reply.data(), reply.size());
}

int serve(int argc, char** argv, const std::string& mode) {
  int port = -1;
  for (int i = 2; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--port") port = std::atoi(argv[i + 1]);
  }
  if (port < 0) {
    say("quavora-coreml-runner: Missing --port");
    return 1;
  }
  if (mode == "ignore-term") {
    for (int s : {SIGTERM, SIGINT, SIGHUP}) ::signal(s, SIG_IGN);
  } else if (env("QUAVORA_PARENT_LIFETIME_PIPE") == "1") {
    watch_parent();
  }
  say("[ostrel-engine] loading models");
  if (mode == "exit-during-load") {
    say("[ostrel-engine] reading weights");
    say("quavora-coreml-runner: Could not load /models/stream.mlmodelc: the weights are damaged...");
    return 1;
  }
  if (mode == "flood") {
    const std::string line(4095, 'x');
    for (int i = 0; i < 256; ++i) say(line);
    say("[ostrel-engine] flood done");
  }

  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0) {
    say(std::string("quavora-coreml-runner: ") + std::strerror(errno));
    return 1;
  }
  say("[ostrel-engine] protocol 14 listening on http://127.0.0.1:" + std::to_string(port));

  const bool auth = !env("QUAVORA_ENGINE_TOKEN").empty() && mode != "no-auth";
  const std::string common = std::string("\"auth_required\":") + (auth ? "true" : "false");
  std::string body = "{" + common + ",\"state\":\"ready\"}";
  if (mode == "never-ready") body = "{" + common + ",\"state\":\"loading\"}";
  if (mode == "load-error") body = "{" + common + ",\"error\":\"The stream model is damaged.\",\"state\":\"error\"}";
  for (;;) {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    // The newest line is there before the first answer.
    if (mode == "never-ready") say("[ostrel-engine] loading model weights, step 3 of 7");
    answer(client, body);
    ::close(client);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = env("QUAVORA_FAKE_ENGINE").empty() ? "ready" : env("QUAVORA_FAKE_ENGINE");
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "serve") return serve(argc, argv, mode);
  if (command == "decode-model") {
    if (mode == "decode-hang") sleep_for_ever();
    if (mode == "decode-fail") {
      say("quavora-coreml-runner: Encoded model lane asset-01.bin failed verification.");
      return 1;
    }
    std::puts("{\"decodedFiles\":[],\"removedTransportFiles\":0}");
    return 0;
  }
  if (command == "list-devices") {
    if (mode == "list-hang") sleep_for_ever();
    if (mode == "list-garbage") {
      std::puts("devices: none");
      return 0;
    }
  }
  say("quavora-coreml-runner: Expected serve, bench, list-devices, audio-check or decode-model");
  return 1;
}
