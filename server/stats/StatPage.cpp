/*
 * Renders StatFigures as one self-contained HTML page or as a JSON document, both built by
 * appending to a string. StatPageHtml writes a header from Source and Stamp, then a server section
 * with its sums and a channel menu. It then writes one section per channel, with two charts from
 * AppendChart. StatJson writes the same figures through AppendJsonSums and AppendJsonList. Every
 * text from the files or the names goes through HtmlText or JsonText; page numbers go through
 * GroupedNumber and WordsPerLine.
 */
#include "server/stats/StatPage.h"

#include "server/stats/Utf8Text.h"

#include <algorithm>
#include <cstdio>

namespace
{

// Everything the page needs is here: no fonts, scripts or pictures are fetched, so the page works
// offline, behind any proxy and as a saved file. Narrow screens get the two lists one below the
// other, and long nicks wrap instead of running into the numbers.
constexpr std::string_view PageStyle =
    R"(:root{--w:#2563eb;--l:#ea580c;--fg:#1b1c1e;--muted:#5b6068;--bg:#fff;--card:#f3f4f6;--line:#dcdfe4}
@media (prefers-color-scheme:dark){:root{--w:#60a5fa;--l:#fb923c;--fg:#e8eaed;--muted:#a3a8b0;--bg:#151618;--card:#212327;--line:#383b41}}
*{box-sizing:border-box}
body{margin:0 auto;max-width:72rem;padding:1rem;font:16px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"Noto Sans",sans-serif;color:var(--fg);background:var(--bg)}
h1{font-size:1.6rem;margin:.2rem 0}
h2{font-size:1.25rem;margin:0 0 .3rem;overflow-wrap:anywhere}
.source{margin:.2rem 0;font-weight:600}
.stamp,.sums{color:var(--muted);font-size:.9rem;margin:.2rem 0}
section{background:var(--card);border-radius:.6rem;padding:1rem;margin:1rem 0}
dl{display:grid;grid-template-columns:repeat(auto-fit,minmax(15rem,1fr));gap:.6rem 1rem;margin:0}
dt{color:var(--muted);font-size:.85rem}
dd{margin:0;font-weight:600}
nav ul{list-style:none;padding:0;margin:.9rem 0 0;display:flex;flex-wrap:wrap;gap:.4rem}
nav a{display:inline-block;padding:.1rem .6rem;border:1px solid var(--line);border-radius:1rem;color:inherit;text-decoration:none;overflow-wrap:anywhere}
.charts{display:grid;grid-template-columns:repeat(auto-fit,minmax(18rem,1fr));gap:.6rem 1.5rem;margin-top:.6rem}
figure{margin:0;min-width:0}
figcaption{font-weight:600;margin-bottom:.2rem}
ol{list-style:none;padding:0;margin:0;counter-reset:rank}
ol li{counter-increment:rank;padding:.35rem 0;border-top:1px solid var(--line)}
.who{display:flex;flex-wrap:wrap;justify-content:space-between;gap:0 .8rem}
@media (max-width:34rem){.who{display:block}.num{display:block}}
.nick{font-weight:600;overflow-wrap:anywhere;min-width:0}
.nick::before{content:counter(rank) ". ";color:var(--muted);font-weight:400}
.num{color:var(--muted);font-size:.85rem;font-variant-numeric:tabular-nums}
svg{display:block;width:100%;height:14px;margin-top:.2rem}
rect.w{fill:var(--w)}
rect.l{fill:var(--l)}
.key{display:inline-block;width:.8em;height:.8em;border-radius:2px;margin:0 .3em 0 .6em;vertical-align:-.05em}
.key.w{background:var(--w)}
.key.l{background:var(--l)}
.empty{color:var(--muted);font-style:italic;margin:.3rem 0}
)";

// The singular is used only for exactly 1, so 0 reads as "0 words" and 1234 as "1,234 words".
std::string Counted(std::int64_t Count, std::string_view One, std::string_view Many)
{
    return GroupedNumber(Count) + " " + std::string(Count == 1 ? One : Many);
}

std::string SumsText(const StatSums& Sums)
{
    std::string text = Counted(Sums.Words, "word", "words") + " in " + Counted(Sums.Lines, "line", "lines") +
                       " by " + Counted(static_cast<std::int64_t>(Sums.Talkers), "nick", "nicks");
    // WordsPerLine is empty when there are no lines, so the ratio is left out instead of dividing
    // by zero. For example, 120 words in 40 lines by 3 nicks adds ", 3.0 words per line".
    const std::string perLine = WordsPerLine(Sums.Words, Sums.Lines);
    if (!perLine.empty()) text += ", " + perLine + " words per line";
    return text;
}

std::string ChannelName(std::string_view Name)
{
    // A block whose name is all padding still has figures, so it gets a placeholder instead of an
    // empty heading or link.
    return Name.empty() ? std::string("(no name)") : HtmlText(Name);
}

// A bar's length in the chart's 0..100 units; anything counted shows at least a sliver.
std::string BarLength(std::int64_t Value, std::int64_t Largest)
{
    if (Value <= 0 || Largest <= 0) return "0";
    // For example, 300 of a largest 1200 gives 25.0, while 5 of 1000 would be 0.5 and is raised to
    // 0.8.
    const double length = std::max(0.8, 100.0 * static_cast<double>(Value) / static_cast<double>(Largest));
    char text[16];
    std::snprintf(text, sizeof(text), "%.1f", length);
    return text;
}

void AppendChart(std::string& Out, std::string_view Caption, const TopTalkers& List, std::string_view Empty)
{
    Out += "<figure><figcaption>";
    Out += Caption;
    Out += "</figcaption>\n";
    if (List.Top.empty()) {
        Out += "<p class=\"empty\">";
        Out += Empty;
        Out += "</p></figure>\n";
        return;
    }
    // Words and lines are scaled separately, each against the largest value in the shown list.
    // Since the list is sorted by words, its first nick always has a full word bar.
    std::int64_t mostWords = 0;
    std::int64_t mostLines = 0;
    for (const StatEntry& entry : List.Top) {
        mostWords = std::max(mostWords, entry.Words);
        mostLines = std::max(mostLines, entry.Lines);
    }
    Out += "<ol>\n";
    for (const StatEntry& entry : List.Top) {
        const std::string words = Counted(entry.Words, "word", "words");
        const std::string lines = Counted(entry.Lines, "line", "lines");
        const std::string perLine = WordsPerLine(entry.Words, entry.Lines);
        // The nick is escaped by HtmlText; the counts are built only from GroupedNumber and fixed
        // words, so they go into the text and the aria-label as they are.
        Out += "<li><div class=\"who\"><span class=\"nick\">" + HtmlText(entry.Nick) +
               "</span><span class=\"num\">" + words + " \xC2\xB7 " + lines;
        if (!perLine.empty()) Out += " \xC2\xB7 " + perLine + " per line";
        // The viewBox is 100 wide and preserveAspectRatio is none, so a BarLength of 0..100 is a
        // share of the figure's width. Words fill the top 6 units and lines start at y 8.
        Out += "</span></div><svg viewBox=\"0 0 100 14\" preserveAspectRatio=\"none\" role=\"img\" "
               "aria-label=\"" +
               words + ", " + lines + "\"><rect class=\"w\" width=\"" + BarLength(entry.Words, mostWords) +
               "\" height=\"6\"/><rect class=\"l\" y=\"8\" width=\"" + BarLength(entry.Lines, mostLines) +
               "\" height=\"6\"/></svg></li>\n";
    }
    Out += "</ol></figure>\n";
}

// "Network Korvane · server irc.example.org", or as much of it as is known.
std::string Source(const StatPageTimes& Times)
{
    std::string source;
    // Each part appears only when its name is known; without a network, the server part opens the
    // text with a capital.
    if (!Times.Network.empty()) source = "Network " + HtmlText(Times.Network);
    if (!Times.Server.empty())
        source += (source.empty() ? "Server " : " \xC2\xB7 server ") + HtmlText(Times.Server);
    return source;
}

std::string Stamp(const StatPageTimes& Times)
{
    std::string stamp = "Made " + HtmlText(Times.Made) + " \xC2\xB7 today's counts as of ";
    // An empty time means the file was absent, and the placeholders say the counts do not exist
    // yet instead of leaving a blank.
    stamp += Times.DayWritten.empty() ? std::string("(none yet)") : HtmlText(Times.DayWritten);
    stamp += " \xC2\xB7 the days before as of ";
    stamp += Times.TotalWritten.empty() ? std::string("(none yet: the first day has not ended)")
                                        : HtmlText(Times.TotalWritten);
    return stamp;
}

void AppendJsonSums(std::string& Out, const StatSums& Sums)
{
    // Counts go out as plain integers from to_string, without grouping, so scripts read them as
    // JSON numbers.
    Out += "\"words\": " + std::to_string(Sums.Words) + ", \"lines\": " + std::to_string(Sums.Lines) +
           ", \"talkers\": " + std::to_string(Sums.Talkers);
}

void AppendJsonList(std::string& Out, const TopTalkers& List)
{
    Out += "{";
    AppendJsonSums(Out, List.Sums);
    Out += ", \"top\": [";
    for (std::size_t i = 0; i < List.Top.size(); ++i) {
        const StatEntry& entry = List.Top[i];
        const std::string perLine = WordsPerLine(entry.Words, entry.Lines);
        // The separator goes before every item after the first, so there is no trailing comma, and
        // an empty list closes as [].
        Out += i == 0 ? "\n" : ",\n";
        Out += "        {\"nick\": " + JsonText(entry.Nick) + ", \"words\": " + std::to_string(entry.Words) +
               ", \"lines\": " + std::to_string(entry.Lines) +
               ", \"wordsPerLine\": " + (perLine.empty() ? std::string("null") : perLine) + "}";
    }
    Out += List.Top.empty() ? "]}" : "\n      ]}";
}

std::string JsonTextOrNull(const std::string& Text)
{
    // Unknown names and times become null instead of an empty string.
    return Text.empty() ? std::string("null") : JsonText(Text);
}

} // namespace

std::string HtmlText(std::string_view Bytes)
{
    // Works on TextAsUtf8's result, so the checks below see its bytes, not the raw field.
    const std::string text = TextAsUtf8(Bytes);
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A 0xC2 byte followed by a byte of at most 0x9F is the two-byte UTF-8 form of a C1
        // control. Both bytes are replaced together, which is why i skips one more.
        const bool c1Control =
            c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || c1Control) {
            // IRC formatting codes and stray control bytes have no place in a page.
            out += "\xEF\xBF\xBD";
            if (c1Control) ++i;
            continue;
        }
        // Escaping both quote kinds lets the result stand in element text and inside attributes
        // quoted either way.
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string JsonText(std::string_view Bytes)
{
    const std::string text = TextAsUtf8(Bytes);
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string GroupedNumber(std::int64_t Value)
{
    // The magnitude is taken in unsigned arithmetic, so negating the most negative int64 does not
    // overflow.
    const std::uint64_t magnitude =
        Value < 0 ? 0 - static_cast<std::uint64_t>(Value) : static_cast<std::uint64_t>(Value);
    const std::string digits = std::to_string(magnitude);
    std::string out = Value < 0 ? "-" : "";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit that has a multiple of three digits after it. For 1234567
        // that is before the 2 and before the 5, giving 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string WordsPerLine(std::int64_t Words, std::int64_t Lines)
{
    // Empty for zero or negative lines, which the page leaves out and the JSON writes as null. For
    // example, 7 words in 2 lines gives 3.5.
    if (Lines <= 0) return "";
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", static_cast<double>(Words) / static_cast<double>(Lines));
    return text;
}

std::string StatPageHtml(const StatFigures& Figures, const StatPageTimes& Times)
{
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                      "<title>Channel statistics" +
                      (Times.Network.empty() ? std::string() : " \xC2\xB7 " + HtmlText(Times.Network)) +
                      "</title>\n<style>\n";
    out += PageStyle;
    const std::string source = Source(Times);
    out += "</style>\n</head>\n<body>\n<header>\n<h1>Channel statistics</h1>\n";
    // Source is empty when neither name is known, and then the line is left out.
    if (!source.empty()) out += "<p class=\"source\">" + source + "</p>\n";
    out += "<p class=\"stamp\">" + Stamp(Times) +
           "</p>\n<p class=\"stamp\">Bars: <span class=\"key w\"></span>words<span class=\"key "
           "l\"></span>lines, "
           "each against the busiest nick of its list. All days include today.</p>\n</header>\n";

    out += "<section class=\"server\">\n<h2>Server</h2>\n<dl>\n";
    out += "<div><dt>Channels with statistics</dt><dd>" +
           GroupedNumber(static_cast<std::int64_t>(Figures.Channels)) + "</dd></div>\n";
    out += "<div><dt>Channels talked in today</dt><dd>" +
           GroupedNumber(static_cast<std::int64_t>(Figures.ChannelsToday)) + "</dd></div>\n";
    out += "<div><dt>Today</dt><dd>" + SumsText(Figures.Today) + "</dd></div>\n";
    out += "<div><dt>All days</dt><dd>" + SumsText(Figures.Total) + "</dd></div>\n</dl>\n";
    if (Figures.ChannelList.empty())
        out +=
            "<p class=\"empty\">No channel has statistics yet: StatServ's chanstat switches them on.</p>\n";
    // The menu is shown only for two or more channels. Its anchors c1, c2 and so on match the
    // section ids written below in the same ChannelList order.
    if (Figures.ChannelList.size() > 1) {
        out += "<nav><ul>\n";
        for (std::size_t i = 0; i < Figures.ChannelList.size(); ++i)
            out += "<li><a href=\"#c" + std::to_string(i + 1) + "\">" +
                   ChannelName(Figures.ChannelList[i].Channel) + "</a></li>\n";
        out += "</ul></nav>\n";
    }
    out += "</section>\n";

    for (std::size_t i = 0; i < Figures.ChannelList.size(); ++i) {
        const ChannelFigures& channel = Figures.ChannelList[i];
        out += "<section id=\"c" + std::to_string(i + 1) + "\">\n<h2>" + ChannelName(channel.Channel) +
               "</h2>\n";
        out += "<p class=\"sums\">Today: " + SumsText(channel.Today.Sums) +
               ".<br>All days: " + SumsText(channel.Total.Sums) + ".</p>\n<div class=\"charts\">\n";
        AppendChart(out, "Top talkers today", channel.Today, "Nobody has talked here today.");
        AppendChart(out, "Top talkers, all days", channel.Total, "Nothing counted yet.");
        out += "</div>\n</section>\n";
    }
    out += "</body>\n</html>\n";
    return out;
}

std::string StatJson(const StatFigures& Figures, const StatPageTimes& Times)
{
    // The JSON is assembled by hand with fixed indentation; every string goes through JsonText or
    // JsonTextOrNull, and every number through to_string.
    std::string out = "{\n  \"networkName\": " + JsonTextOrNull(Times.Network) +
                      ",\n  \"serverName\": " + JsonTextOrNull(Times.Server) +
                      ",\n  \"made\": " + JsonTextOrNull(Times.Made) +
                      ",\n  \"dayWritten\": " + JsonTextOrNull(Times.DayWritten) +
                      ",\n  \"totalWritten\": " + JsonTextOrNull(Times.TotalWritten) +
                      ",\n  \"server\": {\"channels\": " + std::to_string(Figures.Channels) +
                      ", \"channelsToday\": " + std::to_string(Figures.ChannelsToday) + ",\n    \"today\": {";
    AppendJsonSums(out, Figures.Today);
    out += "},\n    \"total\": {";
    AppendJsonSums(out, Figures.Total);
    out += "}},\n  \"channels\": [";
    for (std::size_t i = 0; i < Figures.ChannelList.size(); ++i) {
        const ChannelFigures& channel = Figures.ChannelList[i];
        out += i == 0 ? "\n" : ",\n";
        out += "    {\"name\": " + JsonText(channel.Channel) + ",\n      \"today\": ";
        AppendJsonList(out, channel.Today);
        out += ",\n      \"total\": ";
        AppendJsonList(out, channel.Total);
        out += "}";
    }
    // An empty channel list closes as [] without the inner line break, the same way AppendJsonList
    // closes an empty top list.
    out += Figures.ChannelList.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}
