// GET /stream on the real engine with fixture models: the handshake checks, the setup messages,
// converted audio against the fixture oracles, and the ends of a session.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sndfile.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dsp/sinc_resampler.hpp"
#include "quavora/testsupport/http_client.hpp"
#include "quavora/testsupport/process.hpp"
#include "quavora/testsupport/temp_dir.hpp"
#include "quavora/tools/fixture_models.hpp"
#include "quavora/tools/stream_client.hpp"
#include "reference/condition_reference.hpp"
#include "support/engine_process.hpp"
#include "support/model_fixture.hpp"

namespace quavora::engine::stream_session_test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace fx = quavora::tools;
using asio::ip::tcp;
using nlohmann::json;
using ::testing::ElementsAre;
using testing::EngineProcess;
using ::testing::HasSubstr;
using testing::ModelFixture;

constexpr const char* kToken = "stream-token";
constexpr const char* kKey = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr const char* kAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";  // RFC 6455's example pair
constexpr const char* kPcmError =
    R"({"message":"PCM packets must contain little-endian Float32 samples.","type":"error"})";
constexpr std::size_t kMessageSeconds = 5;  // the session's cap on one message, in seconds of audio
// The oracles are exact up to rounding: they sum in double, the engine in float.
constexpr float kTolerance = 1e-4f;

const std::string kAuthProtocol = std::string(fx::kStreamAuthProtocolPrefix) + kToken;

std::string detail(std::string_view text) { return json{{"detail", text}}.dump(); }

