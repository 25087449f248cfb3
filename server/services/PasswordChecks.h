#pragma once
// Password checks with the failure limits (PasswordChecks.cpp). A try refused by the limits reads
// as a wrong password to the client: the refusal tells a guesser nothing.

#include <string_view>

class IRCConnection;
class IRCServer;
class KvDataBase;

// Whether Password is the one of the registered nick Account. Via names the command in the log.
// An unknown account fails too and counts against the address.
bool CheckAccountPassword(IRCConnection& Conn, std::string_view Account, std::string_view Password,
                          std::string_view Via);
// Whether Password is the server password (PASS).
bool CheckServerPassword(IRCConnection& Conn, std::string_view Password);
// The login key is random and long, and the console must get in even while its address is held
// back by others' failures: it is compared in constant time, outside the limits.
bool IsLoginKey(const IRCServer& Server, std::string_view Password);
// At start: every nick and channel password still stored in clear is replaced by its hash.
void HashClearPasswords(KvDataBase& DB);
