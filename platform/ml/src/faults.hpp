#pragma once
// Fault hooks of a model directory, read from its optional faults.json at every load.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quavora::ml::detail {

enum class OutputFault { missing, not_array, nan, inf, float16, column_major, short_buffer };

// One set of hooks; unset members leave the wider set's value.
struct FaultSet {
  std::optional<bool> hidden;
  std::optional<double> load_delay_ms;
  std::optional<double> cold_load_delay_ms;
  std::optional<std::string> load_error;
  std::optional<double> call_delay_ms;
  std::optional<std::string> prediction_error;
  std::optional<std::uint64_t> from_call;
  std::map<std::string, OutputFault> outputs;
};

struct Faults {
  FaultSet all;
  std::map<std::string, FaultSet, std::less<>> functions;

  // The hooks of one function: its own entry over the top-level ones.
  FaultSet for_function(std::string_view name) const;
};

// No file: no faults. Errors read "faults.json: what".
std::expected<Faults, std::string> read_faults(const std::filesystem::path& model_directory);

}  // namespace quavora::ml::detail
