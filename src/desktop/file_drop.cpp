/*
 * Turns file drags from other programs over one widget into enter, over, drop and leave events for
 * a handler, through one heap DropState per widget that the widget's object data owns and frees,
 * and that four GTK drag signal handlers share. Motion from an outside uri-list drag reports enter
 * once, then over each time, and accepts a copy. A leave is put off to an idle callback that a
 * later motion or a drop cancels. A drop asks for the uri-list data, and when it arrives its file
 * URIs become local paths in a drop event.
 */
#include "desktop/file_drop.hpp"

#include <memory>

namespace vk::desktop {
namespace {

// inside holds from the first accepted motion until the leave or the drop is reported;
// awaiting_data lets only the data this code asked for through; pending_leave is the idle source
// id, 0 when no leave waits.
struct DropState {
  FileDragHandler handler;
  bool inside = false;
  bool awaiting_data = false;
  guint pending_leave = 0;
};

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// A drag with a source widget in this process started inside the page and is left to it; others
// count only if they offer a text/uri-list target.
bool is_file_drag_from_outside(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list_atom()) return true;
  }
  return false;
}

// The id is cleared first so that later signals see no leave waiting; returning G_SOURCE_REMOVE
// makes it run only once.
gboolean report_leave(gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  state.pending_leave = 0;
  state.inside = false;
  state.handler({FileDragPhase::leave, 0, 0, {}});
  return G_SOURCE_REMOVE;
}

gboolean on_drag_motion(GtkWidget* /*widget*/, GdkDragContext* context, gint x, gint y, guint time,
                        gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  if (!is_file_drag_from_outside(context)) return FALSE;
  // A motion after a leave means the pointer came back, so the waiting leave is dropped and the
  // handler sees neither a leave nor a second enter.
  if (state.pending_leave != 0) {
    g_source_remove(state.pending_leave);
    state.pending_leave = 0;
  }
  if (!state.inside) {
    state.inside = true;
    state.handler({FileDragPhase::enter, x, y, {}});
  }
  state.handler({FileDragPhase::over, x, y, {}});
  // Accepting as a copy and returning TRUE claims the motion, so the widget's own drag handling
  // never sees it.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

// GTK sends a leave right before every drop, so a leave is only reported once it is
// clear that no drop follows.
void on_drag_leave(GtkWidget* widget, GdkDragContext* /*context*/, guint /*time*/, gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  if (!state.inside) return;
  // Repeated leaves share one idle source, so at most one leave is reported.
  if (state.pending_leave == 0) state.pending_leave = g_idle_add(report_leave, &state);
  g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint /*x*/, gint /*y*/,
                      guint time, gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  // A drop is taken only after a motion was accepted; FALSE leaves any other drop to the widget.
  if (!state.inside || !is_file_drag_from_outside(context)) return FALSE;
  if (state.pending_leave != 0) {
    g_source_remove(state.pending_leave);
    state.pending_leave = 0;
  }
  state.awaiting_data = true;
  // The requested data comes back through drag-data-received, which the flag set just above lets
  // through.
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                           GtkSelectionData* selection, guint /*info*/, guint time, gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  // Data that this code did not request, such as the page's own, goes on to the widget untouched.
  if (!state.awaiting_data) return;
  state.awaiting_data = false;
  state.inside = false;

  FileDragEvent event{FileDragPhase::drop, x, y, {}};
  g_auto(GStrv) uris = gtk_selection_data_get_uris(selection);
  // The URI list may be null; URIs with no local file name are skipped, so a drop can carry no
  // paths.
  for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
    g_autofree gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
    if (path != nullptr) event.paths.emplace_back(path);
  }
  // The drag counts as a success only when at least one path came through.
  gtk_drag_finish(context, !event.paths.empty(), FALSE, time);
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  state.handler(event);
}

void destroy_state(gpointer data) {
  std::unique_ptr<DropState> state(static_cast<DropState*>(data));
  // Removing the waiting idle source keeps report_leave from running on freed state.
  if (state->pending_leave != 0) g_source_remove(state->pending_leave);
}

}  // namespace

void attach_file_drop(GtkWidget* widget, FileDragHandler handler) {
  auto state = std::make_unique<DropState>(DropState{handler});
  DropState* raw = state.get();
  // The widget's data owns the state, so the raw pointer given to the handlers lives exactly as
  // long as the widget.
  g_object_set_data_full(G_OBJECT(widget), "vk-file-drop", state.release(), destroy_state);
  g_signal_connect(widget, "drag-motion", G_CALLBACK(on_drag_motion), raw);
  g_signal_connect(widget, "drag-leave", G_CALLBACK(on_drag_leave), raw);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drag_drop), raw);
  g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_drag_data_received), raw);
}

}  // namespace vk::desktop
