#pragma once

#include "common/Clock.h"

#include <cstddef>
#include <string>

// A ban (channel ban or G-line): a fixed record of 308 bytes when stored.
struct BanEntry {
    static constexpr std::size_t SetByLength = 30;
    static constexpr std::size_t MaskLength = 120;
    static constexpr std::size_t RecordSize = 8 + SetByLength * 2 + MaskLength * 2;
    Date SetDate = 0;
    std::string SetBy; // at most 30 characters
    std::string Mask;  // at most 120 characters; empty means a free slot
    bool IsEmpty() const { return Mask.empty() || Mask[0] == ' ' || Mask[0] == '\0'; }
};
static_assert(BanEntry::RecordSize == 308, "ban records are 308 bytes");
