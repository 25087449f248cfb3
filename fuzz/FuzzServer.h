#pragma once
// A server in the fuzzing process: the test fixtures in a scratch directory, a fake clock, no DNS,
// no log. Its users are connections whose socket is one end of a socket pair; the harness plays
// the client at the other end and throws away whatever the server writes.

#include <map>
#include <memory>
#include <string>
#include <string_view>

class IRCServer;
class IRCConnection;

class FuzzServer
{
public:
    static FuzzServer& Get();

    IRCServer& Server() { return *Irc; }
    const std::string& Directory() const { return Dir; }
    // A registered user on a fresh connection object (or a reused one).
    IRCConnection& NewUser(std::string_view Nick);
    // Bytes as the client would send them, through the connection's receive path; afterwards the
    // client reads whatever came back.
    void Feed(IRCConnection& Conn, std::string_view Bytes);
    // Closes the user (if still open) and lets the clock run on, so that no state of one input
    // leaks into the flood counts of the next.
    void Finish(IRCConnection& Conn);
    // A user who stays from one input to the next, set up with SetupLines when it is first made
    // (and made again when an input closed or renamed it).
    IRCConnection& StandingUser(std::string_view Nick, std::string_view SetupLines);

private:
    FuzzServer();
    void Drain();
    static int Unread(const IRCConnection& Conn);

    std::string Dir;
    std::unique_ptr<IRCServer> Irc;
    std::map<std::string, IRCConnection*, std::less<>> Standing;
};
