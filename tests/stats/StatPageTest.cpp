// The page and the JSON: stored bytes escaped and made UTF-8, nothing the page would fetch, and
// JSON that a strict reader takes back with the same figures.

#include "server/stats/StatPage.h"
#include "JsonReader.h"
#include "common/Text.h"
#include "server/stats/Utf8Text.h"

#include <gtest/gtest.h>

namespace
{

// Stored is a name as its raw bytes in the file; Html and Json are the texts HtmlText and JsonText
// are expected to give for it, the Json one with its quotes.
struct EscapeCase {
    std::string Stored;
    std::string Html;
    std::string Json;
};

const std::vector<EscapeCase>& EscapeCases()
{
    static const std::vector<EscapeCase> cases = {
        {"<b>x</b>", "&lt;b&gt;x&lt;/b&gt;", "\"<b>x</b>\""},
        {"a&b\"c'd", "a&amp;b&quot;c&#39;d", "\"a&b\\\"c'd\""},
        {"back\\slash", "back\\slash", "\"back\\\\slash\""},
        // IRC formatting (bold, colour) and other control bytes.
        {"\x02"
         "bold\x03"
         "4\x7F",
         "\xEF\xBF\xBD"
         "bold\xEF\xBF\xBD"
         "4\xEF\xBF\xBD",
         "\"\\u0002bold\\u00034\x7F\""},
        {"new\nline", "new\xEF\xBF\xBDline", "\"new\\u000aline\""},
        {"J\xFCrgen", "J\xC3\xBCrgen", "\"J\xC3\xBCrgen\""},     // Windows-1252
        {"J\xC3\xBCrgen", "J\xC3\xBCrgen", "\"J\xC3\xBCrgen\""}, // UTF-8
        {"c1\xC2\x85", "c1\xEF\xBF\xBD", "\"c1\xC2\x85\""},      // a C1 control in UTF-8
    };
    return cases;
}

TEST(StatPage, EscapingTable)
{
    for (const EscapeCase& c : EscapeCases()) {
        SCOPED_TRACE(c.Stored);
        EXPECT_EQ(HtmlText(c.Stored), c.Html);
        EXPECT_EQ(JsonText(c.Stored), c.Json);
        // What JsonText writes must parse back to the same text that TextAsUtf8 gives, so escaping
        // loses nothing.
        const std::optional<JsonValue> back = JsonReader::Parse(JsonText(c.Stored));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->Text, TextAsUtf8(c.Stored));
    }
}

