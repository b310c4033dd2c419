// The web module's heavy headers. No Asio here: the module is linked without it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gio/gio.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
