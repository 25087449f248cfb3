#pragma once
// Every server setting, once: the key OperServ's VALUES knows it by, the global slot that keeps it,
// how the stored text is read at start-up, how an administrator's value is taken, and how the
// setting reads as text. Start-up takes whatever a slot holds, so that no file, however old, keeps
// the server from starting; a set refuses what would leave the server unusable and is stored as it
// will be read back.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class IRCServer;

enum class SettingOutcome {
    Done,       // read, or set
    Unchanged,  // a set that needed no change: nothing stored, no value text
    Refused,    // the value was not acceptable; the setting stays
    UnknownKey, // no such key, or not one that can be set
};

struct ServerSetting {
    static constexpr int NoSlot = -1;

    std::string_view Key; // in lower case
    int Slot;             // NoSlot: the setting lives only until the end of the run
    // Takes the slot's text at start-up ("" when it was never written or there is no database);
    // nullptr: not read at start.
    void (*Read)(IRCServer& Server, const std::string& Stored);
    // Takes an administrator's value; nullptr: read only.
    SettingOutcome (*Set)(IRCServer& Server, std::string_view Value);
    // The setting as text, for a reader of that language: what VALUES answers and stores.
    std::string (*Get)(const IRCServer& Server, int Language);
    bool Secret; // the value never reaches the log
    // Consecutive slots from Slot that hold the value: a list of words longer than one slot takes
    // several, each holding whole words (a slot reads back without its outer spaces).
    int Slots = 1;
    // A value of one word (a path, a list without spaces) cut into slot-long pieces and read back
    // joined as it was, rather than packed by words.
    bool Cut = false;
};

std::span<const ServerSetting> ServerSettings();
// The setting of that key (in lower case); nullptr when there is none.
const ServerSetting* FindServerSetting(std::string_view Key);
// The space-separated words of Text packed into Slots slot texts, whole words in each; nothing when
// they do not fit (a word longer than a slot, or too many).
std::optional<std::vector<std::string>> PackWords(std::string_view Text, int Slots);
// The slot texts that keep Text for the setting (packed by words, or cut); nothing when it does
// not fit. What its slots hold read back as one text.
std::optional<std::vector<std::string>> SlotPieces(const ServerSetting& Entry, std::string_view Text);
std::string JoinSlotPieces(const ServerSetting& Entry, const std::vector<std::string>& Pieces);
