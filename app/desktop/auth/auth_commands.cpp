#include "desktop/auth/auth_commands.hpp"

#include "core/app_handle.hpp"
#include "core/runtime.hpp"

namespace quavora::app {

void plug_auth_commands(CommandTable& table, AuthOptions options) {
  table.plug("native_desktop_auth_start",
             [limits = options.sign_in](Invocation call) { start_desktop_auth(std::move(call), limits); });

  // Each call waits for its reply on a blocking thread of its own.
  table.plug("native_firebase_auth_fetch", [endpoints = options.deployment.identity,
                                            limits = options.identity_proxy](Invocation call) {
    call.app.runtime().spawn_blocking([request = call.args.get<FirebaseAuthFetchRequest>("payload"), endpoints,
                                       limits, responder = std::move(call.responder)]() mutable {
      Outcome outcome = std::unexpected(std::string());
      if (auto reply = firebase_auth_fetch(request, endpoints, limits)) {
        outcome = Answer(Json(std::move(*reply)));
      } else {
        outcome = std::unexpected(std::move(reply.error()));
      }
      responder.answer(std::move(outcome));
    });
  });
}

}  // namespace quavora::app
