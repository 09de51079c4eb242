// quavora-pack-pages: packs a page build with the application's configuration and one
// deployment into the generated context (pages.bin, pages_table.cpp, pages_blob.S).
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "context/pack.hpp"
#include "quavora/common/atomic_file.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quavora::app::context;

constexpr const char* kUsage =
    "usage: quavora-pack-pages --dist DIR --context FILE --deployment FILE --package FILE --icon FILE --out DIR"
    " [--cache DIR]\n";

int fail(const std::string& text) {
  std::fprintf(stderr, "quavora-pack-pages: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  for (const char* name : {"--dist", "--context", "--deployment", "--package", "--icon", "--out"}) {
    if (argc % 2 != 1 || !options.contains(name)) {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  const auto config = load_context_config(options["--context"], options["--deployment"], options["--package"]);
  if (!config) return fail(config.error());
  auto files = read_page_files(options["--dist"]);
  if (!files) return fail(files.error());
  const auto pages = pack_files(std::move(*files), options["--cache"]);
  if (!pages) return fail(pages.error());
  const auto icon = read_window_icon(options["--icon"]);
  if (!icon) return fail(icon.error());
  const auto generated = generate_files(*pages, *config, *icon);
  if (!generated) return fail(generated.error());

  const fs::path out = options["--out"];
  std::error_code error;
  fs::create_directories(out, error);
  for (const auto& [name, bytes] : {std::pair{kBlobFile, &generated->blob}, std::pair{kSourceFile, &generated->source},
                                    std::pair{kAssemblyFile, &generated->assembly}}) {
    if (auto written = quavora::write_file_atomic(out / name, *bytes); !written) {
      return fail("Cannot write " + (out / name).string() + ": " + written.error());
    }
  }
  return 0;
}
