// The browser host's answers about keys: which keys the page never gets and
// how a key travels (the window's shortcuts first, then the frame, then the
// page). Virtual-key codes are the Windows ones the frame's key events use.
#pragma once

#include <cstdint>
#include <functional>

namespace ny {

// Whether the page never gets the key (mouse buttons, Enter, the shift keys,
// Page Up/Down, F1-F15, F17-F24, system and IME keys ...).
bool DocHostBlockedKey(std::int32_t VirtualKey);

// The keyboard filter of the browser host. Shift holds PageKeyShift bits.
// FormShortcut: the window runs the key as one of its shortcuts (true when it
// did); FrameKey: the browser frame takes the key. Answers true when the key
// is handled and the page must not get it. Ctrl+Insert travels as Ctrl+C.
bool DocHostTranslateAccelerator(std::int32_t VirtualKey, std::uint8_t Shift,
                                 const std::function<bool(std::int32_t, std::uint8_t)>& FormShortcut,
                                 const std::function<bool(std::int32_t, std::uint8_t)>& FrameKey);

}  // namespace ny
