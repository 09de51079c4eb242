#pragma once
#include "shell/app_context.hpp"

namespace quavora::app::shell {

// The context of the small page set that stands in for the interface until it is embedded: a
// page that calls a command through the bridge and shows the answer, and hooks for tests
// (window.fixture: `ready`, the command's answer; `next(event)`, the next event's payload), and
// a measurement script that answers ready and keeps the messages it receives
// (window.measurementMessages).
// Its policy has the production policy's directives without outside hosts.
AppContext fixture_app_context();

// The fixture's policy header with `nonce` for inline elements.
std::string fixture_policy(std::string_view nonce);

}  // namespace quavora::app::shell
