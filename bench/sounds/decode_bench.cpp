// Soundboard decoding and preparation against two floors: a bare in-process libav decode loop over the
// same audio, and the ffmpeg command line (`-f null -`) with its start-up time taken off.
// The inputs are made with ffmpeg in a temporary directory: a 30 s MP3 and a file just under 20 MiB
// (320 kbit/s MP3, about 8 minutes, of which the soundboard decodes the first 60 s).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "quavora/sounds/decode.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path g_dir;
fs::path g_short;  // 30 s
fs::path g_large;  // ~20 MiB
fs::path g_tiny;   // 0.1 s: ffmpeg's start-up

int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool make_inputs() {
  std::string pattern = (fs::temp_directory_path() / "quavora-sound-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return false;
  g_dir = pattern;
  g_short = g_dir / "short.mp3";
  g_large = g_dir / "large.mp3";
  g_tiny = g_dir / "tiny.mp3";
  auto make = [](const fs::path& out, const char* seconds, const char* bitrate) {
    // Stereo tone over pink noise, 44.1 kHz.
    const std::string source = std::string("sine=frequency=330:sample_rate=44100:duration=") + seconds;
    const std::string noise = std::string("anoisesrc=color=pink:amplitude=0.2:sample_rate=44100:duration=") + seconds;
    return run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-f", "lavfi", "-i", noise,
                "-filter_complex", "[0][1]amix=inputs=2,aformat=channel_layouts=stereo", "-c:a", "libmp3lame", "-b:a",
                bitrate, out.string()}) == 0;
  };
  return make(g_short, "30", "128k") && make(g_large, "520", "320k") && make(g_tiny, "0.1", "128k");
}

// The floor: open, pick the first audio stream, decode packets until `seconds` of audio came out.
std::int64_t libav_decode(const fs::path& path, double seconds) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return 0;
  int index = -1;
  for (unsigned i = 0; i < format->nb_streams && index < 0; ++i)
    if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) index = static_cast<int>(i);
  if (index < 0) {
    avformat_close_input(&format);
    return 0;
  }
  const AVCodec* codec = avcodec_find_decoder(format->streams[index]->codecpar->codec_id);
  AVCodecContext* decoder = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(decoder, format->streams[index]->codecpar);
  avcodec_open2(decoder, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::int64_t samples = 0;
  std::int64_t limit = std::numeric_limits<std::int64_t>::max();
  while (samples < limit && av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == index && avcodec_send_packet(decoder, packet) >= 0) {
      while (avcodec_receive_frame(decoder, frame) >= 0) {
        samples += frame->nb_samples;
        limit = static_cast<std::int64_t>(seconds * frame->sample_rate);
        benchmark::DoNotOptimize(frame->extended_data[0][0]);
        av_frame_unref(frame);
      }
    }
    av_packet_unref(packet);
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&format);
  return samples;
}

void ffmpeg_null(const fs::path& path, double seconds) {
  run({"ffmpeg", "-nostdin", "-v", "quiet", "-i", path.string(), "-t", std::to_string(seconds), "-f", "null", "-"});
}

void BM_Soundboard(benchmark::State& state, const fs::path* path) {
  for (auto _ : state) {
    auto sound = quavora::sounds::decode_sound_file(path->string(), std::nullopt, std::nullopt);
    if (!sound) state.SkipWithError(sound.error().message.c_str());
    benchmark::DoNotOptimize(sound);
  }
}

void BM_Libav(benchmark::State& state, const fs::path* path) {
  for (auto _ : state) libav_decode(*path, 60);
}

void BM_Ffmpeg(benchmark::State& state, const fs::path* path) {
  for (auto _ : state) ffmpeg_null(*path, 60);
}

// Keeps each run's mean wall-clock time per iteration, in ms, for the ratios.
class Recorder : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration && run.iterations > 0)
        ms[run.run_name.function_name] = run.real_accumulated_time * 1e3 / static_cast<double>(run.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (!make_inputs()) {
    std::fprintf(stderr, "could not make the inputs with ffmpeg\n");
    return 1;
  }
  std::fprintf(stderr, "inputs: 30 s MP3 %ju bytes, large MP3 %ju bytes\n", static_cast<std::uintmax_t>(fs::file_size(g_short)),
               static_cast<std::uintmax_t>(fs::file_size(g_large)));
  std::fprintf(stderr, "libav loop: %jd samples of the 30 s file, %jd of the large one (60 s)\n",
               static_cast<std::intmax_t>(libav_decode(g_short, 60)), static_cast<std::intmax_t>(libav_decode(g_large, 60)));
  using benchmark::kMillisecond;
  benchmark::RegisterBenchmark("soundboard/30s", BM_Soundboard, &g_short)->Unit(kMillisecond);
  benchmark::RegisterBenchmark("libav/30s", BM_Libav, &g_short)->Unit(kMillisecond);
  benchmark::RegisterBenchmark("ffmpeg/30s", BM_Ffmpeg, &g_short)->Unit(kMillisecond)->Iterations(20);
  benchmark::RegisterBenchmark("soundboard/20MiB", BM_Soundboard, &g_large)->Unit(kMillisecond);
  benchmark::RegisterBenchmark("libav/20MiB", BM_Libav, &g_large)->Unit(kMillisecond);
  benchmark::RegisterBenchmark("ffmpeg/20MiB", BM_Ffmpeg, &g_large)->Unit(kMillisecond)->Iterations(20);
  benchmark::RegisterBenchmark("ffmpeg/startup", BM_Ffmpeg, &g_tiny)->Unit(kMillisecond)->Iterations(20);
  benchmark::Initialize(&argc, argv);
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();

  auto& ms = recorder.ms;
  const double startup = ms.count("ffmpeg/startup") ? ms["ffmpeg/startup"] : 0;
  for (const char* input : {"30s", "20MiB"}) {
    const std::string name(input);
    if (!ms.count("soundboard/" + name) || !ms.count("libav/" + name) || !ms.count("ffmpeg/" + name)) continue;
    const double ours = ms["soundboard/" + name];
    const double floor = ms["libav/" + name];
    const double cli = ms["ffmpeg/" + name] - startup;
    std::printf("%-6s soundboard %.1f ms; libav loop %.1f ms (ratio %.2f); ffmpeg -f null %.1f ms after %.1f ms start-up "
                "(ratio %.2f)\n",
                input, ours, floor, ours / floor, cli, startup, ours / cli);
  }
  std::error_code ec;
  fs::remove_all(g_dir, ec);
  return 0;
}
