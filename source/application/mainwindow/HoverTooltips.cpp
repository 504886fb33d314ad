#include "HoverTooltips.h"

HoverTooltips::HoverTooltips (juce::Component& a, int delay, int rest)
    : area (a)
    , delayMs (delay)
    , restMs (rest)
{
    area.addMouseListener (this, true);
}

HoverTooltips::~HoverTooltips()
{
    area.removeMouseListener (this);
}

void HoverTooltips::mouseMove (const juce::MouseEvent& e)
{
    // The framework also sends a move when a window comes or goes under a resting mouse (the
    // tip's own window among them): only a move to another place counts.
    const auto position = e.getScreenPosition();

    if (lastMove == position)
        return;

    lastMove = position;

    if (window == nullptr)
        window = std::make_unique<juce::TooltipWindow> (nullptr, delayMs);

    startTimer (restMs);
}

void HoverTooltips::mouseExit (const juce::MouseEvent& e)
{
    // Sent also on the way from the area to one of its controls; by now the mouse source
    // already names the component the mouse went to.
    auto* now = e.source.getComponentUnderMouse();

    if (now != nullptr && (now == &area || area.isParentOf (now)))
        return;

    stopTimer();
    window.reset();
    lastMove.reset();
}

void HoverTooltips::mouseDown (const juce::MouseEvent&)
{
    // A click dismisses the tips until the mouse moves on. Dropping the window here also keeps a
    // tip from showing late at wherever the mouse went after the click.
    stopTimer();
    window.reset();
}

void HoverTooltips::timerCallback()
{
    stopTimer();
    window.reset();
}
