// A server built with the tray icon runs headless, as before, where no icon can be shown.
#include "support_lib/TestServer.h"

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// Each case starts the server under a different display setting.
struct HeadlessCase {
    const char* Name;
    const char* Platform; // QT_QPA_PLATFORM, or nullptr for none
};

// A loopback port free at the moment.
int FreePort()
{
    // The zeroed address leaves port 0, so bind lets the kernel choose a free port, which
    // getsockname reads back; the socket is closed before the server binds that port.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

int StartServer(const TestDir& Dir, const HeadlessCase& Case)
{
    const std::string port = std::to_string(FreePort());
    const pid_t pid = fork();
    // The child removes DISPLAY and WAYLAND_DISPLAY so no display is reachable, sets or clears the
    // platform, and replaces itself with the server; 127 is its exit status only if execl fails.
    if (pid == 0) {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        if (Case.Platform != nullptr)
            setenv("QT_QPA_PLATFORM", Case.Platform, 1);
        else
            unsetenv("QT_QPA_PLATFORM");
        execl(KORV_SERVER_BIN, KORV_SERVER_BIN, "--dir", Dir.Path().c_str(), "--port", port.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

int PortFromLogin(const TestDir& Dir)
{
    // Polls Login.dat every 10 ms, up to 1500 tries or about 15 s; its second line is the port,
    // and 0 means no port ever appeared.
    for (int tries = 0; tries < 1500; ++tries) {
        std::ifstream login(Dir.File("Login.dat"));
        std::string host, port;
        if (login && std::getline(login, host) && std::getline(login, port) && std::atoi(port.c_str()) > 0)
            return std::atoi(port.c_str());
        usleep(10000);
    }
    return 0;
}

TEST(HeadlessServer, RunsWithoutTrayWhereNoneCanBeShown)
{
    const HeadlessCase cases[] = {
        {"no display at all", nullptr},
        {"a platform without a notification area", "offscreen"},
    };
    for (const HeadlessCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TestDir dir;
        const int pid = StartServer(dir, c);
        const int port = PortFromLogin(dir);
        ASSERT_GT(port, 0);
        TestClient client(port);
        EXPECT_TRUE(client.Register("Ann"));
        // SIGTERM must end the server normally with status 0.
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

} // namespace
