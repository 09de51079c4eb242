#pragma once
// The identity-service request proxy: the pages' identity client hands each of its HTTP calls
// to the backend, which lets through only GET and POST to the identity endpoints with a bounded
// body and a filtered header set, and answers status, reason, content type and body.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "core/records.hpp"
#include "desktop/auth/deployment.hpp"
#include "quavora/platform/http.hpp"

namespace quavora::app {

struct FirebaseAuthLimits {
  std::chrono::milliseconds request_timeout{20'000};
  std::size_t max_request_body_bytes = 1 << 20;
  // A reply body beyond this fails as unreadable.
  std::size_t max_reply_bytes = 16 << 20;
};

// A request that passed every check: the URL as parsed and checked, which is what is sent, and
// the headers to send (names in lower case, one value each).
struct CheckedFirebaseRequest {
  http::ParsedUrl url;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The checks in their order; the error is the rejection sentence of the first that fails.
std::expected<CheckedFirebaseRequest, std::string> check_firebase_request(const FirebaseAuthFetchRequest& request,
                                                                          const IdentityEndpoints& endpoints,
                                                                          const FirebaseAuthLimits& limits);

// {"status", "statusText", "headers", "body"} for any reply of the identity service, or the
// rejection sentence / the HTTP client's error description. Blocking.
std::expected<nlohmann::ordered_json, std::string> firebase_auth_fetch(const FirebaseAuthFetchRequest& request,
                                                                       const IdentityEndpoints& endpoints,
                                                                       const FirebaseAuthLimits& limits);

}  // namespace quavora::app
