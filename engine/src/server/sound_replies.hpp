#pragma once
// Replies shared by the sound routes: the error reply, the sound and play objects, the volumes.
#include <string_view>

#include "quavora/common/json_out.hpp"
#include "quavora/sounds/decode.hpp"
#include "quavora/sounds/prepare.hpp"
#include "server/http_server.hpp"

namespace quavora::engine {

// {"code", "detail"} with the error's status.
http::Response sound_error_reply(const sounds::SoundError& error);

// A number, or null when it is not finite.
json_out::Json finite_or_null(double value);

json_out::Json write_prepared_sound(std::string_view id, const sounds::PreparedSound& sound);

// The running plays, oldest first, after freeing the sounds the outputs handed back.
json_out::Json write_sound_info();

// {"mic": sound volume, "monitor": monitor volume}.
json_out::Json sound_volume_state_json();

// The open preview output's device name, or null.
json_out::Json preview_device_json();

}  // namespace quavora::engine
