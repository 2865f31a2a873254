#pragma once

// Whether the compositor places the program's windows itself (Wayland): a window cannot be moved
// to a stored place or a screen corner there.
bool CompositorPlacesWindows();
