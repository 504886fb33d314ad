#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
// Glass-drawing helpers shared by the theme and its title-bar buttons.

/** The colour a control shows for its state: slightly desaturated, more saturated
    with focus, and contrasted a little under the mouse and more when pressed. */
juce::Colour stateColour (juce::Colour colour, bool hasFocus, bool isMouseOver, bool isButtonDown);

/** Appends a closed, clockwise outline of the rectangle with the flagged corners
    rounded to radius r (r is not clamped). */
void roundedOutline (juce::Path& path, float x, float y, float w, float h, float r, bool curveTopLeft,
                     bool curveTopRight, bool curveBottomLeft, bool curveBottomRight);

/** A glassy sphere whose bounding square starts at (x, y). */
void drawGlassBall (juce::Graphics& g, float x, float y, float diameter, juce::Colour colour,
                    float outlineThickness);

/** A rounded glossy bar; with every side flat it is a plain shaded rectangle. */
void drawGlassPill (juce::Graphics& g, float x, float y, float w, float h, juce::Colour colour,
                    float outlineThickness, bool flatOnLeft, bool flatOnRight, bool flatOnTop,
                    bool flatOnBottom);

/** A panel with a sharp shine line across its middle, outlined in pale pink. */
void drawShinyPanel (juce::Graphics& g, float x, float y, float w, float h, float maxCornerSize,
                     juce::Colour baseColour, float strokeWidth, bool flatOnLeft, bool flatOnRight,
                     bool flatOnTop, bool flatOnBottom);

//==============================================================================
/** The updater's theme: grey-white colours, flat rounded text buttons, glass tick
    boxes and progress bars, striped menus and round glass title-bar buttons.

    Install one instance as the default look and feel; it must outlive every
    component that draws through it.
*/
class TemplateLookAndFeel : public juce::LookAndFeel_V2
{
public:
    TemplateLookAndFeel();
    ~TemplateLookAndFeel() override;

    // Colours of the round title-bar buttons.
    const juce::Colour minimiseButtonColour{ 0xffeff2f3 };
    const juce::Colour maximiseButtonColour{ 0xff9299a5 };
    const juce::Colour closeButtonColour{ 0xffedeef3 };

    //==============================================================================
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool isMouseOverButton, bool isButtonDown) override;

    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked,
                      bool isEnabled, bool isMouseOverButton, bool isButtonDown) override;

    void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int width, int height, double progress,
                          const juce::String& textToShow) override;

    void drawScrollbarButton (juce::Graphics&, juce::ScrollBar&, int width, int height, int buttonDirection,
                              bool isScrollbarVertical, bool isMouseOverButton, bool isButtonDown) override;

    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height,
                        bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver,
                        bool isMouseDown) override;

    juce::ImageEffectFilter* getScrollbarEffect() override;

    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuBackgroundWithOptions (juce::Graphics&, int width, int height,
                                             const juce::PopupMenu::Options&) override;

    void drawMenuBarBackground (juce::Graphics&, int width, int height, bool isMouseOverBar,
                                juce::MenuBarComponent&) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;

    /** Background of the list that drops down from a combo box. */
    void drawComboBoxPopupBackground (juce::Graphics&, int width, int height);

    /** The font of a combo box's own text and the font of its drop-down list. */
    void getComboBoxFonts (juce::Font& boxFont, juce::Font& listFont, juce::ComboBox&);
    juce::Font getComboBoxFont (juce::ComboBox&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                           juce::Slider&) override;

    int getSliderThumbRadius (juce::Slider&) override;
    juce::Button* createSliderButton (juce::Slider&, bool isIncrement) override;
    juce::ImageEffectFilter* getSliderEffect (juce::Slider&) override;

    void drawCornerResizer (juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;

    void drawDocumentWindowTitleBar (juce::DocumentWindow&, juce::Graphics&, int w, int h, int titleSpaceX,
                                     int titleSpaceW, const juce::Image* icon,
                                     bool drawTitleTextOnLeft) override;

    /** The title-bar strip itself, for a window that is or is not the active one. */
    void drawTitleBarStrip (juce::Graphics&, int w, int h, int titleSpaceX, int titleSpaceW,
                            const juce::Image* icon, bool drawTitleTextOnLeft, const juce::String& title,
                            juce::Colour windowBackground, bool isActive);

    juce::Button* createDocumentWindowButton (int buttonType) override;

    // Keeps the message it is given with the window, for drawAlertBox.
    juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message,
                                          const juce::String& button1, const juce::String& button2,
                                          const juce::String& button3, juce::MessageBoxIconType iconType,
                                          int numButtons, juce::Component* associatedComponent) override;
    // The window's properties that hold the message and the description it had with it.
    static const juce::Identifier alertMessageProperty;
    static const juce::Identifier alertDescriptionProperty;

    /** A message box with its whole icon inside the box, and the text beside it with every
        line starting at the same edge (blanks that begin a line are not drawn). */
    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                       juce::TextLayout&) override;

    void positionDocumentWindowButtons (juce::DocumentWindow&, int titleBarX, int titleBarY, int titleBarW,
                                        int titleBarH, juce::Button* minimiseButton,
                                        juce::Button* maximiseButton, juce::Button* closeButton,
                                        bool buttonsOnLeft) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TemplateLookAndFeel)
};