bool models_loaded(const std::string& line) {
  return line.find("loaded coreml-fp32 graph on coreml-gpu in ") != std::string::npos;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<float> concat(std::vector<float> a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- Raw HTTP ----

using HeaderEdits = std::vector<std::pair<std::string, std::optional<std::string>>>;  // nullopt removes

struct RawReply {
  unsigned status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// An upgrade request on `target`: the usual headers with `edits` applied (a header named twice
// in `edits` is sent twice).
std::string upgrade_request(std::uint16_t port, const std::string& target, const HeaderEdits& edits = {},
                            const std::string& method = "GET", const std::string& version = "HTTP/1.1") {
  std::vector<std::pair<std::string, std::string>> headers = {{"Host", "127.0.0.1:" + std::to_string(port)},
                                                              {"Connection", "Upgrade"},
                                                              {"Upgrade", "websocket"},
                                                              {"Sec-WebSocket-Key", kKey},
                                                              {"Sec-WebSocket-Version", "13"}};
  std::map<std::string, int> edited;
  for (const auto& [name, value] : edits) {
    if (edited[name]++ == 0) std::erase_if(headers, [&](const auto& h) { return h.first == name; });
    if (value) headers.emplace_back(name, *value);
  }
  std::string text = method + " " + target + " " + version + "\r\n";
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  return text + "\r\n";
}

// Sends `request` and reads one response (no body for HEAD; a 101 has none); then closes. A
// transport failure is status 0 with the error's text as the body.
RawReply exchange(std::uint16_t port, const std::string& request, bool head = false) {
  asio::io_context io;
  tcp::socket socket(io);
  beast::error_code ec;
  socket.connect({asio::ip::address_v4::loopback(), port}, ec);
  if (!ec) asio::write(socket, asio::buffer(request), ec);
  beast::flat_buffer buffer;
  beast::http::response_parser<beast::http::string_body> parser;
  parser.skip(head);
  if (!ec) beast::http::read(socket, buffer, parser, ec);
  if (ec) return RawReply{.body = ec.message()};
  RawReply reply{.status = parser.get().result_int(), .body = parser.get().body()};
  for (const auto& field : parser.get()) reply.headers[lower(std::string(field.name_string()))] = field.value();
  return reply;
}

// A WebSocket at the frame level: the upgrade, then raw bytes both ways.
class RawSocket {
 public:
  RawSocket(std::uint16_t port, const std::string& request) {
    socket_.connect({asio::ip::address_v4::loopback(), port});
    asio::write(socket_, asio::buffer(request));
    beast::flat_buffer buffer;
    beast::http::response_parser<beast::http::empty_body> parser;
    beast::http::read_header(socket_, buffer, parser);
    status_ = parser.get().result_int();
    received_.assign(static_cast<const char*>(buffer.cdata().data()), buffer.size());
  }
  unsigned status() const { return status_; }

  void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }
  // A final frame masked with a zero key (so the payload goes as it is), announcing `length`.
  void send_frame(std::uint8_t opcode, std::string_view payload, std::optional<std::uint64_t> length = {}) {
    const std::uint64_t n = length.value_or(payload.size());
    const int bytes = n < 126 ? 0 : n < 65'536 ? 2 : 8;
    std::string frame = {static_cast<char>(0x80 | opcode), static_cast<char>(0x80 | (bytes == 0   ? n
                                                                                     : bytes == 2 ? 126
                                                                                                  : 127))};
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) frame += static_cast<char>((n >> shift) & 0xff);
    frame += std::string(4, '\0');
    send(frame + std::string(payload));
  }
  // Reads until the server closes the connection; false when it is still open after 30 s.
  bool read_to_end() {
    for (char chunk[4096];;) {
      pollfd readable{.fd = socket_.native_handle(), .events = POLLIN};
      if (::poll(&readable, 1, 30'000) != 1) return false;
      const ssize_t n = ::recv(socket_.native_handle(), chunk, sizeof chunk, 0);
      if (n <= 0) return true;
      received_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  const std::string& received() const { return received_; }

 private:
  asio::io_context io_;
  tcp::socket socket_{io_};
  unsigned status_ = 0;
  std::string received_;
};

struct WsFrame {
  unsigned opcode = 0;
  bool fin = false;
  std::string payload;
};

// The server's (unmasked) frames in `bytes`; a cut-off last frame is left out.
std::vector<WsFrame> ws_frames(std::string_view bytes) {
  std::vector<WsFrame> frames;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  for (std::size_t at = 0; at + 2 <= bytes.size();) {
    std::uint64_t length = byte(at + 1) & 0x7f;
    std::size_t header = 2;
    if (length >= 126) {
      const std::size_t extra = length == 126 ? 2 : 8;
      if (at + 2 + extra > bytes.size()) break;
      length = 0;
      for (std::size_t i = 0; i < extra; ++i) length = length << 8 | byte(at + 2 + i);
      header += extra;
    }
    if (at + header + length > bytes.size()) break;
    frames.push_back({byte(at) & 0x0fu, (byte(at) & 0x80) != 0, std::string(bytes.substr(at + header, length))});
    at += header + length;
  }
  return frames;
}

// ---- The engine ----

// An engine serving fixture models from its own directory, with its own HOME.
class ModelEngine {
 public:
  explicit ModelEngine(std::vector<std::string> args, const fx::FixtureOptions& options = {},
                       bool wait_for_models = true)
      : dir_("stream-session") {
    if (!fx::write_fixture_models(dir_.path() / "models", options)) throw std::runtime_error("fixture models");
    args.insert(args.end(), {"--model-root", (dir_.path() / "models").string()});
    engine_ = std::make_unique<EngineProcess>(
        args, std::map<std::string, std::optional<std::string>>{{"HOME", (dir_.path() / "home").string()}});
    if (wait_for_models && !engine_->child().wait_for_stderr_line(models_loaded, std::chrono::seconds(60)))
      throw std::runtime_error("models did not load: " + engine_->child().err());
    // The line comes just before the models reach the server.
    const auto token = std::find(args.begin(), args.end(), "--token");
    if (wait_for_models && !engine_->wait_until_ready(token != args.end() && token + 1 != args.end() ? *(token + 1) : "",
                                                      std::chrono::seconds(60)))
      throw std::runtime_error("models did not become ready");
  }
  EngineProcess& operator*() { return *engine_; }
  EngineProcess* operator->() { return engine_.get(); }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // Uploads `wav` as the target voice.
  void upload_reference(const std::string& wav, const std::string& token = "") {
    testsupport::HttpRequest request{
        .method = "POST", .target = "/product/reference", .headers = {{"X-Reference-Id", "voice"}}, .body = wav};
    if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
    const auto result = engine_->request(request);
    if (result.status != 200) throw std::runtime_error("reference upload: " + result.body);
  }

 private:
  testsupport::TempDir dir_;
  std::unique_ptr<EngineProcess> engine_;
};

// A 16-bit WAV of a synthetic voice, its bytes as uploaded.
std::string voice_wav(const std::filesystem::path& dir, const fx::VoiceSettings& settings, std::uint32_t rate = 16'000,
                      const std::string& name = "voice.wav") {
  std::vector<float> samples = fx::synthesize_voice(settings);
  if (rate != 16'000) samples = SincResampler(16'000, rate).push(concat(samples, std::vector<float>(64, 0.0f)));
  if (!fx::write_wav(dir / name, samples, rate)) throw std::runtime_error("write_wav");
  return read_file(dir / name);
}

// A WAV's samples as libsndfile gives them (and so as the CLI sends them).
std::pair<std::vector<float>, int> read_wav(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr || info.channels != 1) return {};
  std::vector<float> samples(static_cast<std::size_t>(info.frames));
  samples.resize(static_cast<std::size_t>(sf_readf_float(file, samples.data(), info.frames)));
  sf_close(file);
  return {samples, info.samplerate};
}

// The 16 kHz input the engine converts after each frame: the frames pushed through the same
// resampler, or the frames themselves.
std::vector<std::size_t> converted_counts(std::span<const float> input, std::uint32_t rate, std::size_t frame,
                                          std::vector<float>* at_16k = nullptr) {
  std::optional<SincResampler> resampler;
  if (rate != 16'000) resampler.emplace(rate, 16'000);
  std::vector<std::size_t> counts;
  std::vector<float> all;
  for (std::size_t at = 0; at < input.size(); at += frame) {
    const auto block = input.subspan(at, std::min(frame, input.size() - at));
    if (resampler) {
      resampler->push_into(block, all);
    } else {
      all.insert(all.end(), block.begin(), block.end());
    }
    counts.push_back(all.size());
  }
  if (at_16k) *at_16k = std::move(all);
  return counts;
}

void expect_close(std::span<const float> got, std::span<const float> want, const char* what) {
  ASSERT_LE(got.size(), want.size()) << what;
  std::size_t bad = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (!(std::abs(got[i] - want[i]) <= kTolerance) && bad++ < 3)
      ADD_FAILURE() << what << " sample " << i << ": " << got[i] << " vs " << want[i];
  }
  EXPECT_EQ(bad, 0u) << what;
}

// The token engine, a target voice uploaded, and the speaker taps the engine conditions on
// (the same reference model run in process on the same WAV).
class StreamSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    engine_ = new ModelEngine({"--token", kToken});
    const std::string wav = voice_wav(engine_->dir(), {.seconds = 7.0, .f0_hz = 210, .formant_scale = 1.15, .seed = 4});
    engine_->upload_reference(wav, kToken);
    auto decoded = read_reference_wav(wav);
    auto prepared = prepare_reference(std::move(decoded.value()));
    models_ = new ModelFixture();
    taps_ = new std::vector<float>(models_->condition(prepared.value().samples));
    input_ = new std::vector<float>(fx::synthesize_voice({.seconds = 3.0, .f0_hz = 115, .seed = 3}));
  }
  static void TearDownTestSuite() {
    delete engine_;
    delete models_;
    delete taps_;
    delete input_;
  }
  static std::uint16_t port() { return (*engine_)->port(); }

  static fx::StreamClient connect(const std::string& query) {
    auto client = fx::StreamClient::connect({.port = port(), .query = query, .token = kToken});
    if (!client) throw std::runtime_error(client.error());
    return std::move(*client);
  }

  // The converter's 16 kHz output for `x16`.
  static std::vector<float> conversion(std::span<const float> x16) { return fx::expected_conversion(x16, *taps_); }

  static ModelEngine* engine_;
  static ModelFixture* models_;
  static std::vector<float>* taps_;
  static std::vector<float>* input_;  // 16 kHz
};
ModelEngine* StreamSession::engine_ = nullptr;
ModelFixture* StreamSession::models_ = nullptr;
std::vector<float>* StreamSession::taps_ = nullptr;
std::vector<float>* StreamSession::input_ = nullptr;

TEST_F(StreamSession, HandshakeChecksInOrder) {
  const std::string stream = "/stream";
  const HeaderEdits with_token = {{"Sec-WebSocket-Protocol", kAuthProtocol}};
  const std::string unauthorized = detail("Unauthorized local engine stream.");
  const std::string not_get = "Request method must be `GET`";
  const struct {
    const char* what;
    std::string target;
    HeaderEdits edits;
    std::string method = "GET";
    std::string version = "HTTP/1.1";
    unsigned status = 101;
    std::string body;
  } cases[] = {
      {"bad query before the method", "/stream?current=abc", with_token, "POST", "HTTP/1.1", 400,
       "Failed to deserialize query string: current: invalid digit found in string"},
      {"duplicate parameter", "/stream?current=300&current=300", with_token, "GET", "HTTP/1.1", 400,
       "Failed to deserialize query string: duplicate field `current`"},
      {"POST", stream, with_token, "POST", "HTTP/1.1", 405, not_get},
      {"no Connection",
       stream,
       {{"Connection", std::nullopt}, with_token[0]},
       "GET",
       "HTTP/1.1",
       400,
       "Connection header did not include 'upgrade'"},
      {"Connection: keep-alive",
       stream,
       {{"Connection", "keep-alive"}, with_token[0]},
       "GET",
       "HTTP/1.1",
       400,
       "Connection header did not include 'upgrade'"},
      {"no Upgrade",
       stream,
       {{"Upgrade", std::nullopt}, with_token[0]},
       "GET",
       "HTTP/1.1",
       400,
       "`Upgrade` header did not include 'websocket'"},
      {"Upgrade: h2c",
       stream,
       {{"Upgrade", "h2c"}, with_token[0]},
       "GET",
       "HTTP/1.1",
       400,
       "`Upgrade` header did not include 'websocket'"},
      {"no key",
       stream,
       {{"Sec-WebSocket-Key", std::nullopt}, with_token[0]},
       "GET",
       "HTTP/1.1",
       400,
       "`Sec-WebSocket-Key` header missing"},
      {"version 8",
       stream,
       {{"Sec-WebSocket-Version", "8"}, with_token[0]},
       "GET",
       "HTTP/1.1",
       400,
       "`Sec-WebSocket-Version` header did not include '13'"},
      {"no version",
       stream,
       {{"Sec-WebSocket-Version", std::nullopt}, with_token[0]},
       "GET",
       "HTTP/1.1",
       400,
       "`Sec-WebSocket-Version` header did not include '13'"},
      {"HTTP/1.0", stream, with_token, "GET", "HTTP/1.0", 426,
       "WebSocket request couldn't be upgraded since no upgrade state was present"},
      {"no subprotocol", stream, {}, "GET", "HTTP/1.1", 401, unauthorized},
      {"bearer header instead",
       stream,
       {{"Authorization", std::string("Bearer ") + kToken}},
       "GET",
       "HTTP/1.1",
       401,
       unauthorized},
      {"wrong token",
       stream,
       {{"Sec-WebSocket-Protocol", "chat, quavora-vc-auth.stream-tokem"}},
       "GET",
       "HTTP/1.1",
       401,
       unauthorized},
      {"token only in a second header",
       stream,
       {{"Sec-WebSocket-Protocol", "chat"}, {"Sec-WebSocket-Protocol", kAuthProtocol}},
       "GET",
       "HTTP/1.1",
       401,
       unauthorized},
      {"a non-ASCII byte voids the header",
       stream,
       {{"Sec-WebSocket-Protocol", "ch\xc3\xa4t, " + kAuthProtocol}},
       "GET",
       "HTTP/1.1",
       401,
       unauthorized},
      {"token among other protocols", stream, {{"Sec-WebSocket-Protocol", "chat, " + kAuthProtocol}}},
      {"Connection lists upgrade among others",
       stream,
       {{"Connection", "keep-alive, Upgrade"}, {"Sec-WebSocket-Protocol", "\t" + kAuthProtocol + " ,chat"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto reply = exchange(port(), upgrade_request(port(), c.target, c.edits, c.method, c.version));
    EXPECT_EQ(reply.status, c.status);
    if (c.status != 101) {
      EXPECT_EQ(reply.body, c.body);
      EXPECT_EQ(reply.headers["content-type"], c.status == 401 ? "application/json" : "text/plain; charset=utf-8");
      continue;
    }
    EXPECT_EQ(lower(reply.headers["upgrade"]), "websocket");
    EXPECT_EQ(lower(reply.headers["connection"]), "upgrade");
    EXPECT_EQ(reply.headers["sec-websocket-accept"], kAccept);
    EXPECT_EQ(reply.headers["sec-websocket-protocol"], kAuthProtocol);  // only the engine's protocol
  }

  // HEAD is refused like any method but GET; the reply has the text's length and no body.
  auto head = exchange(port(), upgrade_request(port(), stream, with_token, "HEAD"), true);
  EXPECT_EQ(head.status, 405);
  EXPECT_EQ(head.headers["content-length"], std::to_string(not_get.size()));
  EXPECT_EQ(head.body, "");
}

TEST(StreamEngineStates, ModelAndReferenceChecks) {
  const auto check = [](EngineProcess& engine, const HeaderEdits& edits, unsigned status, const std::string& body) {
    const auto reply = exchange(engine.port(), upgrade_request(engine.port(), "/stream", edits));
    EXPECT_EQ(reply.status, status);
    EXPECT_EQ(reply.body, body);
    return reply;
  };
  {
    SCOPED_TRACE("effects only");
    EngineProcess effects({"--no-auth", "1", "--effects-only", "1"});
    check(effects, {}, 409, detail("The voice model isn't installed. Effect voices work without it."));
  }
  {
    SCOPED_TRACE("still loading");
    fx::FixtureOptions slow;
    slow.faults.push_back(fx::FunctionFaults{.function = "encode", .load_delay_ms = 10'000});
    ModelEngine loading({"--no-auth", "1"}, slow, false);
    check(*loading, {}, 503, detail("The voice model is still loading."));
  }
  SCOPED_TRACE("without a token");
  ModelEngine engine({"--no-auth", "1"});
  const HeaderEdits other_protocol = {{"Sec-WebSocket-Protocol", "chat"}};
  check(*engine, other_protocol, 409, detail("Upload a target voice reference first."));
  engine.upload_reference(voice_wav(engine.dir(), {.seconds = 2.0}));
  const auto upgraded = check(*engine, other_protocol, 101, "");
  EXPECT_EQ(upgraded.headers.count("sec-websocket-protocol"), 0u);
}

TEST_F(StreamSession, SetupMessages) {
  const std::string warming = R"({"message":"Warming LavaSR","type":"status"})";
  const auto error = [](std::string text) { return json{{"type", "error"}, {"message", text}}.dump(); };
  const struct {
    std::string query;
    std::vector<std::string> messages;  // the last one only when it is not the ready message
  } refused[] = {
      {"input_rate=7999", {error("The microphone sample rate must be between 8 kHz and 192 kHz.")}},
      {"input_rate=192001", {error("The microphone sample rate must be between 8 kHz and 192 kHz.")}},
      {"upsampler=LavaSR", {error("The Ostrel engine supports 'off' or 'lavasr' post upsampling.")}},
      {"upsampler=lavasr&current=1200",
       {warming, error("Live LavaSR current + future + smoothing must fit its 1.28 s window.")}},
      {"upsampler=lavasr&lava_smooth=500", {warming, error("Invalid live LavaSR window.")}},
      {"gain=5", {error("Invalid Quavora-VC streaming settings.")}},
      {"smooth=500", {error("Invalid Quavora-VC streaming window.")}},
      {"chunk=3000", {error("The native POC currently supports the fixed 2.4 s graph only.")}},
      {"vad_threshold=-80", {error("VAD threshold must be between -70 and -35 dBFS.")}},
      {"current=1000", {error("The cached stream graph covers at most 620 ms of current plus lookahead audio.")}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.query);
    auto client = connect(c.query);
    EXPECT_EQ(client.setup_messages(), c.messages);
    EXPECT_FALSE(client.ready());
    // The connection drops: a frame gets no reply.
    const auto replies = client.stream(std::vector<float>(16, 0.1f), 16);
    ASSERT_TRUE(replies) << replies.error();
    EXPECT_TRUE(replies->empty());
    EXPECT_TRUE(client.ended());
  }

  auto defaults = connect("");
  EXPECT_THAT(
      defaults.setup_messages(),
      ElementsAre(
          R"({"conditioner":{"levelerEnabled":true,"phaseAlignEnabled":false,"targetDbfs":-22.0},)"
          R"("inputSampleRate":16000,"lavasr":{"additionalBufferMs":0,"enabled":false,"futureMs":0,)"
          R"("lookaheadSource":"none","reusesQuavoraVcLookahead":false,"sampleRate":16000,"smoothMs":0,"windowMs":0},)"
          R"("model":{"maskTargetCondition":false,"optimizedReference":true,"weights":"ema"},"native":true,)"
          R"("output":{"bufferMs":null,"channels":null,"device":null,"enabled":false,"sampleRate":null},)"
          R"("protocolVersion":14,"resampler":"none","sampleRate":16000,)"
          R"("stream":{"chunkMs":2400,"currentMs":400,"futureMs":0,"historyMs":1920,"initialBufferMs":480,"smoothMs":80},)"
          R"("type":"ready","upsampler":{"contextMs":0,"enabled":false,"futureMs":0,"kind":"off","sampleRate":16000,)"
          R"("smoothMs":0,"windowMs":0},"vad":{"attackMs":12,"enabled":true,"hangoverMs":300,"peakThresholdDb":-40.0,)"
          R"("releaseMs":40,"thresholdDb":-50.0}})"));
  EXPECT_EQ(defaults.protocol(), kAuthProtocol);

  const struct {
    std::string query;
    json members;  // members of the ready message
  } accepted[] = {
      {"upsampler=lavasr",
       {{"sampleRate", 48'000},
        {"upsampler",
         {{"contextMs", 0},
          {"enabled", true},
          {"futureMs", 100},
          {"kind", "lavasr"},
          {"sampleRate", 48'000},
          {"smoothMs", 20},
          {"windowMs", 1'280}}},
        {"lavasr",
         {{"additionalBufferMs", 400},
          {"enabled", true},
          {"futureMs", 100},
          {"lookaheadSource", "buffered-final-output"},
          {"reusesQuavoraVcLookahead", false},
          {"sampleRate", 48'000},
          {"smoothMs", 20},
          {"windowMs", 1'280}}}}},
      {"upsampler=lavasr&future=100&smooth=80&phase_align=true",
       {{"lavasr",
         {{"additionalBufferMs", 0},
          {"enabled", true},
          {"futureMs", 100},
          {"lookaheadSource", "quavora-vc-synthesized"},
          {"reusesQuavoraVcLookahead", true},
          {"sampleRate", 48'000},
          {"smoothMs", 20},
          {"windowMs", 1'280}}},
        {"conditioner", {{"levelerEnabled", true}, {"phaseAlignEnabled", true}, {"targetDbfs", -22.0}}},
        {"stream",
         {{"chunkMs", 2'400},
          {"currentMs", 400},
          {"futureMs", 100},
          {"historyMs", 1'820},
          {"initialBufferMs", 580},
          {"smoothMs", 80}}}}},
      {"input_rate=8000&vad=false&vad_threshold=-45.3&leveler=false",
       {{"inputSampleRate", 8'000},
        {"resampler", "ostrel-sinc"},
        {"sampleRate", 16'000},
        {"conditioner", {{"levelerEnabled", false}, {"phaseAlignEnabled", false}, {"targetDbfs", -22.0}}},
        {"vad",
         {{"attackMs", 12},
          {"enabled", false},
          {"hangoverMs", 300},
          {"peakThresholdDb", -35.3},
          {"releaseMs", 40},
          {"thresholdDb", -45.3}}}}},
      {"input_rate=192000", {{"inputSampleRate", 192'000}, {"resampler", "ostrel-sinc"}}},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.query);
    auto client = connect(c.query);
    ASSERT_TRUE(client.ready()) << client.setup_messages().back();
    EXPECT_EQ(client.setup_messages().front() == warming, c.query.starts_with("upsampler=lavasr"));
    const auto ready = json::parse(*client.ready());
    for (const auto& [key, value] : c.members.items()) EXPECT_EQ(ready[key], value) << key;
  }
}

TEST_F(StreamSession, ConvertedStreamMatchesTheOracle) {
  const std::string exact = "leveler=false&vad=false";
  const std::string direct = exact + "&upsampler=lavasr&future=100&smooth=80";
  const std::string buffered = exact + "&upsampler=lavasr";
  // All in 16 kHz input samples except `reply`, which counts output samples.
  struct Case {
    const char* name;
    std::uint32_t rate;
    std::string query;
    std::size_t frame;           // input samples per frame
    std::size_t first_emission;  // before the converter's first step
    std::size_t interval;        // between steps
    std::size_t first_reply;     // before the first binary reply
    std::size_t reply;           // samples per binary reply
    bool upsampled;
  };
  const Case cases[] = {
      {"16 kHz", 16'000, exact, 320, 7'680, 6'400, 7'680, 6'400, false},
      {"16 kHz, odd frames", 16'000, exact, 441, 7'680, 6'400, 7'680, 6'400, false},
      {"48 kHz", 48'000, exact, 960, 7'680, 6'400, 7'680, 6'400, false},
      {"16 kHz, direct LavaSR", 16'000, direct, 320, 9'280, 6'400, 9'280, 19'200, true},
      {"48 kHz, direct LavaSR", 48'000, direct, 960, 9'280, 6'400, 9'280, 19'200, true},
      // The stage starts with 12,160 zeros: the first step leaves it 1,920 short of a window.
      {"16 kHz, buffered LavaSR", 16'000, buffered, 320, 7'680, 6'400, 14'080, 19'200, true},
      {"48 kHz, buffered LavaSR", 48'000, buffered, 960, 7'680, 6'400, 14'080, 19'200, true},
      {"16 kHz, buffered LavaSR at 240 ms", 16'000, buffered + "&current=240&future=40&smooth=20", 320, 4'800, 3'840,
       8'640, 11'520, true},
  };
  // The number of boundaries start + j · interval in (from, to].
  const auto crossings = [](std::size_t from, std::size_t to, std::size_t start, std::size_t interval) {
    const auto passed = [&](std::size_t n) { return n < start ? 0 : (n - start) / interval + 1; };
    return passed(to) - passed(from);
  };
  const std::vector<float> input48 = SincResampler(16'000, 48'000).push(*input_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::span<const float> input = c.rate == 16'000 ? std::span<const float>(*input_) : input48;
    std::vector<float> x16;
    const auto counts = converted_counts(input, c.rate, c.frame, &x16);

    auto client = connect("input_rate=" + std::to_string(c.rate) + "&" + c.query);
    ASSERT_TRUE(client.ready()) << client.setup_messages().back();
    EXPECT_EQ(json::parse(*client.ready())["sampleRate"], c.upsampled ? 48'000 : 16'000);
    const auto replies = client.stream(input, c.frame);
    ASSERT_TRUE(replies) << replies.error();
    ASSERT_EQ(replies->size(), counts.size()) << client.ended().value_or("");

    std::vector<float> output;
    std::size_t steps = 0;
    std::optional<std::size_t> first_reply_frame;
    for (std::size_t k = 0; k < replies->size(); ++k) {
      SCOPED_TRACE("frame " + std::to_string(k));
      const std::size_t before = k == 0 ? 0 : counts[k - 1];
      const bool step = crossings(before, counts[k], c.first_emission, c.interval) == 1;
      const bool reply = crossings(before, counts[k], c.first_reply, c.interval) == 1;
      const auto& messages = (*replies)[k].messages;
      ASSERT_EQ(messages.size(), std::size_t{step} + std::size_t{reply});
      if (reply) {
        ASSERT_TRUE(messages[0].binary);
        EXPECT_EQ(messages[0].samples.size(), c.reply);
        output.insert(output.end(), messages[0].samples.begin(), messages[0].samples.end());
        if (!first_reply_frame) first_reply_frame = k;
      }
      if (!step) continue;
      ++steps;
      ASSERT_FALSE(messages.back().binary);
      const auto metrics = json::parse(messages.back().text);
      EXPECT_EQ(metrics["type"], "metrics");
      EXPECT_EQ(metrics["output"], reply);
      EXPECT_EQ(metrics["chunks"], steps);
      EXPECT_EQ(metrics["lavaLatencyMs"].is_number(), reply && c.upsampled);
      EXPECT_EQ(metrics["upsamplerLatencyMs"], metrics["lavaLatencyMs"]);
    }
    ASSERT_TRUE(first_reply_frame.has_value());
    EXPECT_LT((*first_reply_frame == 0 ? 0 : counts[*first_reply_frame - 1]), c.first_reply);
    EXPECT_GE(counts[*first_reply_frame], c.first_reply);
    EXPECT_GE(steps, 4u);

    const std::vector<float> converted = conversion(x16);
    expect_close(output, c.upsampled ? fx::expected_upsampling(converted) : converted, c.name);
    client.close();
  }
}

TEST_F(StreamSession, MetricsMembers) {
  auto client = connect("");
  const auto replies = client.stream(std::span(*input_).first(7'680), 7'680);
  ASSERT_TRUE(replies && replies->size() == 1) << client.ended().value_or("");
  const auto& messages = replies->front().messages;
  ASSERT_EQ(messages.size(), 2u);
  const auto metrics = nlohmann::ordered_json::parse(messages[1].text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : metrics.items()) keys.push_back(key);
  EXPECT_THAT(
      keys, ElementsAre("acousticCache", "alignmentCorrelation", "alignmentShiftSamples", "chunks", "flashsrLatencyMs",
                        "inferenceSkipped", "latencyMs", "lavaLatencyMs", "levelerGain", "limitedSamples", "output",
                        "quavoraVcLatencyMs", "rtf", "type", "upsamplerLatencyMs", "vadGain", "vadOpen"));
  EXPECT_EQ(metrics["flashsrLatencyMs"], nullptr);
  EXPECT_TRUE(metrics["vadOpen"].is_boolean());
  EXPECT_NEAR(metrics["rtf"].get<double>(), metrics["latencyMs"].get<double>() / 400, 1e-12);
}

TEST_F(StreamSession, EmptyAndTextFramesChangeNothing) {
  auto client = connect("leveler=false&vad=false");
  const std::span<const float> input(*input_);
  std::vector<float> output;
  const auto collect = [&](const std::vector<fx::FrameReply>& replies) {
    for (const auto& reply : replies)
      for (const auto& message : reply.messages)
        if (message.binary) output.insert(output.end(), message.samples.begin(), message.samples.end());
  };
  auto first = client.stream(input.first(8'000), 800);
  ASSERT_TRUE(first);
  collect(*first);
  const fx::ClientFrame between[] = {{.binary = true}, {.binary = false, .payload = "hello"}};
  const auto quiet = client.send(between);
  ASSERT_TRUE(quiet && quiet->size() == 2);
  EXPECT_TRUE((*quiet)[0].messages.empty());
  EXPECT_TRUE((*quiet)[1].messages.empty());
  auto second = client.stream(input.subspan(8'000, 20'000), 800);
  ASSERT_TRUE(second);
  collect(*second);
  EXPECT_EQ(output.size(), 4u * 6'400);
  expect_close(output, conversion(input), "around the empty and text frames");
}

// Every way a session ends, after a session refused in setup. (The Live activity a session holds
// is given back by its guard, LiveActivity; this system grants none, so the engine says nothing
// per session about it.)
TEST(StreamSessionEnds, EveryEndEndsTheSession) {
  ModelEngine engine({"--no-auth", "1"});
  engine.upload_reference(voice_wav(engine.dir(), {.seconds = 2.0}));
  const std::uint16_t port = engine->port();
  const auto connect = [&](const std::string& query) {
    auto client = fx::StreamClient::connect({.port = port, .query = query});
    if (!client) throw std::runtime_error(client.error());
    return std::move(*client);
  };
  const auto voice = fx::synthesize_voice({.seconds = 1.0});
  {
    SCOPED_TRACE("refused in setup, then an odd frame");
    auto refused = connect("input_rate=7999");
    EXPECT_FALSE(refused.ready());
    auto client = connect("");
    ASSERT_TRUE(client.stream(voice, 320));
    const fx::ClientFrame odd[] = {{.payload = std::string(6, '\0')}};
    const auto ended = client.send(odd);
    ASSERT_TRUE(ended && ended->size() == 1);
    ASSERT_EQ(ended->front().messages.size(), 1u);
    EXPECT_EQ(ended->front().messages[0].text, kPcmError);
    EXPECT_TRUE(client.ended());
  }
  {
    SCOPED_TRACE("a client vanishing mid-stream");
    auto client = connect("upsampler=lavasr");
    ASSERT_TRUE(client.stream(voice, 320));
    client.abort();
  }
  {
    SCOPED_TRACE("a message over the cap");
    RawSocket raw(port, upgrade_request(port, "/stream"));
    ASSERT_EQ(raw.status(), 101);
    // A binary frame announcing one sample more than the cap, and none of its payload: the
    // session ends without waiting for it.
    raw.send_frame(2, "", (kMessageSeconds * 16'000 + 1) * 4);
    EXPECT_TRUE(raw.read_to_end()) << "the connection stayed open";
    const auto frames = ws_frames(raw.received());
    ASSERT_FALSE(frames.empty());
    EXPECT_THAT(frames[0].payload, HasSubstr(R"("type":"ready")"));
  }
  {
    SCOPED_TRACE("the client closes");
    auto client = connect("");
    ASSERT_TRUE(client.stream(voice, 320));
    client.close();
    EXPECT_TRUE(client.ended());
  }
  {
    SCOPED_TRACE("after all of them, the next session streams");
    auto client = connect("");
    EXPECT_TRUE(client.stream(voice, 320));
  }
}

TEST_F(StreamSession, EachMessageIsOneFrame) {
  RawSocket raw(port(), upgrade_request(port(), "/stream?upsampler=lavasr&future=100&smooth=80",
                                        {{"Sec-WebSocket-Protocol", kAuthProtocol}}));
  ASSERT_EQ(raw.status(), 101);
  raw.send_frame(2, fx::pcm_bytes(std::span(*input_).first(9'280)));
  raw.send_frame(8, std::string("\x03\xe8", 2));  // close, 1000
  EXPECT_TRUE(raw.read_to_end());
  const auto frames = ws_frames(raw.received());
  std::vector<std::pair<unsigned, std::size_t>> kinds;  // opcode, payload bytes of the audio
  for (const auto& frame : frames) {
    EXPECT_TRUE(frame.fin);
    kinds.emplace_back(frame.opcode, frame.opcode == 2 ? frame.payload.size() : 0);
  }
  // status, ready, 19,200 samples at 48 kHz, metrics, the close reply
  EXPECT_THAT(kinds, ElementsAre(std::pair(1u, 0u), std::pair(1u, 0u), std::pair(2u, 4u * 19'200), std::pair(1u, 0u),
                                 std::pair(8u, 0u)));
}

TEST_F(StreamSession, ClientToolConvertsAWav) {
  const auto tool = std::filesystem::path(QUAVORA_ENGINE_EXE).parent_path() / "quavora-stream-client";
  ASSERT_TRUE(std::filesystem::exists(tool)) << tool << " is built with the quavora-stream-client target";
  testsupport::TempDir dir("stream-client");
  voice_wav(dir.path(), {.seconds = 2.5, .f0_hz = 140, .seed = 6}, 48'000, "in.wav");
  const auto result = testsupport::run_process(
      {.executable = tool.string(),
       .args = {"--port", std::to_string(port()), "--token", kToken, "--query",
                "leveler=false&vad=false&upsampler=lavasr", "--in", (dir.path() / "in.wav").string(), "--out",
                (dir.path() / "out.wav").string(), "--float"}});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr(R"({"message":"Warming LavaSR","type":"status"})"));
  EXPECT_THAT(result.out, HasSubstr(R"("inputSampleRate":48000)"));
  // The session holds back 480 ms plus LavaSR's 400 ms: two frames more of silence.
  EXPECT_THAT(result.out,
              HasSubstr("sent 2.503 s and 0.920 s of silence at 48000 Hz in 172 frames; received 2.503 s at 48000 Hz"));

  // The written voice is as long as the input: the end the session held back for its lookahead
  // came out behind the silence, and the rest of that was cut off.
  const auto [input, input_rate] = read_wav(dir.path() / "in.wav");
  ASSERT_EQ(input_rate, 48'000);
  std::vector<float> x16;
  converted_counts(concat(input, std::vector<float>(48'000, 0.0f)), 48'000, 960, &x16);
  const auto [output, output_rate] = read_wav(dir.path() / "out.wav");
  EXPECT_EQ(output_rate, 48'000);
  EXPECT_EQ(output.size(), input.size());
  expect_close(output, fx::expected_upsampling(conversion(x16)), "the written WAV");
}

// However fast the client's rate, a message holds at most five seconds of its audio.
TEST_F(StreamSession, MessagesHoldAtMostFiveSecondsOfAudio) {
  for (const std::uint32_t rate : {8'000u, 48'000u}) {
    SCOPED_TRACE(rate);
    auto client = connect("input_rate=" + std::to_string(rate));
    ASSERT_TRUE(client.ready());
    const std::vector<float> seconds(kMessageSeconds * rate + 1, 0.01f);
    const auto whole = client.stream(std::span(seconds).first(seconds.size() - 1), seconds.size());
    ASSERT_TRUE(whole && whole->size() == 1) << client.ended().value_or("");
    EXPECT_FALSE(whole->front().messages.empty());
    EXPECT_FALSE(client.ended());
    const auto over = client.stream(seconds, seconds.size());
    ASSERT_TRUE(over);
    EXPECT_TRUE(client.ended()) << "a message one sample over the cap was taken";
  }
}

// A long frame is converted 16,384 input samples at a time, so that the converter's working memory
// stays that of a slice: its reply is the audio those slices give as frames of their own, with the
// statistics of the whole frame (the leveler's gain after it and every sample it limited).
TEST_F(StreamSession, ALongFrameConvertsAsItsSlices) {
  constexpr std::size_t kSlice = 16'384;
  const std::vector<float> input8 = SincResampler(16'000, 8'000).push(*input_);  // 24,000 samples: two slices
  const std::string query = "input_rate=8000&gain=4";
  auto whole = connect(query);
  const auto long_frame = whole.stream(input8, input8.size());
  ASSERT_TRUE(long_frame && long_frame->size() == 1) << whole.ended().value_or("");
  const auto& reply = long_frame->front().messages;
  ASSERT_EQ(reply.size(), 2u);

  auto sliced = connect(query);
  const auto slices = sliced.stream(input8, kSlice);
  ASSERT_TRUE(slices && slices->size() == 2);
  std::vector<float> audio;
  std::uint64_t limited = 0;
  json last;
  for (const auto& frame : *slices) {
    ASSERT_EQ(frame.messages.size(), 2u);
    audio.insert(audio.end(), frame.messages[0].samples.begin(), frame.messages[0].samples.end());
    last = json::parse(frame.messages[1].text);
    limited += last["limitedSamples"].get<std::uint64_t>();
  }
  EXPECT_EQ(reply[0].samples, audio);
  const auto metrics = json::parse(reply[1].text);
  EXPECT_GT(limited, 0u);
  EXPECT_EQ(metrics["limitedSamples"], limited);
  for (const char* key : {"levelerGain", "chunks", "vadOpen", "vadGain", "acousticCache"})
    EXPECT_EQ(metrics[key], last[key]) << key;
}

// Sessions are capped; the one over the cap is refused before the upgrade, and a closed session
// makes room. An engine of its own, so that no other test's session counts.
TEST(StreamSessionCap, SixtyFourSessionsAtOnce) {
  ModelEngine engine({"--no-auth", "1"});
  engine.upload_reference(voice_wav(engine.dir(), {.seconds = 2.0}));
  const auto connect = [&] { return fx::StreamClient::connect({.port = engine->port()}); };
  std::vector<fx::StreamClient> open;
  for (int i = 0; i < 64; ++i) {
    auto client = connect();
    ASSERT_TRUE(client && client->ready()) << i << ": " << (client ? client->setup_messages().back() : client.error());
    open.push_back(std::move(*client));
  }
  const auto refused = connect();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "HTTP 503: " + detail("Too many stream sessions are open; close one and try again."));
  open.front().close();
  std::optional<fx::StreamClient> next;
  for (int attempt = 0; attempt < 500 && !next; ++attempt) {
    if (auto client = connect()) {
      next = std::move(*client);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the closed session is still ending
    }
  }
  ASSERT_TRUE(next && next->ready());
}

}  // namespace
}  // namespace quavora::engine::stream_session_test
