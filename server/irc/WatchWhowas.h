#pragma once
// The watch list and the WHOWAS history: two server-wide lists kept in memory only.

#include "common/Clock.h"

#include <array>
#include <cstddef>
#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class IRCConnection;

struct WatchEntry {
    std::string WatchNick; // lower-cased, at most 30 characters; empty: the entry is free
    IRCConnection* Watcher = nullptr;
};

// The entries keep their order (notices go out in list order, and a new watch takes the first free
// entry) and are indexed by nick and by watcher, so that neither an arrival nor a WATCH costs more as
// the list fills.
class WatchTable
{
public:
    static constexpr std::size_t GrowStep = 128;
    static constexpr std::size_t MaxEntries = 8192;
    // What the welcome announces as WATCH=120. Without it one client could take the whole list and
    // leave nothing to anybody else.
    static constexpr std::size_t MaxPerWatcher = 120;
    static constexpr std::size_t MaxNickLength = 30;

    WatchTable();
    // The key of a nick as it is stored: cut to 30 characters, lower-cased.
    static std::string Key(std::string_view WatchNick);
    bool Contains(const std::string& Key, const IRCConnection& Watcher) const;
    // False when the list (or the watcher's share of it) is full.
    bool Add(const std::string& Key, IRCConnection& Watcher);
    void Clear(std::size_t Position);
    // Positions in list order.
    std::vector<std::size_t> ForKey(const std::string& Key) const;
    std::vector<std::size_t> ForWatcher(const IRCConnection& Watcher) const;
    const WatchEntry& At(std::size_t Position) const { return Entries[Position]; }
    std::size_t Size() const { return Entries.size(); }

private:
    std::vector<WatchEntry> Entries;
    std::set<std::size_t> FreePositions;
    std::unordered_map<std::string, std::set<std::size_t>> ByNick;
    std::unordered_map<const IRCConnection*, std::set<std::size_t>> ByWatcher;
};

struct WhoWasEntry {
    Date WasDate = 0;
    std::string WasNick;     // at most 30 characters
    std::string WasUserID;   // at most 30 characters
    std::string WasHost;     // the host shown to others, at most 120 characters
    std::string WasRealName; // at most 30 characters
};

// A ring of the last 512 disconnections, indexed by nick so that WHOWAS reads only that nick's
// records, newest first, as a walk back through the ring would meet them.
class WhoWasHistory
{
public:
    static constexpr int Size = 512;
    static constexpr std::size_t MaxShown = 8;

    void Add(std::string_view WNick, std::string_view WUser, std::string_view WRealName,
             std::string_view WHost);
    // Up to 8 records of that nick, newest first, each distinct in its four texts.
    std::vector<const WhoWasEntry*> Find(std::string_view WasNick) const;
    int WhoWasPos = 0; // position 1..512 of the newest record; 0 before the first

private:
    std::array<WhoWasEntry, Size + 1> Records{};             // 1..512
    std::unordered_map<std::string, std::deque<int>> ByNick; // positions, oldest first
};
