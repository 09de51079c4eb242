// The engine process against hostile or sloppy clients: a stop that never hangs, connections at
// the open-file limit, HTTP framing, Expect, and a parent that goes away during a voice run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quavora/testsupport/http_client.hpp"
#include "quavora/testsupport/temp_dir.hpp"
#include "quavora/tools/fixture_models.hpp"
#include "support/engine_process.hpp"
#include "quavora/testsupport/eventually.hpp"

extern char** environ;

namespace quavora::engine::server_robustness_test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using asio::ip::tcp;
using nlohmann::json;
using testing::EngineProcess;
using testsupport::eventually;
using testsupport::HttpRequest;

constexpr const char* kToken = "robust-token";
const std::string kAuth = std::string("Authorization: Bearer ") + kToken + "\r\n";

std::string simulated_devices() {
  const json devices = json::array(
      {json{{"name", "Desk Mic"},
            {"input", {{"channels", 1}, {"source", {{"kind", "sine"}, {"frequency", 220}, {"amplitude", 0.1}}}}}},
       json{{"name", "Out"}, {"output", {{"channels", 1}}}}});
  return json{{"clock", "realtime"}, {"devices", devices}}.dump();
}

HttpRequest authorized(std::string method, std::string target, std::string body = "") {
  HttpRequest request{.method = std::move(method), .target = std::move(target), .body = std::move(body)};
  request.headers = {{"Authorization", std::string("Bearer ") + kToken}, {"Content-Type", "application/json"}};
  return request;
}

// CPU time the process has used, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

std::size_t open_files(pid_t pid) {
  const auto fds = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
  std::error_code ec;
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(fds, ec), {}));
}

// Whether the process stays (nearly) idle for a second: no loop spins on a failing call.
void expect_idle(pid_t pid) {
  const long before = cpu_ticks(pid);
  std::this_thread::sleep_for(1s);
  EXPECT_LT(cpu_ticks(pid) - before, ::sysconf(_SC_CLK_TCK) / 4) << "the engine kept a core busy";
}

tcp::socket connect(asio::io_context& io, std::uint16_t port) {
  tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  return socket;
}

// ---- A stop that never hangs -----------------------------------------------------------------

// A request whose body stops after one of its ten bytes.
void send_half_a_body(tcp::socket& socket) {
  asio::write(socket, asio::buffer("POST /reference HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kAuth +
                                   "Content-Length: 10\r\n\r\nR"));
}

// Pipelined requests, none of whose replies is read, until the engine stops taking more.
void send_without_reading(tcp::socket& socket) {
  socket.set_option(asio::socket_base::receive_buffer_size(4096));
  socket.non_blocking(true);
  std::string requests;
  for (int i = 0; i < 64; ++i) requests += "GET /product/status HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kAuth + "\r\n";
  for (std::size_t offset = 0;;) {
    boost::system::error_code ec;
    offset += socket.write_some(asio::buffer(requests.data() + offset, requests.size() - offset), ec);
    if (offset == requests.size()) offset = 0;
    if (!ec) continue;
    if (ec != asio::error::would_block) return;
    pollfd writable{.fd = socket.native_handle(), .events = POLLOUT};
    if (::poll(&writable, 1, 500) == 0) return;  // half a second without room: the engine stopped reading
  }
}

