// The services router: cuts what a user wrote to a service into words, picks the service by
// name and the command by the first word, and hands over to the service's handler.

#include "server/services/ServiceRouter.h"

#include "common/Text.h"
#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "server/irc/Commands.h"
#include "server/irc/IRCConnection.h"
#include "server/irc/Tokens.h"
#include "server/lists/Masks.h"

#include <span>

namespace
{

using ServiceAction = void (*)(IRCConnection&, const ServiceWords&);

struct ServiceEntry {
    std::string_view Word; // lower case
    ServiceAction Action;
};

// A command word of its own for a service: the rest of the line goes to the service, after Prefix.
struct ShortWord {
    std::string_view Word; // lower case
    std::string_view Prefix;
};

struct ServiceTable {
    std::string_view Key;      // the name lower-cased, as it is looked up
    std::string_view Shown;    // the sender of its notices
    std::string_view Capitals; // in the text for an unknown command word
    std::span<const ServiceEntry> Commands;
    std::span<const ShortWord> ShortWords;
    // Runs before the command words; true when it has taken the text.
    bool (*Before)(IRCConnection&, const ServiceWords&) = nullptr;
};

void Help(IRCConnection& Conn, std::string_view Shown, int TextIndex)
{
    ServiceAnswer(Conn, Shown, TextIndex);
}

const ServiceEntry NickServCommands[] = {
    {"register", [](IRCConnection& c, const ServiceWords& w) { NS_Register(c, w.Word[2], w.Word[3]); }},
    {"setpass", [](IRCConnection& c, const ServiceWords& w) { NS_SetPass(c, w.Word[2], w.Word[3]); }},
    {"getpass", [](IRCConnection& c, const ServiceWords& w) { NS_GetPass(c, w.Word[2]); }},
    {"identify", [](IRCConnection& c, const ServiceWords& w) { NS_Identify(c, w.Word[2]); }},
    {"drop", [](IRCConnection& c, const ServiceWords& w) { NS_Drop(c, w.Word[2]); }},
    {"ghost", [](IRCConnection& c, const ServiceWords& w) { NS_Ghost(c, w.Word[2], w.Word[3]); }},
    {"info", [](IRCConnection& c, const ServiceWords& w) { NS_Info(c, w.Word[2]); }},
    {"help", [](IRCConnection& c, const ServiceWords&) { Help(c, "NickServ", TextNickServHelp); }},
};
const ShortWord NickServWords[] = {
    {"ns", ""}, {"nickserv", ""}, {"reg", "REGISTER "}, {"ident", "IDENTIFY "}};

const ServiceEntry ChanServCommands[] = {
    {"register", [](IRCConnection& c, const ServiceWords& w) { CS_Register(c, w.Word[2], w.Word[3]); }},
    {"drop", [](IRCConnection& c, const ServiceWords& w) { CS_Drop(c, w.Word[2]); }},
    {"history", [](IRCConnection& c, const ServiceWords& w) { CS_History(c, w.Word[2], w.Word[3]); }},
    {"setowner", [](IRCConnection& c, const ServiceWords& w) { CS_SetOwner(c, w.Word[2], w.Word[3]); }},
    {"help", [](IRCConnection& c, const ServiceWords&) { Help(c, "ChanServ", TextChanServHelp); }},
};
const ShortWord ChanServWords[] = {{"cs", ""}, {"chanserv", ""}, {"regchan", "REGISTER "}};

const ServiceEntry MemoServCommands[] = {
    {"send", [](IRCConnection& c, const ServiceWords& w) { MS_Send(c, w.Word[2], w.From(3)); }},
    {"recv", [](IRCConnection& c, const ServiceWords&) { MS_Recv(c, true); }},
    {"help", [](IRCConnection& c, const ServiceWords&) { Help(c, "MemoServ", TextMemoServHelp); }},
};
const ShortWord MemoServWords[] = {
    {"ms", ""}, {"memoserv", ""}, {"send", "SEND "}, {"mfg", "SEND "}, {"recv", "RECV "}};

const ServiceEntry StatServCommands[] = {
    {"list", [](IRCConnection& c, const ServiceWords&) { SS_List(c); }},
    {"chanstat", [](IRCConnection& c, const ServiceWords& w) { SS_ChanStat(c, w.Word[2]); }},
    {"help", [](IRCConnection& c, const ServiceWords&) { Help(c, "StatServ", TextStatServHelp); }},
    {"clientversion", [](IRCConnection& c, const ServiceWords& w) { SS_ClientVersion(c, w.Word[2]); }},
};
const ShortWord StatServWords[] = {{"ss", ""}, {"statserv", ""}, {"clversion", "CLIENTVERSION "}};

// The handlers of showclones, set and values check the operator level themselves.
const ServiceEntry OperServCommands[] = {
    {"help", [](IRCConnection& c, const ServiceWords&) { Help(c, "OperServ", TextOperServHelp); }},
    {"showclones", [](IRCConnection& c, const ServiceWords& w) { ShowClones(c, w.Word[2]); }},
    {"set", [](IRCConnection& c, const ServiceWords& w) { SetOperLevel(c, w.Word[2], w.Word[3]); }},
    {"values", OS_Values},
    {"msg", [](IRCConnection& c, const ServiceWords& w) { OS_GlobalMsg(c, w.From(2)); }},
    {"refresh", [](IRCConnection& c, const ServiceWords&) { OS_Reload(c); }},
    {"rehash", [](IRCConnection& c, const ServiceWords&) { OS_Reload(c); }},
    {"backup", [](IRCConnection& c, const ServiceWords&) { OS_Backup(c); }},
};
const ShortWord OperServWords[] = {{"os", ""}, {"operserv", ""}, {"rehash", "REHASH "}};

const ServiceTable Services[] = {
    {"nickserv", "NickServ", "NICKSERV", NickServCommands, NickServWords},
    {"chanserv", "ChanServ", "CHANSERV", ChanServCommands, ChanServWords},
    {"memoserv", "MemoServ", "MEMOSERV", MemoServCommands, MemoServWords},
    {"statserv", "StatServ", "STATSERV", StatServCommands, StatServWords, SS_TakeClientVersion},
    {"operserv", "OperServ", "OPERSERV", OperServCommands, OperServWords},
};

} // namespace

