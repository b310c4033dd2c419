#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "mutter_keyboard.h"
#include "text_window.h"

namespace quillet::testing {

// The user leaves the overview and clicks into the window until it has the focus: GNOME gives
// a window mapped without a user's action no focus, and a loaded shell may open its overview
// again as its start-up ends.
inline void click_into(MutterKeyboard& keys, TextWindow& window) {
    std::atomic<bool> focused{false};
    std::thread clicks([&] {
        while (!focused) {
            keys.leave_overview();
            keys.click();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    // The clicks end also when the window never gets the focus (focus() throws then).
    struct EndClicks {
        std::atomic<bool>& focused;
        std::thread& clicks;
        ~EndClicks() {
            focused = true;
            clicks.join();
        }
    } end_clicks{focused, clicks};
    window.focus();
}

}  // namespace quillet::testing
