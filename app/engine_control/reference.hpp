#pragma once
// Handing the target voice's sample to the engine: the reference options, the checksum check and
// the upload under the SHA-256 of the bytes, once per engine process and sample. Also the removal
// of a voice's downloaded files when its sample proved damaged.
#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/native_engine_state.hpp"
#include "engine_control/engine_client.hpp"

namespace quavora::app {

class AppHandle;
struct AppPaths;

inline constexpr std::string_view kSampleIntegrityText =
    "The authorized voice sample is not downloaded or failed its integrity check.";

// POST /configure, read and check the sample, POST /product/reference unless this engine
// already holds it; the reference identifier. Serialised by the voice preparation lock.
std::expected<std::string, std::string> configure_reference(NativeEngineState& state, const EngineEndpoint& endpoint,
                                                            const std::filesystem::path& sample,
                                                            const std::optional<std::string>& expected_checksum);

// Success without an expected checksum, else only when its normal form equals `identifier`.
std::expected<void, std::string> verify_sample_checksum(std::string_view identifier,
                                                        const std::optional<std::string>& expected);

// The whole sample file; a failure as a sentence.
std::expected<std::string, std::string> read_sample(const std::filesystem::path& sample);

// POST /product/reference with the bytes under `identifier` (no lock, no /configure).
EngineResult upload_reference(const NativeEngineState& state, const EngineEndpoint& endpoint,
                              const std::filesystem::path& sample, const std::string& bytes,
                              const std::string& identifier);

// The request's failure, or whether the reply's `reference_id` is `identifier`.
std::expected<bool, std::string> reference_id_matches(const EngineResult& reply, std::string_view identifier);

// Removes the voice's reference copies and its folder <user data>/voice-models/<id> (the voice
// samples' layout); an invalid id and errors are ignored.
void discard_voice_model(const AppPaths& paths, std::string_view voice_id);

}  // namespace quavora::app
