/*
 * Checks ParseLayout on layout strings. Elements are split at "\" and fields at ":". An "r" before
 * the type marks a row locked. Keys are cut to 24 characters, and at most MaxElements elements are
 * kept, in their order.
 */
#include "console/SettingsLayout.h"

#include <gtest/gtest.h>

using namespace Console;

TEST(ParseLayout, TheTwoRowExample)
{
    const std::vector<LayoutElement> elements = ParseLayout(" i:port:Port\\rs:name:Server");
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0].Type, "i");
    EXPECT_FALSE(elements[0].Locked);
    EXPECT_EQ(elements[0].Key, "port");
    EXPECT_EQ(elements[0].Label, "Port");
    EXPECT_EQ(elements[1].Type, "s");
    EXPECT_TRUE(elements[1].Locked);
    EXPECT_EQ(elements[1].Key, "name");
    EXPECT_EQ(elements[1].Label, "Server");
}

TEST(ParseLayout, KeysAreCutToTwentyFourCharacters)
{
    // The key here has 27 characters; only the first 24 remain, so the trailing "yz0" is dropped.
    const std::vector<LayoutElement> elements = ParseLayout(" s:abcdefghijklmnopqrstuvwxyz0:Long");
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0].Key, "abcdefghijklmnopqrstuvwx");
}

TEST(ParseLayout, ElementsWithoutTypeOrKeyStillTakeTheirRow)
{
    // A trailing "\" ends one more, empty element; an element with one ":" has a label but no key.
    const std::vector<LayoutElement> elements = ParseLayout(" b:Label only\\i:k:K\\");
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements[0].Key, "");
    EXPECT_EQ(elements[0].Label, "Label only");
    EXPECT_EQ(elements[1].Key, "k");
    EXPECT_EQ(elements[2].Type, "");
    EXPECT_EQ(elements[2].Key, "");
}

TEST(ParseLayout, AtMostSixtyFiveElements)
{
    std::string layout;
    // Seventy elements, k0 to k69, each end in "\". Only the first 65 are kept, so the last kept
    // key is k64.
    for (int i = 0; i < 70; ++i)
        layout += " i:k" + std::to_string(i) + ":L\\";
    const std::vector<LayoutElement> elements = ParseLayout(layout);
    ASSERT_EQ(elements.size(), MaxElements);
    EXPECT_EQ(elements.back().Key, "k64");
}
