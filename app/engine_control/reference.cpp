#include "engine_control/reference.hpp"

#include <algorithm>

#include "core/paths.hpp"
#include "engine_control/file_io.hpp"
#include "engine_control/voice_files.hpp"
#include "quavora/common/sha256.hpp"
#include "quavora/common/utf8.hpp"

namespace quavora::app {
namespace {

using Json = nlohmann::ordered_json;

std::string sample_file_name(const std::filesystem::path& sample) {
  const std::string name = sample.filename().native();
  return !name.empty() && is_valid_utf8(name) ? name : std::string("voice-reference");
}

}  // namespace

std::expected<std::string, std::string> read_sample(const std::filesystem::path& sample) {
  auto bytes = read_file_text(sample);
  if (!bytes) return std::unexpected("Could not read the voice sample: " + bytes.error());
  return bytes;
}

EngineResult upload_reference(const NativeEngineState& state, const EngineEndpoint& endpoint,
                              const std::filesystem::path& sample, const std::string& bytes,
                              const std::string& identifier) {
  return engine_request(endpoint, "/product/reference", "POST", std::nullopt, bytes,
                        {{"Content-Type", "application/octet-stream"},
                         {"X-Filename", sample_file_name(sample)},
                         {"X-Reference-ID", identifier}},
                        state.limits);
}

std::expected<std::string, std::string> configure_reference(NativeEngineState& state, const EngineEndpoint& endpoint,
                                                            const std::filesystem::path& sample,
                                                            const std::optional<std::string>& expected_checksum) {
  std::lock_guard preparation(state.voice_preparation_lock);
  const Json options{
      {"use_ema", true}, {"mask_target_condition", false}, {"optimize_reference", true}, {"reference_seconds", 6}};
  if (auto configured =
          engine_request(endpoint, "/configure", "POST", options, std::nullopt, {{"X-Reference-Scope", "product"}},
                         state.limits);
      !configured) {
    return std::unexpected(configured.error());
  }
  auto bytes = read_sample(sample);
  if (!bytes) return std::unexpected(bytes.error());
  Sha256 digest;
  digest.update(*bytes);
  const std::string identifier = digest.hex();
  if (auto verified = verify_sample_checksum(identifier, expected_checksum); !verified) {
    return std::unexpected(verified.error());
  }
  if (state.prepared_reference_id.copy() == identifier) return identifier;

  const auto reply = upload_reference(state, endpoint, sample, *bytes, identifier);
  if (!reply) return std::unexpected(reply.error());
  const bool accepted = reply->is_object() && reply->value("reference_id", Json()) == identifier &&
                        reply->value("reference_scope", Json()) == "product";
  if (!accepted) return std::unexpected(std::string("Quavora Engine prepared a different voice than the one selected."));
  state.prepared_reference_id.replace(identifier);
  return identifier;
}

std::expected<void, std::string> verify_sample_checksum(std::string_view identifier,
                                                        const std::optional<std::string>& expected) {
  if (!expected) return {};
  if (normalize_sha256_checksum(expected) == identifier) return {};
  return std::unexpected(std::string(kSampleIntegrityText));
}

std::expected<bool, std::string> reference_id_matches(const EngineResult& reply, std::string_view identifier) {
  if (!reply) return std::unexpected(reply.error());
  if (!reply->is_object()) return false;
  const auto id = reply->find("reference_id");
  return id != reply->end() && id->is_string() && id->get_ref<const std::string&>() == identifier;
}

void discard_voice_model(const AppPaths& paths, std::string_view voice_id) {
  const auto dir = voice_model_dir(paths, voice_id);
  if (!dir) return;
  remove_reference_copies(paths, voice_id);
  std::error_code ignored;
  std::filesystem::remove_all(*dir, ignored);
}

}  // namespace quavora::app
