// The framework's floor for the updater's start-up: a JUCE application that opens one empty
// 500x230 document window, centred, the way the updater opens its main window, and nothing else.
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
    class BareWindow final : public juce::DocumentWindow
    {
    public:
        BareWindow()
            : juce::DocumentWindow ("Bare JUCE window",
                                    juce::Colours::darkgrey,
                                    juce::DocumentWindow::allButtons)
        {
        }

        void closeButtonPressed() override
        {
            juce::JUCEApplication::getInstance()->systemRequestedQuit();
        }
    };

    class BareApplication final : public juce::JUCEApplication
    {
    public:
        const juce::String getApplicationName() override { return "Bare JUCE window"; }
        const juce::String getApplicationVersion() override { return "1.0"; }

        // The updater takes JUCE's single-instance lock; so does the floor, to compare like with like.
        bool moreThanOneInstanceAllowed() override { return false; }

        void initialise (const juce::String&) override
        {
            window = std::make_unique<BareWindow>();
            window->centreWithSize (500, 230);
            window->setVisible (true);
            window->setResizeLimits (500, 230, 500, 230);
        }

        void shutdown() override { window.reset(); }

    private:
        std::unique_ptr<BareWindow> window;
    };

    juce::JUCEApplicationBase* createApplication() { return new BareApplication(); }
}

int main (int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
