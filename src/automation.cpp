#include "automation.hpp"

#include <memory>

namespace vk {
namespace {

struct AutomationTarget {
  WebKitWebView* view;
  Version version;
};

// The session asks for a browsing context; the main view is the only one there is.
WebKitWebView* on_create_web_view(WebKitAutomationSession* /*session*/, gpointer data) {
  return static_cast<AutomationTarget*>(data)->view;
}

void on_automation_started(WebKitWebContext* /*context*/, WebKitAutomationSession* session,
                           gpointer data) {
  const auto& target = *static_cast<AutomationTarget*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  // The driver matches this against the browserName that the client asks for.
  webkit_application_info_set_name(info, "vorn-keldra");
  webkit_application_info_set_version(info, target.version.major, target.version.minor,
                                      target.version.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

void on_view_close(WebKitWebView* /*view*/, gpointer window) {
  gtk_widget_destroy(GTK_WIDGET(window));
}

void destroy_target(gpointer data, GClosure* /*closure*/) {
  std::unique_ptr<AutomationTarget> owned(static_cast<AutomationTarget*>(data));
}

}  // namespace

void enable_automation(WebKitWebContext* context, WebKitWebView* view, GtkWindow* window,
                       const AppConfig& config) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  auto target = std::make_unique<AutomationTarget>(AutomationTarget{view, config.version});
  g_signal_connect_data(context, "automation-started", G_CALLBACK(on_automation_started),
                        target.release(), destroy_target, GConnectFlags{});
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), window);
}

}  // namespace vk
