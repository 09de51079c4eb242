#include "core/managed_states.hpp"

#include "core/desktop_auth_state.hpp"
#include "core/native_api_state.hpp"
#include "core/native_engine_state.hpp"
#include "core/statistics_state.hpp"
#include "core/tray_state.hpp"

namespace quavora::app {

ManagedStates make_managed_states() {
  ManagedStates states;
  states.engine = std::make_shared<NativeEngineState>();
  states.statistics = std::make_shared<StatisticsState>();
  states.api = std::make_shared<NativeApiState>();
  states.auth = std::make_shared<DesktopAuthState>();
  states.tray = std::make_shared<TrayCell>();
  return states;
}

}  // namespace quavora::app
