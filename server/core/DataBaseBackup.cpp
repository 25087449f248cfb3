// Backups while the server runs. The database stays locked and is written command by command, so
// a copy made from outside may catch a command half done; the server copies it itself at the end
// of a pass, when every operation is complete.

#include "server/core/AppMain.h"
#include "server/core/IRCServer.h"
#include "server/core/TextIds.h"
#include "server/irc/IRCConnection.h"
#include "server/services/ServiceRouter.h"

#include <algorithm>

namespace
{

constexpr const char* BackupName = "KorvaneIRCD.kdb.bak";

} // namespace

void IRCServer::RequestBackup(IRCConnection* Requester, std::string_view Cause)
{
    BackupWanted = true;
    if (!BackupCauses.empty()) BackupCauses += ", ";
    BackupCauses += Cause;
    if (Requester != nullptr &&
        std::find(BackupRequesters.begin(), BackupRequesters.end(), Requester) == BackupRequesters.end())
        BackupRequesters.push_back(Requester);
}

void IRCServer::WriteBackup()
{
    BackupWanted = false;
    const std::string path = AppPath + BackupName;
    std::int64_t bytes = 0;
    std::string why;
    const bool written = DBase.WriteCopy(path, bytes, why);
    if (written) {
        WriteLog("Backup of the database written: " + path + ", " + std::to_string(bytes) + " bytes (" +
                 BackupCauses + ")");
    } else {
        WriteLog("ERROR Backup " + why + " (" + BackupCauses + ")");
    }
    // A requester who left in this pass has State Free now. His object cannot have been taken by a
    // new user yet: a connection accepted in this pass has not even sent its first line.
    for (IRCConnection* conn : BackupRequesters) {
        if (conn->State != ConnState::Registered) continue;
        if (written) {
            ServiceAnswer(*conn, "OperServ", TextBackupWritten, BackupName, std::to_string(bytes));
        } else {
            ServiceAnswer(*conn, "OperServ", TextBackupFailed, why);
        }
    }
    BackupRequesters.clear();
    BackupCauses.clear();
}
