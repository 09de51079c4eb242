// The real executable: exit status, the single stderr line, and nothing on stdout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <filesystem>
#include <fstream>

#include <boost/asio/ip/tcp.hpp>
#include <csignal>

#include "model_package/package_writer.hpp"
#include "quavora/testsupport/http_client.hpp"
#include "quavora/testsupport/process.hpp"

namespace quavora::engine {
namespace {

using testsupport::ProcessSpec;
using testsupport::run_process;

constexpr const char* kExpected = "Expected serve, bench, list-devices, audio-check or decode-model";

struct Case {
  const char* what;
  std::vector<std::string> args;
  std::map<std::string, std::optional<std::string>> env;
  std::string text;
};

std::vector<Case> cases() {
  return {
      {"no arguments", {}, {}, kExpected},
      {"capital subcommand", {"SERVE", "--port", "1"}, {}, kExpected},
      {"unknown subcommand", {"help"}, {}, kExpected},
      {"key without value", {"serve", "--port"}, {}, "Missing value for --port"},
      {"key twice", {"serve", "--port", "1", "--port", "2"}, {}, "Duplicate argument"},
      {"switch takes the next key as value",
       {"serve", "--effects-only", "--port", "8000"}, {}, "Missing value for 8000"},
      {"host localhost", {"serve", "--host", "localhost", "--port", "8000", "--token", "t"}, {},
       "Engine must bind to localhost"},
      {"host ::1", {"serve", "--host", "::1", "--port", "8000", "--token", "t", "--effects-only", "1"}, {},
       "Engine must bind to localhost"},
      {"host empty", {"serve", "--host", "", "--port", "8000", "--no-auth", "1", "--effects-only", "1"}, {},
       "Engine must bind to localhost"},
      {"bad host is checked before the token", {"serve", "--host", "0.0.0.0", "--port", "1"}, {},
       "Engine must bind to localhost"},
      {"model paths are checked before the token", {"serve", "--port", "1"}, {}, "Missing --model or --model-root"},
      {"effects-only needs the value 1",
       {"serve", "--effects-only", "true", "--port", "1", "--token", "t"}, {}, "Missing --model or --model-root"},
      {"--model alone still needs the reference model",
       {"serve", "--model", "/m/stream", "--port", "1", "--token", "t"}, {},
       "Missing --reference-model or --model-root"},
      {"--model and --reference-model still need LavaSR",
       {"serve", "--model", "/m/s", "--reference-model", "/m/r", "--port", "1", "--token", "t"}, {},
       "Missing --lavasr-model or --model-root"},
      {"no token", {"serve", "--effects-only", "1", "--port", "1"}, {}, "A local authentication token is required"},
      {"--no-auth must be 1", {"serve", "--effects-only", "1", "--port", "1", "--no-auth", "yes"}, {},
       "A local authentication token is required"},
      {"empty --token beats the environment",
       {"serve", "--effects-only", "1", "--port", "1", "--token", ""}, {{"QUAVORA_ENGINE_TOKEN", "env-token"}},
       "A local authentication token is required"},
      {"environment token that is not UTF-8 is ignored",
       {"serve", "--effects-only", "1", "--port", "1"}, {{"QUAVORA_ENGINE_TOKEN", "\xff\xfe"}},
       "A local authentication token is required"},
      {"port missing", {"serve", "--effects-only", "1", "--token", "t"}, {}, "Missing --port"},
      {"port -1", {"serve", "--effects-only", "1", "--token", "t", "--port", "-1"}, {}, "Invalid port"},
      {"port empty", {"serve", "--effects-only", "1", "--token", "t", "--port", ""}, {}, "Invalid port"},
      {"port 65536", {"serve", "--effects-only", "1", "--token", "t", "--port", "65536"}, {}, "Invalid port"},
      {"port with space", {"serve", "--effects-only", "1", "--token", "t", "--port", " 80"}, {}, "Invalid port"},
      {"port plus only", {"serve", "--effects-only", "1", "--token", "t", "--port", "+"}, {}, "Invalid port"},
      {"port huge", {"serve", "--effects-only", "1", "--token", "t", "--port", "184467440737095516160"}, {},
       "Invalid port"},
      {"argument not UTF-8", {"serve", "--token", "\xc3\x28", "--port", "1"}, {},
       "Command-line arguments must be valid UTF-8"},
      {"bench without models", {"bench"}, {}, "Missing --model or --model-root"},
      {"bench --calls abc", {"bench", "--model-root", "/m", "--calls", "abc"}, {}, "Invalid --calls"},
      {"bench --calls -3", {"bench", "--model-root", "/m", "--calls", "-3"}, {}, "Invalid --calls"},
      {"bench --calls 0", {"bench", "--model-root", "/m", "--calls", "0"}, {}, "Invalid --calls"},
      {"bench option without value", {"bench", "--model-root"}, {}, "Missing value for --model-root"},
      {"decode-model ignores the environment root", {"decode-model"}, {{"QUAVORA_COREML_MODEL_ROOT", "/models"}},
       "Missing --model-root"},
      {"decode-model option twice", {"decode-model", "--model-root", "a", "--model-root", "b"}, {},
       "Duplicate argument"},
  };
}

TEST(EngineCommandLine, FailuresLeaveThroughTheSingleExitPath) {
  for (const auto& c : cases()) {
    ProcessSpec spec{.executable = QUAVORA_ENGINE_EXE, .args = c.args, .env = c.env};
    spec.env.try_emplace("QUAVORA_ENGINE_TOKEN", std::nullopt);
    spec.env.try_emplace("QUAVORA_COREML_MODEL_ROOT", std::nullopt);
    const auto result = run_process(spec);
    EXPECT_EQ(result.exit_status, 1) << c.what;
    EXPECT_EQ(result.err, "quavora-coreml-runner: " + c.text + "\n") << c.what;
    EXPECT_EQ(result.out, "") << c.what;
  }
}

TEST(EngineCommandLine, DeviceCommandsPrintOneJsonLine) {
  const std::string builtin_list =
      R"j({"devices":[{"defaultSampleRate":48000.0,"id":"Built-in Microphone","isDefaultInput":true,)j"
      R"j("isDefaultOutput":false,"legacyIds":["0"],"maxInputChannels":1,"maxOutputChannels":0,)j"
      R"j("name":"Built-in Microphone"},{"defaultSampleRate":48000.0,"id":"Built-in Speakers","isDefaultInput":false,)j"
      R"j("isDefaultOutput":true,"legacyIds":["1"],"maxInputChannels":0,"maxOutputChannels":2,)j"
      R"j("name":"Built-in Speakers"},{"defaultSampleRate":48000.0,"id":"Quavora Mic","isDefaultInput":false,)j"
      R"j("isDefaultOutput":false,"legacyIds":["3"],"maxInputChannels":2,"maxOutputChannels":0,"name":"Quavora Mic"},)j"
      R"j({"defaultSampleRate":48000.0,"id":"Voice Changer Output","isDefaultInput":false,"isDefaultOutput":false,)j"
      R"j("legacyIds":["2"],"maxInputChannels":0,"maxOutputChannels":2,"name":"Voice Changer Output"}],"ok":true})j"
      "\n";
  const std::string faulty = R"j([{"name": "Odd", "input": {"channels": 1, "rates": [44100], "rate": 44100},
                                   "faults": {"unreadable_name": true}},
                                  {"name": "Busy", "output": {"channels": 2}, "faults": {"build_error": "device busy"}}])j";
  const std::string faulty_check =
      R"j({"devices":[{"buffer":"Fixed(940)","channels":1,"defaultFormat":"f32","defaultSampleRate":44100,)j"
      R"j("direction":"input","format":"f32","name":"Unknown device","ok":true,"sampleRate":44100},)j"
      R"j({"buffer":"Fixed(960)","channels":2,"defaultFormat":"f32","defaultSampleRate":48000,"direction":"output",)j"
      R"j("error":"device busy","format":"f32","name":"Busy","ok":false,"sampleRate":48000}],"ok":false,)j"
      R"j("streamsStarted":false})j"
      "\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::optional<std::string> sim;
    int status;
    std::string out;  // exact, or empty to skip
    std::string err;
  } cases[] = {
      {"built-in set, further words ignored", {"list-devices", "a", "b", "c"}, std::nullopt, 0, builtin_list, ""},
      {"unreadable name", {"list-devices"}, faulty, 0, "", ""},
      {"audio check of the built-in set", {"audio-check", "--x"}, std::nullopt, 0, "", ""},
      {"audio check prints its report, then fails", {"audio-check"}, faulty, 1, faulty_check,
       "quavora-coreml-runner: Audio stream format checks failed.\n"},
      {"description that cannot be read", {"list-devices"}, "/nonexistent/devices.json", 1, "", ""},
  };
  for (const auto& c : cases) {
    const auto result = run_process(ProcessSpec{.executable = QUAVORA_ENGINE_EXE, .args = c.args,
                                                .env = {{"QUAVORA_AUDIO_SIM", c.sim}, {"QUAVORA_AUDIO", "sim"}}});
    EXPECT_EQ(result.exit_status, c.status) << c.what << ": " << result.err;
    if (!c.out.empty()) {
      EXPECT_EQ(result.out, c.out) << c.what;
    }
    if (!c.err.empty()) {
      EXPECT_EQ(result.err, c.err) << c.what;
    }
    if (c.status == 0) {
      EXPECT_EQ(result.err, "") << c.what;
      EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << c.what;
    }
    if (c.args[0] == "list-devices" && c.status == 1) {
      EXPECT_EQ(result.out, "") << c.what;
      EXPECT_TRUE(result.err.starts_with("quavora-coreml-runner: ")) << c.what;
    }
  }
  const auto odd = run_process(ProcessSpec{.executable = QUAVORA_ENGINE_EXE, .args = {"list-devices"},
                                           .env = {{"QUAVORA_AUDIO_SIM", faulty}}});
  EXPECT_NE(odd.out.find(R"("name":"Device 0")"), std::string::npos) << odd.out;
}

