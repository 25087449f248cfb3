// NickServ: registering the nick in use, identifying for it (or with the login key), taking a
// nick back from whoever holds it, changing, mailing and dropping the password, and the deadline
// for a connection that takes a registered nick without identifying.

#include "common/Text.h"
#include "server/accounts/PasswordHash.h"
#include "server/channels/Ranks.h"
#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "server/db/ItemValues.h"
#include "server/irc/History.h"
#include "server/irc/IRCConnection.h"
#include "server/irc/Numerics.h"
#include "server/services/PasswordChecks.h"
#include "server/services/ServiceRouter.h"

#include <algorithm>

namespace
{

constexpr long IdentifyDeadlineMs = 15000;
// A value holds 32 characters: a longer address would send the password mail to a cut, possibly
// foreign, address. Passwords are stored hashed, so their length is free.
constexpr std::size_t MaxValueLength = 32;
// Letters and digits of a password NickServ makes for GETPASS.
constexpr std::size_t MailedPasswordLength = 12;
// The host of the last password mail request is kept with this many characters.
constexpr std::size_t MailHostLength = 30;

// What identify found out about the password for the nick in use.
enum class NickStatus { WrongPassword, Right, NotRegistered };

bool IsUsablePassword(std::string_view Password)
{
    return Password.size() > 1;
}

int LanguageBySign(std::string_view Sign)
{
    if (Sign.empty()) return 0;
    for (int i = 0; i < LangCount; ++i)
        if (EqualsNoCase(GetLanguageSign(i), Sign)) return i;
    return 0;
}

// A stored operator level; anything that is no level at all gives none.
int StoredOperLevel(std::string_view Text)
{
    const long long level = WholeValue(Text);
    return level >= 0 && level <= 3 ? static_cast<int>(level) : 0;
}

// Frees Nick from the connection that holds it for its owner: a connection identified for it (the
// owner's own stale one) is closed, any other gets a guest nick and is told why.
void FreeNickFrom(IRCConnection& Holder, const std::string& Nick)
{
    if (EqualsNoCase(Holder.IdentNick, Nick)) {
        Holder.CloseConnection(QuitType::NickTaken, "");
        return;
    }
    Holder.AutoRename(Holder.Nick, "");
    // In the holder's own language: it is the holder who reads it.
    ServiceAnswer(Holder, "NickServ", TextLostNickToOwner, Nick);
}

// The user asked for OldNick with NICK and was refused because another connection holds it;
// its password gives it back.
bool TakeBackNick(IRCConnection& Conn, std::string_view PassW)
{
    IRCServer& server = *Conn.bindServer;
    if (server.DBase.GetUserID(Conn.OldNick) <= 0) return false;
    // Also a connection that has not finished registering: one that only sent NICK would
    // otherwise hold the name until its registration times out, and could come straight back.
    IRCConnection* holder = server.FindConnByNick(Conn.OldNick, ConnState::Resolving);
    if (holder == nullptr || holder == &Conn) return false;
    if (!CheckAccountPassword(Conn, Conn.OldNick, PassW, "IDENTIFY")) return false;
    const std::string nick = Conn.OldNick;
    FreeNickFrom(*holder, nick);
    Conn.AutoRename(Conn.Nick, nick);
    return true;
}

void FinishIdentify(IRCConnection& Conn, std::string_view Account, std::int32_t ID,
                    const std::string& ModesBefore, bool Confirm);

} // namespace

