/*
 * Checks the command lines built for a ban mask and for a new admin; empty input, a cancelled
 * dialog, yields an empty line.
 */
#include "console/AdminCommands.h"

#include <gtest/gtest.h>

using namespace Console;

TEST(AdminCommands, BanMasksWithoutAtAreHostMasks)
{
    EXPECT_EQ(BanLine("*.provider.de"), "kline *!*@*.provider.de");
    EXPECT_EQ(BanLine("*!*@10.0.*"), "kline *!*@10.0.*");
    EXPECT_EQ(BanLine(""), ""); // cancelled: nothing is sent
}

TEST(AdminCommands, AddAdminGivesLevelA)
{
    EXPECT_EQ(AddAdminLine("Ann"), "privmsg operserv :set Ann +A");
    EXPECT_EQ(AddAdminLine(""), "");
}
