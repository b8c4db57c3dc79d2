#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "bridge/save_text.hpp"

namespace vk::desktop {

// Shows the desktop's save dialog (GtkFileChooserNative: the file-chooser portal where the
// desktop has one, else GTK's own dialog), modal over `parent` (may be null), offering
// `suggested_name` and asking before it replaces a file. `chosen` gets the learner's
// choice once, on the main thread; a place without a local path is a failure in words.
void choose_save_path(GtkWindow* parent, const std::string& suggested_name,
                      std::function<void(bridge::SaveChoice)> chosen);

}  // namespace vk::desktop
