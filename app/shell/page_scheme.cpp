// The webviews' custom schemes: the page scheme over the context's pages and those added with
// Shell::add_scheme, registered secure and CORS-enabled.
#include <libsoup/soup.h>

#include "core/origin.hpp"
#include "core/url.hpp"
#include "shell/shell_impl.hpp"

namespace quavora::app::shell {
namespace {

struct SchemeEntry {
  Shell::Impl* impl;
  SchemeHandler handler;
};

void finish(WebKitURISchemeRequest* request, PageResponse page) {
  // The body's buffer goes to WebKit as it is: decoded pages can be large.
  auto* body = new std::string(std::move(page.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(page.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, page.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!page.policy.empty()) soup_message_headers_append(headers, "Content-Security-Policy", page.policy.c_str());
  for (const auto& [name, value] : page.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& entry = *static_cast<SchemeEntry*>(data);
  WebviewWindow* window = entry.impl->find(webkit_uri_scheme_request_get_web_view(request));
  SchemeRequest scheme_request{window != nullptr ? window->label : std::string(),
                               webkit_uri_scheme_request_get_uri(request), webkit_uri_scheme_request_get_path(request)};
  finish(request, entry.handler(scheme_request));
}

void drop_scheme_entry(gpointer data) { delete static_cast<SchemeEntry*>(data); }

// The page scheme serves the context's pages at host "localhost" only.
PageResponse serve_page(const AppContext& context, const SchemeRequest& request) {
  const auto url = parse_url(request.uri);
  if (!url || url->host != "localhost") {
    return PageResponse{.status = 404, .content_type = "text/plain; charset=utf-8", .body = "Not found"};
  }
  return page_response(context, request.path, new_nonce());
}

}  // namespace

void Shell::Impl::register_schemes() {
  schemes.insert_or_assign(std::string(kPageScheme), [this](const SchemeRequest& request) {
    return serve_page(context, request);
  });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  for (const auto& [scheme, handler] : schemes) {
    // Top-level loads of a custom scheme need it CORS-enabled; secure gives the pages a secure
    // context.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_scheme_request,
                                           new SchemeEntry{this, handler}, drop_scheme_entry);
  }
}

}  // namespace quavora::app::shell
