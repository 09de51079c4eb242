#pragma once
// The named methods of the command native_backend_request. Each of the 45 names is answered by
// the handler its subsystem registers at start-up; a name without a handler, like any other
// text, fails with "Unsupported native backend method: " and the name as received.
#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace quavora::app {

class AppHandle;

// A method's JSON answer, or the finished sentence (or code) the call fails with.
using BackendResult = std::expected<nlohmann::ordered_json, std::string>;
// The managed states are reached through app.states(); an absent payload arrives as null.
using BackendHandler = std::function<BackendResult(AppHandle& app, const nlohmann::json& payload)>;

class BackendMethods {
 public:
  // The 45 method names.
  static std::span<const std::string_view> names();

  // Sets the handler of one of the 45 names (replacing an earlier one); false for any other name.
  bool add(std::string_view name, BackendHandler handler);

  // Runs the handler of `method` (whole, case-sensitive match) on the calling thread. Handlers are
  // registered before the first call, so concurrent calls need no lock.
  BackendResult handle(AppHandle& app, std::string_view method, const nlohmann::json& payload) const;

 private:
  std::map<std::string, BackendHandler, std::less<>> handlers_;
};

}  // namespace quavora::app
