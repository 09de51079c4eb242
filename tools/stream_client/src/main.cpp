// quavora-stream-client: streams a WAV through the engine's /stream route at the WAV's own rate
// and writes the converted voice at the rate the ready message announces, as long as the input:
// silence after the input lets the session emit what it holds back for its lookahead, and what
// that silence adds at the end is cut off.
#include <sndfile.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "quavora/tools/stream_client.hpp"

namespace {

using quavora::tools::StreamClient;

constexpr std::string_view kUsage =
    "usage: quavora-stream-client --port P [--token T] [--query Q] --in in.wav --out out.wav [--frame-ms N] "
    "[--float]\n"
    "  Streams in.wav at its own rate (input_rate is added to the query) and writes the converted voice,\n"
    "  as long as the input, as 16-bit PCM, or 32-bit float with --float.\n";

struct Options {
  std::uint16_t port = 0;
  std::string token;
  std::string query;
  std::string in;
  std::string out;
  std::uint64_t frame_ms = 20;
  bool float_output = false;
};

std::optional<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<Options> parse_options(int argc, char** argv, std::string& error) {
  Options options;
  std::map<std::string_view, std::string*> texts = {
      {"--token", &options.token}, {"--query", &options.query}, {"--in", &options.in}, {"--out", &options.out}};
  bool has_port = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (name == "--float") {
      options.float_output = true;
      continue;
    }
    if (i + 1 >= argc) {
      error = "Missing value for " + std::string(name);
      return std::nullopt;
    }
    const std::string_view value = argv[++i];
    if (const auto it = texts.find(name); it != texts.end()) {
      *it->second = value;
    } else if (name == "--port" || name == "--frame-ms") {
      const auto number = parse_number(value);
      if (!number || (name == "--port" && *number > 65'535) || (name == "--frame-ms" && *number == 0)) {
        error = "Invalid " + std::string(name);
        return std::nullopt;
      }
      if (name == "--port") {
        options.port = static_cast<std::uint16_t>(*number);
        has_port = true;
      } else {
        options.frame_ms = *number;
      }
    } else {
      error = "Unknown option " + std::string(name);
      return std::nullopt;
    }
  }
  if (!has_port || options.in.empty() || options.out.empty()) {
    error = "--port, --in and --out are required";
    return std::nullopt;
  }
  return options;
}

struct Wav {
  std::vector<float> samples;  // mono: the channels' mean
  std::uint32_t rate = 0;
};

std::optional<Wav> read_wav(const std::string& path, std::string& error) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    error = path + ": " + sf_strerror(nullptr);
    return std::nullopt;
  }
  std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
  const sf_count_t frames = sf_readf_float(file, interleaved.data(), info.frames);
  sf_close(file);
  Wav wav{.samples = std::vector<float>(static_cast<std::size_t>(frames)),
          .rate = static_cast<std::uint32_t>(info.samplerate)};
  for (std::size_t f = 0; f < wav.samples.size(); ++f) {
    float sum = 0;
    for (int ch = 0; ch < info.channels; ++ch)
      sum += interleaved[f * static_cast<std::size_t>(info.channels) + static_cast<std::size_t>(ch)];
    wav.samples[f] = sum / static_cast<float>(info.channels);
  }
  return wav;
}

bool write_wav(const std::string& path, const std::vector<float>& samples, int rate, bool float_output,
               std::string& error) {
  SF_INFO info{
      .samplerate = rate, .channels = 1, .format = SF_FORMAT_WAV | (float_output ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16)};
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    error = path + ": " + sf_strerror(nullptr);
    return false;
  }
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  const sf_count_t written = sf_write_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  const bool complete = written == static_cast<sf_count_t>(samples.size());
  if (!complete) error = path + ": " + sf_strerror(file);
  sf_close(file);
  return complete;
}

// What the session holds back before it emits a chunk, from its ready message: a chunk and its
// lookahead, and the upsampler's extra buffer.
std::uint64_t held_back_ms(const nlohmann::json& ready) {
  const auto member = [&](const char* object, const char* name) -> std::uint64_t {
    const auto it = ready.find(object);
    if (it == ready.end() || !it->is_object()) return 0;
    const auto value = it->find(name);
    return value != it->end() && value->is_number_unsigned() ? value->get<std::uint64_t>() : 0;
  };
  return member("stream", "initialBufferMs") + member("lavasr", "additionalBufferMs");
}

