#pragma once
// How many of something each address holds (open connections, unfinished TLS handshakes), so that
// a limit per address needs no walk of every connection.

#include <string>
#include <unordered_map>

class AddressCounter
{
public:
    int Of(const std::string& Address) const;
    // An address whose count falls to 0 is forgotten, so the table holds only addresses in use.
    void Change(const std::string& Address, int Delta);

private:
    std::unordered_map<std::string, int> Counts;
};
