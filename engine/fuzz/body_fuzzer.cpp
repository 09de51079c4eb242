// Request bodies: every record of the JSON routes decodes the same bytes.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quavora/common/utf8.hpp"
#include "server/requests.hpp"

namespace {

using namespace quavora::engine;

// A number that may not fit a double: an exponent of three digits or more, or a long run of digits.
bool may_overflow(std::string_view body) {
  std::size_t digits = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    digits = c >= '0' && c <= '9' ? digits + 1 : 0;
    if (digits >= 300) return true;
    if (c != 'e' && c != 'E') continue;
    std::size_t j = i + 1;
    if (j < body.size() && (body[j] == '+' || body[j] == '-')) ++j;
    const std::size_t first = j;
    while (j < body.size() && body[j] >= '0' && body[j] <= '9') ++j;
    if (j - first >= 3) return true;
  }
  return false;
}

// Whether a body the reader took must be JSON to nlohmann too. Values of unknown members are only
// skipped, and the reader lets invalid UTF-8, lone surrogate escapes and numbers out of range
// through there; nlohmann refuses all three.
bool comparable(std::string_view body) {
  return quavora::is_valid_utf8(body) && body.find("\\u") == std::string_view::npos && !may_overflow(body);
}

template <class Record>
void decode(std::string_view body) {
  const auto record = decode_body<Record>(body);
  if (record) {
    if (comparable(body) && !nlohmann::json::accept(body)) std::abort();
  } else if (record.error().message.empty()) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  decode<ProductStartRequest>(body);
  decode<EffectRequest>(body);
  decode<MonitorRequest>(body);
  decode<ConfigureRequest>(body);
  decode<LevelsRequest>(body);
  decode<LoadRequest>(body);
  decode<UnloadRequest>(body);
  decode<PlayRequest>(body);
  decode<StopRequest>(body);
  decode<VolumeRequest>(body);
  decode<OutputRequest>(body);
  decode<PreviewRequest>(body);
  decode<WaveformRequest>(body);
  decode<ExportRequest>(body);
  return 0;
}
