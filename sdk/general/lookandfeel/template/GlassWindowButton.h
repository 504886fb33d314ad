#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A round glass title-bar button: a glass ball in a shaded socket with a symbol
    on it. The symbol switches to the toggled shape while the toggle state is on
    (the maximise button while the window fills the screen).

    Deliberately outside the juce namespace: JUCE has an unrelated class of the
    same name.
*/
class GlassWindowButton : public juce::Button
{
public:
    GlassWindowButton (const juce::String& name, juce::Colour colour, const juce::Path& normalShape,
                       const juce::Path& toggledShape);
    ~GlassWindowButton() override;

    void paintButton (juce::Graphics&, bool isMouseOverButton, bool isButtonDown) override;

    juce::Colour getColour() const noexcept { return colour; }
    const juce::Path& getNormalShape() const noexcept { return normalShape; }
    const juce::Path& getToggledShape() const noexcept { return toggledShape; }

private:
    juce::Colour colour;
    juce::Path normalShape, toggledShape;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GlassWindowButton)
};
