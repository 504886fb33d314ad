// Renders the theme's controls in their states, a failure box and the driver window into one
// PNG with the software renderer. The boxes need a display (a private Xvfb will do).

#include "GlassWindowButton.h"
#include "TemplateLookAndFeel.h"

#if FLASHKEEL_GALLERY_WINDOWS
 #include "DriverQuery.h"
 #include "HelpWindows.h"
#endif

#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>

using namespace juce;

namespace
{
    // Sizes are in pixels. labelW is the strip on the left for row titles, captionH the line above
    // each drawing. Most helpers below draw to w - 20, which leaves a gap before the next column.
    constexpr int cellW = 150, cellH = 64, captionH = 16, labelW = 130, margin = 8;
    const Colour windowBackground (0xffeff2f3);

    // One captioned drawing. The function is kept here and runs later from main, which has by then
    // moved the origin to the cell's top left corner and clipped to w x h.
    struct Cell
    {
        String caption;
        std::function<void (Graphics&, int w, int h)> draw;
        // Widens both the area offered to draw and the step to the next cell. The picture's width
        // comes from the largest number of cells in a row, not from spans, so the spans of a row
        // must not add up to more than that number (7, from the title-bar buttons).
        int span = 1;   // columns it covers
    };

    // Filled by position as title, cells, height, so the order of the fields matters to buildRows.
    // A row that gives no height gets cellH.
    struct Row
    {
        String title;
        std::vector<Cell> cells;
        int height = cellH;
    };

    // Paints a component as it would appear, at the origin of g. The drawings fill
    // "everything", so clip to the component as its window would.
    void paintComponent (Graphics& g, Component& c)
    {
        // Puts the old clip back on return, so a caller can go on drawing outside the component's
        // bounds.
        Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (c.getLocalBounds());
        c.paintEntireComponent (g, true);
    }

