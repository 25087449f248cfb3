#pragma once
// The watch list: who wants to hear when which nick comes or goes. Kept in memory only.

#include "server/lists/AddressCounter.h"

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
    // Added with MONITOR rather than WATCH: told of arrivals and departures in MONITOR's numerics,
    // and listed and removed by MONITOR only.
    bool Monitor = false;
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
    // The share of one address, whatever number of connections it opens: a few addresses together
    // can fill the list, one alone cannot.
    static constexpr std::size_t MaxPerAddress = 1024;
    static constexpr std::size_t MaxNickLength = 30;

    enum class Outcome { Stored, WatcherFull, AddressFull, ListFull };
    // The limit behind a refusal, as the user is told it.
    static std::size_t LimitOf(Outcome Refusal);

    WatchTable();
    // The key of a nick as it is stored: cut to 30 characters, lower-cased.
    static std::string Key(std::string_view WatchNick);
    bool Contains(const std::string& Key, const IRCConnection& Watcher, bool Monitor = false) const;
    // Address is where the watcher connects from; its entries count against that address's share.
    Outcome Add(const std::string& Key, IRCConnection& Watcher, const std::string& Address,
                bool Monitor = false);
    void Clear(std::size_t Position);
    // Positions in list order.
    std::vector<std::size_t> ForKey(const std::string& Key) const;
    std::vector<std::size_t> ForWatcher(const IRCConnection& Watcher) const;
    const WatchEntry& At(std::size_t Position) const { return Entries[Position]; }
    std::size_t Size() const { return Entries.size(); }
    std::size_t UsedBy(const std::string& Address) const;

private:
    struct WatcherEntries {
        std::set<std::size_t> Positions;
        std::string Address; // counted under this address
    };
    std::vector<WatchEntry> Entries;
    std::set<std::size_t> FreePositions;
    std::unordered_map<std::string, std::set<std::size_t>> ByNick;
    std::unordered_map<const IRCConnection*, WatcherEntries> ByWatcher;
    AddressCounter ByAddress;
};
