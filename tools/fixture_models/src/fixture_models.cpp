// Writing fixture model directories, and the streams they are designed to produce.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "design.hpp"
#include "programs.hpp"
#include "quavora/tools/fixture_models.hpp"

namespace quavora::tools {
namespace {

namespace fs = std::filesystem;
using detail::FunctionInfo;
using detail::ModelFiles;
using detail::ModelKind;

std::string_view fault_name(OutputFault fault) {
  switch (fault) {
    case OutputFault::missing: return "missing";
    case OutputFault::not_array: return "not_array";
    case OutputFault::nan: return "nan";
    case OutputFault::inf: return "inf";
    case OutputFault::float16: return "float16";
    case OutputFault::column_major: return "column_major";
    case OutputFault::short_buffer: return "short_buffer";
  }
  return "missing";
}

std::string key_list() {
  std::string list;
  for (std::string_view key : kFunctionKeys) list += (list.empty() ? "" : ", ") + std::string(key);
  return list;
}

std::expected<const FunctionInfo*, std::string> known_function(const FixtureOptions& options, std::string_view key) {
  const FunctionInfo* info = detail::find_function(key);
  if (!info) return std::unexpected("unknown function '" + std::string(key) + "' (one of " + key_list() + ")");
  if (!options.small_tail && key == kTailLevels[0].name)
    return std::unexpected(std::string(key) + " is left out of this fixture set");
  return info;
}

std::expected<void, std::string> known_output(const FunctionInfo& info, std::string_view output) {
  if (std::ranges::find(info.outputs, output) != info.outputs.end()) return {};
  std::string list;
  for (std::string_view o : info.outputs) list += (list.empty() ? "" : ", ") + std::string(o);
  return std::unexpected("function '" + std::string(info.key) + "' has no output '" + std::string(output) + "' (it has " +
                         list + ")");
}

// faults.json for one model; empty when it has no hooks.
std::string faults_text(const FixtureOptions& options, ModelKind model) {
  nlohmann::json functions = nlohmann::json::object();
  for (const FunctionFaults& f : options.faults) {
    const FunctionInfo* info = detail::find_function(f.function);
    if (info->model != model) continue;
    nlohmann::json entry = nlohmann::json::object();
    if (f.hidden) entry["hidden"] = true;
    if (f.load_delay_ms > 0) entry["load_delay_ms"] = f.load_delay_ms;
    if (f.cold_load_delay_ms > 0) entry["cold_load_delay_ms"] = f.cold_load_delay_ms;
    if (f.call_delay_ms > 0) entry["call_delay_ms"] = f.call_delay_ms;
    if (!f.load_error.empty()) entry["load_error"] = f.load_error;
    if (!f.prediction_error.empty()) entry["prediction_error"] = f.prediction_error;
    if (f.from_call != 1) entry["from_call"] = f.from_call;
    if (!f.outputs.empty()) {
      nlohmann::json outputs = nlohmann::json::object();
      for (const auto& [output, fault] : f.outputs) outputs[output] = fault_name(fault);
      entry["outputs"] = std::move(outputs);
    }
    functions[std::string(info->name)] = std::move(entry);
  }
  if (functions.empty()) return {};
  return nlohmann::json{{"functions", std::move(functions)}}.dump(2) + "\n";
}

std::expected<void, std::string> write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  if (!out.good()) return std::unexpected("could not write " + path.string() + ": " + std::strerror(errno));
  return {};
}

std::string little_endian(const std::vector<float>& values) {
  std::string bytes;
  bytes.reserve(values.size() * 4);
  for (float v : values) {
    auto bits = std::bit_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((bits >> (8 * i)) & 0xffu));
  }
  return bytes;
}

// Builds the directory next to `target` and moves it into place.
std::expected<void, std::string> write_model(const fs::path& target, std::string_view label, const ModelFiles& files,
                                             const std::string& faults) {
  static std::atomic<unsigned> counter{0};
  const fs::path temp = target.parent_path() / ("." + target.filename().string() + ".tmp-" + std::to_string(getpid()) +
                                                "-" + std::to_string(counter++));
  std::error_code ec;
  fs::remove_all(temp, ec);
  auto result = [&]() -> std::expected<void, std::string> {
    if (!fs::create_directories(temp / "weights", ec) || ec)
      return std::unexpected("could not create " + temp.string() + ": " + ec.message());
    if (auto ok = write_bytes(temp / "model.mil", files.program); !ok) return ok;
    if (auto ok = write_bytes(temp / "coremldata.bin", "quavora-ml 1\nfixture " + std::string(label) + "\n"); !ok) return ok;
    if (auto ok = write_bytes(temp / "weights" / "weight.bin", little_endian(files.weights)); !ok) return ok;
    if (!faults.empty())
      if (auto ok = write_bytes(temp / "faults.json", faults); !ok) return ok;
    fs::remove_all(target, ec);
    if (ec) return std::unexpected("could not replace " + target.string() + ": " + ec.message());
    fs::rename(temp, target, ec);
    if (ec) return std::unexpected("could not move " + temp.string() + " to " + target.string() + ": " + ec.message());
    return {};
  }();
  if (!result) fs::remove_all(temp, ec);
  return result;
}

}  // namespace

