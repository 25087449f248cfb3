/*
 * Keeps watch entries in a vector that grows in steps of 128 up to 8192, handing out the lowest
 * free position from an ordered set. Each stored entry is also indexed by its key in ByNick and by
 * its watcher in ByWatcher, together with the address charged for it, while ByAddress counts
 * entries per address. Add and Clear keep the vector, the free set and all three indexes in step,
 * so a position is either free or in exactly one nick set and one watcher set.
 */
#include "server/lists/WatchTable.h"

#include "common/Text.h"

#include <algorithm>

WatchTable::WatchTable()
{
    // The table starts with one step of free positions, 0 to 127.
    Entries.resize(GrowStep);
    for (std::size_t i = 0; i < GrowStep; ++i)
        FreePositions.insert(i);
}

std::string WatchTable::Key(std::string_view WatchNick)
{
    return LowerCase(WatchNick.substr(0, MaxNickLength));
}

std::size_t WatchTable::LimitOf(Outcome Refusal)
{
    switch (Refusal) {
    case Outcome::Stored:
        break;
    case Outcome::WatcherFull:
        return MaxPerWatcher;
    case Outcome::AddressFull:
        return MaxPerAddress;
    case Outcome::ListFull:
        return MaxEntries;
    }
    // Stored is no refusal, so it has no limit and gives 0.
    return 0;
}

bool WatchTable::Contains(const std::string& Key, const IRCConnection& Watcher, bool Monitor) const
{
    const auto mine = ByWatcher.find(&Watcher);
    if (mine == ByWatcher.end()) return false;
    // A watcher has at most MaxPerWatcher entries, so this walk is short however full the list is.
    for (const std::size_t position : mine->second.Positions)
        if (Entries[position].WatchNick == Key && Entries[position].Monitor == Monitor) return true;
    return false;
}

std::size_t WatchTable::UsedBy(const std::string& Address) const
{
    return static_cast<std::size_t>(ByAddress.Of(Address));
}

WatchTable::Outcome WatchTable::Add(const std::string& Key, IRCConnection& Watcher,
                                    const std::string& Address, bool Monitor)
{
    const auto mine = ByWatcher.find(&Watcher);
    // A watcher's entries stay counted where its first one was.
    const std::string& address = mine == ByWatcher.end() ? Address : mine->second.Address;
    if (mine != ByWatcher.end() && mine->second.Positions.size() >= MaxPerWatcher)
        return Outcome::WatcherFull;
    if (UsedBy(address) >= MaxPerAddress) return Outcome::AddressFull;
    // Growth happens only when no position is free: from 8064 entries the vector grows to 8192,
    // and at 8192 with none free Add refuses with ListFull.
    if (FreePositions.empty() && Entries.size() < MaxEntries) {
        const std::size_t from = Entries.size();
        Entries.resize(std::min(MaxEntries, from + GrowStep));
        for (std::size_t i = from; i < Entries.size(); ++i)
            FreePositions.insert(i);
    }
    if (FreePositions.empty()) return Outcome::ListFull;
    const std::size_t position = *FreePositions.begin();
    FreePositions.erase(FreePositions.begin());
    Entries[position] = WatchEntry{Key, &Watcher, Monitor};
    ByNick[Key].insert(position);
    WatcherEntries& entries = ByWatcher[&Watcher];
    // The address is set only with a watcher's first entry; later calls never change it.
    if (entries.Positions.empty()) entries.Address = address;
    entries.Positions.insert(position);
    ByAddress.Change(entries.Address, 1);
    return Outcome::Stored;
}

void WatchTable::Clear(std::size_t Position)
{
    if (Position >= Entries.size()) return;
    WatchEntry& entry = Entries[Position];
    // An empty nick marks a free entry, so clearing a free position, or the same one twice,
    // changes nothing.
    if (entry.WatchNick.empty()) return;
    const auto byNick = ByNick.find(entry.WatchNick);
    if (byNick != ByNick.end()) {
        byNick->second.erase(Position);
        if (byNick->second.empty()) ByNick.erase(byNick);
    }
    const auto byWatcher = ByWatcher.find(entry.Watcher);
    // The address count drops only if the position really belonged to this watcher, so it cannot
    // be decremented twice.
    if (byWatcher != ByWatcher.end() && byWatcher->second.Positions.erase(Position) != 0) {
        ByAddress.Change(byWatcher->second.Address, -1);
        // Erasing the watcher's record once it is empty lets its next Add take the address it
        // passes then.
        if (byWatcher->second.Positions.empty()) ByWatcher.erase(byWatcher);
    }
    // The slot becomes free again but the vector never shrinks; Size keeps its grown length.
    entry = WatchEntry{};
    FreePositions.insert(Position);
}

std::vector<std::size_t> WatchTable::ForKey(const std::string& Key) const
{
    const auto found = ByNick.find(Key);
    if (found == ByNick.end()) return {};
    // A std::set iterates in ascending order, so the positions come out in list order.
    return {found->second.begin(), found->second.end()};
}

std::vector<std::size_t> WatchTable::ForWatcher(const IRCConnection& Watcher) const
{
    const auto found = ByWatcher.find(&Watcher);
    if (found == ByWatcher.end()) return {};
    return {found->second.Positions.begin(), found->second.Positions.end()};
}
