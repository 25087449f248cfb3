// docs/settings.md is what the settings table and the console's labels make: a setting added,
// renamed or relabelled shows up here until the page is made again.

#include "server/core/SettingsDoc.h"
#include "server/core/IRCServer.h"
#include "server/core/ServerSettings.h"
#include "support_lib/InProcessServer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace
{

TEST(SettingsDoc, TheShippedPageIsWhatTheTableMakes)
{
    InProcessServer server;
    const std::string made = SettingsDocument(*server.Server);
    // The committed page is compared byte for byte, in binary mode so line endings count. An
    // unreadable file leaves the text empty, so it fails here too.
    const std::string shipped = std::string(KORV_DATA_DIR) + "/../docs/settings.md";
    std::ifstream in(shipped, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (text.str() != made) {
        const std::string fresh = std::string(KORV_BUILD_DIR) + "/settings.md";
        // The page just made is written to the build directory, so the failure message gives a
        // file to copy over instead of a diff.
        std::ofstream(fresh, std::ios::binary) << made;
        ADD_FAILURE() << "docs/settings.md is not what the settings table makes; the page made now is "
                      << fresh << " (copy it over docs/settings.md)";
    }
}

TEST(SettingsDoc, EverySettingIsExplainedAndSecretsStaySecret)
{
    // A distinctive password is stored so that its absence from the made page shows stored values
    // are not printed.
    InProcessServer server({{GlobalSlot::ServerPassword, "pw-secret"}});
    const std::string made = SettingsDocument(*server.Server);
    for (const ServerSetting& setting : ServerSettings()) {
        if (setting.Key == "valuelist") continue;
        const std::string head = "| `" + std::string(setting.Key) + "` | ";
        const std::size_t row = made.find(head);
        ASSERT_NE(row, std::string::npos) << setting.Key;
        // Each row reads "| `key` | kind | label |". meaningEnd beyond kindEnd + 3 means the text
        // between the two separators is not empty: for example, "i | Port | " passes, while "i |
        // | " does not.
        const std::size_t kindEnd = made.find(" | ", row + head.size());
        const std::size_t meaningEnd = made.find(" | ", kindEnd + 3);
        EXPECT_GT(meaningEnd, kindEnd + 3) << setting.Key << " has no label in the console's layout";
    }
    EXPECT_EQ(made.find("pw-secret"), std::string::npos);
}

} // namespace
