#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

// Owning handles for the GLib values the shell keeps, so every reference is released once.
namespace quillet::platform::linux_desktop {

struct ObjectUnref {
    void operator()(gpointer object) const {
        if (object)
            g_object_unref(object);
    }
};
template <typename T>
using OwnedObject = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
    void operator()(GError* error) const {
        if (error)
            g_error_free(error);
    }
};
using OwnedError = std::unique_ptr<GError, ErrorFree>;

struct CharFree {
    void operator()(char* text) const { g_free(text); }
};
using OwnedChars = std::unique_ptr<char, CharFree>;

// GLib's own text of an error.
[[nodiscard]] inline std::string glib_error_text(const GError* error) {
    return error && error->message ? std::string(error->message) : std::string("unknown error");
}

// An Error naming the GLib call that failed, with GLib's own text as the cause.
[[nodiscard]] inline Error glib_error(std::string_view call, const GError* error) {
    return Error(std::string(call) + " failed", error && error->message
                                                    ? std::string(error->message)
                                                    : std::string("unknown error"));
}

}  // namespace quillet::platform::linux_desktop
