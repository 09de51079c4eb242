#pragma once
// A FakeApp with the dispatcher and the services' methods registered, and calls as the pages
// make them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "core/dispatcher.hpp"
#include "quavora/testsupport/eventually.hpp"
#include "core/managed_states.hpp"
#include "core/native_engine_state.hpp"
#include "core/testing/fake_app.hpp"
#include "quavora/platform/system_facts_fake.hpp"
#include "services/backend_request.hpp"

namespace quavora::app::testing {

using testsupport::eventually;

// The whole file; empty when it cannot be read.
inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest() : app(AppPaths::under(root)) {}
  ~ServiceTest() override { std::filesystem::remove_all(root); }

  // What the services are registered with; the facts and the version are the fixture's.
  virtual ServiceOptions options() { return {}; }
  void SetUp() override {
    ServiceOptions chosen = options();
    chosen.statistics.facts = facts;
    chosen.app_version = "2.12.2";
    register_service_methods(*methods, std::move(chosen));
  }

  // native_backend_request with `payload`, or without one.
  Outcome request(const std::string& method, std::optional<nlohmann::json> payload = std::nullopt) {
    nlohmann::json arguments = {{"method", method}};
    if (payload) arguments["payload"] = *payload;
    auto [call, answer] = page_call("native_backend_request", arguments.dump());
    EXPECT_TRUE(dispatcher.invoke(call));
    return answer->wait();
  }
  // The JSON answer, or the failure text as a JSON string prefixed with "failed: ".
  std::string answer(const std::string& method, std::optional<nlohmann::json> payload = std::nullopt) {
    const auto outcome = request(method, std::move(payload));
    if (!outcome) return "failed: " + outcome.error();
    return std::get<Json>(*outcome).dump();
  }
  NativeEngineState& engine() { return *app.states().engine; }

  std::filesystem::path root = std::filesystem::temp_directory_path() /
                               ("quavora-services-" + std::to_string(::getpid()) + "-" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::shared_ptr<platform::FakeSystemFacts> facts = std::make_shared<platform::FakeSystemFacts>();
  FakeApp app;
  std::shared_ptr<BackendMethods> methods = std::make_shared<BackendMethods>();
  Dispatcher dispatcher{app, [this] {
                          CommandTable table;
                          plug_backend_request(table, methods);
                          return table;
                        }()};
};

}  // namespace quavora::app::testing