void NS_Register(IRCConnection& Conn, std::string_view Password, std::string_view EMail)
{
    if (EMail.find('@') == std::string_view::npos || EMail.size() > MaxValueLength ||
        !IsUsablePassword(Password)) {
        ServiceAnswer(Conn, "NickServ", TextWrongSyntax);
        return;
    }
    IRCServer& server = *Conn.bindServer;
    const std::int64_t now = GetClock().UpTimeMs();
    // The administrator registers the nicks of a whole school or office from one place.
    const bool limited = Conn.ServerOpModes != OperLevel::Admin;
    const bool perConnection =
        server.NicksPerConnection > 0 && Conn.NickRegistrations >= server.NicksPerConnection;
    if (limited && (perConnection || !server.NickLimits.MayRegister(Conn.HostIP, now))) {
        ServiceAnswer(Conn, "NickServ", TextRegistrationLimit);
        return;
    }
    KvDataBase& db = server.DBase;
    const std::string hashed = HashPassword(Password);
    if (hashed.empty()) { // no random bytes for the salt: nothing is registered
        ServiceAnswer(Conn, "NickServ", TextRegistrationFailed);
        return;
    }
    const auto created = db.CreateUser(Conn.Nick, hashed, EMail, GetLanguageSign(Conn.Language));
    if (created == 1) {
        ServiceAnswer(Conn, "NickServ", TextNickAlreadyRegistered);
        return;
    }
    if (created != 0) { // the database has logged why; nothing is registered
        ServiceAnswer(Conn, "NickServ", TextRegistrationFailed);
        return;
    }
    if (limited) {
        ++Conn.NickRegistrations;
        server.NickLimits.CountRegistration(Conn.HostIP, now);
    }
    // The first nick ever registered makes its owner the server's administrator.
    bool first = false;
    if (db.UserCount == 1) {
        const std::int32_t id = db.GetUserID(Conn.Nick);
        first = id > 0 && db.WriteValue(id, UserValue::ServerOpModes, std::to_string(OperLevel::Admin)) == 0;
    }
    db.Sync();
    ServiceAnswer(Conn, "NickServ", TextNickRegistered);
    if (first) {
        const std::string modesBefore = Conn.UserModes();
        Conn.ServerOpModes = OperLevel::Admin;
        Conn.AnnounceUserModes(modesBefore);
        ServiceAnswer(Conn, "NickServ", TextFirstAdministrator);
    }
    // The new owner is identified at once, without deriving the key a second time.
    const std::int32_t ownID = db.GetUserID(Conn.Nick);
    if (Conn.IdentNick.empty() && ownID > 0) FinishIdentify(Conn, Conn.Nick, ownID, Conn.UserModes(), true);
}

void NS_Identify(IRCConnection& Conn, std::string_view PassW)
{
    if (!Conn.IdentNick.empty() && EqualsNoCase(Conn.IdentNick, Conn.Nick)) {
        ServiceAnswer(Conn, "NickServ", TextAlreadyIdentified);
        return;
    }
    IRCServer& server = *Conn.bindServer;
    // The login key makes an administrator without identifying for any nick.
    if (IsLoginKey(server, PassW)) {
        const std::string modesBefore = Conn.UserModes();
        Conn.ServerOpModes = OperLevel::Admin;
        Conn.AnnounceUserModes(modesBefore);
        ServiceAnswer(Conn, "NickServ", TextIdentified);
        StopTimer(IdentifyTimer, &Conn);
        return;
    }
    KvDataBase& db = server.DBase;
    const std::int32_t id = db.GetUserID(Conn.Nick);
    NickStatus status = NickStatus::NotRegistered;
    if (id > 0)
        status = CheckAccountPassword(Conn, Conn.Nick, PassW, "IDENTIFY") ? NickStatus::Right
                                                                          : NickStatus::WrongPassword;
    if (!Conn.OldNick.empty() && status != NickStatus::Right && TakeBackNick(Conn, PassW))
        status = NickStatus::Right;
    const std::string modesBefore = Conn.UserModes(); // after the rename, which announced its own change

    if (status == NickStatus::NotRegistered) {
        ServiceAnswer(Conn, "NickServ", TextIdentifyNotRegistered);
        return;
    }
    if (status == NickStatus::WrongPassword) {
        ServiceAnswer(Conn, "NickServ", TextWrongPassword);
        return;
    }

    // The nick may have changed above, so its item is looked up again.
    const std::int32_t ownID = db.GetUserID(Conn.Nick);
    if (ownID <= 0) return;
    FinishIdentify(Conn, Conn.Nick, ownID, modesBefore, true);
}

bool NS_PasswordMatches(IRCConnection& Conn, std::string_view Account, std::string_view Password)
{
    return CheckAccountPassword(Conn, Account, Password, "SASL");
}

void NS_IdentifyAccount(IRCConnection& Conn, std::string_view Account)
{
    const std::int32_t id = Conn.bindServer->DBase.GetUserID(Account);
    if (id <= 0) return; // dropped meanwhile
    FinishIdentify(Conn, Account, id, Conn.UserModes(), false);
}

