// One updater per user: whoever takes the lock first keeps the others out until it lets go,
// with the user's state folder and without one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <sys/stat.h>

#include "InstanceLock.h"

namespace
{
    // Sets (or, with no value, unsets) an environment variable until it goes out of scope.
    class ScopedVariable
    {
    public:
        ScopedVariable (const char* name, std::optional<std::string> value)
            : variable (name)
        {
            if (const char* old = std::getenv (name))
                previous = old;
            if (value)
                ::setenv (name, value->c_str(), 1);
            else
                ::unsetenv (name);
        }

        ~ScopedVariable()
        {
            if (previous)
                ::setenv (variable, previous->c_str(), 1);
            else
                ::unsetenv (variable);
        }

    private:
        const char* variable;
        std::optional<std::string> previous;
    };
}

TEST (InstanceLock, TheFirstKeepsTheOthersOutUntilItIsGone)
{
    const auto dir = juce::File::createTempFile ("instance-lock");
    ASSERT_TRUE (dir.createDirectory());
    const auto stateHome = dir.getChildFile ("state").getFullPathName().toStdString();

    struct Case
    {
        const char* name;
        std::optional<std::string> xdgStateHome, home;
    };

    for (const auto& c : { Case { "in the state folder", stateHome, std::nullopt },
                           Case { "without a state folder", std::nullopt, std::nullopt } })
    {
        SCOPED_TRACE (c.name);
        const ScopedVariable xdg ("XDG_STATE_HOME", c.xdgStateHome), home ("HOME", c.home);

        auto first = std::make_unique<InstanceLock>();
        EXPECT_FALSE (first->isHeldElsewhere());

        for (int i = 0; i < 2; ++i)
        {
            const InstanceLock next;
            EXPECT_TRUE (next.isHeldElsewhere());
        }

        // The file a killed updater leaves behind stops nobody.
        first.reset();
        const InstanceLock after;
        EXPECT_FALSE (after.isHeldElsewhere());
        const InstanceLock another;
        EXPECT_TRUE (another.isHeldElsewhere());
    }

    struct stat st
    {
    };
    ASSERT_EQ (::lstat ((stateHome + "/flashkeel/updater.lock").c_str(), &st), 0);
    EXPECT_TRUE (S_ISREG (st.st_mode));
    EXPECT_EQ (st.st_mode & 07777, 0600u);
    dir.deleteRecursively();
}
