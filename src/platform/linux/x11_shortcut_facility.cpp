#include "platform/linux/x11_shortcut_facility.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <future>
#include <string>

#include "input/accelerator.h"
#include "platform/linux/x11_key_map.h"

namespace quillet::platform::linux_desktop {

namespace {

// The modifier bits a shortcut is told apart by; lock bits and pointer buttons are not.
constexpr unsigned int CORE_MODIFIER_BITS =
    ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;

Error register_failed(Error cause) {
    return Error(std::string(REGISTER_SHORTCUT_FAILED), std::move(cause));
}

// Runs `task` on the main loop's thread and waits for its result.
template <typename Task>
auto run_on_main_and_wait(Task task) -> decltype(task()) {
    using Result = decltype(task());
    struct Call {
        Task task;
        std::promise<Result> promise;
    };
    auto* call = new Call{std::move(task), {}};
    auto future = call->promise.get_future();
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* pending = static_cast<Call*>(data);
            pending->promise.set_value(pending->task());
            return G_SOURCE_REMOVE;
        },
        call, [](gpointer data) { delete static_cast<Call*>(data); });
    return future.get();
}

}  // namespace

struct X11ShortcutFacility::EventSource {
    GSource source;
    GPollFD poll;
    X11ShortcutFacility* owner;

    // Xlib may already have read events off the socket (during XSync, for instance), so the
    // queue is checked as well as the socket.
    static gboolean prepare(GSource* source, gint* timeout) {
        auto* self = reinterpret_cast<EventSource*>(source);
        *timeout = -1;
        Display* display = self->owner->m_display.get();
        XFlush(display);
        return XEventsQueued(display, QueuedAlready) > 0;
    }
    static gboolean check(GSource* source) {
        auto* self = reinterpret_cast<EventSource*>(source);
        return (self->poll.revents & G_IO_IN) != 0 ||
               XEventsQueued(self->owner->m_display.get(), QueuedAlready) > 0;
    }
    static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
        reinterpret_cast<EventSource*>(source)->owner->dispatch_pending();
        return G_SOURCE_CONTINUE;
    }

    static inline GSourceFuncs funcs = {
        .prepare = &prepare,
        .check = &check,
        .dispatch = &dispatch,
        .finalize = nullptr,
        .closure_callback = nullptr,
        .closure_marshal = nullptr,
    };
};

ErrorOr<std::unique_ptr<X11ShortcutFacility>> X11ShortcutFacility::create() {
    auto display = TRY(open_display());
    return std::unique_ptr<X11ShortcutFacility>(new X11ShortcutFacility(std::move(display)));
}

X11ShortcutFacility::X11ShortcutFacility(DisplayPtr display)
    : m_display(std::move(display)),
      m_root(DefaultRootWindow(m_display.get())),
      m_main_thread(std::this_thread::get_id()) {
    // With detectable auto-repeat a held key sends presses only, and one release at the
    // end; without it every repeat is a release and a press with the same time stamp.
    Bool supported = False;
    m_detectable_repeat =
        XkbSetDetectableAutoRepeat(m_display.get(), True, &supported) && supported;
    read_modifier_map();

    auto* source =
        reinterpret_cast<EventSource*>(g_source_new(&EventSource::funcs, sizeof(EventSource)));
    source->owner = this;
    source->poll.fd = ConnectionNumber(m_display.get());
    source->poll.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
    source->poll.revents = 0;
    g_source_add_poll(&source->source, &source->poll);
    g_source_set_name(&source->source, "quillet x11 shortcuts");
    g_source_attach(&source->source, nullptr);
    m_source = &source->source;
}

X11ShortcutFacility::~X11ShortcutFacility() {
    (void)unregister_on_main();
    g_source_destroy(m_source);
    g_source_unref(m_source);
}

ErrorOr<void> X11ShortcutFacility::register_shortcut(std::string_view accelerator,
                                                     ShortcutHandler handler) {
    if (std::this_thread::get_id() == m_main_thread)
        return register_on_main(accelerator, std::move(handler));
    return run_on_main_and_wait(
        [this, text = std::string(accelerator), handler = std::move(handler)]() mutable {
            return register_on_main(text, std::move(handler));
        });
}

ErrorOr<void> X11ShortcutFacility::unregister_all() {
    if (std::this_thread::get_id() == m_main_thread)
        return unregister_on_main();
    return run_on_main_and_wait([this] { return unregister_on_main(); });
}