namespace
{

// What identifying brings, once the password was right: the saved state, level and language,
// the channel statuses, and the memos.
void FinishIdentify(IRCConnection& Conn, std::string_view Account, std::int32_t ID,
                    const std::string& ModesBefore, bool Confirm)
{
    KvDataBase& db = Conn.bindServer->DBase;
    const std::int32_t ownID = ID;
    const std::string modesBefore = ModesBefore;
    Conn.SetIdentNick(Account);
    StopTimer(IdentifyTimer, &Conn);
    // The message first: a client told of the away state learns it with it.
    Conn.AwayMsg = db.ReadValue(ownID, UserValue::AwayMsg);
    const long long savedState = WholeValue(db.ReadValue(ownID, UserValue::GlobChanMState));
    if (savedState == ChanMState::Busy || savedState == ChanMState::Away)
        Conn.SetGlobalChanState(static_cast<int>(savedState), "1");
    Conn.ServerOpModes = StoredOperLevel(db.ReadValue(ownID, UserValue::ServerOpModes));
    Conn.Language =
        LanguageBySign(db.ReadValue(ownID, UserValue::Language)) | (Conn.Language & FileBytesTexts);
    Conn.ReloadChanValues();
    Conn.AnnounceUserModes(modesBefore);
    // SASL's 900 has told the user already.
    if (Confirm) ServiceAnswer(Conn, "NickServ", TextIdentified);
    MS_Recv(Conn, false);
}

} // namespace

void NS_SetPass(IRCConnection& Conn, std::string_view OldPassword, std::string_view NewPassword)
{
    if (OldPassword.empty() || !IsUsablePassword(NewPassword)) {
        ServiceAnswer(Conn, "NickServ", TextWrongSyntax);
        return;
    }
    if (Conn.IdentNick.empty()) {
        ServiceAnswer(Conn, "NickServ", TextSetPassNotIdentified);
        return;
    }
    KvDataBase& db = Conn.bindServer->DBase;
    const std::int32_t id = db.GetUserID(Conn.IdentNick);
    if (id <= 0) return; // dropped meanwhile
    if (!CheckAccountPassword(Conn, Conn.IdentNick, OldPassword, "SETPASS")) {
        ServiceAnswer(Conn, "NickServ", TextWrongPassword);
        return;
    }
    const std::string hashed = HashPassword(NewPassword);
    if (hashed.empty() || db.WriteValue(id, UserValue::Password, hashed) != 0) {
        ServiceAnswer(Conn, "NickServ", TextRegistrationFailed); // logged by the database
        return;
    }
    db.Sync();
    ServiceAnswer(Conn, "NickServ", TextPasswordChanged);
}

// Anyone may ask for any nick: the mail only ever goes to the registered address, and each host
// may ask once until the owner comes back. The stored password is a hash, so the mail carries a
// new random one, which replaces the old.
void NS_GetPass(IRCConnection& Conn, std::string_view LNick)
{
    if (LNick.empty()) {
        ServiceAnswer(Conn, "NickServ", TextWrongSyntax);
        return;
    }
    IRCServer& server = *Conn.bindServer;
    SmtpClass& mail = server.SmtpClient;
    if (mail.Server.empty()) {
        ServiceAnswer(Conn, "NickServ", TextMailNotSetUp);
        return;
    }
    KvDataBase& db = server.DBase;
    const std::int32_t id = db.GetUserID(LNick);
    if (id <= 0) {
        ServiceAnswer(Conn, "NickServ", TextNoSuchUser);
        return;
    }
    const std::string host = Conn.Hostname.substr(0, MailHostLength);
    if (db.ReadValue(id, UserValue::PassMailHost) == host) {
        ServiceAnswer(Conn, "NickServ", TextPasswordMailAskedAlready, LNick);
        return;
    }
    if (mail.State != SmtpConn::Idle) {
        ServiceAnswer(Conn, "NickServ", TextMailBusy);
        return;
    }
    const std::string password = RandomPassword(MailedPasswordLength);
    const std::string hashed = password.empty() ? std::string() : HashPassword(password);
    if (hashed.empty() || db.WriteValue(id, UserValue::PassMailHost, host) != 0 ||
        db.WriteValue(id, UserValue::Password, hashed) != 0) {
        ServiceAnswer(Conn, "NickServ", TextRegistrationFailed); // logged by the database
        return;
    }
    db.Sync();
    if (server.Logging > 0) WriteLog(Conn.uID(0) + " GETPASS " + std::string(LNick));
    // The mail says it is UTF-8, whatever the client reads.
    const int language = Conn.Language & ~FileBytesTexts;
    mail.Send(GetLangText(TextPasswordMailBody, language, password),
              GetLangText(TextPasswordMailSubject, language, server.LHName),
              db.ReadValue(id, UserValue::EMail));
    ServiceAnswer(Conn, "NickServ", TextPasswordMailSent);
}

