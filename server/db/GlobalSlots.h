#pragma once
// What each global value slot of the record database holds. The numbers are part of the file
// format: a slot never changes its meaning, new settings take a slot nobody has used.
//
// Each slot is named once, in this list: it gives both the constants and the names kdbcheck
// reports them by.

#include <cstddef>
#include <iterator>
#include <string_view>

#define KORV_GLOBAL_SLOTS(X)                                                                                 \
    X(UserCount, 0)      /* registered nicks, kept in step with the user index */                            \
    X(ChanCount, 1)      /* registered channels, kept in step with the channel index */                      \
    X(UserIndexBlock, 2) /* first block of the user index */                                                 \
    X(ChanIndexBlock, 3) /* first block of the channel index */                                              \
    X(InstDate, 4)                                                                                           \
    X(ServerPassword, 5)                                                                                     \
    X(ConnectCount, 6)                                                                                       \
    X(NetworkName, 7) /* empty: the product word */                                                          \
    X(LHName, 8)                                                                                             \
    X(LocalIrcPort, 9)                                                                                       \
    X(CloseChanIfEmpty, 10) /* empty: true */                                                                \
    X(GetClientVersion, 11) /* empty: true */                                                                \
    X(GLineChain, 12)       /* first line of the G-line list */                                              \
    X(DefaultLang, 13)                                                                                       \
    X(PingInterval, 14) /* 0: 180 seconds */                                                                 \
    X(SmtpServer, 15)                                                                                        \
    X(FromAddress, 16)                                                                                       \
    X(AutoFloodKill, 17)                                                                                     \
    X(MaxAllowedClones, 18)                                                                                  \
    X(StatWriteCount, 19)                                                                                    \
    X(EveryDayStat, 20) /* non-zero: true */                                                                 \
    X(MaxUserCount, 21)                                                                                      \
    X(MaxUserDate, 22)                                                                                       \
    X(AwayChanmode, 23) /* empty: true */                                                                    \
    /* The logging level has a slot of its own. Older files never wrote this slot, so it reads as */         \
    /* empty there, which is level 0; sharing the default language's slot made each setting */               \
    /* overwrite the other. */                                                                               \
    X(Logging, 24)                                                                                           \
    /* Registration limits; empty: the limits the server always had. 0: no limit. */                         \
    X(NicksPerConnection, 25)                                                                                \
    X(NicksPerAddress, 26)                                                                                   \
    X(ChannelsPerOwner, 27)                                                                                  \
    X(ChannelsPerAddress, 28)                                                                                \
    X(WebSocketPort, 29)         /* 0 or empty: no WebSocket listener */                                     \
    X(WebSocketOrigins, 30)      /* the allowed web origins: whole words in four slots, */                   \
    X(WebSocketOrigins2, 31)     /* none holding half of one (a slot reads back trimmed) */                  \
    X(WebSocketOrigins3, 32)     /* the third piece */                                                       \
    X(WebSocketOrigins4, 33)     /* the fourth piece */                                                      \
    X(HistoryLines, 34)          /* lines kept per channel or conversation; empty: the default */            \
    X(HistoryDays, 35)           /* days a line is kept; empty: the default */                               \
    X(HistoryRegisteredOnly, 36) /* non-zero: only registered channels keep history */                       \
    X(HistoryMegabytes, 37)      /* the cap of the history file; empty: the default, 0: none */              \
    X(HistoryReadFrom, 38)       /* "join": members read from their join; else all */                        \
    X(HistoryGraceMinutes, 39)   /* before the join, when members read from it */                            \
    X(WebRoot, 40)               /* the web folder: the path cut into four slots; empty: the default */      \
    X(WebRoot2, 41)              /* the second piece */                                                      \
    X(WebRoot3, 42)              /* the third piece */                                                       \
    X(WebRoot4, 43)              /* the fourth piece */                                                      \
    X(MetricsAllow, 44)          /* who may read /health and /metrics: cut like the web folder */            \
    X(MetricsAllow2, 45)         /* the second piece */                                                      \
    X(MetricsAllow3, 46)         /* the third piece */                                                       \
    X(MetricsAllow4, 47)         /* the fourth piece */

namespace GlobalSlot
{
#define KORV_SLOT_NUMBER(Name, Number) constexpr int Name = Number;
KORV_GLOBAL_SLOTS(KORV_SLOT_NUMBER)
#undef KORV_SLOT_NUMBER

// The names of the slots in use, by number.
#define KORV_SLOT_NAME(Name, Number) #Name,
constexpr std::string_view Names[] = {KORV_GLOBAL_SLOTS(KORV_SLOT_NAME)};
#undef KORV_SLOT_NAME

// Names are found by number, so the list holds every number from 0 on, in order.
constexpr bool NumberedInOrder()
{
    constexpr int numbers[] = {
#define KORV_SLOT_NUMBER(Name, Number) Number,
        KORV_GLOBAL_SLOTS(KORV_SLOT_NUMBER)
#undef KORV_SLOT_NUMBER
    };
    for (std::size_t i = 0; i < std::size(numbers); ++i)
        if (numbers[i] != static_cast<int>(i)) return false;
    return true;
}
static_assert(NumberedInOrder(), "the slots are listed by number, from 0, without a gap");

// Slots 0 to 319 exist in every file; slots after the last one listed are still unused.
constexpr int Count = 320;
} // namespace GlobalSlot
