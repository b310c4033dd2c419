#include "platform/linux/focused_window_keyboard.h"

#include <X11/Xatom.h>

#include "platform/linux/x11_display.h"

namespace quillet::platform::linux_desktop {

namespace {

// A window named by a property of the root window; None when it names none. Nothing asked of the
// root can fail, so no error handler is needed on the typing thread.
Window root_window_property(Display* display, const char* name) {
    const Atom property = XInternAtom(display, name, False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1, False, XA_WINDOW,
                           &type, &format, &items, &left, &data) != Success)
        return None;
    Window window = None;
    if (data && format == 32 && items == 1)
        window = static_cast<Window>(reinterpret_cast<const long*>(data)[0]);
    if (data)
        XFree(data);
    return window;
}

// Whether an XWayland window has the focus; false without an X server. While a native window is
// active the compositor gives X11's input focus to a window of its own (KWin also marks none
// active).
bool x11_window_active() {
    auto opened = open_display();
    if (opened.is_error())
        return false;
    Display* display = opened.value().get();
    Window focus = None;
    int revert_to = 0;
    XGetInputFocus(display, &focus, &revert_to);
    if (focus == None || focus == PointerRoot || focus == DefaultRootWindow(display))
        return false;
    const Window manager = root_window_property(display, "_NET_SUPPORTING_WM_CHECK");
    return manager == None || !same_client(display, focus, manager);
}

class FocusedWindowKeyboard final : public Keyboard {
  public:
    FocusedWindowKeyboard(std::unique_ptr<Keyboard> x11_keys, std::unique_ptr<Keyboard> native_keys)
        : m_x11_keys(std::move(x11_keys)), m_native_keys(std::move(native_keys)) {}
    ~FocusedWindowKeyboard() override { close(); }

    ErrorOr<void> open() override {
        close();
        Keyboard* chosen = x11_window_active() ? m_x11_keys.get() : m_native_keys.get();
        chosen->set_key_filter(m_settle);
        TRY(chosen->open());
        m_open = chosen;
        return {};
    }

    ErrorOr<void> type_run(std::u32string_view run, std::string_view following) override {
        if (!m_open)
            return Error(NO_EVENT, "the keyboard is not open");
        return m_open->type_run(run, following);
    }

    void close() override {
        if (m_open)
            m_open->close();
        m_open = nullptr;
    }

    void set_key_filter(std::function<void()> settle) override { m_settle = std::move(settle); }

  private:
    std::unique_ptr<Keyboard> m_x11_keys;
    std::unique_ptr<Keyboard> m_native_keys;
    std::function<void()> m_settle;
    Keyboard* m_open = nullptr;
};

class InputMethodOnlyKeys final : public Keyboard {
  public:
    ErrorOr<void> open() override {
        return Error(NO_EVENT, Error(TEXT_NEEDS_INPUT_METHOD,
                                     "the desktop takes no keys of this program for the window"));
    }
    ErrorOr<void> type_run(std::u32string_view, std::string_view) override {
        return Error(NO_EVENT, "the keyboard is not open");
    }
    void close() override {}
};

}  // namespace

std::unique_ptr<Keyboard> create_focused_window_keyboard(std::unique_ptr<Keyboard> x11_keys,
                                                         std::unique_ptr<Keyboard> native_keys) {
    return std::make_unique<FocusedWindowKeyboard>(std::move(x11_keys), std::move(native_keys));
}

std::unique_ptr<Keyboard> create_input_method_only_keys() {
    return std::make_unique<InputMethodOnlyKeys>();
}

}  // namespace quillet::platform::linux_desktop
