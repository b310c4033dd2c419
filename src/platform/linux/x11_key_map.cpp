#include "platform/linux/x11_key_map.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace quillet::platform::linux_desktop {

namespace {

using input::Key;

KeySym offset_from(KeySym first, Key first_key, Key key) {
    return first + static_cast<KeySym>(static_cast<int>(key) - static_cast<int>(first_key));
}

}  // namespace

KeySym keysym_for(Key key) {
    if (key >= Key::KeyA && key <= Key::KeyZ)
        return offset_from(XK_a, Key::KeyA, key);
    if (key >= Key::Digit0 && key <= Key::Digit9)
        return offset_from(XK_0, Key::Digit0, key);
    if (key >= Key::F1 && key <= Key::F24)
        return offset_from(XK_F1, Key::F1, key);
    if (key >= Key::Numpad0 && key <= Key::Numpad9)
        return offset_from(XK_KP_0, Key::Numpad0, key);
    switch (key) {
        case Key::Space:
            return XK_space;
        case Key::Enter:
            return XK_Return;
        case Key::Tab:
            return XK_Tab;
        case Key::Escape:
            return XK_Escape;
        case Key::Backspace:
            return XK_BackSpace;
        case Key::Delete:
            return XK_Delete;
        case Key::Insert:
            return XK_Insert;
        case Key::Home:
            return XK_Home;
        case Key::End:
            return XK_End;
        case Key::PageUp:
            return XK_Page_Up;
        case Key::PageDown:
            return XK_Page_Down;
        case Key::ArrowUp:
            return XK_Up;
        case Key::ArrowDown:
            return XK_Down;
        case Key::ArrowLeft:
            return XK_Left;
        case Key::ArrowRight:
            return XK_Right;
        case Key::CapsLock:
            return XK_Caps_Lock;
        case Key::NumLock:
            return XK_Num_Lock;
        case Key::ScrollLock:
            return XK_Scroll_Lock;
        case Key::PrintScreen:
            return XK_Print;
        case Key::Pause:
            return XK_Pause;
        case Key::ContextMenu:
            return XK_Menu;
        case Key::Minus:
            return XK_minus;
        case Key::Equal:
            return XK_equal;
        case Key::BracketLeft:
            return XK_bracketleft;
        case Key::BracketRight:
            return XK_bracketright;
        case Key::Backslash:
            return XK_backslash;
        case Key::Semicolon:
            return XK_semicolon;
        case Key::Quote:
            return XK_apostrophe;
        case Key::Backquote:
            return XK_grave;
        case Key::Comma:
            return XK_comma;
        case Key::Period:
            return XK_period;
        case Key::Slash:
            return XK_slash;
        case Key::NumpadAdd:
            return XK_KP_Add;
        case Key::NumpadSubtract:
            return XK_KP_Subtract;
        case Key::NumpadMultiply:
            return XK_KP_Multiply;
        case Key::NumpadDivide:
            return XK_KP_Divide;
        case Key::NumpadDecimal:
            return XK_KP_Decimal;
        case Key::NumpadEnter:
            return XK_KP_Enter;
        case Key::NumpadEqual:
            return XK_KP_Equal;
        case Key::AudioVolumeUp:
            return XF86XK_AudioRaiseVolume;
        case Key::AudioVolumeDown:
            return XF86XK_AudioLowerVolume;
        case Key::AudioVolumeMute:
            return XF86XK_AudioMute;
        case Key::MediaPlayPause:
            return XF86XK_AudioPlay;
        case Key::MediaStop:
            return XF86XK_AudioStop;
        case Key::MediaTrackNext:
            return XF86XK_AudioNext;
        case Key::MediaTrackPrevious:
            return XF86XK_AudioPrev;
        default:
            return NoSymbol;  // the ranges above
    }
}

}  // namespace quillet::platform::linux_desktop
