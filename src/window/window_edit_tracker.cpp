// The header's class needs its meta-object built here (moc runs on headers that have a source).
#include "window/window_edit_tracker.h"
