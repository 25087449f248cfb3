#include "net/DnsRevRes.h"

#include "net/EventLoop.h"
#include "net/SocketModule.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace
{

constexpr std::size_t MaxWaiting = 128;
constexpr std::size_t MaxNameLength = 255;

std::string DefaultReverseResolver(const std::string& Address)
{
    sockaddr_storage peer{};
    socklen_t length = 0;
    auto& v4 = reinterpret_cast<sockaddr_in&>(peer);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(peer);
    // A text that is no address has no name either.
    if (inet_aton(Address.c_str(), &v4.sin_addr) != 0) {
        v4.sin_family = AF_INET;
        length = sizeof v4;
    } else if (inet_pton(AF_INET6, Address.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        length = sizeof v6;
    } else {
        return "";
    }
    char name[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&peer), length, name, sizeof name, nullptr, 0,
                    NI_NAMEREQD) != 0)
        return "";
    return name;
}

void ReportSystemError(const char* Operation)
{
    EventLoop::Get().Report(std::string("ERROR DnsRevRes ") + Operation + " " + std::strerror(errno));
}

// Host name to the first IPv4 address, dotted decimal; "" when there is none. The lookup blocks
// until the name server answers, which is why it runs here, on the worker, and nowhere else.
std::string DefaultForwardResolver(const std::string& Name)
{
    std::int64_t address = GetHostAddress(Name);
    if (address < 0) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* answer = nullptr;
        if (getaddrinfo(Name.c_str(), nullptr, &hints, &answer) != 0 || answer == nullptr) return "";
        if (answer->ai_family == AF_INET && answer->ai_addr != nullptr)
            address = ntohl(reinterpret_cast<const sockaddr_in*>(answer->ai_addr)->sin_addr.s_addr);
        freeaddrinfo(answer);
        if (address < 0) return "";
    }
    in_addr bytes{};
    bytes.s_addr = htonl(static_cast<std::uint32_t>(address));
    char text[INET_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET, &bytes, text, sizeof text) != nullptr ? text : "";
}

// The queue belongs to the loop thread. The worker sees only Requests and Answers, under Lock:
// it resolves the requests one at a time in order, and rings WakeFd when the first of a run of
// answers is ready, so that fast lookups come back many to one wake-up and the loop hands the
// worker everything waiting at once.
class LookupService final : public Watcher
{
public:
    explicit LookupService(ReverseResolver Default) : DefaultResolver(std::move(Default)) {}

    struct Entry {
        LookupClient* Client;
        std::uint64_t Number;
    };
    struct Request {
        std::uint64_t Number;
        std::string Address;
    };
    struct Answer {
        std::uint64_t Number;
        std::string Name;
    };

    std::deque<Entry> LookupQueue;
    std::uint64_t NextNumber = 1;
    int LookupUseCount = 0;

    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<Request> Requests;
    std::vector<Answer> Answers;
    bool QuitWorker = false;
    ReverseResolver Resolver;
    const ReverseResolver DefaultResolver;

    int WakeFd = -1;
    std::thread Worker;

    void Start()
    {
        WakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (WakeFd < 0) {
            ReportSystemError("eventfd");
            return;
        }
        if (!EventLoop::Get().Add(WakeFd, this, EPOLLIN)) {
            CloseWakeFd();
            return;
        }
        try {
            Worker = std::thread([this] { WorkerMain(); });
        } catch (const std::system_error& e) {
            EventLoop::Get().Report(std::string("ERROR DnsRevRes thread ") + e.what());
            CloseWakeFd();
        }
    }

    void Stop()
    {
        if (Worker.joinable()) {
            {
                const std::lock_guard<std::mutex> guard(Lock);
                QuitWorker = true;
            }
            Changed.notify_all();
            Worker.join();
        }
        CloseWakeFd();
        // Nobody is waiting any more once the last user has released the service.
        const std::lock_guard<std::mutex> guard(Lock);
        QuitWorker = false;
        Requests.clear();
        Answers.clear();
        LookupQueue.clear();
    }

    void Queue(LookupClient* Client)
    {
        if (!Worker.joinable()) {
            // No worker to ask: as for a lookup that could not be started.
            EventLoop::Get().Guarded("DnsResEvent", [&] { Client->DnsResEvent(""); });
            return;
        }
        const std::uint64_t number = NextNumber++;
        LookupQueue.push_back({Client, number});
        {
            const std::lock_guard<std::mutex> guard(Lock);
            Requests.push_back({number, Client->GetHostIP()});
        }
        Changed.notify_one();
    }