TEST(EngineShutdown, ExitsWhateverClientsDo) {
  const struct {
    const char* what;
    void (*client)(tcp::socket&);
    bool pipe_closes;  // else SIGTERM
  } cases[] = {
      {"half a body, SIGTERM", send_half_a_body, false},
      {"half a body, parent pipe closed", send_half_a_body, true},
      {"replies never read, SIGTERM", send_without_reading, false},
      {"replies never read, parent pipe closed", send_without_reading, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EngineProcess engine({"--token", kToken, "--effects-only", "1"},
                         {{"QUAVORA_PARENT_LIFETIME_PIPE", "1"}, {"QUAVORA_AUDIO_SIM", simulated_devices()}});
    // A live pipeline holds the microphone open while the client stalls.
    const auto started =
        engine.request(authorized("POST", "/product/start", R"({"input_device":"Desk Mic","output_device":"Out"})"));
    ASSERT_EQ(started.status, 200u) << started.body;
    asio::io_context io;
    tcp::socket socket = connect(io, engine.port());
    c.client(socket);
    ASSERT_EQ(engine.get("/health", kToken).status, 200u);

    if (c.pipe_closes) {
      engine.child().close_stdin();
    } else {
      engine.child().send_signal(SIGTERM);
    }
    const auto ended = engine.child().wait(5s);  // the deadline only guards against a hang
    ASSERT_TRUE(ended.has_value()) << "the engine was still running";
    EXPECT_EQ(ended->exit_status, 0);
  }
}

// ---- Connections at the open-file limit -------------------------------------------------------

TEST(EngineConnections, FloodsAtTheOpenFileLimit) {
  for (const bool limit_at_start : {true, false}) {
    SCOPED_TRACE(limit_at_start ? "limit known at start" : "limit lowered while running");
#ifdef __SANITIZE_ADDRESS__
    // UBSan's type checks probe memory through a pipe: an engine with no descriptor left aborts
    // in the checker, whatever its own code does.
    if (!limit_at_start) continue;
#endif
    EngineProcess engine({"--token", kToken, "--effects-only", "1"}, {},
                         {.open_file_limit = limit_at_start ? 256 : 0});
    if (!limit_at_start) {
      // The engine cannot know: its accept calls fail with EMFILE instead.
      const rlimit lowered{.rlim_cur = 256, .rlim_max = 256};
      ASSERT_EQ(::prlimit(engine.child().pid(), RLIMIT_NOFILE, &lowered, nullptr), 0);
    }
    asio::io_context io;
    {
      // Connections that each hold a request in progress leave nothing to close for room.
      std::vector<tcp::socket> busy;
      for (int i = 0; i < 300; ++i) {
        busy.push_back(connect(io, engine.port()));
        asio::write(busy.back(), asio::buffer(std::string("GET /health HTTP/1.1\r\n")));
      }
      expect_idle(engine.child().pid());
    }
    // Until the engine has closed its ends of them.
    ASSERT_TRUE(eventually([&] { return open_files(engine.child().pid()) < 64; }));
    std::vector<tcp::socket> idle;
    for (int i = 0; i < 300; ++i) idle.push_back(connect(io, engine.port()));
    EXPECT_EQ(engine.get("/health", kToken).status, 200u);
    expect_idle(engine.child().pid());
  }
}

// ---- HTTP framing ------------------------------------------------------------------------------

TEST(EngineHttp, FramingIsStrict) {
  EngineProcess engine({"--token", kToken, "--effects-only", "1"});
  const std::string port = std::to_string(engine.port());
  const std::string host = "Host: 127.0.0.1:" + port + "\r\n";
  const std::string json_post = "POST /configure HTTP/1.1\r\n" + host + kAuth + "Content-Type: application/json\r\n";
  // Sent after the first request on the same connection: answering it would mean the first
  // request's body was framed differently by the engine and the client.
  const std::string smuggled = "GET /health HTTP/1.1\r\n" + host + kAuth + "\r\n";
  const struct {
    const char* what;
    std::string request;
    std::string status;
  } cases[] = {
      {"Transfer-Encoding not chunked, with Content-Length", json_post + "Transfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\n{}",
       "400 Bad Request"},
      {"chunked with Content-Length", json_post + "Transfer-Encoding: chunked\r\nContent-Length: 7\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       "400 Bad Request"},
      {"Transfer-Encoding not ending in chunked", json_post + "Transfer-Encoding: gzip\r\n\r\n{}", "400 Bad Request"},
      {"chunked twice", json_post + "Transfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n", "400 Bad Request"},
      {"another coding before chunked", json_post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       "501 Not Implemented"},
      {"Transfer-Encoding in HTTP/1.0",
       "POST /configure HTTP/1.0\r\n" + host + kAuth + "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "400 Bad Request"},
      {"two Content-Length values", json_post + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", "400 Bad Request"},
      {"no Host in HTTP/1.1", "GET /health HTTP/1.1\r\n" + kAuth + "\r\n", "400 Bad Request"},
      {"two Host headers", "GET /health HTTP/1.1\r\n" + host + host + kAuth + "\r\n", "400 Bad Request"},
      {"Host with user information", "GET /health HTTP/1.1\r\nHost: 127.0.0.1:80@evil.example\r\n" + kAuth + "\r\n",
       "400 Bad Request"},
      {"Host with a port over 65535", "GET /health HTTP/1.1\r\nHost: 127.0.0.1:70000\r\n" + kAuth + "\r\n",
       "400 Bad Request"},
      {"not HTTP", "HELLO\r\n\r\n", "400 Bad Request"},
      {"a head over 64 KiB", "GET /health HTTP/1.1\r\n" + host + "X-Pad: " + std::string(70'000, 'p') + "\r\n\r\n",
       "431 Request Header Fields Too Large"},
      {"HTTP/2.0", "GET /health HTTP/2.0\r\n" + host + kAuth + "\r\n", "505 HTTP Version Not Supported"},
      {"a relative target", "GET health HTTP/1.1\r\n" + host + kAuth + "\r\n", "400 Bad Request"},
      {"absolute-form for another host", "GET http://example.test/health HTTP/1.1\r\n" + host + kAuth + "\r\n",
       "421 Misdirected Request"},
      {"absolute-form for another port",
       "GET http://127.0.0.1:" + std::to_string(engine.port() ^ 1) + "/health HTTP/1.1\r\n" + host + kAuth + "\r\n",
       "421 Misdirected Request"},
      {"absolute-form with user information",
       "GET http://user@127.0.0.1:" + port + "/health HTTP/1.1\r\n" + host + kAuth + "\r\n", "400 Bad Request"},
      {"a broken chunk", json_post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n", "400 Bad Request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string reply = testsupport::raw_exchange(engine.port(), c.request + smuggled);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 " + c.status + "\r\n")) << reply.substr(0, 200);
    EXPECT_EQ(reply.find("\nHTTP/"), std::string::npos) << "a second reply: " << reply;
  }

  const std::string close = "Connection: close\r\n";
  const struct {
    const char* what;
    std::string request;
  } accepted[] = {
      {"absolute-form for this server", "GET http://127.0.0.1:" + port + "/health HTTP/1.1\r\n" + host + kAuth + close + "\r\n"},
      {"absolute-form by name, with a query",
       "GET http://LocalHost:" + port + "/health?x=1 HTTP/1.1\r\nHost: other.example\r\n" + kAuth + close + "\r\n"},
      {"HTTP/1.0 without Host", "GET /health HTTP/1.0\r\n" + kAuth + "\r\n"},
      {"a chunked body", json_post + close + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n"},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.what);
    const std::string reply = testsupport::raw_exchange(engine.port(), c.request);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n") || reply.starts_with("HTTP/1.0 200 OK\r\n"))
        << reply.substr(0, 200);
  }
}

TEST(EngineHttp, ExpectContinueIsAnswered) {
  EngineProcess engine({"--token", kToken, "--effects-only", "1"});
  const auto head_of = [](tcp::socket& socket) {
    std::string head;
    char c;
    while (!head.ends_with("\r\n\r\n") && socket.read_some(asio::buffer(&c, 1)) == 1) head += c;
    return head;
  };
  const std::string host = "Host: 127.0.0.1\r\n";
  const std::string expect = "Expect: 100-continue\r\n";
  asio::io_context io;
  {
    SCOPED_TRACE("a body the route reads");
    tcp::socket socket = connect(io, engine.port());
    asio::write(socket, asio::buffer("POST /configure HTTP/1.1\r\n" + host + kAuth +
                                     "Content-Type: application/json\r\nContent-Length: 2\r\n" + expect + "\r\n"));
    EXPECT_EQ(head_of(socket), "HTTP/1.1 100 Continue\r\n\r\n");
    asio::write(socket, asio::buffer(std::string("{}")));
    EXPECT_TRUE(head_of(socket).starts_with("HTTP/1.1 200 OK\r\n"));
  }
  const struct {
    const char* what;
    std::string head;
    std::string status;
  } refused[] = {
      {"no JSON content type", "POST /configure HTTP/1.1\r\n" + host + kAuth + "Content-Length: 2\r\n", "415"},
      {"declared over the limit",
       "POST /configure HTTP/1.1\r\n" + host + kAuth + "Content-Type: application/json\r\nContent-Length: 3000000\r\n",
       "413"},
      {"no token", "POST /configure HTTP/1.1\r\n" + host + "Content-Type: application/json\r\nContent-Length: 2\r\n",
       "401"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    tcp::socket socket = connect(io, engine.port());
    asio::write(socket, asio::buffer(c.head + expect + "\r\n"));
    EXPECT_TRUE(head_of(socket).starts_with("HTTP/1.1 " + c.status + " ")) << "the final answer comes without 100";
  }
}

// ---- A parent that goes away during a voice run ----------------------------------------------

// The engine with its standard error on a pipe whose reading end the test holds, standard input on
// the parent-lifetime pipe, and SIGPIPE at its default action, as a desktop parent starts it.
class PipedEngine {
 public:
  PipedEngine(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    int in[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> argv_store{QUAVORA_ENGINE_EXE, "serve", "--port", "0"};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<std::string> env_store;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      if (!env.contains(entry.substr(0, entry.find('=')))) env_store.push_back(entry);
    }
    for (const auto& [key, value] : env) env_store.push_back(key + "=" + value);
    const auto pointers = [](std::vector<std::string>& items) {
      std::vector<char*> out;
      for (auto& item : items) out.push_back(item.data());
      out.push_back(nullptr);
      return out;
    };
    auto argv = pointers(argv_store);
    auto envp = pointers(env_store);
    const int spawned = ::posix_spawn(&pid_, QUAVORA_ENGINE_EXE, &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[0]);
    ::close(err[1]);
    stdin_ = in[1];
    stderr_ = err[0];
    if (spawned != 0) throw std::runtime_error("spawn failed");
  }
  ~PipedEngine() {
    close_pipes();
    if (!status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Reads standard error until a line holds `marker`; returns that line.
  std::string wait_for_line(std::string_view marker) {
    for (;;) {
      if (const auto end = err_.find('\n'); end != std::string::npos) {
        std::string line = err_.substr(0, end);
        err_.erase(0, end + 1);
        if (line.find(marker) != std::string::npos) return line;
        continue;
      }
      pollfd readable{.fd = stderr_, .events = POLLIN};
      if (::poll(&readable, 1, 60'000) != 1) throw std::runtime_error("no line with " + std::string(marker));
      char chunk[4096];
      const ssize_t n = ::read(stderr_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("standard error closed before " + std::string(marker));
      err_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // The parent going away: both of its pipe ends close.
  void close_pipes() {
    for (int* fd : {&stdin_, &stderr_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }
  void close_stderr() {
    ::close(stderr_);
    stderr_ = -1;
  }
  // The wait status once the engine has ended; nullopt while it runs after the guard.
  std::optional<int> wait(std::chrono::milliseconds guard) {
    if (!eventually(
            [&] {
              int status = 0;
              if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
              return status_.has_value();
            },
            guard))
      return std::nullopt;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stderr_ = -1;
  std::string err_;
  std::optional<int> status_;
};

TEST(EngineParentLifetime, StandardErrorClosedDuringAVoiceRun) {
  testsupport::TempDir dir("robust-voice");
  ASSERT_TRUE(tools::write_fixture_models(dir.path() / "models"));
  const auto reference = tools::synthesize_voice({.seconds = 3.0, .f0_hz = 180, .seed = 5});
  ASSERT_TRUE(tools::write_wav(dir.path() / "voice.wav", reference));
  std::ifstream in(dir.path() / "voice.wav", std::ios::binary);
  const std::string wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  PipedEngine engine({"--token", kToken, "--model-root", (dir.path() / "models").string()},
                     {{"HOME", (dir.path() / "home").string()},
                      {"QUAVORA_PARENT_LIFETIME_PIPE", "1"},
                      {"QUAVORA_AUDIO_SIM", simulated_devices()}});
  const std::string listening = engine.wait_for_line("listening on http://127.0.0.1:");
  const auto port = static_cast<std::uint16_t>(std::stoi(listening.substr(listening.rfind(':') + 1)));
  engine.wait_for_line("loaded coreml-fp32 graph");
  auto upload = authorized("POST", "/product/reference", wav);
  upload.headers.emplace_back("X-Reference-Id", "voice");
  ASSERT_EQ(testsupport::http_request(port, upload).status, 200u);
  const auto started = testsupport::http_request(
      port, authorized("POST", "/product/start",
                       R"({"input_device":"Desk Mic","output_device":"Out","reference_id":"voice"})"));
  ASSERT_EQ(started.status, 200u) << started.body;

  // Every line the engine writes from here on meets a closed pipe.
  engine.close_stderr();
  ASSERT_EQ(testsupport::http_request(port, upload).status, 200u);  // logs the conditioning
  EXPECT_EQ(testsupport::http_request(port, authorized("GET", "/health")).status, 200u);

  engine.close_pipes();  // stopping the run logs again
  const auto status = engine.wait(20s);
  ASSERT_TRUE(status.has_value()) << "the engine was still running";
  EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
}  // namespace quavora::engine::server_robustness_test
