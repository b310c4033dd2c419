// The desktop backends' heavy headers. X11's are left out: their macros (None, Status, Bool)
// must stay in the files that ask for them.
#pragma once

#include "portable.h"

#include <gio/gio.h>
#include <glib.h>
#include <gtk/gtk.h>
