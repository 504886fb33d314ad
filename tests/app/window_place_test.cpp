// The scripts that drive the updater (run.sh, the end-to-end runs on Linux and under Wine, the
// ten-starts test) find its window by title and click its controls at the places the build
// writes to updater-window.env. This lays out the real window and checks those places.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <regex>
#include <string>

#include "Application.h"
#include "ContentComp.h"
#include "DriverQuery.h"
#include "HelpWindows.h"
#include "MainWindow.h"
#include "message_loop.h"

namespace
{
    // KEY=VALUE lines; single quotes around a value are removed.
    std::map<std::string, std::string> readEnvFile (const juce::File& file)
    {
        std::map<std::string, std::string> values;
        juce::StringArray lines;
        file.readLines (lines);
        for (auto line : lines)
        {
            line = line.trim();
            if (line.isEmpty() || line.startsWith ("#") || ! line.contains ("="))
                continue;
            auto value = line.fromFirstOccurrenceOf ("=", false, false);
            if (value.length() >= 2 && value.startsWith ("'") && value.endsWith ("'"))
                value = value.substring (1, value.length() - 1);
            values[line.upToFirstOccurrenceOf ("=", false, false).toStdString()] = value.toStdString();
        }
        return values;
    }

    juce::String referenceDriver() { return DriverQuery::referenceWinDriverName; }
    juce::String otherDriver() { return "libusb-win32 - Kernel Driver 01/17/2012 1.2.6.0"; }

    struct QuietApplication : public Application
    {
        void systemRequestedQuit() override {}
    };

    // The control under a point given relative to the window's top-left corner.
    juce::Component* controlAt (juce::Component& window, const std::string& x, const std::string& y)
    {
        return window.getComponentAt (std::stoi (x), std::stoi (y));
    }
}

TEST (UpdaterWindowPlace, TheScriptsFindTheWindowAndItsButtonsWhereTheyAre)
{
    const auto env = readEnvFile (juce::File (UPDATER_WINDOW_ENV));
    for (const char* key : { "TITLE", "TITLE_REGEX", "WINDOW_WIDTH", "WINDOW_HEIGHT", "BUTTON_X", "BUTTON_Y",
                             "CLOSE_X", "CLOSE_Y" })
        ASSERT_EQ (env.count (key), 1u) << key << " missing from " << UPDATER_WINDOW_ENV;

    const auto previous = DriverQuery::setQueryFunction (&referenceDriver);
    QuietApplication app;
    app.initialise (juce::String());
    auto* window = app.getMainWindow();
    ASSERT_NE (window, nullptr);
    pumpMessages (100);

    EXPECT_EQ (window->getName().toStdString(), env.at ("TITLE"));
    EXPECT_TRUE (std::regex_match (window->getName().toStdString(), std::regex (env.at ("TITLE_REGEX"))));
    EXPECT_EQ (std::to_string (window->getWidth()), env.at ("WINDOW_WIDTH"));
    EXPECT_EQ (std::to_string (window->getHeight()), env.at ("WINDOW_HEIGHT"));

    auto& update = window->getContentComp()->getUpdateButton();
    EXPECT_EQ (controlAt (*window, env.at ("BUTTON_X"), env.at ("BUTTON_Y")), &update);
    // Well inside it, not on its edge: a click there still lands if the frame moves a pixel.
    const auto buttonInWindow = window->getLocalArea (&update, update.getLocalBounds());
    const juce::Point<int> buttonPoint (std::stoi (env.at ("BUTTON_X")), std::stoi (env.at ("BUTTON_Y")));
    EXPECT_TRUE (buttonInWindow.reduced (10).contains (buttonPoint)) << buttonInWindow.toString();

    auto* close = window->getCloseButton();
    ASSERT_NE (close, nullptr);
    EXPECT_EQ (controlAt (*window, env.at ("CLOSE_X"), env.at ("CLOSE_Y")), close);

    app.shutdown();
    DriverQuery::setQueryFunction (previous);
}

// The driver notice takes the updater's place: the scripts close it at the same point.
TEST (UpdaterWindowPlace, TheDriverNoticeClosesAtTheSamePoint)
{
    const auto env = readEnvFile (juce::File (UPDATER_WINDOW_ENV));
    ASSERT_EQ (env.count ("CLOSE_X") + env.count ("CLOSE_Y") + env.count ("WINDOW_WIDTH"), 3u);

    const auto previous = DriverQuery::setQueryFunction (&otherDriver);
    QuietApplication app;
    app.initialise (juce::String());
    auto* window = app.getWinDriverHelpWindow();
    ASSERT_NE (window, nullptr);
    pumpMessages (100);

    EXPECT_EQ (std::to_string (window->getWidth()), env.at ("WINDOW_WIDTH"));
    ASSERT_NE (window->getCloseButton(), nullptr);
    EXPECT_EQ (controlAt (*window, env.at ("CLOSE_X"), env.at ("CLOSE_Y")), window->getCloseButton());

    app.shutdown();
    DriverQuery::setQueryFunction (previous);
}
