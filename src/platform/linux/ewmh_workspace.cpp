/*
 * Finds the active window's application through X11 properties and supplies its readable name and
 * its icon as PNG. frontmost_application reads the window's class and has desktop_entry_name match
 * it against the installed desktop entries, keeping the result in m_names. icon_png takes the
 * window from that result, reads its icon property and passes the raw values to
 * encode_window_icon, which splits them, picks one image and encodes it. Both methods work on the
 * display connection that create opened.
 */
#include "platform/linux/ewmh_workspace.h"

#include <X11/Xatom.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gdesktopappinfo.h>

#include <algorithm>
#include <vector>

#include "platform/linux/gobject_owner.h"

namespace quillet::platform::linux_desktop {

namespace {

// Larger icons than this are not real window icons (and would be costly to encode).
constexpr long MAX_ICON_SIDE = 1024;

struct IconImage {
    long width = 0;
    long height = 0;
    std::span<const long> pixels;
};

// The value is a run of images, each a width, a height and width * height pixels. {2, 1, p, p, 1,
// 1, p} gives a 2x1 image at offset 0 and a 1x1 image at offset 4. The images are views into
// `value`, which must outlive them.
std::vector<IconImage> split_icons(std::span<const long> value) {
    std::vector<IconImage> images;
    std::size_t offset = 0;
    // The offset never passes the end, because the pixel count is checked before it moves, so this
    // unsigned subtraction cannot wrap.
    while (value.size() - offset >= 2) {
        const long width = value[offset];
        const long height = value[offset + 1];
        // The next image can be found only by way of this one's size, so a bad size ends the walk.
        // Images already read are kept.
        if (width <= 0 || height <= 0 || width > MAX_ICON_SIDE || height > MAX_ICON_SIDE)
            break;
        // The limits above keep this product at 1024 * 1024 or less, so it cannot overflow.
        const auto count = static_cast<std::size_t>(width * height);
        if (value.size() - offset - 2 < count)
            break;
        images.push_back(IconImage{width, height, value.subspan(offset + 2, count)});
        offset += 2 + count;
    }
    return images;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return g_ascii_tolower(x) == g_ascii_tolower(y);
           });
}

bool names_window(std::string_view name, const WindowClass& window_class) {
    return equal_ignoring_case(name, window_class.class_name) ||
           equal_ignoring_case(name, window_class.instance);
}

// An entry without StartupWMClass belongs to the windows its id names ("editor.desktop",
// or the last part of a reverse-domain id such as "org.example.Editor.desktop").
bool id_names_window(std::string_view id, const WindowClass& window_class) {
    // The suffix has to go first, or the last part after a dot would be "desktop" for every entry.
    if (id.ends_with(".desktop"))
        id.remove_suffix(std::string_view(".desktop").size());
    if (names_window(id, window_class))
        return true;
    const auto dot = id.rfind('.');
    return dot != std::string_view::npos && names_window(id.substr(dot + 1), window_class);
}

// The string belongs to `info`, so it is copied before the list of entries is freed.
std::optional<std::string> name_of(GAppInfo* info) {
    const char* name = g_app_info_get_name(info);
    if (name && *name)
        return std::string(name);
    return std::nullopt;
}

}  // namespace

ErrorOr<std::unique_ptr<EwmhWorkspace>> EwmhWorkspace::create() {
    auto display = TRY(open_display());
    return std::unique_ptr<EwmhWorkspace>(new EwmhWorkspace(std::move(display)));
}

std::optional<FrontmostApplication> EwmhWorkspace::frontmost_application() {
    Display* display = m_display.get();
    const Window window = active_client_window(display);
    if (window == None)
        return std::nullopt;
    // The namespace is spelled out because the new variable hides the function of the same name,
    // even in its own initialiser.
    auto window_class = linux_desktop::window_class(display, window);
    if (!window_class || (window_class->class_name.empty() && window_class->instance.empty()))
        return std::nullopt;

    const auto key = std::make_pair(window_class->instance, window_class->class_name);
    auto known = m_names.find(key);
    // A fallback name is stored as well, so a window class without a desktop entry does not cause
    // the full search again each time.
    if (known == m_names.end()) {
        auto name = desktop_entry_name(*window_class);
        if (!name)
            name = window_class->class_name.empty() ? window_class->instance
                                                    : window_class->class_name;
        known = m_names.emplace(key, std::move(*name)).first;
    }
    return FrontmostApplication{
        .name = known->second,
        .identifier =
            window_class->class_name.empty() ? window_class->instance : window_class->class_name,
        .window = window,
    };
}

