/*
 * Answers the page's invoke messages. on_invoke decodes each JSON request and routes it through
 * the capability check and the command table. It then answers at once on the main thread, hands a
 * Job to a GTask worker whose result comes back through on_worker_done, or lets a start command
 * settle later. Every path ends in send, which encodes the reply with the request id and returns
 * it through the message's reply object. install_bridge builds the single Bridge, injects the
 * scripts for the local origin and ties the Bridge's life to the view's content manager.
 */
#include "bridge/bridge.hpp"

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <variant>

#include "bridge/commands.hpp"
#include "bridge/dispatch.hpp"
#include "bridge/page_scripts.hpp"
#include "bridge/request.hpp"
#include "bridge/save_text.hpp"
#include "bridge/window_commands.hpp"
#include "desktop/save_dialog.hpp"

namespace vk::bridge {
namespace {

using nlohmann::json;

// Everything the channel needs, owned by the view's content manager.
struct Bridge {
  // capability.origin is a string_view into this string, so the Bridge stays where install_bridge
  // allocated it and is never copied or moved.
  std::string origin;  // backs capability.origin
  Capability capability;
  CommandTable commands;
  std::string window_label;
  WebKitWebView* view = nullptr;
};

struct ReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const noexcept {
    webkit_script_message_reply_unref(reply);
  }
};

struct ObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};

// Where one answer goes: the page's pending promise, through the reply of its message.
struct Answer {
  std::uint64_t id = 0;
  std::unique_ptr<WebKitScriptMessageReply, ReplyUnref> reply;
  std::unique_ptr<JSCContext, ObjectUnref> context;
};

// A copy of the command: the window, and the table with it, may go while the worker runs.
struct Job {
  Answer answer;
  Command command;
  json args;
};

template <typename T>
void destroy(gpointer data) {
  std::unique_ptr<T> owned(static_cast<T*>(data));
}

void send(const Answer& answer, const Reply& reply) {
  const std::string text = encode_reply(answer.id, reply);
  g_autoptr(JSCValue) value = jsc_value_new_string(answer.context.get(), text.c_str());
  webkit_script_message_reply_return_value(answer.reply.get(), value);
}

// Commands are ordinary C++: whatever they throw ends here, not in WebKit's callback.
Reply run_command(const Command& command, const json& args) {
  // Only commands without start get here; a throw becomes a failure with the exception's text, and
  // anything not derived from std::exception becomes "unknown error".
  try {
    return command.run(args);
  } catch (const std::exception& error) {
    return Reply::failure(error.what());
  } catch (...) {
    return Reply::failure("unknown error");
  }
}

void run_in_worker(GTask* task, gpointer /*source*/, gpointer task_data, GCancellable* /*cancel*/) {
  const auto& job = *static_cast<const Job*>(task_data);
  auto reply = std::make_unique<Reply>(run_command(job.command, job.args));
  g_task_return_pointer(task, reply.release(), destroy<Reply>);
}

void on_worker_done(GObject* /*source*/, GAsyncResult* result, gpointer /*user_data*/) {
  GTask* task = G_TASK(result);
  const auto& job = *static_cast<const Job*>(g_task_get_task_data(task));
  // Runs in the main context of the thread that created the task, which is on_invoke on the main
  // thread, so send touches WebKit there; a null result still settles the promise with a failure.
  std::unique_ptr<Reply> reply(static_cast<Reply*>(g_task_propagate_pointer(task, nullptr)));
  send(job.answer, reply ? *reply : Reply::failure("the command ended without an answer"));
}

gboolean on_invoke(WebKitUserContentManager* /*manager*/, JSCValue* message,
                   WebKitScriptMessageReply* reply, gpointer user_data) {
  const auto& bridge = *static_cast<const Bridge*>(user_data);
  Answer answer{
      0,
      std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>(webkit_script_message_reply_ref(reply)),
      std::unique_ptr<JSCContext, ObjectUnref>(
          JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))))};

  if (!jsc_value_is_string(message)) {
    send(answer, Reply::failure("invalid request: not a JSON text"));
    return TRUE;
  }
  g_autofree char* text = jsc_value_to_string(message);
  auto decoded = decode_request(text);
  if (auto* error = std::get_if<RequestError>(&decoded)) {
    answer.id = error->id.value_or(0);
    send(answer, Reply::failure(error->message));
    return TRUE;
  }
  Request& request = std::get<Request>(decoded);
  answer.id = request.id;

  // The view may have no URI yet; an empty page_url fails is_local_page for a non-empty origin, so
  // route refuses the call.
  const char* page = webkit_web_view_get_uri(bridge.view);
  const Caller caller{bridge.window_label, page ? page : ""};
  auto routed = route(bridge.capability, bridge.commands, caller, request.command);
  if (auto* refused = std::get_if<Reply>(&routed)) {
    send(answer, *refused);
    return TRUE;
  }
  const Command& command = *std::get<const Command*>(routed);
  if (command.start) {
    // Answer holds unique_ptrs and is move-only, while std::function needs a copyable callable.
    // The shared_ptr lets Settle be copied and keeps the Answer alive until its last copy goes.
    auto waiting = std::make_shared<Answer>(std::move(answer));
    const Settle settle = [waiting](const Reply& reply) { send(*waiting, reply); };
    try {
      command.start(request.args, settle);
    } catch (const std::exception& error) {
      settle(Reply::failure(error.what()));
    }
    return TRUE;
  }
  if (command.runs == Runs::on_main_thread) {
    send(answer, run_command(command, request.args));
    return TRUE;
  }
  auto job = std::make_unique<Job>(Job{std::move(answer), command, std::move(request.args)});
  // The task data is freed with the task; g_autoptr drops only this reference, and the running
  // task keeps itself alive until on_worker_done has run.
  g_autoptr(GTask) task = g_task_new(nullptr, nullptr, on_worker_done, nullptr);
  g_task_set_task_data(task, job.release(), destroy<Job>);
  g_task_run_in_thread(task, run_in_worker);
  return TRUE;
}

