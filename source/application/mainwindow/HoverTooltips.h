// The tooltips of a component's controls, shown by the framework's tooltip window. That window
// polls the mouse for as long as it exists (its own timer, and the desktop's for the global
// mouse listener it adds), so it is made only when the mouse moves over the component and
// dropped again when the mouse leaves it or has rested there for a while: a window nobody
// touches wakes nothing.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include <optional>

class HoverTooltips : private juce::MouseListener, private juce::Timer
{
public:
    // Tips show after delayMs over a control with a tooltip, and go with the tooltip window
    // restMs after the mouse last moved.
    HoverTooltips (juce::Component& area, int delayMs, int restMs);
    ~HoverTooltips() override;

    // The tooltip window while there is one.
    juce::TooltipWindow* getTooltipWindow() const noexcept { return window.get(); }

private:
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void timerCallback() override;

    juce::Component& area;
    const int delayMs;
    const int restMs;
    std::unique_ptr<juce::TooltipWindow> window;
    std::optional<juce::Point<int>> lastMove;  // where the mouse last moved to, on the screen

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HoverTooltips)
};
