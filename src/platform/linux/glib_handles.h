/*
 * Gives GLib objects and errors unique_ptr owners that release them at scope end, and reads an
 * error's text with a fallback.
 */
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>

namespace quillet::platform::linux_desktop {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object)
            g_object_unref(object);
    }
};
// Takes over a reference the holder already owns; a borrowed pointer needs g_object_ref first.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* error) const {
        if (error)
            g_error_free(error);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

inline std::string gerror_text(const GError* error) {
    return error && error->message ? error->message : "unknown error";
}

}  // namespace quillet::platform::linux_desktop
