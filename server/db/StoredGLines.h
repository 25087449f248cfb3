#pragma once
// The G-line list as the database keeps it: a chain from global slot 12, six lines an entry (who
// set it, when, the mask in four pieces of 32 characters), then one end line. The server loads and
// saves its list through these; kdbcheck lists and lifts G-lines with them while the server is
// stopped, so an administrator shut out by a G-line can always undo it.

#include <string>
#include <vector>

class KvDataBase;

struct StoredGLine {
    std::string SetBy;
    std::string SetDate; // as stored, "yyyy-mm-dd hh:nn:ss"
    std::string Mask;
};

// At most MaxEntries entries, in list order.
std::vector<StoredGLine> ReadStoredGLines(KvDataBase& DB, std::size_t MaxEntries);
// Rewrites the chain with Lines; false when a write failed (the database has logged it).
bool WriteStoredGLines(KvDataBase& DB, const std::vector<StoredGLine>& Lines);
