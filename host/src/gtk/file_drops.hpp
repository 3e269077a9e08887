#pragma once

#include "core/dropped_paths.hpp"

#include <webkit2/webkit2.h>

namespace kolvex::gtk {

class App;
class Window;

// The local paths of drops, as the page's drop handler takes them.
DroppedPaths& dropped_paths();

// Files dropped on a window's view. WebKit hands the page no files from a
// desktop drop, so the host takes them: when the drop happens (never while a
// drag only passes over), each "file:" entry of the drag's URI list becomes a
// drop grant (read-only; a folder also lists its direct files) and the paths
// wait for the page in `dropped_paths()`.
void connect_file_drops(WebKitWebView* view, Window& window);

// "drop.takePaths": the calling window's paths of the drop that just
// happened (an array, empty when there was none), each given out once.
void install_drop_operations(App& app);

}
