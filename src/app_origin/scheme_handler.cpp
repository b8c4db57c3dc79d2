#include "app_origin/scheme_handler.hpp"

#include <memory>
#include <string>
#include <vector>

#include "app_origin/resolve.hpp"

namespace vk::app_origin {
namespace {

struct Job {
  const AssetTable* table;
  std::string url;
};

template <typename T>
void destroy(gpointer data) {
  std::unique_ptr<T> owned(static_cast<T*>(data));
}

// Worker-pool side: pure resolution, no GTK or WebKit call.
void resolve_in_worker(GTask* task, gpointer /*source*/, gpointer task_data,
                       GCancellable* /*cancellable*/) {
  const auto& job = *static_cast<const Job*>(task_data);
  auto response = std::make_unique<Response>(resolve_request(job.url, *job.table));
  g_task_return_pointer(task, response.release(), destroy<Response>);
}

// Main-thread side: hand the answer to WebKit. Every request ends here exactly once.
void on_request_resolved(GObject* source, GAsyncResult* result, gpointer /*user_data*/) {
  WebKitURISchemeRequest* request = WEBKIT_URI_SCHEME_REQUEST(source);
  g_autoptr(GError) error = nullptr;
  std::unique_ptr<Response> response(
      static_cast<Response*>(g_task_propagate_pointer(G_TASK(result), &error)));
  if (!response) {
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }

  const int status = response->status;
  const std::string content_type = response->content_type;
  const std::vector<Header> header_list = response_headers(*response);
  const gsize length = response->body.size();
  const void* data = response->body.data();
  // The bytes keep the response (and so its body) alive until WebKit has read them.
  g_autoptr(GBytes) bytes =
      g_bytes_new_with_free_func(data, length, destroy<Response>, response.release());
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);

  g_autoptr(WebKitURISchemeResponse) answer =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(answer, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : header_list) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer user_data) {
  auto job = std::make_unique<Job>(
      Job{static_cast<const AssetTable*>(user_data), webkit_uri_scheme_request_get_uri(request)});
  // The task holds a reference on the request until its callback has run.
  g_autoptr(GTask) task = g_task_new(request, nullptr, on_request_resolved, nullptr);
  g_task_set_task_data(task, job.release(), destroy<Job>);
  g_task_run_in_thread(task, resolve_in_worker);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const AssetTable& table) {
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request,
                                         const_cast<AssetTable*>(&table), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace vk::app_origin
