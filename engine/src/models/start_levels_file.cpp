#include "models/start_levels_file.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>
#include <vector>

#include "quavora/common/strict_json.hpp"
#include "quavora/common/utf8.hpp"
#include "quavora/platform/ml.hpp"

namespace quavora::engine {
namespace {

namespace sj = strict_json;

// The file is read in two passes: the first learns the mode names, the second reads every mode
// as a Remembered record straight from the text, so a duplicated member inside one is refused.
constexpr auto kRemembered = sj::shape<Remembered>(
    "Remembered",
    sj::required<&Remembered::current_ms, sj::U64>("currentMs"),
    sj::optional<&Remembered::tail, sj::String>("tail"));

struct StoredOutline {
  std::string model;
  nlohmann::json modes;
};

constexpr auto kStoredOutline = sj::shape<StoredOutline>(
    "Stored",
    sj::required<&StoredOutline::model, sj::String>("model"),
    sj::required<&StoredOutline::modes, sj::Value>("modes"));

constexpr std::size_t kMaxModes = 64;  // the reader's member limit

struct ModeSlots {
  std::span<const sj::detail::MemberView> members;  // one per mode name, in the outline's order
  std::array<Remembered, kMaxModes> values;
};

template <std::size_t I>
sj::detail::Step read_mode(sj::detail::Reader& reader, void* slots) {
  return sj::Nested<kRemembered>::read(reader, static_cast<ModeSlots*>(slots)->values[I]);
}

template <std::size_t... I>
constexpr std::array<sj::detail::ReadMember, kMaxModes> mode_readers(std::index_sequence<I...>) {
  return {&read_mode<I>...};
}

constexpr auto kModeReaders = mode_readers(std::make_index_sequence<kMaxModes>{});

struct ModesKind {
  using value_type = ModeSlots;
  static sj::detail::Step read(sj::detail::Reader& reader, ModeSlots& out) {
    return sj::detail::read_record(reader, {"Modes", out.members}, &out);
  }
};

struct StoredModes {
  std::string model;
  ModeSlots modes;
};

constexpr auto kStoredModes = sj::shape<StoredModes>(
    "Stored",
    sj::required<&StoredModes::model, sj::String>("model"),
    sj::required<&StoredModes::modes, ModesKind>("modes"));

struct Stored {
  std::string model;
  std::map<std::string, Remembered> modes;
};

std::optional<Stored> parse_stored(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  auto outline = sj::read(text, kStoredOutline);
  if (!outline || !outline->modes.is_object() || outline->modes.size() > kMaxModes) return std::nullopt;

  const auto& names = outline->modes.get_ref<const nlohmann::json::object_t&>();
  std::vector<sj::detail::MemberView> members;
  members.reserve(names.size());
  for (const auto& [name, value] : names) members.push_back({name, false, kModeReaders[members.size()]});

  StoredModes stored;
  stored.modes.members = members;
  const auto bytes = std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  if (!sj::detail::read_document(bytes, kStoredModes.view(), &stored)) return std::nullopt;

  Stored out{std::move(stored.model), {}};
  std::size_t i = 0;
  for (const auto& [name, value] : names) out.modes.emplace(name, std::move(stored.modes.values[i++]));
  return out;
}

// stdio rather than streams: reading a directory must fail quietly, not throw.
std::optional<std::string> read_quietly(const std::filesystem::path& path) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return std::nullopt;
  std::string text;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, n);
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) return std::nullopt;
  return text;
}

}  // namespace

std::string start_levels_model_key(const std::filesystem::path& stream_model_path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(stream_model_path, ec);
  return utf8_lossy(ec ? stream_model_path.native() : canonical.native());
}

std::optional<std::filesystem::path> start_levels_path() {
  return start_levels_path(ml::default_cache_directory(), std::getenv("QUAVORA_START_LEVELS"));
}

std::optional<std::filesystem::path> start_levels_path(const std::optional<std::filesystem::path>& cache_dir,
                                                       const char* start_levels_switch) {
  if (start_levels_switch != nullptr && std::string_view(start_levels_switch) == "0") return std::nullopt;
  if (!cache_dir) return std::nullopt;
  return *cache_dir / kStartLevelsFileName;
}

StartLevels load_start_levels(const std::filesystem::path& stream_model_path) {
  return load_start_levels(stream_model_path, start_levels_path());
}

StartLevels load_start_levels(const std::filesystem::path& stream_model_path,
                              const std::optional<std::filesystem::path>& file) {
  StartLevels out{start_levels_model_key(stream_model_path), {}, file};
  if (!file) return out;
  const auto text = read_quietly(*file);
  if (!text) return out;
  auto stored = parse_stored(*text);
  if (stored && stored->model == out.model) out.modes = std::move(stored->modes);
  return out;
}

std::string start_levels_text(const StartLevels& levels) {
  nlohmann::ordered_json modes_json = nlohmann::ordered_json::object();
  for (const auto& [name, level] : levels.modes) {
    nlohmann::ordered_json entry;
    entry["currentMs"] = level.current_ms;
    entry["tail"] = level.tail ? nlohmann::ordered_json(*level.tail) : nlohmann::ordered_json(nullptr);
    modes_json[name] = std::move(entry);
  }
  nlohmann::ordered_json stored;
  stored["model"] = levels.model;
  stored["modes"] = std::move(modes_json);
  return stored.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace quavora::engine
