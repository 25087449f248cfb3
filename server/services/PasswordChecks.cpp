// Every check of a nick password and of the server password goes through here: failures are
// counted per address and per account and logged (never with the password), a try past the limit
// is refused without being checked, and a clear password left from an older database is hashed.

#include "server/services/PasswordChecks.h"

#include "common/Text.h"
#include "server/accounts/PasswordHash.h"
#include "server/core/AppMain.h"
#include "server/core/IRCServer.h"
#include "server/db/ItemValues.h"
#include "server/irc/IRCConnection.h"

#include <chrono>

namespace
{

void LogFailure(IRCServer& Server, const IRCConnection& Conn, std::string_view Via, std::string_view Account,
                std::int64_t NowMs)
{
    const std::string who = Account.empty() ? std::string() : " for " + std::string(Account);
    ++Server.FailedLogins; // for /metrics
    WriteLog("LOGIN FAILED " + std::string(Via) + who + " from " + Conn.HostIP);
    // The line that says guessing is held back comes once, when the limit is reached.
    if (Server.LoginFailures.Locked(Conn.HostIP, LowerCase(Account), NowMs))
        WriteLog("LOGIN THROTTLED " + Conn.HostIP + who +
                 ": further tries are refused unchecked for a while");
}

// Read again by the caller only when right, so a clear value is replaced once it is known good.
void HashIfClear(KvDataBase& DB, std::int32_t ID, std::int16_t Value, const std::string& Stored,
                 std::string_view Password)
{
    if (!IsClearPassword(Stored)) return;
    const std::string hashed = HashPassword(Password);
    if (hashed.empty() || DB.WriteValue(ID, Value, hashed) != 0) return; // logged by the database
    DB.Sync();
}

} // namespace

bool CheckAccountPassword(IRCConnection& Conn, std::string_view Account, std::string_view Password,
                          std::string_view Via)
{
    IRCServer& server = *Conn.bindServer;
    KvDataBase& db = server.DBase;
    const std::int64_t now = GetClock().UpTimeMs();
    const std::int32_t id = db.GetUserID(Account);
    const std::string key = id > 0 ? LowerCase(Account) : std::string();
    if (server.LoginFailures.Locked(Conn.HostIP, key, now)) return false;
    const std::string stored = id > 0 ? db.ReadValue(id, UserValue::Password) : std::string();
    if (id > 0 && PasswordMatchesStored(stored, Password)) {
        HashIfClear(db, id, UserValue::Password, stored, Password);
        return true;
    }
    server.LoginFailures.CountFailure(Conn.HostIP, key, now);
    LogFailure(server, Conn, Via, id > 0 ? Account : std::string_view(), now);
    return false;
}

bool CheckServerPassword(IRCConnection& Conn, std::string_view Password)
{
    IRCServer& server = *Conn.bindServer;
    const std::int64_t now = GetClock().UpTimeMs();
    if (server.LoginFailures.Locked(Conn.HostIP, "", now)) return false;
    if (SecretsEqual(server.ServerPassword, Password)) return true;
    server.LoginFailures.CountFailure(Conn.HostIP, "", now);
    LogFailure(server, Conn, "PASS", "", now);
    return false;
}

bool IsLoginKey(const IRCServer& Server, std::string_view Password)
{
    return !Server.GlobalKey.empty() && SecretsEqual(Server.GlobalKey, Password);
}

void HashClearPasswords(KvDataBase& DB)
{
    if (!DB.IsOpen()) return;
    const auto started = std::chrono::steady_clock::now();
    int count = 0;
    const auto hashAll = [&DB, &count](const std::vector<std::int32_t>& Items, std::int16_t Value) {
        for (const std::int32_t id : Items) {
            const std::string stored = DB.ReadValue(id, Value);
            if (!IsClearPassword(stored)) continue;
            const std::string hashed = HashPassword(stored);
            if (hashed.empty() || DB.WriteValue(id, Value, hashed) != 0) continue; // logged by the database
            ++count;
        }
    };
    hashAll(DB.UserItems(), UserValue::Password);
    hashAll(DB.ChanItems(), ChanValue::Password);
    if (count == 0) return;
    DB.Sync();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    WriteLog("Passwords: " + std::to_string(count) + " stored in clear are hashed now (" +
             std::to_string(ms.count()) + " ms)");
}