// A file written by a worker thread, so that a large export never holds up the page.
struct WriteJob {
  std::string path;
  std::string text;
  std::function<void(std::optional<std::string>)> done;
  std::optional<std::string> failure;
};

void write_in_worker(GTask* task, gpointer /*source*/, gpointer task_data,
                     GCancellable* /*cancel*/) {
  auto& job = *static_cast<WriteJob*>(task_data);
  // Only job.failure is written here; on_written reads it after the task completes, so done and
  // the settle it wraps run on the main thread.
  job.failure = write_file_atomically(job.path, job.text);
  g_task_return_boolean(task, TRUE);
}

void on_written(GObject* /*source*/, GAsyncResult* result, gpointer /*user_data*/) {
  GTask* task = G_TASK(result);
  auto& job = *static_cast<WriteJob*>(g_task_get_task_data(task));
  g_task_propagate_boolean(task, nullptr);
  job.done(job.failure);
}

void write_on_worker(const std::string& path, std::string text,
                     std::function<void(std::optional<std::string>)> done) {
  auto job = std::make_unique<WriteJob>(WriteJob{path, std::move(text), std::move(done), {}});
  g_autoptr(GTask) task = g_task_new(nullptr, nullptr, on_written, nullptr);
  g_task_set_task_data(task, job.release(), destroy<WriteJob>);
  g_task_run_in_thread(task, write_in_worker);
}

// dialog:save_text with the desktop's save dialog over the window.
Command save_text_command(GtkWindow* window) {
  Command command;
  // This command has only start, so on_invoke never runs it on a worker; the path choice and the
  // write finish later and settle through save_text.
  command.start = [window](const json& args, const Settle& settle) {
    const SavePathChooser choose = [window](const std::string& name,
                                            std::function<void(SaveChoice)> chosen) {
#if VK_TEST_BUILD
      // End-to-end tests answer the dialog through the environment: "cancel", or the path.
      if (const char* answer = std::getenv("VK_TEST_SAVE_DIALOG"); answer && *answer) {
        SaveChoice choice;
        // Example: VK_TEST_SAVE_DIALOG=cancel reports a cancel; any other non-empty value is taken
        // as the chosen path, and an empty or unset one falls through to the real dialog.
        choice.cancelled = std::string_view(answer) == "cancel";
        if (!choice.cancelled) choice.path = answer;
        chosen(std::move(choice));
        return;
      }
#endif
      desktop::choose_save_path(window, name, std::move(chosen));
    };
    save_text(args, choose, write_on_worker, settle);
  };
  return command;
}

// The origin of the start page: the app origin, or the dev server in development builds.
std::string origin_of(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t path = url.find('/', scheme_end + 3);
  return std::string(url.substr(0, path));
}

}  // namespace

void install_bridge(GtkWindow* window, WebKitWebView* view, const AppContext& context) {
  auto bridge = std::make_unique<Bridge>();
  // The capability's built-in origin is replaced by the start page's origin, so the local-page
  // check and the script pattern follow the start URL.
  bridge->origin = origin_of(context.config.start_url);
  bridge->capability = main_window_capability();
  bridge->capability.origin = bridge->origin;
  bridge->window_label = std::string(context.config.main_window.label);
  bridge->view = view;
  // core_commands keeps a reference to the capability it is given, so it gets this heap-held copy
  // and not the constant from main_window_capability.
  bridge->commands = core_commands(context.config, bridge->capability);
  add_window_commands(bridge->commands, window, view);
  bridge->commands[std::string(kSaveText)] = save_text_command(window);

  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  const std::string world(kBridgeWorld);
  const std::string channel(kInvokeChannel);
  const std::string pattern = bridge->origin + "/*";
  const char* const allow[] = {pattern.c_str(), nullptr};
  const std::string page_script(page_world_script());
  const std::string bridge_script(bridge_world_script());
  g_autoptr(WebKitUserScript) page =
      webkit_user_script_new(page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  g_autoptr(WebKitUserScript) relay = webkit_user_script_new_for_world(
      bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), allow, nullptr);
  webkit_user_content_manager_add_script(manager, page);
  webkit_user_content_manager_add_script(manager, relay);

  Bridge* state = bridge.get();
  // The Bridge is freed when the content manager drops this data; on_invoke gets the raw state
  // pointer, which stays valid only while that data is set.
  g_object_set_data_full(G_OBJECT(manager), "vk-bridge", bridge.release(), destroy<Bridge>);
  const std::string signal = "script-message-with-reply-received::" + channel;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_invoke), state);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, channel.c_str(),
                                                                         world.c_str());
}

}  // namespace vk::bridge
