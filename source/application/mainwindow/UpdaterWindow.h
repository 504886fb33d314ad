// Where the updater's window and its controls are. The window and the panel are laid out from
// these values, and the build writes them, as the scripts that drive the window need them, to
// updater-window.env beside the updater (updater-window-env.cmake reads this file: keep one
// definition per line, in this form).
#pragma once

namespace UpdaterWindow
{
    inline constexpr char title[] = "Vornic Software 2.1";

    // The whole window, frame included; it cannot be resized.
    inline constexpr int width = 500;
    inline constexpr int height = 230;

    // The frame JUCE draws around the panel: its resizable-window border and our title bar.
    inline constexpr int border = 4;
    inline constexpr int titleBarHeight = 26;

    // The "update" button, in the panel's coordinates.
    inline constexpr int buttonLeft = 10;
    inline constexpr int buttonTop = 85;
    inline constexpr int buttonWidth = 130;
    inline constexpr int buttonHeight = 55;

    // The small help button joined to its right, which shows the update procedure.
    inline constexpr int helpButtonWidth = 30;
}  // namespace UpdaterWindow
