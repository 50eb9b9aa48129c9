// A plug-in window lives in its host's process, whose handler deals with X
// errors (a bare virtual display lacks atoms a window manager would create);
// the framework installs one only in its own applications. Without one, Xlib
// ends the test process on the first such error.

#include <X11/Xlib.h>

namespace
{
    const auto previousHandler = XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
}
