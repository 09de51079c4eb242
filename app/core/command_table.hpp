#pragma once
// The 41 commands the pages may call: name, mode, arguments and body. Bodies of later
// subsystems are plugged in by name; until then a command answers "Command not available yet".
#include <span>
#include <string_view>
#include <vector>

#include "core/command.hpp"

namespace quavora::app {

enum class CommandMode {
  sync,      // the body runs on the calling thread and answers before the handler returns
  async,     // the call moves into a task on the asynchronous workers
  blocking,  // synchronous by nature, but run on the blocking pool so the caller never waits
};

struct CommandRow {
  std::string_view name;
  CommandMode mode;
  std::vector<ArgSpec> args;
  CommandBody body;
};

class CommandTable {
 public:
  CommandTable();

  // Exact, case-sensitive lookup; null for any other name.
  const CommandRow* find(std::string_view name) const;
  // Sets the body of a command of the table; false for another name.
  bool plug(std::string_view name, CommandBody body);
  std::span<const CommandRow> rows() const { return rows_; }

 private:
  std::vector<CommandRow> rows_;
};

// The failure of a command whose body is not plugged in yet.
CommandBody unavailable_command(std::string_view name);

}  // namespace quavora::app
