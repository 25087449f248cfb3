#pragma once
// The statistics as one self-contained web page (inline styles and SVG bars, nothing fetched, fit
// for a phone), and the same figures as JSON for scripts. Both are UTF-8 whatever the bytes of the
// nicks and channel names were.

#include "server/stats/StatFigures.h"

#include <cstdint>
#include <string>
#include <string_view>

// Where and when the figures come from. Times are local with their offset from UTC.
struct StatPageTimes {
    std::string Made;         // when the page was made
    std::string DayWritten;   // when Chanstat.dat was last written; empty when it is not there
    std::string TotalWritten; // the same for Totalcstat.dat
    std::string Network;      // the network's name; empty when unknown
    std::string Server;       // the server's name; empty when unknown
};

std::string StatPageHtml(const StatFigures& Figures, const StatPageTimes& Times);
std::string StatJson(const StatFigures& Figures, const StatPageTimes& Times);

// Stored bytes as HTML text: UTF-8, markup characters as entities, control characters as U+FFFD.
std::string HtmlText(std::string_view Bytes);
// Stored bytes as a quoted JSON string.
std::string JsonText(std::string_view Bytes);
// 1234567 as "1,234,567".
std::string GroupedNumber(std::int64_t Value);
// Words per line with one decimal, "" when there are no lines.
std::string WordsPerLine(std::int64_t Words, std::int64_t Lines);
