#pragma once
// Bodies of native_desktop_auth_start and native_firebase_auth_fetch.
#include "core/command_table.hpp"
#include "desktop/auth/deployment.hpp"
#include "desktop/auth/desktop_auth.hpp"
#include "desktop/auth/firebase_auth.hpp"

namespace quavora::app {

struct AuthOptions {
  Deployment deployment = production_deployment();
  DesktopAuthLimits sign_in;
  FirebaseAuthLimits identity_proxy;
};

void plug_auth_commands(CommandTable& table, AuthOptions options = {});

}  // namespace quavora::app
