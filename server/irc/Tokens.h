#pragma once
// The words of one received line: index 0 the command, then the parameters up to Count(). The
// last parameter holds spaces when the client put a ':' before it. A view of the dispatcher's one
// table of tokens, valid while the command runs: copy what you keep.

#include <string>
#include <vector>

class Tokens
{
public:
    Tokens(const std::vector<std::string>& Table, int Count) : Words(Table), Last(Count) {}

    // Empty past the last parameter, so a handler reads a missing parameter as an empty one.
    const std::string& operator[](int Index) const
    {
        static const std::string none;
        return Index >= 0 && Index < static_cast<int>(Words.size()) ? Words[static_cast<std::size_t>(Index)]
                                                                    : none;
    }
    // The index of the last parameter; 0 when the command came alone.
    int Count() const { return Last; }
    // Parameters FromIndex to Count() joined with single spaces; empty ones before the first
    // filled one vanish.
    std::string Joined(int FromIndex) const;
    const std::vector<std::string>& All() const { return Words; }

private:
    const std::vector<std::string>& Words;
    int Last = 0;
};
