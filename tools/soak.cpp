// Load for a running server on this machine, from one thread:
//
//   soak --port N [--clients 2000] [--seconds 600] [--channels 400] [--pid SERVER_PID]
//       Clients churn: connect, register, join, talk, part, change nick, quit and come back. Every
//       30 s a line of figures (with the server's resident memory when its pid is given). At the
//       end every client quits, and each one must be seen closed; a last client reads the user
//       count from its welcome, which must be 1. Exit status 0 when all is accounted for.
//
//   soak --port N --workload FILE [--clients 20] [--round R]
//       The crash rounds' workload: registrations of nicks (three per connection, each connection
//       from an address of its own in 127.0.0.0/8), channel registrations, memos and setting
//       changes by the first (administrator) nick. Every change the server confirms is appended
//       to FILE at once ("nick NAME" or "setting KEY VALUE"), so that a server killed at any
//       moment can be checked for what it acknowledged. Runs until the server goes away.
//
// Only 127.0.0.1 and the loopback network are used. SOAK_DEBUG=1 in the environment prints every
// line received and why a client was closed.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

struct Options {
    int Port = 0;
    int Clients = 2000;
    int Seconds = 600;
    int Channels = 400;
    int Pid = 0;
    int Round = 0;
    std::string Workload; // file of acknowledged changes; empty: churn
};

enum class Phase { Waiting, Connecting, Registering, Active, Quitting };

struct Client {
    int Index = 0;
    int Fd = -1;
    Phase State = Phase::Waiting;
    std::string In;
    std::string Out;
    std::string Nick;
    std::vector<std::string> Channels;
    std::int64_t NextAction = 0;
    int Generation = 0;
    int NickChanges = 0;
    // Workload: nicks registered over this connection, and the one whose answer is awaited.
    int Registered = 0;
    std::string Pending;
    int UsersOnline = -1; // from the 251 line of the welcome
};

struct Figures {
    long Connects = 0, Registrations = 0, Quits = 0, UnexpectedCloses = 0, ErrorLines = 0;
    long LinesIn = 0, MessagesOut = 0, Joins = 0, Parts = 0, NickChanges = 0;
};

class Soak
{
public:
    explicit Soak(const Options& Given) : Opt(Given), Random(std::random_device{}())
    {
        Epoll = epoll_create1(EPOLL_CLOEXEC);
        Clients.resize(static_cast<std::size_t>(Opt.Clients));
        for (int i = 0; i < Opt.Clients; ++i) {
            Clients[static_cast<std::size_t>(i)].Index = i;
            // Spread the first connects over two seconds.
            Clients[static_cast<std::size_t>(i)].NextAction =
                NowMs() + (i * 2000L) / std::max(1, Opt.Clients);
        }
        if (!Opt.Workload.empty()) Acks.open(Opt.Workload, std::ios::app);
    }

    int RunChurn();
    int RunWorkload();

private:
    void Open(Client& C);
    void Close(Client& C, bool Expected);
    void Send(Client& C, std::string_view Line);
    void Flush(Client& C);
    void Read(Client& C);
    void OnLine(Client& C, std::string_view Line);
    void Act(Client& C);
    void WorkloadStep(Client& C);
    void Pass(int WaitMs);
    int Chance(int Range) { return std::uniform_int_distribution<int>(0, Range - 1)(Random); }
    long ServerMemoryKb() const;
    void Report(std::int64_t Start) const;
    int Probe();

    Options Opt;
    std::mt19937 Random;
    int Epoll = -1;
    std::vector<Client> Clients;
    Figures Count;
    bool Ending = false;
    bool ServerGone = false;
    std::ofstream Acks;
    // The text of a NickServ answer to a registration that was taken, and a setting that was made.
    std::string RegisteredText = "Your nick is now registered";
};

