#include <gtest/gtest.h>

// GCC 12 at -O1 sees the byte alternative of an answer variant as maybe uninitialised here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <atomic>
#include <filesystem>

#include "core/core_commands.hpp"
#include "core/dispatcher.hpp"
#include "core/origin.hpp"
#include "core/testing/fake_app.hpp"

namespace quavora::app {
namespace {

using testing::page_call;

struct OriginCase {
  const char* label;
  std::optional<std::string> address;
  const char* command;
  bool allowed;
};

class OriginRule : public ::testing::Test {
 protected:
  OriginRule() {
    for (const auto& row : table.rows()) {
      table.plug(row.name, answering([this](Invocation&) {
                   ++bodies_run;
                   return Outcome(Answer(Json(nullptr)));
                 }));
    }
  }

  testing::FakeApp app{AppPaths::under(std::filesystem::temp_directory_path() / "quavora-origin-test")};
  CommandTable table;
  std::atomic<int> bodies_run{0};
};

TEST_F(OriginRule, RefusedCallsRunNothing) {
  const std::string reply_args = R"({"message":{"type":"ready"}})";
  const OriginCase cases[] = {
      {"main", "quavo://localhost/", "focus_main_window", true},
      {"main", "quavo://localhost/index.html#/voices", "focus_main_window", true},
      {"main", "http://quavo.localhost/", "focus_main_window", true},
      {"main", "https://quavo.localhost/", "focus_main_window", true},
      {"main", "https://QUAVO.Localhost/", "focus_main_window", true},
      {"main", "http://quavo.localhost:80/", "focus_main_window", true},     // default port dropped
      {"main", "https://quavo.localhost:443/", "focus_main_window", true},
      {"main", "http://quavo.localhost:8080/", "focus_main_window", false},  // explicit port
      {"main", "https://quavo.localhost:80/", "focus_main_window", false},
      {"main", "http://user@quavo.localhost/", "focus_main_window", false},
      {"main", "http://user:secret@quavo.localhost/", "focus_main_window", false},
      {"main", "quavo://user@localhost/", "focus_main_window", false},
      {"main", "quavo://evil.example/", "focus_main_window", false},
      {"main", "https://evil.example/", "focus_main_window", false},
      {"main", "https://quavo.localhost.evil.example/", "focus_main_window", false},
      {"main", "file:///tmp/index.html", "focus_main_window", false},
      {"main", "about:blank", "focus_main_window", false},
      {"settings", "quavo://localhost/", "focus_main_window", false},
      {"Main", "quavo://localhost/", "focus_main_window", false},
      {"main", "quavo://localhost/", "desktop_measurement_reply", false},
      {"measurement", "measurement://localhost/", "desktop_measurement_reply", true},
      {"measurement", "https://measurement.localhost/", "desktop_measurement_reply", true},
      {"measurement", "https://measurement.localhost:8443/", "desktop_measurement_reply", false},
      {"measurement", "https://user@measurement.localhost/", "desktop_measurement_reply", false},
      {"measurement", "http://measurement.localhost/", "desktop_measurement_reply", false},
      {"measurement", "measurement://localhost/", "focus_main_window", false},
      {"measurement", "quavo://localhost/", "desktop_measurement_reply", false},
      {"main", std::nullopt, "focus_main_window", false},
      {"main", "", "focus_main_window", false},
      {"main", "not a url", "focus_main_window", false},
      {"main", "http://[::1/", "focus_main_window", false},
  };
  Dispatcher dispatcher(app, table);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.address.value_or("<none>") + " " + c.command);
    const std::string command = c.command;
    auto [call, answer] = page_call(command, command == "desktop_measurement_reply" ? reply_args : "{}", c.label,
                                    c.address);
    const int before = bodies_run;
    EXPECT_TRUE(dispatcher.invoke(call));
    const auto outcome = answer->wait();
    if (c.allowed) {
      EXPECT_TRUE(outcome.has_value());
      EXPECT_EQ(bodies_run, before + 1);
    } else {
      EXPECT_EQ(outcome, std::unexpected(std::string("Command unavailable from this document")));
      EXPECT_EQ(bodies_run, before);
    }
  }
}

TEST_F(OriginRule, NamesMatchExactly) {
  Dispatcher dispatcher(app, table);
  for (const char* name : {"Focus_Main_Window", "focus_main_window ", "focus_main", "FOCUS_MAIN_WINDOW", ""}) {
    auto [call, answer] = page_call(name, "{}");
    EXPECT_FALSE(dispatcher.invoke(call)) << name;
    EXPECT_FALSE(call.responder.answered());  // left to the shell
    call.responder.reject("unknown");
  }
  EXPECT_EQ(bodies_run, 0);
  EXPECT_EQ(table.rows().size(), 41u);
}

}  // namespace
}  // namespace quavora::app