ErrorOr<void> X11ShortcutFacility::register_on_main(std::string_view accelerator,
                                                    ShortcutHandler handler) {
    auto parsed = input::parse_accelerator(accelerator, input::PrimaryModifier::Control);
    if (parsed.is_error())
        return register_failed(parsed.release_error());
    const input::Accelerator shortcut = parsed.release_value();

    Display* display = m_display.get();
    const KeySym keysym = keysym_for(shortcut.key);
    const KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
    if (keycode == 0) {
        return register_failed(
            Error("XKeysymToKeycode",
                  "no key on this keyboard makes " + std::string(input::key_name(shortcut.key))));
    }

    // The modifier map may have changed since start-up (a new layout, xmodmap).
    read_modifier_map();
    unsigned int modifiers = 0;
    if (shortcut.modifiers.has(input::Modifier::Shift))
        modifiers |= ShiftMask;
    if (shortcut.modifiers.has(input::Modifier::Control))
        modifiers |= ControlMask;
    if (shortcut.modifiers.has(input::Modifier::Alt))
        modifiers |= m_alt_mask;
    if (shortcut.modifiers.has(input::Modifier::Super))
        modifiers |= m_super_mask;

    const auto variants = lock_variants();
    X11ErrorTrap trap(display);
    for (unsigned int variant : variants)
        XGrabKey(display, keycode, modifiers | variant, m_root, False, GrabModeAsync,
                 GrabModeAsync);
    if (auto error = trap.sync()) {
        // Some variants may have been granted before the refusal; ungrabbing only ever
        // releases this client's own grabs.
        for (unsigned int variant : variants)
            XUngrabKey(display, keycode, modifiers | variant, m_root);
        (void)trap.sync();
        return register_failed(Error("XGrabKey", *error));
    }
    m_registrations.push_back(Registration{keycode, modifiers, std::move(handler), false});
    return {};
}

ErrorOr<void> X11ShortcutFacility::unregister_on_main() {
    Display* display = m_display.get();
    const auto variants = lock_variants();
    X11ErrorTrap trap(display);
    for (const auto& registration : m_registrations) {
        for (unsigned int variant : variants)
            XUngrabKey(display, registration.keycode, registration.modifiers | variant, m_root);
    }
    m_registrations.clear();
    if (auto error = trap.sync())
        return Error(std::string(UNREGISTER_SHORTCUTS_FAILED), Error("XUngrabKey", *error));
    return {};
}

std::vector<unsigned int> X11ShortcutFacility::lock_variants() const {
    const unsigned int locks[] = {LockMask, m_num_lock_mask, m_scroll_lock_mask};
    std::vector<unsigned int> variants = {0};
    for (unsigned int lock : locks) {
        if (lock == 0)
            continue;
        const std::size_t count = variants.size();
        for (std::size_t index = 0; index < count; ++index)
            variants.push_back(variants[index] | lock);
    }
    std::sort(variants.begin(), variants.end());
    variants.erase(std::unique(variants.begin(), variants.end()), variants.end());
    return variants;
}

void X11ShortcutFacility::read_modifier_map() {
    Display* display = m_display.get();
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map)
        return;
    auto mask_of = [&](KeySym keysym) -> unsigned int {
        const KeyCode keycode = XKeysymToKeycode(display, keysym);
        if (keycode == 0)
            return 0;
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int slot = 0; slot < map->max_keypermod; ++slot) {
                if (map->modifiermap[modifier * map->max_keypermod + slot] == keycode)
                    return 1u << modifier;
            }
        }
        return 0;
    };
    m_num_lock_mask = mask_of(XK_Num_Lock);
    m_scroll_lock_mask = mask_of(XK_Scroll_Lock);
    const unsigned int alt = mask_of(XK_Alt_L);
    m_alt_mask = alt ? alt : Mod1Mask;
    const unsigned int super = mask_of(XK_Super_L);
    m_super_mask = super ? super : Mod4Mask;
    XFreeModifiermap(map);
}

void X11ShortcutFacility::dispatch_pending() {
    Display* display = m_display.get();
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type) {
            case KeyPress:
            case KeyRelease:
                handle_key(event.xkey);
                break;
            case MappingNotify:
                XRefreshKeyboardMapping(&event.xmapping);
                break;
            default:
                break;
        }
    }
}

void X11ShortcutFacility::handle_key(const XKeyEvent& event) {
    Display* display = m_display.get();
    const unsigned int lock_bits = LockMask | m_num_lock_mask | m_scroll_lock_mask;
    const unsigned int state = event.state & CORE_MODIFIER_BITS & ~lock_bits;

    if (event.type == KeyRelease && !m_detectable_repeat &&
        XEventsQueued(display, QueuedAfterReading) > 0) {
        XEvent next;
        XPeekEvent(display, &next);
        if (next.type == KeyPress && next.xkey.keycode == event.keycode &&
            next.xkey.time == event.time) {
            XNextEvent(display, &next);  // an auto-repeat pair: neither half is news
            return;
        }
    }

    auto found =
        std::find_if(m_registrations.begin(), m_registrations.end(), [&](const Registration& r) {
            if (r.keycode != event.keycode)
                return false;
            // The release belongs to the held shortcut whatever modifiers are still down.
            return event.type == KeyRelease ? r.held : r.modifiers == state;
        });
    if (found == m_registrations.end())
        return;

    ShortcutState reported;
    if (event.type == KeyPress) {
        if (found->held)
            return;  // auto-repeat of a held key
        found->held = true;
        reported = ShortcutState::Pressed;
    } else {
        found->held = false;
        reported = ShortcutState::Released;
    }
    // A copy: the handler may change the registrations (a new hotkey saved from a press).
    const ShortcutHandler handler = found->handler;
    if (handler)
        handler(reported);
}

}  // namespace quillet::platform::linux_desktop
