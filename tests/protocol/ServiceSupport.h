#pragma once
// Helpers shared by the tests of the services: their notices and the database they leave.

#include "server/core/TextIds.h"
#include "support_lib/TestServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/wait.h>

// The next line must be a notice from Service to Nick with exactly this text.
inline void ExpectNotice(TestClient& Client, std::string_view Service, std::string_view Nick,
                         const std::string& Wanted)
{
    const std::string line = Client.ExpectNext(" NOTICE " + std::string(Nick) + " :");
    EXPECT_EQ(line.rfind(":" + std::string(Service) + "!" + std::string(Service) + "@", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.find(" :") + 2), Wanted) << line;
}

// Stops the server; the database it leaves must pass kdbcheck.
inline void ExpectConsistent(TestServer& Server)
{
    Server.Stop();
    const std::string file = Server.Dir().File("KorvaneIRCD.kdb");
    const std::string command = std::string(KORV_KDBCHECK_BIN) + " '" + file + "' > /dev/null";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "kdbcheck " << file;
}

// A client on Nick, registered with NickServ (the first one becomes the administrator) or
// identified when the nick is registered already.
inline TestClient Identified(TestServer& Server, std::string_view Nick)
{
    TestClient client = Registered(Nick, Server.Port());
    const std::string password = "pw-" + std::string(Nick);
    client.Send("NS register " + password + " " + std::string(Nick) + "@example.org");
    client.Send("NS identify " + password);
    client.Expect(" :" + Text(TextIdentified));
    client.Sync();
    return client;
}
