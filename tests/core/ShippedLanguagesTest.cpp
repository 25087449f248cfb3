// The language files that ship with the server: every text the server sends must exist in every
// language, with the placeholders the server fills in.

#include "common/Text.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace
{

// A text as the file has it.
const std::string& RawText(int TextIndex, int LangIndex)
{
    return LangFileTexts.at(static_cast<std::size_t>(LangBase[LangIndex] + TextIndex - 1));
}

std::set<char> Placeholders(std::string_view Text)
{
    std::set<char> found;
    for (std::size_t i = 0; i + 1 < Text.size(); ++i)
        if (Text[i] == '%' && Text[i + 1] >= '1' && Text[i + 1] <= '4') found.insert(Text[++i]);
    return found;
}

struct LayoutElement {
    std::string Kind; // the type letter, with "r" before it when read-only
    std::string Label;
};

// The settings page as the console reads it: elements "kind:key:label" separated by "\".
std::map<std::string, LayoutElement> ParseLayout(std::string_view Layout)
{
    std::map<std::string, LayoutElement> elements;
    std::size_t start = 0;
    while (start <= Layout.size()) {
        std::size_t end = Layout.find('\\', start);
        if (end == std::string_view::npos) end = Layout.size();
        const std::string_view element = Layout.substr(start, end - start);
        const std::size_t first = element.find(':');
        const std::size_t second = element.find(':', first + 1);
        EXPECT_NE(second, std::string_view::npos) << element;
        if (second == std::string_view::npos) break;
        EXPECT_EQ(element.find(':', second + 1), std::string_view::npos) << "colon in label: " << element;
        const std::string key(element.substr(first + 1, second - first - 1));
        EXPECT_EQ(elements.count(key), 0u) << "key twice: " << key;
        elements[key] = {std::string(element.substr(0, first)), std::string(element.substr(second + 1))};
        start = end + 1;
    }
    return elements;
}

// Every key OperServ can read ("values get") and how the console shows it.
const std::map<std::string, std::string> SettingKinds = {
    {"port", "i"},
    {"name", "s"},
    {"version", "s"},
    {"pass", "s"},
    {"netname", "s"},
    {"chanclose", "b"},
    {"clientversion", "b"},
    {"connectcount", "ri"}, // figures the server keeps: shown, not edited
    {"maxusercount", "ri"},
    {"maxuserdate", "rs"},
    {"deflang", "s"},
    {"logging", "i"},
    {"pinginterval", "i"},
    {"smtpserver", "s"},
    {"email", "s"},
    {"floodkill", "i"},
    {"clones", "i"},
    {"statcount", "i"},
    {"evdaystat", "b"},
    {"awaymode", "b"},
    {"instdate", "rs"},
    {"startdate", "rs"},
    {"usercount", "ri"},
    {"chancount", "ri"},
    {"nicksperconnection", "i"},
    {"nicksperaddress", "i"},
    {"channelsperowner", "i"},
    {"channelsperaddress", "i"},
    {"wsport", "i"},
    {"wsorigins", "s"},
    {"historylines", "i"},
    {"historydays", "i"},
    {"historyregistered", "b"},
    {"historymegabytes", "i"},
    {"historyreadfrom", "s"},
    {"historygrace", "i"},
    {"webroot", "s"},
    {"metricsallow", "s"},
};

TEST(ShippedLanguages, TextNumbersAreTheOnesInUse)
{
    int previous = 0;
    for (int id : AllTextIds) {
        EXPECT_GT(id, previous); // ascending, so no number is named twice
        EXPECT_LE(id, 9999);     // the highest number a language file may give
        previous = id;
    }
}

TEST(ShippedLanguages, EnglishFirstThenGerman)
{
    LoadLanguages(KORV_DATA_DIR "/");
    ASSERT_EQ(LangCount, 2);
    EXPECT_EQ(GetLanguageList(true), "English (EN), Deutsch (DE)");
    EXPECT_EQ(FindLanguage("en"), 0);
    EXPECT_EQ(FindLanguage("deutsch"), 1);
}

TEST(ShippedLanguages, EveryTextExistsWithTheSamePlaceholders)
{
    LoadLanguages(KORV_DATA_DIR "/");
    ASSERT_EQ(LangCount, 2);
    for (int id : AllTextIds) {
        SCOPED_TRACE("text " + std::to_string(id));
        const std::string& english = RawText(id, 0);
        const std::string& german = RawText(id, 1);
        for (const std::string& text : {english, german}) {
            EXPECT_FALSE(text.empty());
            EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
        }
        EXPECT_EQ(Placeholders(german), Placeholders(english)) << german;
    }
}

TEST(ShippedLanguages, GuestNickHasTheNumberPlaceholder)
{
    LoadLanguages(KORV_DATA_DIR "/");
    for (int lang = 0; lang < LangCount; ++lang) {
        EXPECT_NE(RawText(TextGuestNick, lang).find("%1"), std::string::npos) << GetLanguageName(lang);
        EXPECT_EQ(RawText(TextGuestNick, lang).find(' '), std::string::npos) << GetLanguageName(lang);
    }
}

TEST(ShippedLanguages, GermanIsWindows1252)
{
    LoadLanguages(KORV_DATA_DIR "/");
    ASSERT_EQ(FindLanguage("DE"), 1);
    std::string all;
    for (int id : AllTextIds)
        all += RawText(id, 1);
    EXPECT_NE(all.find('\xFC'), std::string::npos); // ü as one byte
    EXPECT_EQ(all.find('\xC3'), std::string::npos); // the lead byte of UTF-8 umlauts
    // Clients get the texts as UTF-8; our own client, asking for the file's bytes, gets those.
    std::string served, fileBytes;
    for (int id : AllTextIds) {
        served += GetLangText(id, 1);
        // Each placeholder put back as itself, so the result is comparable with the raw texts.
        fileBytes += GetLangText(id, 1 | FileBytesTexts, "%1", "%2", "%3", "%4");
    }
    EXPECT_TRUE(IsUtf8(served));
    EXPECT_NE(served.find("\xC3\xBC"), std::string::npos); // ü in UTF-8
    EXPECT_EQ(fileBytes, all);
}

TEST(ShippedLanguages, SettingsLayoutListsEveryKey)
{
    LoadLanguages(KORV_DATA_DIR "/");
    for (int lang = 0; lang < LangCount; ++lang) {
        SCOPED_TRACE(GetLanguageName(lang));
        const std::map<std::string, LayoutElement> layout = ParseLayout(RawText(TextValueLayout, lang));
        EXPECT_EQ(layout.size(), SettingKinds.size());
        for (const auto& [key, kind] : SettingKinds) {
            SCOPED_TRACE(key);
            const auto element = layout.find(key);
            ASSERT_NE(element, layout.end());
            EXPECT_EQ(element->second.Kind, kind);
            EXPECT_FALSE(element->second.Label.empty());
        }
    }
}

// The tests' program directory carries every text too: the shipped English file, nothing else.
TEST(ShippedLanguages, FixtureLanguageHasEveryText)
{
    LoadLanguages(KORV_FIXTURES_DIR "/");
    ASSERT_EQ(LangCount, 1);
    for (int id : AllTextIds)
        EXPECT_FALSE(RawText(id, 0).empty()) << "text " << id;
}

// What the tests expect is what users read: a test copy of the texts would drift from them.
TEST(ShippedLanguages, FixtureLanguageIsTheShippedEnglish)
{
    LoadLanguages(KORV_FIXTURES_DIR "/");
    ASSERT_EQ(LangCount, 1);
    std::map<int, std::string> fixture;
    for (int id : AllTextIds)
        fixture[id] = RawText(id, 0);
    LoadLanguages(KORV_DATA_DIR "/");
    ASSERT_EQ(GetLanguageName(0), "English");
    for (int id : AllTextIds)
        EXPECT_EQ(RawText(id, 0), fixture[id]) << "text " << id;
}

} // namespace