std::expected<void, std::string> check_fixture_options(const FixtureOptions& options) {
  if (!std::isfinite(options.echo_gain)) return std::unexpected("the echo gain must be finite");
  if (!std::isfinite(options.timbre_strength) || options.timbre_strength < 0)
    return std::unexpected("the timbre strength must be finite and not negative");
  for (const OutputRef& ref : options.long_outputs) {
    auto info = known_function(options, ref.function);
    if (!info) return std::unexpected(info.error());
    if (auto ok = known_output(**info, ref.output); !ok) return ok;
  }
  std::set<std::string> seen;
  for (const FunctionFaults& f : options.faults) {
    auto info = known_function(options, f.function);
    if (!info) return std::unexpected(info.error());
    if (!seen.insert(f.function).second) return std::unexpected("faults for '" + f.function + "' are given twice");
    for (double ms : {f.load_delay_ms, f.cold_load_delay_ms, f.call_delay_ms})
      if (!std::isfinite(ms) || ms < 0) return std::unexpected("delays of '" + f.function + "' must be 0 ms or more");
    if (f.from_call < 1) return std::unexpected("from_call of '" + f.function + "' must be 1 or more");
    std::set<std::string> outputs;
    for (const auto& [output, fault] : f.outputs) {
      if (auto ok = known_output(**info, output); !ok) return ok;
      if (!outputs.insert(output).second)
        return std::unexpected("output '" + output + "' of '" + f.function + "' has two faults");
    }
  }
  return {};
}

std::expected<FixtureSet, std::string> write_fixture_models(const fs::path& root, const FixtureOptions& options) {
  if (auto ok = check_fixture_options(options); !ok) return std::unexpected(ok.error());
  if (root.empty()) return std::unexpected("the model root is empty");
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return std::unexpected("could not create " + root.string() + ": " + ec.message());

  FixtureSet set{root / kStreamModelDirectory, root / kReferenceModelDirectory, root / kLavaSrModelDirectory};
  const std::tuple<ModelKind, const fs::path*, std::string_view> models[] = {
      {ModelKind::stream, &set.stream, "stream"},
      {ModelKind::reference, &set.reference, "reference"},
      {ModelKind::lavasr, &set.lavasr, "lavasr"},
  };
  for (const auto& [kind, path, label] : models)
    if (auto ok = write_model(*path, label, detail::build_model(kind, options), faults_text(options, kind)); !ok)
      return std::unexpected(ok.error());
  return set;
}

std::vector<float> expected_conversion(std::span<const float> input, std::span<const float> speaker_condition,
                                       float echo_gain) {
  std::vector<float> out(input.size());
  for (std::size_t p = 0; p < input.size(); ++p) {
    double acc = 0;
    for (std::size_t k = 0; k < speaker_condition.size() && k <= p; ++k)
      acc += static_cast<double>(speaker_condition[k]) * input[p - k];
    if (p >= kEchoLag) acc += static_cast<double>(echo_gain) * input[p - kEchoLag];
    out[p] = static_cast<float>(acc);
  }
  return out;
}

std::vector<float> expected_upsampling(std::span<const float> input) {
  const auto lowpass = design::interpolator();
  const auto highpass = design::high_pass();
  const std::size_t n = input.size() * 3;
  std::vector<double> base(n);
  for (std::size_t q = 0; q < n; ++q) {
    double acc = 0;
    // Only every third stuffed sample is not zero.
    for (std::size_t k = q % 3; k < lowpass.size() && k <= q; k += 3) acc += static_cast<double>(lowpass[k]) * input[(q - k) / 3];
    base[q] = acc;
  }
  std::vector<float> out(n);
  for (std::size_t q = 0; q < n; ++q) {
    double high = 0;
    for (std::size_t k = 0; k < highpass.size() && k <= q; ++k) high += static_cast<double>(highpass[k]) * std::abs(base[q - k]);
    out[q] = static_cast<float>(base[q] + design::kHighBandGain * high);
  }
  return out;
}

}  // namespace quavora::tools