std::optional<std::string> EwmhWorkspace::icon_png(const FrontmostApplication& application) {
    Display* display = m_display.get();
    // The window may have closed since it was looked up, and Xlib's default handler ends the
    // process on such an error, so the trap is set before any request.
    X11ErrorTrap trap(display);
    const Atom icon_atom = XInternAtom(display, "_NET_WM_ICON", False);
    auto icon =
        read_property(display, static_cast<Window>(application.window), icon_atom, XA_CARDINAL);
    // Xlib delivers items of format 32 as longs, the layout the encoder expects.
    if (!icon || icon->format != 32)
        return std::nullopt;
    return encode_window_icon(icon->longs);
}

std::optional<std::string> desktop_entry_name(const WindowClass& window_class) {
    // GIO's search index does not hold StartupWMClass, so the installed entries are looked
    // through (once per window class); an entry naming the class wins over an id match.
    GList* all = g_app_info_get_all();
    std::optional<std::string> by_class;
    std::optional<std::string> by_id;
    // A class match ends the loop. An id match does not, since a later entry may still name the
    // class.
    for (GList* item = all; item && !by_class; item = item->next) {
        if (!G_IS_DESKTOP_APP_INFO(item->data))
            continue;
        auto* info = G_DESKTOP_APP_INFO(item->data);
        // An entry that declares a class is judged by it alone; its id is not tried, even if that
        // would match.
        if (const char* startup_class = g_desktop_app_info_get_startup_wm_class(info)) {
            if (names_window(startup_class, window_class))
                by_class = name_of(G_APP_INFO(info));
        } else if (!by_id) {
            const char* id = g_app_info_get_id(G_APP_INFO(info));
            if (id && id_names_window(id, window_class))
                by_id = name_of(G_APP_INFO(info));
        }
    }
    g_list_free_full(all, g_object_unref);
    return by_class ? by_class : by_id;
}

std::optional<std::string> encode_window_icon(std::span<const long> net_wm_icon,
                                              int preferred_size) {
    const auto images = split_icons(net_wm_icon);
    if (images.empty())
        return std::nullopt;
    auto side = [](const IconImage& image) { return std::max(image.width, image.height); };
    const IconImage* best = nullptr;
    // Picks the smallest image that reaches the preferred side, or else the largest. With 64
    // preferred, sides 16, 128, 48, 64 move the choice from 16 to 128 and then to 64; with just 16
    // and 48 it ends at 48.
    for (const auto& image : images) {
        const bool big_enough = side(image) >= preferred_size;
        if (!best) {
            best = &image;
        } else if (big_enough && (side(*best) < preferred_size || side(image) < side(*best))) {
            best = &image;
        } else if (!big_enough && side(*best) < preferred_size && side(image) > side(*best)) {
            best = &image;
        }
    }

    // Each item holds one non-premultiplied ARGB pixel in its low 32 bits.
    std::vector<guchar> rgba(best->pixels.size() * 4);
    for (std::size_t index = 0; index < best->pixels.size(); ++index) {
        // The cast drops the upper half of a 64-bit long. 0x80FF0000, a half-transparent red,
        // becomes the bytes FF 00 00 80.
        const auto argb = static_cast<std::uint32_t>(best->pixels[index]);
        rgba[index * 4 + 0] = static_cast<guchar>(argb >> 16);
        rgba[index * 4 + 1] = static_cast<guchar>(argb >> 8);
        rgba[index * 4 + 2] = static_cast<guchar>(argb);
        rgba[index * 4 + 3] = static_cast<guchar>(argb >> 24);
    }
    // The pixbuf borrows the bytes of `rgba` without copying or freeing them. `rgba` is declared
    // earlier and so destroyed later, an order that must stay.
    OwnedObject<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(
        rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(best->width),
        static_cast<int>(best->height), static_cast<int>(best->width * 4), nullptr, nullptr));
    if (!pixbuf)
        return std::nullopt;
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* raw_error = nullptr;
    if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", &raw_error, nullptr)) {
        // Takes ownership of the error so that it is freed, although its text is not passed on.
        OwnedError error(raw_error);
        return std::nullopt;
    }
    // PNG data contains zero bytes, so the length is given explicitly. The buffer is GLib's and
    // goes back through g_free.
    std::string png(buffer, size);
    g_free(buffer);
    return png;
}

}  // namespace quillet::platform::linux_desktop