    // Nothing is painted here: each helper takes the state to show and returns a function that
    // builds the control when main draws the cell. Those functions refer to lf, so it must outlive
    // the rows.
    std::vector<Row> buildRows (TemplateLookAndFeel& lf)
    {
        std::vector<Row> rows;

        auto textButton = [&lf] (Button::ButtonState state, bool enabled)
        {
            // state and enabled are copied because the outer call has long returned when this
            // runs. lf can stay a reference, as it names the caller's object and not a local of
            // this function.
            return [&lf, state, enabled] (Graphics& g, int w, int)
            {
                TextButton b ("update");
                b.setLookAndFeel (&lf);
                b.setColour (TextButton::buttonColourId, Colours::white);
                b.setBounds (0, 0, w - 20, 30);
                b.setEnabled (enabled);
                // The state is forced last, since a JUCE button works out its state anew when its
                // enablement changes. No mouse is needed to show the hover and pressed looks.
                b.setState (state);
                paintComponent (g, b);
                // JUCE expects no component to point at a look-and-feel when that is deleted, so
                // each drawing that sets the theme on a control also clears it before the control
                // goes.
                b.setLookAndFeel (nullptr);
            };
        };

        // The last number is the row height. It has to cover the control, as main clips to it:
        // here a 30 pixel button in 36.
        rows.push_back ({ "Text button", {
            { "normal",     textButton (Button::buttonNormal, true) },
            { "mouse over", textButton (Button::buttonOver, true) },
            { "pressed",    textButton (Button::buttonDown, true) },
            { "disabled",   textButton (Button::buttonNormal, false) } }, 36 });

        auto toggle = [&lf] (Button::ButtonState state, bool enabled, bool ticked)
        {
            return [&lf, state, enabled, ticked] (Graphics& g, int w, int)
            {
                ToggleButton b ("option");
                b.setLookAndFeel (&lf);
                b.setBounds (0, 0, w - 20, 24);
                b.setEnabled (enabled);
                b.setToggleState (ticked, dontSendNotification);
                b.setState (state);
                paintComponent (g, b);
                b.setLookAndFeel (nullptr);
            };
        };

        rows.push_back ({ "Tick box", {
            { "off",                toggle (Button::buttonNormal, true, false) },
            { "on",                 toggle (Button::buttonNormal, true, true) },
            { "on, mouse over",     toggle (Button::buttonOver, true, true) },
            { "on, pressed",        toggle (Button::buttonDown, true, true) },
            { "on, disabled",       toggle (Button::buttonNormal, false, true) } }, 30 });

        auto progress = [&lf] (double value)
        {
            return [&lf, value] (Graphics& g, int w, int)
            {
                // ProgressBar keeps a reference to a non-const double, while the captured value is
                // const inside the lambda. The copy must therefore exist, and be declared before
                // the bar so that it outlives it.
                double v = value;
                ProgressBar bar (v);
                bar.setLookAndFeel (&lf);
                bar.setBounds (0, 0, w - 20, 20);
                g.reduceClipRegion (bar.getLocalBounds());
                // Called on the theme directly, with the text made here: 0.5 gives 50 and so
                // "50%". The clip set just before stays in force until main restores its saved
                // state.
                lf.drawProgressBar (g, bar, bar.getWidth(), bar.getHeight(), value,
                                    String (roundToInt (value * 100.0)) + "%");
                bar.setLookAndFeel (nullptr);
            };
        };

        rows.push_back ({ "Progress bar", {
            { "0",   progress (0.0) },
            { "0.5", progress (0.5) },
            { "1",   progress (1.0) } }, 26 });

        auto titleBar = [&lf] (bool active, bool onLeft)
        {
            return [&lf, active, onLeft] (Graphics& g, int width, int)
            {
                const int w = width - 20, h = 26;
                // The last argument keeps the window off the desktop. It is never painted itself;
                // it only serves the button layout below, while the strip and the buttons are
                // drawn one by one.
                DocumentWindow window ("Flashkeel", windowBackground, DocumentWindow::allButtons, false);

                // The theme hands over ownership of each new button. The buttons get no parent, so
                // these pointers are what deletes them.
                std::unique_ptr<Button> minimise (lf.createDocumentWindowButton (DocumentWindow::minimiseButton));
                std::unique_ptr<Button> maximise (lf.createDocumentWindowButton (DocumentWindow::maximiseButton));
                std::unique_ptr<Button> close    (lf.createDocumentWindowButton (DocumentWindow::closeButton));
                lf.positionDocumentWindowButtons (window, 0, 0, w, h, minimise.get(), maximise.get(), close.get(), onLeft);

                // With h = 26 a button is 26 - 3 = 23 wide. In a cell of 7 columns w is 1030, so
                // the title space is 1030 - 69 - 11 - 12 = 938 wide, starting at 4, or at 4 + 69 +
                // 4 = 77 when the buttons are on the left.
                const int buttonW = h - h / 8;
                const int spaceX = onLeft ? 4 + 3 * buttonW + 4 : 4;
                const int spaceW = w - 3 * buttonW - buttonW / 2 - 12;
                lf.drawTitleBarStrip (g, w, h, spaceX, spaceW, nullptr, false, "Flashkeel", windowBackground, active);

                for (auto* b : { minimise.get(), maximise.get(), close.get() })
                {
                    // Restored on each pass; without it the offsets of the buttons would add up.
                    Graphics::ScopedSaveState state (g);
                    g.setOrigin (b->getPosition());
                    b->paintEntireComponent (g, true);
                }
            };
        };

        rows.push_back ({ "Title bar", {
            { "active, buttons on the right", titleBar (true, false), 7 } }, 32 });
        // The empty title makes this row read as a continuation of the one above. It is a row of
        // its own because a span of 7 already fills the full width.
        rows.push_back ({ "", {
            { "inactive, buttons on the left", titleBar (false, true), 7 } }, 32 });

        auto glassButton = [&lf] (int type, bool over, bool down, bool enabled, bool toggled)
        {
            return [&lf, type, over, down, enabled, toggled] (Graphics& g, int, int)
            {
                std::unique_ptr<Button> b (lf.createDocumentWindowButton (type));
                // The same size as a button in the 26 pixel title bar above. Doubled by the
                // transform it covers 46 x 52, which the row height of 56 has to hold.
                b->setSize (23, 26);
                b->setEnabled (enabled);
                b->setToggleState (toggled, dontSendNotification);

                // Twice the size, so the details show.
                g.addTransform (AffineTransform::scale (2.0f));
                // paintButton is called directly so that hover and pressed can be passed in. The
                // cast is to a reference, so it throws std::bad_cast if the theme ever returns
                // another button class.
                dynamic_cast<GlassWindowButton&> (*b).paintButton (g, over, down);
            };
        };

        rows.push_back ({ "Title-bar button", {
            { "close",                glassButton (DocumentWindow::closeButton, false, false, true, false) },
            { "close, mouse over",    glassButton (DocumentWindow::closeButton, true, false, true, false) },
            { "close, pressed",       glassButton (DocumentWindow::closeButton, true, true, true, false) },
            { "close, disabled",      glassButton (DocumentWindow::closeButton, false, false, false, false) },
            { "minimise",             glassButton (DocumentWindow::minimiseButton, false, false, true, false) },
            { "maximise",             glassButton (DocumentWindow::maximiseButton, false, false, true, false) },
            { "maximise, full screen", glassButton (DocumentWindow::maximiseButton, false, false, true, true) } }, 56 });

        auto scrollBar = [&lf] (bool vertical, int thickness, bool withThumb)
        {
            return [&lf, vertical, thickness, withThumb] (Graphics& g, int w, int h)
            {
                ScrollBar bar (vertical);
                bar.setLookAndFeel (&lf);
                // With the default row height a vertical bar is 60 long; a horizontal one is 130
                // long in a single column.
                const int bw = vertical ? thickness : w - 20, bh = vertical ? h - 4 : thickness;
                // The thumb is given as start and size: 10 to 35 on the vertical bar, 30 to 80 on
                // the horizontal one. A size of 0 stands for no thumb.
                lf.drawScrollbar (g, bar, 0, 0, bw, bh, vertical, vertical ? 10 : 30, withThumb ? (vertical ? 25 : 50) : 0,
                                  false, false);
                bar.setLookAndFeel (nullptr);
            };
        };

        auto scrollButton = [&lf] (bool down)
        {
            return [&lf, down] (Graphics& g, int, int)
            {
                ScrollBar bar (true);
                bar.setLookAndFeel (&lf);

                // JUCE numbers the directions 0 up, 1 right, 2 down, 3 left. The buttons are 18
                // wide and placed every 22, so the last one ends at 84.
                for (int direction = 0; direction < 4; ++direction)
                {
                    Graphics::ScopedSaveState state (g);
                    g.setOrigin (direction * 22, 0);
                    lf.drawScrollbarButton (g, bar, 18, 18, direction, true, false, down);
                }

                bar.setLookAndFeel (nullptr);
            };
        };

        rows.push_back ({ "Scroll bar", {
            { "vertical, 15 wide",   scrollBar (true, 15, true) },
            { "vertical, 16 wide",   scrollBar (true, 16, true) },
            { "horizontal, 16",      scrollBar (false, 16, true) },
            { "no thumb",            scrollBar (false, 16, false) },
            { "buttons",             scrollButton (false) },
            { "buttons, pressed",    scrollButton (true) } } });

        auto popup = [&lf] (bool comboList)
        {
            return [&lf, comboList] (Graphics& g, int w, int h)
            {
                g.reduceClipRegion (0, 0, w - 20, h - 4);
                if (comboList)
                    lf.drawComboBoxPopupBackground (g, w - 20, h - 4);
                else
                    lf.drawPopupMenuBackground (g, w - 20, h - 4);
            };
        };

        auto menuBar = [&lf] (bool enabled)
        {
            return [&lf, enabled] (Graphics& g, int w, int)
            {
                // The bar has no model and hence no items. Only its background is drawn, and the
                // bar is passed along to carry the enabled state.
                MenuBarComponent bar;
                bar.setLookAndFeel (&lf);
                bar.setBounds (0, 0, w - 20, 22);
                bar.setEnabled (enabled);
                Graphics::ScopedSaveState state (g);
                g.reduceClipRegion (bar.getLocalBounds());
                lf.drawMenuBarBackground (g, bar.getWidth(), bar.getHeight(), false, bar);
                bar.setLookAndFeel (nullptr);
            };
        };

        rows.push_back ({ "Menus", {
            { "popup menu",          popup (false) },
            { "combo box list",      popup (true) },
            { "menu bar",            menuBar (true) },
            { "menu bar, disabled",  menuBar (false) } } });

        auto comboBox = [&lf] (bool down, bool enabled)
        {
            return [&lf, down, enabled] (Graphics& g, int w, int)
            {
                ComboBox box;
                box.setLookAndFeel (&lf);
                box.setBounds (0, 0, w - 20, 24);
                box.addItem ("at32uc3b0128", 1);
                // Must match the id given to addItem. JUCE reserves 0 for nothing selected, so ids
                // start at 1.
                box.setSelectedId (1, dontSendNotification);
                box.setEnabled (enabled);
                if (! down)
                {
                    paintComponent (g, box);
                }
                else
                {
                    // Pressed is an argument of the drawing: draw the box, then its text.
                    g.reduceClipRegion (box.getLocalBounds());
                    // The first child is the text label, which the combo box recreates when its
                    // look-and-feel changes, so it is fetched only after setLookAndFeel. Its right
                    // edge is where the arrow area passed to drawComboBox begins.
                    auto* label = box.getChildComponent (0);
                    lf.drawComboBox (g, box.getWidth(), box.getHeight(), true,
                                     label->getRight(), 0, box.getWidth() - label->getRight(), box.getHeight(), box);
                    g.setOrigin (label->getPosition());
                    label->paintEntireComponent (g, true);
                }

                box.setLookAndFeel (nullptr);
            };
        };

        rows.push_back ({ "Combo box", {
            { "normal",   comboBox (false, true) },
            { "pressed",  comboBox (true, true) },
            { "disabled", comboBox (false, false) } }, 28 });

        auto slider = [&lf] (Slider::SliderStyle style, bool enabled, double value)
        {
            return [&lf, style, enabled, value] (Graphics& g, int w, int h)
            {
                Slider s (style, Slider::NoTextBox);
                s.setLookAndFeel (&lf);
                // The range comes before the value because JUCE holds a slider's value within the
                // range it has at that moment.
                s.setRange (0.0, 1.0);
                s.setValue (value, dontSendNotification);
                s.setEnabled (enabled);

                if (style == Slider::LinearVertical)
                    s.setBounds (0, 0, 24, h - 4);
                else
                    s.setBounds (0, 0, w - 20, style == Slider::LinearBar ? 20 : 24);

                paintComponent (g, s);
                s.setLookAndFeel (nullptr);
            };
        };

        rows.push_back ({ "Slider", {
            { "horizontal",           slider (Slider::LinearHorizontal, true, 0.3) },
            { "horizontal, disabled", slider (Slider::LinearHorizontal, false, 0.3) },
            { "vertical",             slider (Slider::LinearVertical, true, 0.7) },
            { "bar",                  slider (Slider::LinearBar, true, 0.6) },
            { "bar, disabled",        slider (Slider::LinearBar, false, 0.6) },
            { "bar at its start",     slider (Slider::LinearBar, true, 0.0) } } });

        auto editor = [&lf] (bool enabled, bool readOnly)
        {
            return [&lf, enabled, readOnly] (Graphics& g, int w, int)
            {
                TextEditor e;
                e.setLookAndFeel (&lf);
                e.setBounds (0, 0, w - 20, 24);
                e.setText ("KestrinFirmware.hex", false);
                e.setReadOnly (readOnly);
                e.setEnabled (enabled);
                paintComponent (g, e);
                e.setLookAndFeel (nullptr);
            };
        };

        // Takes no state to vary, so this lambda is itself the drawing and has the signature of
        // Cell::draw; tooltip below works the same way. It shows the resizer at 16 and at 40
        // pixels, the second starting at x = 30.
        auto resizer = [&lf] (Graphics& g, int, int)
        {
            lf.drawCornerResizer (g, 16, 16, false, false);
            Graphics::ScopedSaveState state (g);
            g.setOrigin (30, 0);
            lf.drawCornerResizer (g, 40, 40, false, false);
        };

        auto tooltip = [&lf] (Graphics& g, int w, int)
        {
            g.reduceClipRegion (0, 0, w - 20, 22);
            lf.drawTooltip (g, "Start the update", w - 20, 22);
        };

        rows.push_back ({ "Others", {
            { "text field",           editor (true, false) },
            { "read-only text field", editor (true, true) },
            { "disabled text field",  editor (false, false) },
            { "corner resizer",       resizer },
            { "tooltip",              tooltip } } });

        // The box the updater shows when a step fails, as big as it opens on a screen.
        auto failureBox = [] (const char* message)
        {
            // Only the pointer is copied, so message must be a string that lives until main draws,
            // as the literals below do.
            return [message] (Graphics& g, int w, int)
            {
                // A box lays itself out for the screen it opens on, so it needs one.
                if (Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
                {
                    // The notice takes the place of the box and the run goes on, so the picture is
                    // still written and the exit code is still 0.
                    g.setColour (Colours::darkred);
                    g.drawText ("needs a display: run the gallery through scripts/with-xvfb.sh", 0, 0, w - 20, 20,
                                Justification::centredLeft, true);
                    return;
                }

                // The box is made a child of this component before the button is added, because
                // addButton lays the box out again and measures it against its parent. Its size
                // then follows from 1024 x 768 and not from the display in use. Declared first,
                // the parent also outlives the box.
                Component screen;
                screen.setSize (1024, 768);
                AlertWindow box ({}, message, MessageBoxIconType::WarningIcon);
                screen.addChildComponent (box);
                box.addButton ("ok", 1, KeyPress (KeyPress::returnKey), KeyPress (KeyPress::escapeKey));
                paintComponent (g, box);
            };
        };

        rows.push_back ({ "Failure box", {
            { "erase failed", failureBox ("Error!\n Could not erase the target.\n Make sure it is in bootmode and connected."), 3 },
            { "no firmware file", failureBox ("Error. No firmware file created!"), 3 } }, 190 });

       #if FLASHKEEL_GALLERY_WINDOWS
        // Shown before any panel installs the theme: the framework's classic light look.
        auto driverWindow = [] (Graphics& g, int, int)
        {
            // The window gets this fixed answer instead of a real query. The function it replaces
            // is kept and put back at the end of the drawing.
            const auto previous = DriverQuery::setQueryFunction ([] { return String ("libusb-win32 - Kernel Driver 08/02/2012 1.2.6.0"); });
            // The framework's own default (dark) around it, as at start-up.
            auto& theme = LookAndFeel::getDefaultLookAndFeel();
            // The order matters: the window is gone at the end of the inner block, then the theme
            // becomes the default again, and only then is this local object destroyed. Otherwise
            // the default would be left pointing at a dead object.
            LookAndFeel_V4 frameworkDefault;
            LookAndFeel::setDefaultLookAndFeel (&frameworkDefault);
            {
                WinDriverHelpWindowClass window (false);
                window.setSize (500, 230);
                paintComponent (g, window);
            }
            LookAndFeel::setDefaultLookAndFeel (&theme);
            DriverQuery::setQueryFunction (previous);
        };

        rows.push_back ({ "Driver window", {
            { "another driver release found", driverWindow, 4 } }, 234 });
       #endif

        return rows;
    }
}

// Sets up JUCE and the theme, builds the rows, measures them, paints them into one image and
// writes that as PNG. Returns 2 for wrong arguments, 1 if the file cannot be written and 0
// otherwise.
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: theme_gallery OUTPUT.png\n";
        return 2;
    }

    // Software rendering only. Without a display (then the failure boxes are left out) JUCE
    // would fall back to :0.0, which must not be some desktop's.
    setenv ("DISPLAY", "no-display", 0);

    // As a standalone program JUCE ignores the harmless X errors a bare Xvfb provokes.
    JUCEApplicationBase::createInstance = [] () -> JUCEApplicationBase* { return nullptr; };

    // Comes after the two settings above, which JUCE reads while it starts up, and before every
    // other JUCE object here, so that it is destroyed last.
    ScopedJuceInitialiser_GUI juce;
    TemplateLookAndFeel lf;
    // Reaches components that are never given the theme explicitly, such as the failure boxes.
    LookAndFeel::setDefaultLookAndFeel (&lf);

    const auto rows = buildRows (lf);
    size_t columns = 0;

    for (const auto& r : rows)
        columns = jmax (columns, r.cells.size());

    // With 7 columns this is 16 + 130 + 7 * 150 = 1196.
    const int width = margin * 2 + labelW + (int) columns * cellW;
    int height = margin * 2;

    // Must stay equal to the step of y in the drawing loop, or the last rows are cut off or blank
    // space is left. The twelve rows without the driver window give 16 + 686 + 12 * 22 = 966.
    for (const auto& r : rows)
        height += r.height + captionH + 6;

    Image image (Image::RGB, width, height, true, SoftwareImageType());

    {
        // Lives in a block of its own so that the drawing is finished before the image is encoded.
        Graphics g (image);
        g.fillAll (windowBackground);

        int y = margin;

        for (const auto& row : rows)
        {
            g.setColour (Colours::black);
            g.setFont (Font (14.0f, Font::bold));
            // Level with the drawings, below the caption line. The limit of 28 keeps the title at
            // the top of a tall row instead of centring it over, say, 190 pixels.
            g.drawText (row.title, margin, y + captionH, labelW - 8, jmin (row.height, 28), Justification::centredLeft, true);

            int x = margin + labelW;

            for (const auto& cell : row.cells)
            {
                g.setColour (Colours::darkgrey);
                g.setFont (Font (12.0f));
                g.drawText (cell.caption, x, y, cell.span * cellW, captionH, Justification::centredLeft, false);

                {
                    // Undoes the origin, the clip and whatever else a drawing leaves behind, such
                    // as the doubled scale of the title-bar buttons, before the next cell.
                    Graphics::ScopedSaveState state (g);
                    g.setOrigin (x, y + captionH);
                    g.reduceClipRegion (0, 0, cell.span * cellW, row.height);
                    cell.draw (g, cell.span * cellW, row.height);
                }

                x += cell.span * cellW;
            }

            y += row.height + captionH + 6;
        }
    }

    // lf is a local object, so it must stop being the default before it is destroyed at the end of
    // main.
    LookAndFeel::setDefaultLookAndFeel (nullptr);

    const File out (File::getCurrentWorkingDirectory().getChildFile (String (argv[1])));
    // FileOutputStream appends to an existing file, so an old picture has to go first or the new
    // one would end up behind it.
    out.deleteFile();
    FileOutputStream stream (out);
    PNGImageFormat png;

    // The open check comes first, so nothing is encoded into a stream that did not open.
    if (stream.failedToOpen() || ! png.writeImageToStream (image, stream))
    {
        std::cerr << "theme_gallery: cannot write " << out.getFullPathName() << "\n";
        return 1;
    }

    std::cout << out.getFullPathName() << " (" << width << "x" << height << ")\n";
    return 0;
}