TEST(StatPage, NumbersTable)
{
    // Commas go between groups of three digits.
    const std::pair<std::int64_t, std::string> grouped[] = {{0, "0"},
                                                            {999, "999"},
                                                            {1000, "1,000"},
                                                            {1234567, "1,234,567"},
                                                            {9'999'999'999'999'999, "9,999,999,999,999,999"}};
    for (const auto& [value, text] : grouped)
        EXPECT_EQ(GroupedNumber(value), text);
    // Words per line with one decimal: 31 / 5 gives 6.2.
    EXPECT_EQ(WordsPerLine(31, 5), "6.2");
    EXPECT_EQ(WordsPerLine(7, 0), ""); // nothing to divide by
}

// Names a channel or nick can really have: markup, Windows-1252 and UTF-8, the full 32 bytes.
StatFigures HostileFigures()
{
    // A 32-byte nick with 0 lines, beside markup, a Windows-1252 byte and UTF-8.
    const std::string longNick(32, 'W');
    ChannelStats lobby{"#<script>alert(1)</script>",
                       {{"<b>x</b>", 12, 3}, {"J\xFCrgen", 6, 1}, {longNick, 3, 0}},
                       {{"Gr\xC3\xBC\xC3\x9F"
                         "e",
                         40, 10}}};
    // This channel has entries only from before, so its today list is empty.
    ChannelStats quiet{"#caf\xE9", {}, {{"Ann", 1, 1}}};
    return MakeStatFigures({lobby, quiet}, 10);
}

// The third text is left empty, which the page is expected to show as "none yet: the first day has
// not ended" and the JSON as a null totalWritten; the network name carries markup.
const StatPageTimes Times{"2024-05-01 12:00:00 +0200", "2024-05-01 11:59:00 +0200", "", "Net<work>",
                          "irc.example.org"};

TEST(StatPage, PageIsEscapedSelfContainedUtf8)
{
    const std::string page = StatPageHtml(HostileFigures(), Times);
    // The whole page must be valid UTF-8, though the figures hold a Windows-1252 byte.
    EXPECT_TRUE(IsUtf8(page));
    EXPECT_NE(page.find("&lt;b&gt;x&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(page.find("<b>x</b>"), std::string::npos);
    EXPECT_NE(page.find("#&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    // No "<script" appears anywhere, so the page carries no script of its own either.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_NE(page.find("J\xC3\xBCrgen"), std::string::npos);
    EXPECT_NE(page.find("Gr\xC3\xBC\xC3\x9F"
                        "e"),
              std::string::npos);
    EXPECT_NE(page.find("#caf\xC3\xA9"), std::string::npos);
    EXPECT_NE(page.find("<meta name=\"viewport\""), std::string::npos);
    // Nothing is fetched: no links, sources, imports or addresses anywhere.
    for (const char* fetch : {"http:", "https:", "src=", "href=\"/", "url(", "@import", "<link", "<img"})
        EXPECT_EQ(page.find(fetch), std::string::npos) << fetch;
    // One list row a nick shown: 3 today and 4 of all days in the first channel, 1 in the other.
    std::size_t rows = 0;
    // Each search starts one byte past the last match, so every row is counted once.
    for (std::size_t at = page.find("<li><div"); at != std::string::npos; at = page.find("<li><div", at + 1))
        ++rows;
    EXPECT_EQ(rows, 8u);
    EXPECT_NE(page.find("<section id=\"c2\">"), std::string::npos);
    // #caf\xE9 has nothing today.
    EXPECT_NE(page.find("Nobody has talked here today."), std::string::npos);
    EXPECT_NE(page.find("none yet: the first day has not ended"), std::string::npos);
    // Whose figures and when, with the offset from UTC.
    EXPECT_NE(page.find("<title>Channel statistics \xC2\xB7 Net&lt;work&gt;</title>"), std::string::npos);
    EXPECT_NE(page.find("Network Net&lt;work&gt; \xC2\xB7 server irc.example.org"), std::string::npos);
    EXPECT_NE(page.find("Made 2024-05-01 12:00:00 +0200"), std::string::npos);
}

TEST(StatPage, UnknownNamesAreLeftOut)
{
    // With no network or server name, the title has no suffix, the source line is left out, and
    // the JSON carries null for both.
    const StatPageTimes unnamed{"2024-05-01 12:00:00 +0200", "", "", "", ""};
    const std::string page = StatPageHtml(HostileFigures(), unnamed);
    EXPECT_NE(page.find("<title>Channel statistics</title>"), std::string::npos);
    EXPECT_EQ(page.find("class=\"source\""), std::string::npos);
    const std::optional<JsonValue> root = JsonReader::Parse(StatJson(HostileFigures(), unnamed));
    ASSERT_TRUE(root.has_value());
    EXPECT_TRUE((*root)["networkName"].IsNull());
    EXPECT_TRUE((*root)["serverName"].IsNull());
}

// The busiest nick's bars fill the chart; the others are measured against it.
TEST(StatPage, BarsAreMeasuredAgainstTheBusiestOfTheirList)
{
    // Word bars are measured against the most words, 40, and line bars against the most lines, 8:
    // Ann gets 100 and 50, Bob 25 and 100, and Cid 2.5 and 0, written as "0" without a decimal.
    const StatFigures figures =
        MakeStatFigures({{"#a", {{"Ann", 40, 4}, {"Bob", 10, 8}, {"Cid", 1, 0}}, {}}}, 10);
    const std::string page = StatPageHtml(figures, Times);
    for (const char* bars :
         {"<rect class=\"w\" width=\"100.0\" height=\"6\"/><rect class=\"l\" y=\"8\" width=\"50.0\"",
          "<rect class=\"w\" width=\"25.0\" height=\"6\"/><rect class=\"l\" y=\"8\" width=\"100.0\"",
          "<rect class=\"w\" width=\"2.5\" height=\"6\"/><rect class=\"l\" y=\"8\" width=\"0\""})
        EXPECT_NE(page.find(bars), std::string::npos) << bars;
}

TEST(StatPage, JsonCarriesTheSameFigures)
{
    const StatFigures figures = HostileFigures();
    const std::string json = StatJson(figures, Times);
    ASSERT_TRUE(IsUtf8(json));
    const std::optional<JsonValue> root = JsonReader::Parse(json);
    ASSERT_TRUE(root.has_value()) << json;
    EXPECT_EQ((*root)["made"].Text, Times.Made);
    EXPECT_EQ((*root)["networkName"].Text, "Net<work>");
    EXPECT_EQ((*root)["serverName"].Text, "irc.example.org");
    EXPECT_TRUE((*root)["totalWritten"].IsNull());
    // Both channels are counted, and talkers today are the three nicks of the first channel.
    EXPECT_EQ((*root)["server"]["channels"].Number(), 2);
    EXPECT_EQ((*root)["server"]["today"]["talkers"].Number(), 3);
    EXPECT_EQ((*root)["server"]["total"]["words"].Number(), figures.Total.Words);
    const JsonValue& channels = (*root)["channels"];
    ASSERT_EQ(channels.Items.size(), figures.ChannelList.size());
    for (std::size_t i = 0; i < figures.ChannelList.size(); ++i) {
        const ChannelFigures& channel = figures.ChannelList[i];
        EXPECT_EQ(channels[i]["name"].Text, TextAsUtf8(channel.Channel));
        // The same checks run for the today and the total lists of each channel.
        for (const auto& [key, list] :
             {std::pair{"today", &channel.Today}, std::pair{"total", &channel.Total}}) {
            SCOPED_TRACE(channel.Channel + " " + key);
            const JsonValue& shown = channels[i][key];
            EXPECT_EQ(shown["words"].Number(), list->Sums.Words);
            EXPECT_EQ(shown["lines"].Number(), list->Sums.Lines);
            EXPECT_EQ(shown["talkers"].Number(), static_cast<std::int64_t>(list->Sums.Talkers));
            ASSERT_EQ(shown["top"].Items.size(), list->Top.size());
            for (std::size_t j = 0; j < list->Top.size(); ++j) {
                EXPECT_EQ(shown["top"][j]["nick"].Text, TextAsUtf8(list->Top[j].Nick));
                EXPECT_EQ(shown["top"][j]["words"].Number(), list->Top[j].Words);
                EXPECT_EQ(shown["top"][j]["lines"].Number(), list->Top[j].Lines);
                const JsonValue& perLine = shown["top"][j]["wordsPerLine"];
                // A nick with no lines, such as the long one, has a null wordsPerLine; otherwise
                // the text matches WordsPerLine.
                if (list->Top[j].Lines == 0)
                    EXPECT_TRUE(perLine.IsNull());
                else
                    EXPECT_EQ(perLine.Text, WordsPerLine(list->Top[j].Words, list->Top[j].Lines));
            }
        }
    }
}

TEST(StatPage, NoChannelsYet)
{
    // With no channels, the page says so instead of showing empty lists.
    const std::string page = StatPageHtml(MakeStatFigures({}, 10), Times);
    EXPECT_NE(page.find("No channel has statistics yet"), std::string::npos);
    const std::optional<JsonValue> root = JsonReader::Parse(StatJson(MakeStatFigures({}, 10), Times));
    ASSERT_TRUE(root.has_value());
    EXPECT_TRUE((*root)["channels"].Items.empty());
    // A missing member would also have no Items, so the kind is checked to prove that channels is
    // an empty array rather than absent.
    EXPECT_EQ((*root)["channels"].Type, JsonValue::Kind::Array);
}

} // namespace
