#pragma once
// Statistics files laid out byte by byte the way the server writes them, so that a test can also
// damage them in ways the server never would.

#include "server/stats/ChanStatFiles.h"

#include <string>
#include <string_view>
#include <vector>

struct FileEntry {
    std::string Nick;
    std::string Words; // the count texts as they stand in the file
    std::string Lines;
};

inline std::string PaddedField(std::string_view Text, std::size_t Size = StatFieldSize, char Pad = ' ')
{
    std::string field(Text.substr(0, Size));
    field.resize(Size, Pad);
    return field;
}

// A whole block: the name, 32 zero bytes, the entries from 0, and NUL bytes after them, which is
// what a block the server made holds where nothing was written.
inline std::string BlockBytes(std::string_view Channel, const std::vector<FileEntry>& Entries)
{
    std::string block = PaddedField(Channel) + std::string(StatFieldSize, '\0');
    for (const FileEntry& entry : Entries)
        block += PaddedField(entry.Nick) + PaddedField(entry.Words, StatCountDigits) +
                 PaddedField(entry.Lines, StatCountDigits);
    block.resize(static_cast<std::size_t>(StatBlockSize), '\0');
    return block;
}

// Entries and channels in a form that shows the difference at a glance when a test fails:
// "#a today[Ann 5/2 Bob 1/1] before[]".
inline std::string Describe(const std::vector<StatEntry>& Entries)
{
    std::string text = "[";
    for (const StatEntry& entry : Entries) {
        if (text.size() > 1) text += ' ';
        text += entry.Nick + " " + std::to_string(entry.Words) + "/" + std::to_string(entry.Lines);
    }
    return text + "]";
}

inline std::string Describe(const std::vector<ChannelStats>& Channels)
{
    std::string text;
    for (const ChannelStats& channel : Channels) {
        if (!text.empty()) text += "; ";
        text += channel.Channel + " today" + Describe(channel.Today) + " before" + Describe(channel.Before);
    }
    return text;
}
