#include "services/system_info.hpp"

#include <charconv>
#include <string>

#include "quavora/common/utf8.hpp"

namespace quavora::app {
namespace {

// A fact as shown to the user: "unknown" when the system gave none or gave no text.
std::string shown(std::string_view fact) {
  return fact.empty() || !is_valid_utf8(fact) ? std::string("unknown") : std::string(fact);
}

std::string first_brand(const std::vector<std::string>& brands) { return shown(brands.empty() ? "" : brands[0]); }

// Bytes in units of 2^30 with exactly one digit after the point.
std::string gibibytes(std::uint64_t bytes) {
  char text[32];
  const double value = static_cast<double>(bytes) / static_cast<double>(1ull << 30);
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1).ptr;
  return std::string(text, end);
}

}  // namespace

nlohmann::ordered_json static_data(platform::SystemFacts& facts) {
  std::uint64_t storage = 0;
  for (const auto& disk : facts.disks()) storage += disk.total_bytes;
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["totalStorage"] = storage / 1'000'000'000;
  answer["cpuModel"] = first_brand(facts.processor_brands());
  answer["totalMemoryGB"] = facts.memory().total_bytes >> 30;
  return answer;
}

nlohmann::ordered_json system_info(platform::SystemFacts& facts, std::string_view app_version) {
  const auto brands = facts.processor_brands();
  const std::string brand = first_brand(brands);
  const auto memory = facts.memory();
  const auto os = facts.os();
  const std::string system = "System: Linux " + shown(os.release) + " (" + shown(os.machine) + "), CPU: " + brand +
                             " (" + std::to_string(brands.size()) + " cores), RAM: " +
                             gibibytes(memory.available_bytes) + "/" + gibibytes(memory.total_bytes) +
                             " GB free, App: v" + std::string(app_version);
  return nlohmann::ordered_json::array({system, "GPU: none used, the engine runs on the CPU (" + brand + ")"});
}

}  // namespace quavora::app
