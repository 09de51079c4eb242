#pragma once
// Engine control's shared record: the engine process, its endpoint and token, the package
// status and the voice-changer state. Engine control adds the members.

namespace quavora::app {

struct NativeEngineState {};

}  // namespace quavora::app
