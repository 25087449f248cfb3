#pragma once
// The watch list: who wants to hear when which nick comes or goes. Kept in memory only.

#include <cstddef>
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