bool query_names(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (pair.substr(0, pair.find('=')) == name) return true;
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  return false;
}

int run(const Options& options) {
  std::string error;
  const auto wav = read_wav(options.in, error);
  if (!wav) {
    std::cerr << error << "\n";
    return 1;
  }
  if (query_names(options.query, "input_rate")) {
    std::cerr << "--query must not set input_rate: the WAV's rate is sent\n";
    return 2;
  }
  std::string query = "input_rate=" + std::to_string(wav->rate);
  if (!options.query.empty()) query += "&" + options.query;

  const auto started = std::chrono::steady_clock::now();
  auto client = StreamClient::connect({.port = options.port, .query = query, .token = options.token});
  if (!client) {
    std::cerr << "connection failed: " << client.error() << "\n";
    return 1;
  }
  for (const auto& message : client->setup_messages()) std::cout << message << "\n";
  const auto ready = client->ready();
  if (!ready) {
    std::cerr << "the session did not start" << (client->ended() ? ": " + *client->ended() : std::string()) << "\n";
    return 1;
  }
  const auto ready_message = nlohmann::json::parse(*ready);
  const int output_rate = ready_message.value("sampleRate", 16'000);

  // One frame more than the session holds back covers the input resampler's lookahead.
  const std::size_t frame = std::max<std::size_t>(1, wav->rate * options.frame_ms / 1'000);
  const std::size_t silence = (wav->rate * held_back_ms(ready_message) / 1'000 / frame + 2) * frame;
  std::vector<float> padded = wav->samples;
  padded.resize(padded.size() + silence, 0.0f);
  auto replies = client->stream(padded, frame);
  if (!replies) {
    std::cerr << replies.error() << "\n";
    return 1;
  }
  std::vector<float> output;
  std::size_t binary = 0, metrics = 0;
  double latency_ms = 0;
  for (const auto& reply : *replies) {
    for (const auto& message : reply.messages) {
      if (message.binary) {
        ++binary;
        output.insert(output.end(), message.samples.begin(), message.samples.end());
        continue;
      }
      const auto parsed = nlohmann::json::parse(message.text, nullptr, false);
      if (parsed.is_object() && parsed.value("type", "") == "error") {
        std::cerr << "engine error: " << parsed.value("message", "") << "\n";
        return 1;
      }
      if (parsed.is_object() && parsed.value("type", "") == "metrics") {
        ++metrics;
        if (const auto it = parsed.find("latencyMs"); it != parsed.end() && it->is_number())
          latency_ms += it->get<double>();
      }
    }
  }
  if (const auto ended = client->ended()) {
    std::cerr << "the connection ended: " << *ended << "\n";
    return 1;
  }
  client->close();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  const auto wanted =
      static_cast<std::size_t>(wav->samples.size() * static_cast<std::uint64_t>(output_rate) / wav->rate);
  if (output.size() > wanted) output.resize(wanted);

  if (!write_wav(options.out, output, output_rate, options.float_output, error)) {
    std::cerr << error << "\n";
    return 1;
  }
  std::ostringstream summary;
  summary.setf(std::ios::fixed);
  summary.precision(3);
  summary << "sent " << static_cast<double>(wav->samples.size()) / wav->rate << " s and "
          << static_cast<double>(silence) / wav->rate << " s of silence at " << wav->rate << " Hz in "
          << replies->size() << " frames; received " << static_cast<double>(output.size()) / output_rate << " s at "
          << output_rate << " Hz in " << binary << " replies with " << metrics << " metrics; mean latency "
          << (metrics > 0 ? latency_ms / static_cast<double>(metrics) : 0.0) << " ms; wall " << wall << " s";
  std::cout << summary.str() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const auto options = parse_options(argc, argv, error);
  if (!options) {
    std::cerr << error << "\n" << kUsage;
    return 2;
  }
  return run(*options);
}
