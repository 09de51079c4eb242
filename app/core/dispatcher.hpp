#pragma once
// The pages' single way into the backend: the origin rule, then the command table.
#include "core/command_table.hpp"

namespace quavora::app {

class Dispatcher {
 public:
  Dispatcher(AppHandle& app, CommandTable table);

  // Handles a call: true when it was answered here (now or by its task), taking its responder;
  // false for a name that is no command, leaving the responder to the shell. A call the origin
  // rule refuses is rejected with "Command unavailable from this document" and runs nothing.
  // Arguments are read before any body runs; a bad one rejects the call.
  bool invoke(Call& call);

  const CommandTable& table() const { return table_; }

 private:
  AppHandle& app_;
  CommandTable table_;
};

}  // namespace quavora::app
