// Page calls: the bridge's script messages arrive on each webview's content manager, are checked
// against the window's token and its limit of calls in progress, and go to the dispatcher or a
// shell operation; their answers go back on the main thread, binary ones a piece at a time.
#include <span>
#include <string_view>

#include "core/origin.hpp"
#include "quavora/common/strict_json.hpp"
#include "shell/bridge_script.hpp"
#include "shell/shell_impl.hpp"

namespace quavora::app::shell {
namespace {

constexpr auto kReplaceInvalid = nlohmann::ordered_json::error_handler_t::replace;

// A page call's reply channel; used and released on the main thread only. While it lives it
// counts as one of its window's calls in progress.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::shared_ptr<std::size_t> in_progress;
  std::shared_ptr<AnswerTransfers> transfers;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c, std::shared_ptr<std::size_t> count,
               std::shared_ptr<AnswerTransfers> open)
      : reply(webkit_script_message_reply_ref(r)),
        context(JSC_CONTEXT(g_object_ref(c))),
        in_progress(std::move(count)),
        transfers(std::move(open)) {
    ++*in_progress;
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    --*in_progress;
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

// {marker: base64 text of the bytes}, made as a value rather than as JSON text to parse again.
JSCValue* bytes_value(JSCContext* context, std::span<const std::uint8_t> bytes) {
  gchar* base64 = g_base64_encode(bytes.data(), bytes.size());
  JSCValue* text = jsc_value_new_string(context, base64);
  g_free(base64);
  JSCValue* value = jsc_value_new_object(context, nullptr, nullptr);
  jsc_value_object_set_property(value, kBytesMarker, text);
  g_object_unref(text);
  return value;
}

void set_member(JSCValue* object, const char* name, JSCValue* member) {
  jsc_value_object_set_property(object, name, member);
  g_object_unref(member);
}

void give_answer(PendingReply& pending, const Outcome& outcome) {
  if (!outcome) {
    webkit_script_message_reply_return_error_message(pending.reply, outcome.error().c_str());
    return;
  }
  JSCValue* value = nullptr;
  if (const auto* json = std::get_if<Json>(&*outcome)) {
    value = jsc_value_new_from_json(pending.context, json->dump(-1, ' ', false, kReplaceInvalid).c_str());
  } else {
    // The bridge script turns bytes back into an ArrayBuffer; past one piece it asks for the
    // rest a piece at a time (give_piece).
    const auto& bytes = std::get<Bytes>(*outcome);
    auto& transfers = *pending.transfers;
    value = bytes_value(pending.context, std::span(bytes).first(std::min(bytes.size(), transfers.piece_bytes)));
    if (bytes.size() > transfers.piece_bytes) {
      const std::string id = std::to_string(++transfers.last_id);
      transfers.open[id] = {bytes, transfers.piece_bytes};
      set_member(value, kTransferMarker, jsc_value_new_string(pending.context, id.c_str()));
      set_member(value, kSizeMarker, jsc_value_new_number(pending.context, static_cast<double>(bytes.size())));
    }
  }
  webkit_script_message_reply_return_value(pending.reply, value);
  g_object_unref(value);
}

// The next piece of an open binary answer; the answer is closed with its last piece.
void give_piece(AnswerTransfers& transfers, const std::string& id, WebKitScriptMessageReply* reply,
                JSCContext* context) {
  const auto open = transfers.open.find(id);
  if (open == transfers.open.end()) {
    webkit_script_message_reply_return_error_message(reply, "The answer is no longer available.");
    return;
  }
  auto& [bytes, sent] = open->second;
  const auto piece = std::span(bytes).subspan(sent, std::min(bytes.size() - sent, transfers.piece_bytes));
  sent += piece.size();
  JSCValue* value = bytes_value(context, piece);
  if (sent == bytes.size()) transfers.open.erase(open);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// A responder that answers the page on the main thread, wherever the body answers.
Responder reply_responder(const std::shared_ptr<MainQueue>& queue, WebKitScriptMessageReply* reply,
                          JSCContext* context, std::shared_ptr<std::size_t> in_progress,
                          std::shared_ptr<AnswerTransfers> transfers) {
  auto* raw = new PendingReply(reply, context, std::move(in_progress), std::move(transfers));
  std::shared_ptr<PendingReply> pending(raw, [queue](PendingReply* p) {
    // Released on the main thread; once the shell has ended it is left to the process's end.
    if (queue->on_main()) {
      delete p;
    } else {
      queue->post([p] { delete p; });
    }
  });
  return Responder([queue, pending = std::move(pending)](Outcome outcome) mutable {
    if (queue->on_main()) {
      if (!queue->closed()) give_answer(*pending, outcome);
      return;
    }
    queue->post([pending, outcome = std::move(outcome)] { give_answer(*pending, outcome); });
  });
}

// The whole text, NULs included: a name must not match by what comes before a NUL.
std::optional<std::string> string_member(JSCValue* object, const char* name) {
  if (!jsc_value_is_object(object)) return std::nullopt;
  JSCValue* member = jsc_value_object_get_property(object, name);
  std::optional<std::string> text;
  if (jsc_value_is_string(member)) {
    GBytes* bytes = jsc_value_to_string_as_bytes(member);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    text = std::string(data != nullptr ? data : "", size);
    g_bytes_unref(bytes);
  }
  g_object_unref(member);
  return text;
}

}  // namespace

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto& window = *static_cast<WebviewWindow*>(data);
  // Every frame sees the handler, but only the top frame's bridge knows the window's token.
  if (string_member(message, "token") != window.bridge_token) {
    webkit_script_message_reply_return_error_message(reply, std::string(kRefusedOrigin).c_str());
    return TRUE;
  }
  if (auto transfer = string_member(message, "transfer")) {
    give_piece(*window.transfers, *transfer, reply, jsc_value_get_context(message));
    return TRUE;
  }
  // A page that never waits for its answers cannot make the process hold ever more of them.
  if (*window.calls_in_progress >= window.impl->limits.max_calls_in_progress) {
    webkit_script_message_reply_return_error_message(reply, "Too many calls of this window are waiting for an answer.");
    return TRUE;
  }
  Responder responder = reply_responder(window.impl->queue, reply, jsc_value_get_context(message),
                                        window.calls_in_progress, window.transfers);
  auto command = string_member(message, "command");
  auto arguments = string_member(message, "args");
  if (!command || !arguments) {
    responder.reject("The page sent a malformed command call.");
    return TRUE;
  }
  window.impl->handle_call(window, std::move(*command), std::move(*arguments), std::move(responder));
  return TRUE;
}

void Shell::Impl::handle_call(WebviewWindow& window, std::string command, std::string arguments, Responder responder) {
  Call call{std::move(command), window.label,
            window.committed.empty() ? std::nullopt : std::optional<std::string>(window.committed),
            std::move(arguments), std::move(responder)};
  if (command_handler && command_handler(call)) return;
  const auto operation = operations.find(call.command);
  if (operation == operations.end()) {
    call.responder.reject("Unknown command: " + call.command);
    return;
  }
  if (!origin_allows(call.label, call.page_address, call.command)) {
    call.responder.reject(std::string(kRefusedOrigin));
    return;
  }
  if (!context.permissions.allows(call.label, call.command)) {
    call.responder.reject("Shell operation not allowed: " + call.command);
    return;
  }
  const auto bytes = std::span(reinterpret_cast<const unsigned char*>(call.arguments.data()), call.arguments.size());
  auto args = strict_json::read_value<strict_json::Value>(bytes);
  if (!args || !args->is_object()) {
    call.responder.reject("invalid args for command `" + call.command + "`: " +
                          (args ? std::string("expected an object") : args.error().message));
    return;
  }
  operation->second(OperationCall{call.label, std::move(*args), std::move(call.responder)});
}

}  // namespace quavora::app::shell
