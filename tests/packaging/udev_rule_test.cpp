// The udev rule names exactly the bootloaders brakka can program: every product id of the
// target table once, nothing else, and only the uaccess tag.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "arguments.h"

TEST(UdevRule, NamesEveryBootloaderOfTheTargetTableAndOnlyTagsIt)
{
    std::set<std::string> table;
    for (const target_mapping* t = target_map; t->name != nullptr; ++t) {
        char id[16];
        snprintf(id, sizeof id, "%04x:%04x", t->vendor_id, t->chip_id);
        table.insert(id);
    }
    ASSERT_GT(table.size(), 10u);

    std::ifstream rule(UDEV_RULE_FILE);
    ASSERT_TRUE(rule.good()) << UDEV_RULE_FILE;

    const std::regex device_line(
        R"re(^ATTR\{idVendor\}=="([0-9a-f]{4})", ATTR\{idProduct\}=="([0-9a-f]{4})", TAG\+="uaccess"$)re");
    std::multiset<std::string> listed;
    std::string line;
    while (std::getline(rule, line)) {
        std::smatch m;
        if (std::regex_match(line, m, device_line)) {
            listed.insert(m[1].str() + ":" + m[2].str());
            continue;
        }
        // Anything else only decides which events the device lines see.
        EXPECT_EQ(line.find("idProduct"), std::string::npos) << "not in the expected form: " << line;
        EXPECT_EQ(line.find("RUN"), std::string::npos) << line;
        EXPECT_EQ(line.find("MODE"), std::string::npos) << line;
        EXPECT_EQ(line.find("GROUP"), std::string::npos) << line;
    }

    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), table);
    EXPECT_EQ(listed.size(), table.size()) << "a product id is listed twice";
}
