// Process entry of the native host: builds the context, opens the main window and runs
// the GTK event loop until the window is closed.

#include <gtk/gtk.h>

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <variant>

#include "app_origin/bundle.hpp"
#include "context.hpp"
#include "desktop/color_scheme_listener.hpp"
#include "window.hpp"
#include "window_icon.hpp"

namespace {

constexpr int kStartFailure = 101;

void fail(std::string_view message) {
  std::fprintf(stderr, "vorn-keldra: %.*s\n", static_cast<int>(message.size()), message.data());
}

struct Launch {
  const vk::AppContext* context;
  vk::WindowOptions options;
  std::string failure;
};

void on_activate(GApplication* application, gpointer data) {
  auto& launch = *static_cast<Launch*>(data);
  if (std::optional<std::string> error =
          vk::open_main_window(GTK_APPLICATION(application), *launch.context, launch.options)) {
    launch.failure = *error;
    return;  // no window holds the application, so it returns from run at once
  }
  vk::desktop::start_color_scheme_listener();
}

}  // namespace

static int run_host(int argc, char** argv) {
  auto built = vk::build_context_on_large_stack(vk::app_origin::ui_bundle(), vk::kWindowIconRgba);
  if (const auto* error = std::get_if<vk::StartupError>(&built)) {
    fail(error->message);
    return kStartFailure;
  }
  const vk::AppContext& context = std::get<vk::AppContext>(built);

  if (!gtk_init_check(&argc, &argv)) {
    fail("failed to initialise the GTK backend: no display could be opened");
    return kStartFailure;
  }

  Launch launch{&context, {}, {}};
#if VK_TEST_BUILD
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") launch.options.automation = true;
  }
#endif

  // No application id: the process registers nothing on the session bus and every start
  // opens its own window.
  g_autoptr(GtkApplication) application = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(application, "activate", G_CALLBACK(on_activate), &launch);
  // The host takes no arguments of its own, so GApplication gets none to parse.
  const int status = g_application_run(G_APPLICATION(application), 0, nullptr);
  if (!launch.failure.empty()) {
    fail("could not run the application: " + launch.failure);
    return kStartFailure;
  }
  return status == 0 ? 0 : kStartFailure;
}

// Anything thrown on the way (out of memory, above all) is a failed start or run like
// any other: one line on standard error and the start-failure status, never an abort.
int main(int argc, char** argv) {
  try {
    return run_host(argc, argv);
  } catch (const std::exception& error) {
    fail(std::string("unexpected failure: ") + error.what());
  } catch (...) {
    fail("unexpected failure");
  }
  return kStartFailure;
}