TEST(EngineCommandLine, BenchTimesTheModelCalls) {
  const auto dir = std::filesystem::temp_directory_path() / ("quavora-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto write = [&](const std::string& name, std::size_t floats, std::size_t extra_bytes) {
    std::string bytes(floats * 4 + extra_bytes, '\0');
    const float value = 0.05f;
    for (std::size_t i = 0; i < floats; ++i) std::memcpy(bytes.data() + i * 4, &value, 4);
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  };
  const std::string exact = write("exact.f32", 96'000, 3);
  const std::string short_file = write("short.f32", 95'999, 0);
  const auto bench = [&](std::vector<std::string> extra) {
    std::vector<std::string> args{"bench", "--model-root", QUAVORA_FIXTURE_MODELS};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_process(ProcessSpec{.executable = QUAVORA_ENGINE_EXE, .args = args,
                                   .env = {{"HOME", (dir / "home").string()}}});
  };

  const auto one = bench({"--calls", "1", "--reference", exact});
  ASSERT_EQ(one.exit_status, 0) << one.err;
  const auto report = nlohmann::json::parse(one.out);
  EXPECT_EQ(report["calls"], 1);
  for (const char* step : {"encode", "tail_g480", "lavasr"}) {
    EXPECT_EQ(report[step]["median_ms"], report[step]["max_ms"]) << step;
    EXPECT_EQ(report[step]["p95_ms"], report[step]["max_ms"]) << step;
  }
  EXPECT_TRUE(report["load_ms"].is_number());
  EXPECT_EQ(report.size(), 6u);
  EXPECT_EQ(nlohmann::json::parse(bench({"--calls", "+7"}).out)["calls"], 7);

  struct Case {
    std::vector<std::string> extra;
    std::string text;
  } failures[] = {
      {{"--reference", short_file}, "Invalid reference audio"},
      {{"--reference", (dir / "missing.f32").string()}, "No such file or directory"},
  };
  for (const auto& c : failures) {
    const auto result = bench(c.extra);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.ends_with("quavora-coreml-runner: " + c.text + "\n")) << result.err;
  }
  std::filesystem::remove_all(dir);
}

TEST(EngineCommandLine, DecodeModelRebuildsAPackage) {
  const auto root = std::filesystem::temp_directory_path() / ("quavora-decode-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  PackageWriter writer(root);
  const std::string weights(100'003, 'w');
  ASSERT_TRUE(writer.add_bytes("stream.mlmodelc/weights/weight.bin", weights));
  ASSERT_TRUE(writer.finish());
  const auto decoded = run_process(ProcessSpec{.executable = QUAVORA_ENGINE_EXE,
                                               .args = {"decode-model", "--model-root", root.string()}});
  EXPECT_EQ(decoded.exit_status, 0) << decoded.err;
  EXPECT_EQ(decoded.out, R"({"decodedFiles":["stream.mlmodelc/weights/weight.bin"],"removedTransportFiles":4})"
                         "\n");
  std::ifstream in(root / "stream.mlmodelc/weights/weight.bin", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), weights);

  std::filesystem::remove(root / "model-package.json");
  const auto missing = run_process(ProcessSpec{.executable = QUAVORA_ENGINE_EXE,
                                               .args = {"decode-model", "--model-root", root.string()}});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_TRUE(missing.err.starts_with("quavora-coreml-runner: ")) << missing.err;
  std::filesystem::remove_all(root);
}

std::uint16_t free_port() {
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor acceptor(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

TEST(EngineCommandLine, AcceptedServeOptionsStartTheServer) {
  const std::string port = std::to_string(free_port());
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    unsigned unauthenticated_status;  // GET /health without a header
  } cases[] = {
      {"port with plus", {"serve", "--port", "+" + port, "--token", "t", "--effects-only", "1"}, {}, 401},
      {"no-auth", {"serve", "--port", port, "--no-auth", "1", "--effects-only", "1"}, {}, 200},
      {"token and no-auth: authentication stays on",
       {"serve", "--port", port, "--token", "t", "--no-auth", "1", "--effects-only", "1"}, {}, 401},
      {"token from the environment", {"serve", "--port", port, "--effects-only", "1"},
       {{"QUAVORA_ENGINE_TOKEN", "env-token"}}, 401},
      {"model root from the environment", {"serve", "--port", port, "--no-auth", "1"},
       {{"QUAVORA_COREML_MODEL_ROOT", QUAVORA_FIXTURE_MODELS}, {"HOME", std::nullopt}}, 200},
      {"unknown keys are ignored", {"serve", "--port", port, "--no-auth", "1", "--effects-only", "1", "colour", "blue"},
       {}, 200},
  };
  for (const auto& c : cases) {
    ProcessSpec spec{.executable = QUAVORA_ENGINE_EXE, .args = c.args, .env = c.env};
    spec.env.try_emplace("QUAVORA_ENGINE_TOKEN", std::nullopt);
    spec.env.try_emplace("QUAVORA_COREML_MODEL_ROOT", std::nullopt);
    testsupport::ChildProcess engine(spec);
    const auto line = engine.wait_for_stderr_line(
        [](const std::string& l) { return l.find("listening on") != std::string::npos; }, std::chrono::seconds(30));
    ASSERT_TRUE(line) << c.what << ": " << engine.err();
    EXPECT_EQ(*line, "[ostrel-engine] protocol 14 listening on http://127.0.0.1:" + port) << c.what;
    const auto health = testsupport::http_request(static_cast<std::uint16_t>(std::stoi(port)), {.target = "/health"});
    EXPECT_EQ(health.status, c.unauthenticated_status) << c.what;
    engine.send_signal(SIGTERM);
    const auto result = engine.wait(std::chrono::seconds(30));
    ASSERT_TRUE(result) << c.what;
    EXPECT_EQ(result->exit_status, 0) << c.what;
    EXPECT_EQ(result->out, "") << c.what;
  }
}

}  // namespace
}  // namespace quavora::engine
