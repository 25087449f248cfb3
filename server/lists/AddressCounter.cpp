/*
 * Counts per address; Change erases an address whose count drops to zero or below, and Of then
 * reads 0.
 */
#include "server/lists/AddressCounter.h"

int AddressCounter::Of(const std::string& Address) const
{
    const auto found = Counts.find(Address);
    return found == Counts.end() ? 0 : found->second;
}

void AddressCounter::Change(const std::string& Address, int Delta)
{
    const int count = (Counts[Address] += Delta);
    if (count <= 0) Counts.erase(Address);
}
