#pragma once
// The managed states that every command body shares, created once at start-up in this order:
// NativeEngineState, StatisticsState, NativeApiState, DesktopAuthState. Each lives in its own
// header; the subsystems that own them add their members there. The tray's cell comes with them,
// empty until setup builds the tray.
#include <memory>

namespace quavora::app {

struct NativeEngineState;
struct StatisticsState;
struct NativeApiState;
struct DesktopAuthState;
class TrayCell;

struct ManagedStates {
  std::shared_ptr<NativeEngineState> engine;
  std::shared_ptr<StatisticsState> statistics;
  std::shared_ptr<NativeApiState> api;
  std::shared_ptr<DesktopAuthState> auth;
  std::shared_ptr<TrayCell> tray;  // main thread only, but for its ready flag
};

ManagedStates make_managed_states();

}  // namespace quavora::app
