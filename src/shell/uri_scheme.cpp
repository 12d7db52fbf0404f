/*
 * Answers page requests for a custom scheme from the asset bundle. register_bundle_scheme gives
 * WebKit the serve callback together with a heap copy of the policy. On a request, serve checks
 * the host, looks up and unpacks the file, and finishes with its content, or with an empty error
 * response through finish_status. Each way out of serve finishes the request exactly once; one
 * left unfinished would keep the page waiting.
 */
#include "shell/uri_scheme.hpp"

#include <libsoup/soup.h>

#include <memory>

#include "shell/asset_bundle.hpp"

namespace tolva {
namespace {

struct SchemeState {
  std::string csp;
};

void finish_status(WebKitURISchemeRequest* request, int status, const char* reason) {
  GInputStream* empty = g_memory_input_stream_new();
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(empty);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* state = static_cast<const SchemeState*>(data);
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) {
    finish_status(request, 400, "Bad Request");
    return;
  }
  const char* host = g_uri_get_host(parsed);
  // Copied because the host and path texts belong to parsed; for the same reason the host is
  // compared before the unref.
  std::string path = g_uri_get_path(parsed);  // already percent-decoded
  const bool ours = host != nullptr && g_strcmp0(host, "localhost") == 0;
  g_uri_unref(parsed);
  if (!ours) {
    finish_status(request, 404, "Not Found");
    return;
  }
  if (path.empty() || path == "/") path = "/index.html";

  const bundle::Entry* entry = bundle::find(bundle::assets(), path);
  // A missing entry and one that fails to decompress both end as 404.
  std::optional<std::string> body = entry ? bundle::decompress(*entry) : std::nullopt;
  if (!body) {
    finish_status(request, 404, "Not Found");
    return;
  }
  auto owned = std::make_unique<std::string>(std::move(*body));
  const auto size = static_cast<gint64>(owned->size());
  // The bytes point into the string without copying it, so the string must live until the last
  // reference to them is gone; the free function then deletes it. From this call on GBytes is the
  // owner, hence the release below.
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      [](gpointer p) { std::unique_ptr<std::string>(static_cast<std::string*>(p)).reset(); },
      owned.get());
  owned.release();
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);

  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  const std::string type(bundle::mime_type(path));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  // The comparison is exact: a type with a charset suffix would not match, and the page would go
  // out without the policy.
  if (type == "text/html")
    soup_message_headers_append(headers, "Content-Security-Policy", state->csp.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

std::string bundle_origin(const std::string& scheme) { return scheme + "://localhost"; }

void register_bundle_scheme(WebKitWebContext* context, const std::string& scheme,
                            const std::string& csp) {
  // Each request reads this state, so it outlives this function on the heap, with WebKit as owner
  // and the last argument as its deleter.
  auto state = std::make_unique<SchemeState>(SchemeState{csp});
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), serve, state.release(),
      [](gpointer p) { std::unique_ptr<SchemeState>(static_cast<SchemeState*>(p)).reset(); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  // Only pages of the scheme itself may show or load it. (Registering it as "local" would give
  // the page a file-like, per-path origin on which fetch and module scripts fail.)
  webkit_security_manager_register_uri_scheme_as_display_isolated(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace tolva