bool IsServiceName(std::string_view Name)
{
    const std::string key = LowerCase(Name);
    for (const ServiceTable& service : Services)
        if (service.Key == key) return true;
    return false;
}

ServiceWords CutServiceWords(std::string_view Text)
{
    ServiceWords words;
    std::size_t start = 0;
    int i = 0;
    for (;;) {
        ++i;
        const std::size_t space = Text.find(' ', start);
        if (space == std::string_view::npos || i == ServiceWords::MaxWords) break;
        words.Word[static_cast<std::size_t>(i)] = std::string(Text.substr(start, space - start));
        start = space + 1;
    }
    // The last word carries the rest of the text, spaces included.
    words.Word[static_cast<std::size_t>(i)] = std::string(Text.substr(start));
    words.Count = i;
    return words;
}

std::string ServiceWords::From(int k) const
{
    return JoinTokens(Word, Count, k);
}

void ServiceCommand(std::string_view Text, std::string_view Service, IRCConnection& Conn)
{
    const std::string key = LowerCase(Service);
    for (const ServiceTable& service : Services) {
        if (service.Key != key) continue;
        const ServiceWords words = CutServiceWords(Text);
        if (service.Before != nullptr && service.Before(Conn, words)) return;
        const std::string command = LowerCase(words.Word[1]);
        for (const ServiceEntry& entry : service.Commands) {
            if (entry.Word != command) continue;
            entry.Action(Conn, words);
            return;
        }
        ServiceAnswer(Conn, service.Shown, TextUnknownServiceCommand, service.Capitals);
        return;
    }
    // no such service: no answer
}

bool ServiceShortWord(IRCConnection& Conn, std::string_view Word, const Tokens& Params)
{
    for (const ServiceTable& service : Services) {
        for (const ShortWord& shortWord : service.ShortWords) {
            if (shortWord.Word != Word) continue;
            ServiceCommand(std::string(shortWord.Prefix) + Params.Joined(1), service.Shown, Conn);
            return true;
        }
    }
    return false;
}

void SendServiceNotice(std::string_view Service, std::string_view Text, IRCConnection& Conn,
                       LineSecrecy Secrecy)
{
    std::string line;
    line.reserve(Service.size() + Text.size() + Conn.Nick.size() + 40);
    // Each service has a user name of its own: clients keep a window per sender address.
    line.append(":").append(Service).append("!").append(Service).append("@").append(Conn.bindServer->LHName);
    line.append(" NOTICE ").append(Conn.Nick).append(" :").append(Text);
    Conn.SendLine(line, Secrecy);
}

void ServiceAnswer(IRCConnection& Conn, std::string_view Service, int TextId, std::string_view P1,
                   std::string_view P2)
{
    SendServiceNotice(Service, GetLangText(TextId, Conn.Language, P1, P2), Conn);
}

std::string HideSecrets(std::string_view RawLine)
{
    // The dispatcher reads control codes as spaces, so a TAB separates words as well as a space
    // does; runs of spaces count as one, which hides more rather than less.
    const std::string cleaned = CleanText(RawLine, 31, ' ');
    const std::string_view Line = cleaned;
    std::string_view rest = Line;
    // Takes the next word off the front of rest.
    const auto nextWord = [&rest] {
        while (!rest.empty() && rest.front() == ' ')
            rest.remove_prefix(1);
        const std::size_t space = rest.find(' ');
        const std::string_view word = rest.substr(0, space);
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        return word;
    };
    // The next word of the text for a service, without the colon that may introduce the text.
    const auto nextServiceWord = [&nextWord] {
        std::string_view word = nextWord();
        if (!word.empty() && word.front() == ':') word.remove_prefix(1);
        return LowerCase(word);
    };
    // What is left in rest is the secret.
    const auto hideRest = [&rest, Line] {
        if (rest.empty()) return std::string(Line);
        return std::string(Line.substr(0, Line.size() - rest.size() - 1)).append(" <hidden>");
    };

    const std::string command = LowerCase(nextWord());
    if (command == "pass" || command == "reg" || command == "ident" || command == "rereg" ||
        command == "authenticate")
        return hideRest();
    std::string service = command == "ns" ? "nickserv" : command == "os" ? "operserv" : command;
    if (command == "privmsg" || command == "notice") service = LowerCase(nextWord());
    // Every NickServ command but help carries a password; only its command word stays readable.
    if (service == "nickserv") {
        nextServiceWord();
        return hideRest();
    }
    // The server password, set through OperServ.
    if (service == "operserv" && nextServiceWord() == "values" && nextServiceWord() == "set") {
        const std::string key = nextServiceWord();
        if (key == "pass" || key == "password") return hideRest();
    }
    return std::string(Line);
}
