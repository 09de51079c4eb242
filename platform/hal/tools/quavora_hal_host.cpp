// quavora-hal-host: loads an audio-server plug-in bundle the way the server does and exercises it.
//   quavora-hal-host loopback BUNDLE [--storage FILE] [--buffer FRAMES] [--cycles N]
#include <charconv>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "quavora/hal/loopback.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: quavora-hal-host loopback BUNDLE [--storage FILE] [--buffer FRAMES] [--cycles N]\n";

bool parse_count(std::string_view text, std::uint32_t& out) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size() && out > 0;
}

std::string fourcc_text(std::uint32_t code) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) text[static_cast<std::size_t>(i)] = static_cast<char>(code >> (24 - 8 * i));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quavora::hal;
  if (argc < 3 || std::string_view(argv[1]) != "loopback") {
    std::cerr << kUsage;
    return 2;
  }
  const std::string bundle = argv[2];
  std::string storage;
  LoopbackOptions options;
  for (int i = 3; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) {
      std::cerr << kUsage;
      return 2;
    }
    const std::string_view value = argv[++i];
    bool ok = true;
    if (flag == "--storage") {
      storage = value;
    } else if (flag == "--buffer") {
      ok = parse_count(value, options.buffer_frames);
    } else if (flag == "--cycles") {
      ok = parse_count(value, options.cycles);
    } else {
      ok = false;
    }
    if (!ok) {
      std::cerr << kUsage;
      return 2;
    }
  }

  auto loaded = LoadedPlugIn::load(bundle, storage);
  if (!loaded) {
    std::cerr << "quavora-hal-host: " << loaded.error() << "\n";
    return 1;
  }
  std::shared_ptr<LoadedPlugIn> plugin = std::move(*loaded);
  auto report = run_loopback(plugin, options);
  for (const PropertyChange& change : plugin->property_changes()) {
    for (const auto& address : change.addresses) {
      std::cerr << "property changed: object " << change.object << " '"
                << fourcc_text(address.selector) << "'\n";
    }
  }
  if (!report) {
    std::cerr << "quavora-hal-host: loopback failed: " << report.error() << "\n";
    return 1;
  }
  std::cout << "loopback: " << report->frames_matched << " of " << report->frames_read
            << " frames read from \"" << options.input_device
            << "\" matched what \"" << options.output_device
            << "\" was given at the same sample times (from sample time "
            << static_cast<long long>(report->first_sample_time) << "; "
            << report->late_writes << " late writes)\n";
  return 0;
}
