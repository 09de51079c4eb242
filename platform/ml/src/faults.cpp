#include "faults.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace quavora::ml::detail {
namespace {

using Json = nlohmann::json;

const std::map<std::string_view, OutputFault>& output_faults() {
  static const std::map<std::string_view, OutputFault> kinds = {
      {"missing", OutputFault::missing}, {"not_array", OutputFault::not_array},
      {"nan", OutputFault::nan},         {"inf", OutputFault::inf},
      {"float16", OutputFault::float16}, {"column_major", OutputFault::column_major},
      {"short_buffer", OutputFault::short_buffer},
  };
  return kinds;
}

std::expected<FaultSet, std::string> read_set(const Json& object, const std::string& where, bool top_level) {
  if (!object.is_object())
    return std::unexpected(top_level ? "faults.json: the top level must be an object"
                                     : where.substr(0, where.size() - 1) + " must be an object");
  FaultSet set;
  auto delay = [&](const std::string& key, const Json& v) -> std::expected<double, std::string> {
    if (!v.is_number() || v.get<double>() < 0) return std::unexpected(where + key + " must be a number of 0 or more");
    return v.get<double>();
  };
  auto text = [&](const std::string& key, const Json& v) -> std::expected<std::string, std::string> {
    if (!v.is_string() || v.get<std::string>().empty()) return std::unexpected(where + key + " must be a text");
    return v.get<std::string>();
  };
  for (const auto& [key, value] : object.items()) {
    if (key == "functions" && top_level) continue;
    if (key == "hidden" && !top_level) {
      if (!value.is_boolean()) return std::unexpected(where + "hidden must be true or false");
      set.hidden = value.get<bool>();
    } else if (key == "load_delay_ms" || key == "cold_load_delay_ms" || key == "call_delay_ms") {
      auto ms = delay(key, value);
      if (!ms) return std::unexpected(ms.error());
      (key == "load_delay_ms" ? set.load_delay_ms : key == "call_delay_ms" ? set.call_delay_ms : set.cold_load_delay_ms) = *ms;
    } else if (key == "load_error" || key == "prediction_error") {
      auto t = text(key, value);
      if (!t) return std::unexpected(t.error());
      (key == "load_error" ? set.load_error : set.prediction_error) = *t;
    } else if (key == "from_call") {
      if (!value.is_number_unsigned() || value.get<std::uint64_t>() < 1)
        return std::unexpected(where + "from_call must be a whole number of 1 or more");
      set.from_call = value.get<std::uint64_t>();
    } else if (key == "outputs") {
      if (!value.is_object()) return std::unexpected(where + "outputs must be an object");
      for (const auto& [output, kind] : value.items()) {
        auto it = kind.is_string() ? output_faults().find(kind.get<std::string>()) : output_faults().end();
        if (it == output_faults().end())
          return std::unexpected(where + "outputs." + output +
                                 " must be one of missing, not_array, nan, inf, float16, column_major, short_buffer");
        set.outputs[output] = it->second;
      }
    } else {
      return std::unexpected(where + "unknown member '" + key + "'");
    }
  }
  return set;
}

}  // namespace

FaultSet Faults::for_function(std::string_view name) const {
  FaultSet set = all;
  auto it = functions.find(name);
  if (it == functions.end()) return set;
  const FaultSet& own = it->second;
  if (own.hidden) set.hidden = own.hidden;
  if (own.load_delay_ms) set.load_delay_ms = own.load_delay_ms;
  if (own.cold_load_delay_ms) set.cold_load_delay_ms = own.cold_load_delay_ms;
  if (own.load_error) set.load_error = own.load_error;
  if (own.call_delay_ms) set.call_delay_ms = own.call_delay_ms;
  if (own.prediction_error) set.prediction_error = own.prediction_error;
  if (own.from_call) set.from_call = own.from_call;
  for (const auto& [output, fault] : own.outputs) set.outputs[output] = fault;
  return set;
}

std::expected<Faults, std::string> read_faults(const std::filesystem::path& model_directory) {
  const auto path = model_directory / "faults.json";
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return Faults{};
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return std::unexpected("faults.json: could not be read");
  std::stringstream text;
  text << in.rdbuf();
  Json json = Json::parse(text.str(), nullptr, false);
  if (json.is_discarded()) return std::unexpected("faults.json: not valid JSON");

  Faults faults;
  auto all = read_set(json, "faults.json: ", true);
  if (!all) return std::unexpected(all.error());
  faults.all = std::move(*all);
  if (json.contains("functions")) {
    const Json& functions = json["functions"];
    if (!functions.is_object()) return std::unexpected("faults.json: functions must be an object");
    for (const auto& [name, entry] : functions.items()) {
      auto set = read_set(entry, "faults.json: functions." + name + ".", false);
      if (!set) return std::unexpected(set.error());
      faults.functions.emplace(name, std::move(*set));
    }
  }
  return faults;
}

}  // namespace quavora::ml::detail