// GHOST nick [password]: frees a registered nick from whoever holds it, for its owner (identified
// for it, or giving its password), who can then take it with NICK. A nick held by the owner's own
// lingering connection ends that connection; anyone else holding it gets a guest nick.
void NS_Ghost(IRCConnection& Conn, std::string_view GhostNick, std::string_view PassW)
{
    if (GhostNick.empty()) {
        ServiceAnswer(Conn, "NickServ", TextWrongSyntax);
        return;
    }
    IRCServer& server = *Conn.bindServer;
    if (server.DBase.GetUserID(GhostNick) <= 0) {
        ServiceAnswer(Conn, "NickServ", TextDropNickNotRegistered, GhostNick);
        return;
    }
    IRCConnection* holder = server.FindConnByNick(GhostNick, ConnState::Resolving);
    if (holder == &Conn) {
        ServiceAnswer(Conn, "NickServ", TextGhostYourself, GhostNick);
        return;
    }
    if (holder == nullptr) {
        ServiceAnswer(Conn, "NickServ", TextGhostNotInUse, GhostNick);
        return;
    }
    // No password at all is no guess: it is not counted against the address.
    const bool owner = !Conn.IdentNick.empty() && EqualsNoCase(Conn.IdentNick, GhostNick);
    if (!owner && (PassW.empty() || !CheckAccountPassword(Conn, GhostNick, PassW, "GHOST"))) {
        ServiceAnswer(Conn, "NickServ", TextWrongPassword);
        return;
    }
    const std::string nick = holder->Nick;
    if (server.Logging > 0) WriteLog(Conn.uID(0) + " GHOST " + holder->uID(0));
    FreeNickFrom(*holder, nick);
    ServiceAnswer(Conn, "NickServ", TextGhostDone, nick);
}

bool TakeOverFromOwnSession(IRCConnection& Conn, std::string_view Account, std::string_view Nick)
{
    if (Account.empty() || !EqualsNoCase(Account, Nick)) return false;
    IRCConnection* holder = Conn.bindServer->FindConnByNick(Nick, ConnState::Resolving);
    if (holder == nullptr || holder == &Conn || !EqualsNoCase(holder->IdentNick, Account)) return false;
    holder->CloseConnection(QuitType::NickTaken, "");
    return true;
}

void NS_Drop(IRCConnection& Conn, std::string_view DropNick)
{
    // Without an argument an unidentified user asks about no nick at all: he is told it is not
    // registered. Nothing is dropped that way, since no item has an empty name.
    const bool own = EqualsNoCase(DropNick, Conn.IdentNick);
    if (!own && !IsOperator(Conn.ServerOpModes)) {
        Conn.Reply(ERR_NOPRIVILEGES, TextNoPrivileges);
        return;
    }
    IRCServer& server = *Conn.bindServer;
    KvDataBase& db = server.DBase;
    if (db.GetUserID(DropNick) <= 0) {
        ServiceAnswer(Conn, "NickServ", TextDropNickNotRegistered, DropNick);
        return;
    }
    // Found while the account is still there: its history key is its registration.
    const std::string historyKey = AccountHistoryKey(server, DropNick);
    // The database frees the item's lines and its memo chain with the index entry.
    if (db.RemoveUser(DropNick) != 0) return; // logged by the database
    db.Sync();
    // Its conversations and read markers are nobody's now: they go, whoever registers the name next.
    ForgetAccountHistory(server, DropNick, historyKey);
    // Nobody stays identified for a nick that is gone: a stale identification would carry over to
    // whoever registers the nick next, with the right to drop it or to save into it.
    for (const auto& conn : server.ircConns)
        if (conn->State == ConnState::Registered && EqualsNoCase(conn->IdentNick, DropNick))
            conn->SetIdentNick("");
    ServiceAnswer(Conn, "NickServ", TextDropped, DropNick);
}

void CheckIfNickIsRegistered(IRCConnection& Conn, std::string_view NewNick)
{
    const bool own = !Conn.IdentNick.empty() && EqualsNoCase(NewNick, Conn.IdentNick);
    if (own || Conn.bindServer->DBase.GetUserID(NewNick) <= 0) {
        StopTimer(IdentifyTimer, &Conn);
        return;
    }
    ServiceAnswer(Conn, "NickServ", TextIdentifyWarning);
    StartTimer(&Conn, IdentifyDeadlineMs, IdentifyTimer);
}
