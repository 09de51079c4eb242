#include "core/dispatcher.hpp"

#include "core/app_handle.hpp"
#include "core/origin.hpp"
#include "core/runtime.hpp"

namespace quavora::app {
namespace {

// Reads the arguments and runs the body, or rejects the call with the argument error.
void run(AppHandle& app, std::string_view name, std::span<const ArgSpec> specs, const CommandBody& body,
         const std::string& arguments, Responder responder) {
  auto args = read_arguments(name, specs, arguments);
  if (!args) {
    responder.reject(std::move(args.error()));
    return;
  }
  body(Invocation{app, std::move(*args), std::move(responder)});
}

}  // namespace

Dispatcher::Dispatcher(AppHandle& app, CommandTable table) : app_(app), table_(std::move(table)) {}

bool Dispatcher::invoke(Call& call) {
  if (!origin_allows(call.label, call.page_address, call.command)) {
    call.responder.reject(std::string(kRefusedOrigin));
    return true;
  }
  const CommandRow* row = table_.find(call.command);
  if (row == nullptr) return false;
  if (row->mode == CommandMode::sync) {
    run(app_, row->name, row->args, row->body, call.arguments, std::move(call.responder));
    return true;
  }
  auto task = [&app = app_, name = row->name, specs = row->args, body = row->body,
               arguments = std::move(call.arguments), responder = std::move(call.responder)]() mutable {
    run(app, name, specs, body, arguments, std::move(responder));
  };
  // A runtime that is stopping drops the task, and its responder answers.
  if (row->mode == CommandMode::async) {
    app_.runtime().spawn(std::move(task));
  } else {
    app_.runtime().spawn_blocking(std::move(task));
  }
  return true;
}

}  // namespace quavora::app
