#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace vk::desktop {

enum class FileDragPhase { enter, over, drop, leave };

struct FileDragEvent {
  FileDragPhase phase;
  int x = 0;  // logical pixels inside the widget; 0 for leave
  int y = 0;
  std::vector<std::string> paths;  // only for drop
};

using FileDragHandler = void (*)(const FileDragEvent& event);

// Takes file drags from other programs over `widget` (the webview) for the host: they
// are reported to `handler` and never reach the page, so a dropped file cannot replace
// the UI. Drags that start inside the page stay the page's own.
void attach_file_drop(GtkWidget* widget, FileDragHandler handler);

}  // namespace vk::desktop