    void Cancel(LookupClient* Client)
    {
        const auto found = std::find_if(LookupQueue.begin(), LookupQueue.end(),
                                        [Client](const Entry& e) { return e.Client == Client; });
        if (found == LookupQueue.end()) return;
        const std::uint64_t number = found->Number;
        LookupQueue.erase(found);
        // Not asked yet: nobody needs the answer. A lookup already running cannot be called
        // back; its answer finds no entry and is thrown away.
        const std::lock_guard<std::mutex> guard(Lock);
        const auto request = std::find_if(Requests.begin(), Requests.end(),
                                          [number](const Request& r) { return r.Number == number; });
        if (request != Requests.end()) Requests.erase(request);
    }

    void OnReady(std::uint32_t) override
    {
        std::uint64_t count = 0;
        if (read(WakeFd, &count, sizeof count) < 0 && errno != EAGAIN) ReportSystemError("read");
        std::vector<Answer> answers;
        {
            const std::lock_guard<std::mutex> guard(Lock);
            answers.swap(Answers);
        }
        for (Answer& answer : answers)
            Deliver(answer);
    }

private:
    void Deliver(Answer& Done)
    {
        // Answers come in queue order; one whose client was cancelled matches no entry.
        if (LookupQueue.empty() || LookupQueue.front().Number != Done.Number) return;
        // Taken off the queue before it hears its name: its handler may close it (which
        // cancels) or queue others, and neither may touch this finished request.
        LookupClient* head = LookupQueue.front().Client;
        LookupQueue.pop_front();
        EventLoop::Get().Guarded("DnsResEvent", [&] { head->DnsResEvent(Done.Name); });
    }

    void CloseWakeFd()
    {
        if (WakeFd < 0) return;
        EventLoop::Get().Remove(WakeFd);
        if (close(WakeFd) != 0) ReportSystemError("close");
        WakeFd = -1;
    }

    void WorkerMain()
    {
        std::unique_lock<std::mutex> lock(Lock);
        for (;;) {
            Changed.wait(lock, [this] { return QuitWorker || !Requests.empty(); });
            if (QuitWorker) return;
            Request request = std::move(Requests.front());
            Requests.pop_front();
            const ReverseResolver resolver = Resolver;
            lock.unlock();
            std::string name;
            try {
                name = resolver ? resolver(request.Address) : DefaultResolver(request.Address);
            } catch (...) {
                name.clear(); // a failed lookup has no name
            }
            if (name.size() > MaxNameLength) name.resize(MaxNameLength);
            lock.lock();
            const bool first = Answers.empty();
            Answers.push_back({request.Number, std::move(name)});
            if (!first) continue; // the loop has not taken the earlier ones yet: it is woken
            // An eventfd write fails only when its counter would overflow, and then a wake-up
            // is pending anyway; EINTR is the one case worth another try.
            const std::uint64_t one = 1;
            while (write(WakeFd, &one, sizeof one) < 0 && errno == EINTR) {
            }
        }
    }
};

// Never destroyed: a worker still running at exit must not find its state gone.
LookupService& Service()
{
    static LookupService* const service = new LookupService(DefaultReverseResolver);
    return *service;
}

// Forward lookups (the mail relay's name) have a worker of their own, so that a slow name server
// holds up neither the loop nor the reverse lookups of arriving users.
LookupService& ForwardService()
{
    static LookupService* const service = new LookupService(DefaultForwardResolver);
    return *service;
}

void Queue(LookupService& service, LookupClient* Conn)
{
    if (Conn == nullptr) return;
    if (service.LookupQueue.size() >= MaxWaiting) {
        EventLoop::Get().Guarded("DnsResEvent", [&] { Conn->DnsResEvent(""); });
        return;
    }
    service.Queue(Conn);
}

void Cancel(LookupService& service, LookupClient* Conn)
{
    service.Cancel(Conn);
}

void Install(LookupService& service, ReverseResolver Resolver)
{
    const std::lock_guard<std::mutex> guard(service.Lock);
    service.Resolver = std::move(Resolver);
}

} // namespace

void StartLookupService()
{
    for (LookupService* service : {&Service(), &ForwardService()}) {
        if (service->LookupUseCount == 0) service->Start();
        ++service->LookupUseCount;
    }
}

void ReleaseLookupService()
{
    for (LookupService* service : {&Service(), &ForwardService()}) {
        if (service->LookupUseCount <= 0) continue;
        --service->LookupUseCount;
        if (service->LookupUseCount == 0) service->Stop();
    }
}

void QueueLookup(LookupClient* Conn)
{
    Queue(Service(), Conn);
}

void QueueAddressLookup(LookupClient* Client)
{
    Queue(ForwardService(), Client);
}

void CancelLookup(LookupClient* Conn)
{
    Cancel(Service(), Conn);
    Cancel(ForwardService(), Conn);
}

void SetReverseResolver(ReverseResolver Resolver)
{
    Install(Service(), std::move(Resolver));
}

void SetForwardResolver(ReverseResolver Resolver)
{
    Install(ForwardService(), std::move(Resolver));
}
