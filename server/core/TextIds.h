#pragma once
// The numbers of the language texts (GetLangText). The comment of a text names what fills its
// placeholders; a text without one takes none. Numbers 63, 101, 125, 128 to 149, 168 to 179, 188 to 199,
// 214 to 229 and 232 to 249 are not used.
//
// Each text is named once, in this list: it gives both the constants and AllTextIds, so a new text
// cannot be left out of the checks that walk them all.

#include <cstddef>
#include <iterator>

#define KORV_LANGUAGE_TEXTS(X)                                                                               \
    /* Welcome burst and message of the day */                                                               \
    X(TextWelcome, 1)          /* 001; %1 nick!user@host */                                                  \
    X(TextYourHost, 2)         /* 002; %1 server name, %2 server version */                                  \
    X(TextCreated, 3)          /* 003; %1 installation date */                                               \
    X(TextUsersOnline, 4)      /* 251; %1 registered users */                                                \
    X(TextChannelsFormed, 5)   /* 254; the count is a parameter of its own, %1 is always "0" */              \
    X(TextMotdStart, 6)        /* 375; %1 server name */                                                     \
    X(TextMotdEnd, 7)          /* 376 */                                                                     \
    X(TextNoMotd, 8)           /* 422 */                                                                     \
    X(TextUnknownCommand, 9)   /* 421 */                                                                     \
    X(TextTooManyChannels, 10) /* 405 */                                                                     \
    X(TextBadChannelName, 11)  /* 403 on JOIN */                                                             \
    X(TextCannotJoin, 12)      /* 473, 474, 475 (after the channel and the mode letter) */                   \
    X(TextEndOfNames, 13)      /* 366 */                                                                     \
                                                                                                             \
    /* QUIT reasons the other members see, and the ERROR line */                                             \
    X(TextQuitPeerClosed, 14)                                                                                \
    X(TextQuitNoMessage, 15)                                                                                 \
    X(TextQuitTimeout, 16)                                                                                   \
    X(TextQuitError, 17)  /* followed directly by "(" + reason + ")" */                                      \
    X(TextNickInUse, 18)  /* 433 */                                                                          \
    X(TextNoSuchNick, 19) /* 401, 403 of MODE; StatServ clientversion of an unknown nick */                  \
    X(TextQuitFlooding, 20)                                                                                  \
    X(TextEndOfBanList, 21)        /* 368 */                                                                 \
    X(TextUnknownMode, 22)         /* 472 (also SETOP with a level letter other than O, C, A) */             \
    X(TextNeedMoreParams, 23)      /* 461 */                                                                 \
    X(TextNoExternalMessages, 24)  /* 404 in a channel with mode n */                                        \
    X(TextModeratedChannel, 25)    /* 404 in a channel with mode m */                                        \
    X(TextNotOnChannel, 26)        /* 403 of PART, TOPIC, KICK, NAMES; no such channel */                    \
    X(TextNoChannelRights, 27)     /* 482 */                                                                 \
    X(TextWrongServerPassword, 28) /* NOTICE AUTH */                                                         \
    X(TextPasswordRequired, 29)    /* NOTICE AUTH */                                                         \
                                                                                                             \
    /* WHOIS */                                                                                              \
    X(TextIsIdentified, 30) /* 307 */                                                                        \
    X(TextRealHost, 31)     /* 378; %1 "*@" + host name, %2 address */                                       \
    X(TextIdleSignOn, 32)   /* 317 */                                                                        \
    X(TextEndOfWhois, 33)   /* 318 */                                                                        \
                                                                                                             \
    /* NickServ and ChanServ answers */                                                                      \
    X(TextIdentifyNotRegistered, 34)                                                                         \
    X(TextWrongPassword, 35)                                                                                 \
    X(TextNickAlreadyRegistered, 36)                                                                         \
    X(TextIdentified, 37)                                                                                    \
    X(TextNickRegistered, 38)                                                                                \
    X(TextAlreadyIdentified, 39)                                                                             \
    X(TextWrongSyntax, 40)                                                                                   \
    X(TextEndOfList, 41)        /* 323 */                                                                    \
    X(TextSupported, 42)        /* 005 */                                                                    \
    X(TextBusyAwayNotModes, 43) /* 472 for the letters x and y */                                            \
    X(TextIdentifyFirst, 44)    /* ChanServ register */                                                      \
    X(TextChannelAlreadyRegistered, 45)                                                                      \
    X(TextChannelRegistered, 46)                                                                             \
    X(TextNoRegisterRight, 47)                                                                               \
                                                                                                             \
    /* WATCH */                                                                                              \
    X(TextEndOfWatchList, 48) /* 607 */                                                                      \
    X(TextWatchOnline, 49)    /* 600, 604 */                                                                 \
    X(TextWatchOffline, 50)   /* 601, 605 */                                                                 \
    X(TextWatchStopped, 51)   /* 604, 605 on removal */                                                      \
                                                                                                             \
    X(TextErroneousNick, 52)     /* 432 */                                                                   \
    X(TextQuitNickReclaimed, 53) /* QUIT reason of quit type 5 */                                            \
    X(TextGuestNick, 54)         /* %1 a random number; must contain %1 */                                   \
    X(TextLostNickToOwner, 55)   /* %1 the nick */                                                           \
    X(TextLanguageSet, 56)       /* 687; %1 language name */                                                 \
    X(TextLanguageList, 57)      /* 687; %1 "Name (SIGN), ..." */                                            \
                                                                                                             \
    /* Services */                                                                                           \
    X(TextNickServHelp, 58)                                                                                  \
    X(TextChanServHelp, 59)                                                                                  \
    X(TextMemoServHelp, 60)                                                                                  \
    X(TextUnknownServiceCommand, 61) /* %1 service name in capitals */                                       \
    X(TextMemoArrived, 62)           /* %1 sender */                                                         \
    X(TextMemoNotRegistered, 64)     /* %1 recipient */                                                      \
    X(TextMemoStored, 65)            /* %1 recipient */                                                      \
    X(TextMemoBoxFull, 66)           /* %1 sender, %2 the limit in characters */                             \
    X(TextNoMemos, 67)               /* %1 own nick */                                                       \
    X(TextIdentifyWarning, 68)                                                                               \
    X(TextFirstAdministrator, 69)                                                                            \
                                                                                                             \
    /* Operator commands */                                                                                  \
    X(TextClosingLink, 70)  /* start of every ERROR line */                                                  \
    X(TextKilledBy, 71)     /* %1 operator nick; ": " + reason may follow */                                 \
    X(TextKillCount, 72)    /* %1 number of connections closed */                                            \
    X(TextNoPrivileges, 73) /* 481 */                                                                        \
    X(TextClonesStart, 74)  /* %1 nick */                                                                    \
    X(TextClonesEnd, 75)                                                                                     \
    X(TextNoSuchUser, 76) /* SETOP, SHOWCLONES, getpass: nick not online or not registered */                \
    X(TextEndOfWho, 77)   /* 315 */                                                                          \
                                                                                                             \
    /* StatServ and the away states */                                                                       \
    X(TextStatServHelp, 78)                                                                                  \
    X(TextStatTitle, 79)              /* %1 server name */                                                   \
    X(TextNowAway, 80)                /* 306 */                                                              \
    X(TextStatConnections, 81)        /* %1 */                                                               \
    X(TextStatRegisteredNicks, 82)    /* %1 */                                                               \
    X(TextStatOpenChannels, 83)       /* %1 */                                                               \
    X(TextStatRegisteredChannels, 84) /* %1 */                                                               \
    X(TextNoTextToSend, 85)           /* 412 */                                                              \
    X(TextNoRecipient, 86)            /* 411; %1 PRIVMSG or NOTICE */                                        \
    X(TextStatSinceInstall, 87)       /* %1 duration */                                                      \
    X(TextStatUpTime, 88)             /* %1 duration */                                                      \
    X(TextStatConnectCount, 89)       /* %1 */                                                               \
    X(TextNoLongerAway, 90)           /* 305 */                                                              \
                                                                                                             \
    /* G-lines and operator levels */                                                                        \
    X(TextGLineAdded, 91)   /* %1 mask */                                                                    \
    X(TextGLineRemoved, 92) /* %1 mask */                                                                    \
    X(TextEndOfGLines, 93)                                                                                   \
    X(TextGLinedNotice, 94)     /* %1 network name */                                                        \
    X(TextGLinedReason, 95)     /* %1 network name; also the KILL reason of a new G-line */                  \
    X(TextGLineMatchesYou, 96)  /* %1 mask */                                                                \
    X(TextOperLevelRemoved, 97) /* %1 nick, %2 level letter */                                               \
    X(TextOperLevelGiven, 98)   /* %1 nick, %2 level letter */                                               \
                                                                                                             \
    /* WHOWAS */                                                                                             \
    X(TextWasNoSuchNick, 99) /* 406 */                                                                       \
    X(TextEndOfWhowas, 100)  /* 369 */                                                                       \
                                                                                                             \
    /* OperServ values */                                                                                    \
    X(TextValueDone, 102) /* %1 key, %2 value */                                                             \
    X(TextValueUnknownKey, 103)                                                                              \
    X(TextValueRefused, 104) /* %1 key, %2 current value */                                                  \
    X(TextValueLayout, 105)  /* the console's settings page: "type:key:label" elements joined by "\" */      \
    X(TextOperServHelp, 106)                                                                                 \
                                                                                                             \
    /* NickServ passwords */                                                                                 \
    X(TextPasswordChanged, 107)                                                                              \
    X(TextSetPassNotIdentified, 108)                                                                         \
    X(TextPasswordMailSubject, 109) /* %1 server name */                                                     \
    X(TextPasswordMailBody, 110)    /* %1 the password */                                                    \
    X(TextMailNotSetUp, 111)                                                                                 \
    X(TextMailBusy, 112)                                                                                     \
    X(TextPasswordMailSent, 113)                                                                             \
    X(TextPasswordMailAskedAlready, 114) /* %1 nick */                                                       \
                                                                                                             \
    X(TextReloadStart, 115)                                                                                  \
    X(TextReloadDone, 116)                                                                                   \
    X(TextTooManyClones, 117)         /* %1 the allowed number */                                            \
    X(TextNoTopic, 118)               /* 331 */                                                              \
    X(TextChanStatOn, 119)            /* %1 channel */                                                       \
    X(TextChanStatOff, 120)           /* %1 channel */                                                       \
    X(TextChannelNotRegistered, 121)  /* %1 channel */                                                       \
    X(TextDropNickNotRegistered, 122) /* %1 nick */                                                          \
    X(TextDropped, 123)               /* %1 nick or channel */                                               \
    X(TextNewOwnerNotRegistered, 124)                                                                        \
    X(TextOwnerChanged, 126) /* %1 channel, %2 new owner */                                                  \
    X(TextStatMaxUsers, 127) /* %1 date, %2 time, %3 number of users */                                      \
                                                                                                             \
    /* Nick registrations refused for the server's sake */                                                   \
    X(TextRegistrationLimit, 150)  /* too many from this connection or host for now */                       \
    X(TextRegistrationFailed, 151) /* the database could not store it */                                     \
                                                                                                             \
    /* LUSERS, ADMIN and INFO */                                                                             \
    X(TextLuserMe, 160)       /* 255; %1 users */                                                            \
    X(TextLocalUsers, 161)    /* 265; %1 users, %2 most ever */                                              \
    X(TextGlobalUsers, 162)   /* 266; %1 users, %2 most ever */                                              \
    X(TextAdminMe, 163)       /* 256 */                                                                      \
    X(TextInfoAbout, 164)     /* 371 */                                                                      \
    X(TextInfoInstalled, 165) /* 371; %1 date */                                                             \
    X(TextInfoOnline, 166)    /* 371; %1 date */                                                             \
    X(TextEndOfInfo, 167)     /* 374 */                                                                      \
                                                                                                             \
    /* INVITE, WHOIS, the end of the server, memos */                                                        \
    X(TextNotOnThatChannel, 180)         /* 442 */                                                           \
    X(TextUserOnChannel, 181)            /* 443 */                                                           \
    X(TextIsServerOperator, 182)         /* 313; %1 the level letter */                                      \
    X(TextLoggedInAs, 183)               /* 330 */                                                           \
    X(TextServerShuttingDown, 184)       /* the notice and ERROR line at the end */                          \
    X(TextMemoArrivedIdentified, 185)    /* to an identified recipient; %1 sender */                         \
    X(TextChannelRegistrationLimit, 186) /* ChanServ REGISTER refused: too many within the hour */           \
                                                                                                             \
    /* Shared limits */                                                                                      \
    X(TextWatchListFull, 187) /* 512; %1 the limit that was reached */                                       \
                                                                                                             \
    /* Capabilities and SASL */                                                                              \
    X(TextInvalidCapCommand, 200)   /* 410 */                                                                \
    X(TextSaslLoggedIn, 201)        /* 900; %1 account */                                                    \
    X(TextSaslSucceeded, 202)       /* 903 */                                                                \
    X(TextSaslFailed, 203)          /* 904 */                                                                \
    X(TextSaslTooLong, 204)         /* 905 */                                                                \
    X(TextSaslAborted, 205)         /* 906 */                                                                \
    X(TextSaslAlready, 206)         /* 907 */                                                                \
    X(TextSaslMechanisms, 207)      /* 908 */                                                                \
    X(TextEndOfMonitorList, 208)    /* 733 */                                                                \
    X(TextMonitorListFull, 209)     /* 734 */                                                                \
    X(TextInputTooLong, 210)        /* 417 */                                                                \
    X(TextInvalidRealName, 211)     /* FAIL SETNAME INVALID_REALNAME */                                      \
    X(TextMarkreadNeedsTarget, 212) /* FAIL MARKREAD NEED_MORE_PARAMS */                                     \
    X(TextMarkreadInvalid, 213)     /* FAIL MARKREAD INVALID_PARAMS */                                       \
    X(TextBackupWritten, 230)       /* OperServ BACKUP; %1 file name, %2 bytes */                            \
    X(TextBackupFailed, 231)        /* OperServ BACKUP; %1 why */                                            \
                                                                                                             \
    /* Channel history: ChanServ HISTORY and CHATHISTORY's FAIL replies */                                   \
    X(TextHistoryOn, 250)          /* %1 channel */                                                          \
    X(TextHistoryOff, 251)         /* %1 channel */                                                          \
    X(TextHistoryForgotten, 252)   /* %1 channel */                                                          \
    X(TextHistoryUnavailable, 253) /* no history file in this run; FAIL MESSAGE_ERROR */                     \
    X(TextChatHistoryUnknown, 254) /* FAIL UNKNOWN_COMMAND */                                                \
    X(TextChatHistoryMissing, 255) /* FAIL NEED_MORE_PARAMS */                                               \
    X(TextChatHistoryTarget, 256)  /* FAIL INVALID_TARGET */                                                 \
    X(TextChatHistoryParams, 257)  /* FAIL INVALID_PARAMS */                                                 \
                                                                                                             \
    /* NickServ GHOST and INFO */                                                                            \
    X(TextGhostDone, 270)          /* %1 the nick */                                                         \
    X(TextGhostNotInUse, 271)      /* %1 the nick */                                                         \
    X(TextGhostYourself, 272)      /* %1 the nick */                                                         \
    X(TextNickInfoRegistered, 273) /* %1 the nick, %2 the date */                                            \
    X(TextNickInfoLastSeen, 274)   /* %1 the nick, %2 the date */                                            \
    X(TextNickInfoOnline, 275)     /* %1 the nick */                                                         \
    X(TextNickInfoEMail, 276)      /* %1 the nick, %2 the address */

#define KORV_TEXT_CONSTANT(Name, Number) constexpr int Name = Number;
KORV_LANGUAGE_TEXTS(KORV_TEXT_CONSTANT)
#undef KORV_TEXT_CONSTANT

// Every number above, for checks that walk all texts the server uses.
#define KORV_TEXT_NAME(Name, Number) Name,
constexpr int AllTextIds[] = {KORV_LANGUAGE_TEXTS(KORV_TEXT_NAME)};
#undef KORV_TEXT_NAME

// In ascending order, so a number given to two texts (which would share one line of every language
// file) cannot go unnoticed.
constexpr bool TextIdsAscend()
{
    for (std::size_t i = 1; i < std::size(AllTextIds); ++i)
        if (AllTextIds[i] <= AllTextIds[i - 1]) return false;
    return true;
}
static_assert(TextIdsAscend(), "every text has a number of its own, listed in ascending order");