void Soak::Open(Client& C)
{
    const int generation = C.Generation + 1;
    C = Client{};
    C.Index = static_cast<int>(&C - Clients.data());
    C.Generation = generation;
    C.NextAction = NowMs(); // registering from now; stuck after 30 s
    C.Fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (C.Fd < 0) {
        std::perror("socket");
        std::exit(2);
    }
    if (!Opt.Workload.empty()) {
        // Ten registrations an hour from one address: each connection comes from its own.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr =
            htonl(0x7F000000u + 2u + static_cast<std::uint32_t>((Opt.Round * 64 + C.Index) % 60000));
        bind(C.Fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    const int one = 1;
    setsockopt(C.Fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(Opt.Port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(C.Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        close(C.Fd);
        C.Fd = -1;
        C.State = Phase::Waiting;
        C.NextAction = NowMs() + 1000;
        ServerGone = ServerGone || errno == ECONNREFUSED;
        return;
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
    event.data.u32 = static_cast<std::uint32_t>(C.Index);
    epoll_ctl(Epoll, EPOLL_CTL_ADD, C.Fd, &event);
    ++Count.Connects;
    C.Nick = (Opt.Workload.empty() ? "s" : "w" + std::to_string(Opt.Round) + "x") + std::to_string(C.Index) +
             "g" + std::to_string(C.Generation);
    C.State = Phase::Registering;
    Send(C, "NICK " + C.Nick);
    Send(C, "USER soak 0 * :Soak client");
}

void Soak::Close(Client& C, bool Expected)
{
    if (C.Fd >= 0) {
        epoll_ctl(Epoll, EPOLL_CTL_DEL, C.Fd, nullptr);
        close(C.Fd);
    }
    if (!Expected) {
        ++Count.UnexpectedCloses;
        if (std::getenv("SOAK_DEBUG") != nullptr)
            std::fprintf(stderr, "client %d closed in phase %d: %s\n", C.Index, static_cast<int>(C.State),
                         std::strerror(errno));
    }
    C.Fd = -1;
    C.State = Phase::Waiting;
    C.NextAction = NowMs() + 500 + Chance(1500);
}

void Soak::Send(Client& C, std::string_view Line)
{
    C.Out.append(Line).append("\r\n");
    Flush(C);
}

void Soak::Flush(Client& C)
{
    while (!C.Out.empty() && C.Fd >= 0) {
        const ssize_t sent = send(C.Fd, C.Out.data(), C.Out.size(), MSG_NOSIGNAL);
        if (sent <= 0) return; // the socket reports when it takes more
        C.Out.erase(0, static_cast<std::size_t>(sent));
    }
}

void Soak::Read(Client& C)
{
    char chunk[16384];
    for (;;) {
        const ssize_t got = recv(C.Fd, chunk, sizeof chunk, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            Close(C, C.State == Phase::Quitting);
            return;
        }
        if (got < 0) return;
        C.In.append(chunk, static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (std::size_t end; (end = C.In.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string_view line(C.In.data() + start, end - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            ++Count.LinesIn;
            OnLine(C, line);
            if (C.Fd < 0) return;
        }
        C.In.erase(0, start);
    }
}

void Soak::OnLine(Client& C, std::string_view Line)
{
    if (std::getenv("SOAK_DEBUG") != nullptr)
        std::fprintf(stderr, "client %d <- %.*s\n", C.Index, static_cast<int>(Line.size()), Line.data());
    if (Line.rfind("PING ", 0) == 0) {
        Send(C, "PONG " + std::string(Line.substr(5)));
        return;
    }
    if (Line.rfind("ERROR ", 0) == 0) {
        if (C.State != Phase::Quitting) ++Count.ErrorLines;
        return;
    }
    if (C.State == Phase::Registering && Line.find(" 251 ") != std::string_view::npos) {
        const std::size_t text = Line.find(" :");
        if (text != std::string_view::npos) {
            const std::size_t digit = Line.find_first_of("0123456789", text);
            if (digit != std::string_view::npos)
                C.UsersOnline = std::atoi(std::string(Line.substr(digit)).c_str());
        }
    }
    if (C.State == Phase::Registering &&
        (Line.find(" 376 ") != std::string_view::npos || Line.find(" 422 ") != std::string_view::npos)) {
        C.State = Phase::Active;
        ++Count.Registrations;
        C.NextAction = NowMs() + 200 + Chance(2000);
        return;
    }
    if (Opt.Workload.empty() || C.Pending.empty()) return;
    // Workload: what the server confirms while a change is pending is written down at once (the
    // server has made it durable before it answers); the PING sent behind the change ends it.
    const std::size_t text = Line.find(" :");
    if (Line.rfind(":NickServ!", 0) == 0 && text != std::string_view::npos &&
        Line.substr(text + 2).rfind(RegisteredText, 0) == 0) {
        Acks << "nick " << C.Pending << std::endl;
        ++C.Registered;
    } else if (Line.find(" 690 ") != std::string_view::npos && C.Pending.rfind("netname ", 0) == 0) {
        Acks << "setting " << C.Pending << std::endl;
    } else if (Line.find(" PONG ") != std::string_view::npos &&
               Line.find(":done") != std::string_view::npos) {
        C.Pending.clear();
    }
}

void Soak::Act(Client& C)
{
    const std::int64_t now = NowMs();
    C.NextAction = now + 2000 + Chance(6000);
    const int roll = Chance(100);
    if (roll < 2) {
        Send(C, "QUIT :churn");
        C.State = Phase::Quitting;
        ++Count.Quits;
        return;
    }
    if (roll < 20 || C.Channels.empty()) {
        const std::string chan = "#soak" + std::to_string(Chance(Opt.Channels));
        if (std::find(C.Channels.begin(), C.Channels.end(), chan) == C.Channels.end() &&
            C.Channels.size() < 3) {
            Send(C, "JOIN " + chan);
            C.Channels.push_back(chan);
            ++Count.Joins;
        }
        return;
    }
    if (roll < 30) {
        const std::size_t which = static_cast<std::size_t>(Chance(static_cast<int>(C.Channels.size())));
        Send(C, "PART " + C.Channels[which]);
        C.Channels.erase(C.Channels.begin() + static_cast<long>(which));
        ++Count.Parts;
        return;
    }
    if (roll < 33) {
        C.Nick = "s" + std::to_string(C.Index) + "n" + std::to_string(++C.NickChanges) + "g" +
                 std::to_string(C.Generation);
        Send(C, "NICK " + C.Nick);
        ++Count.NickChanges;
        return;
    }
    if (roll < 36) {
        Send(C, roll == 33 ? "AWAY :soaking" : roll == 34 ? "AWAY" : "NAMES " + C.Channels.front());
        return;
    }
    const std::string& chan =
        C.Channels[static_cast<std::size_t>(Chance(static_cast<int>(C.Channels.size())))];
    Send(C, "PRIVMSG " + chan + " :message " + std::to_string(Count.MessagesOut) + " from " + C.Nick);
    ++Count.MessagesOut;
}

void Soak::WorkloadStep(Client& C)
{
    C.NextAction = NowMs() + 20 + Chance(80);
    if (!C.Pending.empty()) return; // one change at a time, so each answer is known
    // Only the administrator's settings are taken; the others are refused and not recorded.
    if (C.Registered > 0 && Chance(4) == 0) {
        const std::string value = "net" + std::to_string(Opt.Round) + "v" + std::to_string(Chance(100000));
        C.Pending = "netname " + value;
        Send(C, "OS values set netname " + value);
        Send(C, "PING :done");
        return;
    }
    switch (Chance(4)) {
    case 0:
        Send(C, "CS register #w" + std::to_string(Opt.Round) + "c" + std::to_string(C.Index) + " chanpw1");
        return;
    case 1:
        Send(C, "MS send w0x0g1 memo from " + C.Nick);
        return;
    default:
        break;
    }
    if (C.Registered >= 3) return;
    if (C.Registered > 0) {
        C.Nick = "w" + std::to_string(Opt.Round) + "x" + std::to_string(C.Index) + "r" +
                 std::to_string(C.Registered);
        Send(C, "NICK " + C.Nick);
    }
    C.Pending = C.Nick;
    Send(C, "NS register secret1 " + C.Nick + "@example.org");
    Send(C, "PING :done");
}

void Soak::Pass(int WaitMs)
{
    epoll_event events[256];
    const int ready = epoll_wait(Epoll, events, 256, WaitMs);
    for (int i = 0; i < ready; ++i) {
        Client& C = Clients[events[i].data.u32];
        if (C.Fd < 0) continue;
        if ((events[i].events & EPOLLOUT) != 0) Flush(C);
        if ((events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) Read(C);
    }
}

long Soak::ServerMemoryKb() const
{
    if (Opt.Pid <= 0) return -1;
    std::ifstream status("/proc/" + std::to_string(Opt.Pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

void Soak::Report(std::int64_t Start) const
{
    long active = 0;
    for (const Client& c : Clients)
        if (c.State == Phase::Active) ++active;
    std::printf("t=%llds active=%ld connects=%ld registrations=%ld quits=%ld unexpected_closes=%ld "
                "error_lines=%ld lines_in=%ld messages=%ld joins=%ld parts=%ld nick_changes=%ld "
                "server_rss_kb=%ld\n",
                static_cast<long long>((NowMs() - Start) / 1000), active, Count.Connects, Count.Registrations,
                Count.Quits, Count.UnexpectedCloses, Count.ErrorLines, Count.LinesIn, Count.MessagesOut,
                Count.Joins, Count.Parts, Count.NickChanges, ServerMemoryKb());
    std::fflush(stdout);
}

// A last client after everyone has left: its welcome must count exactly one user online.
int Soak::Probe()
{
    Client& probe = Clients.front();
    Open(probe);
    const std::int64_t deadline = NowMs() + 10000;
    while (NowMs() < deadline && probe.Fd >= 0 && probe.State != Phase::Active)
        Pass(50);
    std::printf("a new client afterwards: %s, users online in its welcome: %d\n",
                probe.State == Phase::Active ? "registered" : "NOT registered", probe.UsersOnline);
    Send(probe, "QUIT");
    return probe.State == Phase::Active && probe.UsersOnline == 1 ? 0 : 1;
}

int Soak::RunChurn()
{
    const std::int64_t start = NowMs();
    const std::int64_t end = start + Opt.Seconds * 1000L;
    std::int64_t nextReport = start + 30000;
    while (NowMs() < end) {
        Pass(20);
        const std::int64_t now = NowMs();
        for (Client& c : Clients) {
            if (now < c.NextAction) continue;
            if (c.State == Phase::Waiting)
                Open(c);
            else if (c.State == Phase::Active)
                Act(c);
            else if (now - c.NextAction > 30000)
                Close(c, false); // stuck registering or quitting
        }
        if (now >= nextReport) {
            Report(start);
            nextReport += 30000;
        }
    }
    Report(start);
    // Everyone leaves; every one of them must be seen closed by the server.
    for (Client& c : Clients)
        if (c.Fd >= 0) {
            Send(c, "QUIT :done");
            c.State = Phase::Quitting;
        }
    const std::int64_t deadline = NowMs() + 20000;
    auto open = [this] {
        return std::count_if(Clients.begin(), Clients.end(), [](const Client& c) { return c.Fd >= 0; });
    };
    while (open() > 0 && NowMs() < deadline)
        Pass(50);
    const long left = static_cast<long>(open());
    std::printf("after quitting: %ld connections still open\n", left);
    const int probe = Probe();
    return left == 0 && probe == 0 && Count.UnexpectedCloses == 0 && Count.ErrorLines == 0 ? 0 : 1;
}

int Soak::RunWorkload()
{
    while (!ServerGone) {
        Pass(10);
        const std::int64_t now = NowMs();
        bool anyOpen = false;
        for (Client& c : Clients) {
            if (c.Fd >= 0) anyOpen = true;
            if (now < c.NextAction) continue;
            if (c.State == Phase::Waiting)
                Open(c);
            else if (c.State == Phase::Active)
                WorkloadStep(c);
        }
        // Once the server is gone nothing reconnects: the round is over.
        if (!anyOpen && Count.Connects > 0 && Count.UnexpectedCloses > 0) break;
    }
    return 0;
}

bool ReadOptions(int argc, char** argv, Options& Opt)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--port")
            Opt.Port = std::atoi(value);
        else if (name == "--clients")
            Opt.Clients = std::atoi(value);
        else if (name == "--seconds")
            Opt.Seconds = std::atoi(value);
        else if (name == "--channels")
            Opt.Channels = std::max(1, std::atoi(value));
        else if (name == "--pid")
            Opt.Pid = std::atoi(value);
        else if (name == "--round")
            Opt.Round = std::atoi(value);
        else if (name == "--workload")
            Opt.Workload = value;
        else
            return false;
    }
    return Opt.Port > 0 && Opt.Clients > 0 && Opt.Clients <= 20000;
}

} // namespace

int main(int argc, char** argv)
{
    Options opt;
    if (!ReadOptions(argc, argv, opt)) {
        std::fprintf(stderr, "usage: soak --port N [--clients N] [--seconds N] [--channels N] [--pid N]\n"
                             "       soak --port N --workload FILE [--clients N] [--round N]\n");
        return 2;
    }
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    Soak soak(opt);
    return opt.Workload.empty() ? soak.RunChurn() : soak.RunWorkload();
}
