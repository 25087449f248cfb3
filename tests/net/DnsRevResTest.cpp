/*
 * Tests the reverse-lookup service, in which clients are queued, a worker thread resolves their
 * addresses one at a time, and each answer goes back through DnsResEvent, normally while the test
 * runs the loop. The fixture installs GatedResolver, whose gate can hold the worker inside a
 * lookup, so a test can queue, cancel and re-queue while a lookup is under way. Each answer is
 * appended to the shared Answers vector. SetUp and TearDown bracket each fixture test with
 * StartLookupService and ReleaseLookupService. The tests check order, the limit on waiting
 * clients, cancellation, failures, name length, reentrant handlers and counted start and release.
 */
#include "net/DnsRevRes.h"

#include "net/LoopDriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

// Every answer any client got, in the order they came: client name "=" host name.
std::vector<std::string> Answers;

// Puts its own name in every answer, so Answers shows who got which host name.
struct Client final : LookupClient {
    Client(std::string ClientName, std::string Address)
        : Name(std::move(ClientName)), HostIP(std::move(Address))
    {
    }
    std::string Name;
    std::string HostIP;
    std::function<void()> OnAnswer; // runs inside DnsResEvent
    const std::string& GetHostIP() const override { return HostIP; }
    void DnsResEvent(const std::string& RemoteHostName) override
    {
        // Appended before OnAnswer runs, so an answer is recorded even if the handler throws.
        Answers.push_back(Name + "=" + RemoteHostName);
        if (OnAnswer) OnAnswer();
    }
};

// A resolver the test controls: it notes every address it is asked for and, while its gate is
// shut, keeps the worker inside the call, as a slow name server would.
class GatedResolver
{
public:
    // Address-to-name table; an address missing from it resolves to the empty string.
    std::map<std::string, std::string> Names;

    // Runs on the worker thread. It records the address and wakes WaitAsked before blocking on the
    // gate, so the test can tell that a lookup has started while it is still held. The address
    // "throws" makes the call throw after the gate opens.
    std::string Resolve(const std::string& Address)
    {
        std::unique_lock<std::mutex> lock(Lock);
        Asked.push_back(Address);
        Changed.notify_all();
        // The predicate rechecks Open after each wake, so notifications meant for WaitAsked do not
        // release the worker.
        Changed.wait(lock, [this] { return Open; });
        if (Address == "throws") throw std::runtime_error("resolver failed");
        const auto found = Names.find(Address);
        return found == Names.end() ? "" : found->second;
    }
    void Shut()
    {
        const std::lock_guard<std::mutex> guard(Lock);
        Open = false;
    }
    // Open is set under the lock and the notify comes after it, so any waiter that wakes sees Open
    // true.
    void Release()
    {
        {
            const std::lock_guard<std::mutex> guard(Lock);
            Open = true;
        }
        Changed.notify_all();
    }
    // Waits (bounded) until the worker has asked for Count addresses.
    bool WaitAsked(std::size_t Count)
    {
        std::unique_lock<std::mutex> lock(Lock);
        // The two-second bound keeps a stuck worker from hanging the test; it returns false if
        // Count was not reached in time.
        return Changed.wait_for(lock, std::chrono::seconds(2), [&] { return Asked.size() >= Count; });
    }
    // Returns a copy made under the lock, so the caller can compare it while the worker goes on.
    std::vector<std::string> AskedSoFar()
    {
        const std::lock_guard<std::mutex> guard(Lock);
        return Asked;
    }

private:
    std::mutex Lock;
    std::condition_variable Changed;
    // Open from the start, so tests that never call Shut resolve at once.
    bool Open = true;
    std::vector<std::string> Asked;
};

class DnsRevResTest : public ::testing::Test
{
protected:
    GatedResolver Resolver;

    void SetUp() override
    {
        // Answers is global and every test appends to it, so it is cleared here; the resolver is
        // installed before the service starts.
        Answers.clear();
        Resolver.Names = {{"10.0.0.1", "a.example"}, {"10.0.0.2", "b.example"}, {"10.0.0.3", "c.example"}};
        SetReverseResolver([this](const std::string& Address) { return Resolver.Resolve(Address); });
        StartLookupService();
    }
    void TearDown() override
    {
        Resolver.Release(); // the worker must come out of the call to be joined
        ReleaseLookupService();
        // Removing the lambda that captures this fixture, before the fixture goes away.
        SetReverseResolver(nullptr);
    }
};

TEST_F(DnsRevResTest, AnswersComeInQueueOrder)
{
    Client a("A", "10.0.0.1");
    Client b("B", "10.0.0.2");
    // An address without a name still gets an answer, an empty one, in its place in the queue.
    Client nameless("N", "10.9.9.9");
    Client c("C", "10.0.0.3");
    QueueLookup(&a);
    QueueLookup(&b);
    QueueLookup(&nameless);
    QueueLookup(&c);
    ASSERT_TRUE(RunLoopUntil([] { return Answers.size() == 4; }));
    EXPECT_EQ(Answers, (std::vector<std::string>{"A=a.example", "B=b.example", "N=", "C=c.example"}));
    EXPECT_EQ(Resolver.AskedSoFar(),
              (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.9.9.9", "10.0.0.3"}));
}

TEST_F(DnsRevResTest, The129thWaitingGetsNothingAtOnce)
{
    // With the gate shut, no lookup can finish. The first 128 clients get nothing yet, while the
    // 129th is answered with an empty name inside QueueLookup itself. After the release, the other
    // 128 follow in queue order and no extra answer comes.
    Resolver.Shut();
    // A deque keeps element addresses fixed as it grows, so the pointers handed to QueueLookup
    // stay valid.
    std::deque<Client> clients;
    for (int i = 0; i < 129; ++i) {
        const std::string address = "10.1.0." + std::to_string(i);
        Resolver.Names[address] = "host" + std::to_string(i);
        clients.emplace_back("C" + std::to_string(i), address);
    }
    for (int i = 0; i < 128; ++i)
        QueueLookup(&clients[i]);
    EXPECT_TRUE(Answers.empty());
    QueueLookup(&clients[128]);
    EXPECT_EQ(Answers, (std::vector<std::string>{"C128="}));
    Resolver.Release();
    ASSERT_TRUE(RunLoopUntil([] { return Answers.size() == 129; }));
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ(Answers[i + 1], "C" + std::to_string(i) + "=host" + std::to_string(i));
    RunLoopFor(20);
    EXPECT_EQ(Answers.size(), 129u);
}

TEST_F(DnsRevResTest, CancelledWhileItsLookupRunsNeverHearsAndTheNextWaits)
{
    Resolver.Shut();
    Client a("A", "10.0.0.1");
    Client b("B", "10.0.0.2");
    QueueLookup(&a);
    QueueLookup(&b);
    // Makes sure the worker is inside A's call before A is cancelled.
    ASSERT_TRUE(Resolver.WaitAsked(1));
    CancelLookup(&a);
    RunLoopFor(30);
    // B is not looked up while A's cancelled call is still held; only one lookup runs at a time,
    // and the name that comes back for A is dropped.
    EXPECT_EQ(Resolver.AskedSoFar(), (std::vector<std::string>{"10.0.0.1"}));
    Resolver.Release();
    ASSERT_TRUE(RunLoopUntil([] { return !Answers.empty(); }));
    RunLoopFor(20);
    // B receives its own name, not the one that came back for A.
    EXPECT_EQ(Answers, (std::vector<std::string>{"B=b.example"}));
    EXPECT_EQ(Resolver.AskedSoFar(), (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
}

TEST_F(DnsRevResTest, QueuedAfterTheCancelledHeadWaitsForItsLookup)
{
    Resolver.Shut();
    Client a("A", "10.0.0.1");
    Client c("C", "10.0.0.3");
    QueueLookup(&a);
    ASSERT_TRUE(Resolver.WaitAsked(1));
    // The queue is empty after the cancel, but C is still not looked up until A's held call
    // returns.
    CancelLookup(&a); // the queue is empty, but A's lookup still runs
    QueueLookup(&c);
    RunLoopFor(30);
    EXPECT_EQ(Resolver.AskedSoFar(), (std::vector<std::string>{"10.0.0.1"}));
    EXPECT_TRUE(Answers.empty());
    Resolver.Release();
    ASSERT_TRUE(RunLoopUntil([] { return !Answers.empty(); }));
    RunLoopFor(20);
    EXPECT_EQ(Answers, (std::vector<std::string>{"C=c.example"}));
}

TEST_F(DnsRevResTest, CancellingAWaitingClientLeavesTheOthers)
{
    Resolver.Shut();
    Client a("A", "10.0.0.1");
    Client b("B", "10.0.0.2");
    Client c("C", "10.0.0.3");
    Client stranger("S", "10.0.0.4");
    QueueLookup(&a);
    QueueLookup(&b);
    QueueLookup(&c);
    // B is cancelled before the gate opens, so it never gets an answer while A and C do.
    CancelLookup(&b);
    CancelLookup(&stranger); // never queued: nothing happens
    Resolver.Release();
    ASSERT_TRUE(RunLoopUntil([] { return Answers.size() == 2; }));
    RunLoopFor(20);
    EXPECT_EQ(Answers, (std::vector<std::string>{"A=a.example", "C=c.example"}));
}

TEST_F(DnsRevResTest, FailedLookupGivesNoName)
{
    // The throwing resolver call yields an empty name for F, and the worker goes on to A.
    Client broken("F", "throws");
    Client after("A", "10.0.0.1");
    QueueLookup(&broken);
    QueueLookup(&after);
    ASSERT_TRUE(RunLoopUntil([] { return Answers.size() == 2; }));
    EXPECT_EQ(Answers, (std::vector<std::string>{"F=", "A=a.example"}));
}

TEST_F(DnsRevResTest, OverlongNameIsCutTo255)
{
    // The resolver returns 300 bytes; the client sees only the first 255.
    Resolver.Names["10.0.0.9"] = std::string(300, 'x');
    Client a("A", "10.0.0.9");
    QueueLookup(&a);
    ASSERT_TRUE(RunLoopUntil([] { return !Answers.empty(); }));
    EXPECT_EQ(Answers.front(), "A=" + std::string(255, 'x'));
}

TEST_F(DnsRevResTest, HandlerMayQueueAndCancel)
{
    Client a("A", "10.0.0.1");
    Client b("B", "10.0.0.2");
    Client c("C", "10.0.0.3");
    bool requeued = false;
    // A asks again once; B, when answered, withdraws C.
    a.OnAnswer = [&] {
        if (!requeued) QueueLookup(&a);
        requeued = true;
    };
    b.OnAnswer = [&] { CancelLookup(&c); };
    QueueLookup(&a);
    QueueLookup(&b);
    QueueLookup(&c);
    ASSERT_TRUE(RunLoopUntil([] { return Answers.size() == 3; }));
    RunLoopFor(20);
    // A's second request is queued behind C, and B's answer withdraws C before C is reached, so
    // the third answer is A again.
    EXPECT_EQ(Answers, (std::vector<std::string>{"A=a.example", "B=b.example", "A=a.example"}));
}

TEST_F(DnsRevResTest, ThrowingClientDoesNotStopTheQueue)
{
    Client a("A", "10.0.0.1");
    Client b("B", "10.0.0.2");
    a.OnAnswer = [] { throw std::runtime_error("client failed"); };
    std::vector<std::string> reports;
    // The exception thrown from A's handler must be caught and reported as one line, and B must
    // still get its answer. The reporter is reset before the assert, so a failure cannot leave it
    // pointing at the local vector.
    EventLoop::Get().SetReporter([&](const std::string& Line) { reports.push_back(Line); });
    QueueLookup(&a);
    QueueLookup(&b);
    const bool answered = RunLoopUntil([] { return Answers.size() == 2; });
    EventLoop::Get().SetReporter(nullptr);
    ASSERT_TRUE(answered);
    EXPECT_EQ(Answers, (std::vector<std::string>{"A=a.example", "B=b.example"}));
    EXPECT_EQ(reports, (std::vector<std::string>{"ERROR DnsResEvent client failed"}));
}

TEST_F(DnsRevResTest, UseIsCounted)
{
    // SetUp already started the service once. A second start and one release leave one user, so
    // lookups still run.
    StartLookupService();
    ReleaseLookupService(); // one user is left: the service goes on
    Client a("A", "10.0.0.1");
    QueueLookup(&a);
    ASSERT_TRUE(RunLoopUntil([] { return !Answers.empty(); }));
    EXPECT_EQ(Answers, (std::vector<std::string>{"A=a.example"}));
}

TEST_F(DnsRevResTest, StopsAndStartsAgainCleanly)
{
    Client a("A", "10.0.0.1");
    for (int round = 0; round < 20; ++round) {
        ReleaseLookupService();
        StartLookupService();
        QueueLookup(&a);
        // Each of the 20 rounds releases the service, starts it again and needs one more answer,
        // so a restarted service must work every time.
        ASSERT_TRUE(RunLoopUntil([&] { return Answers.size() == static_cast<std::size_t>(round + 1); }));
    }
    // Released with a lookup still running: the worker is joined once the call returns.
    Resolver.Shut();
    QueueLookup(&a);
    // The 20 earlier rounds asked the resolver 20 times, so 21 means this last lookup is inside
    // the resolver now.
    ASSERT_TRUE(Resolver.WaitAsked(21));
    Resolver.Release();
    ReleaseLookupService();
    StartLookupService();
    RunLoopFor(20);
    EXPECT_EQ(Answers.size(), 20u); // the request went with the stopped service
}

TEST(DnsRevRes, DefaultResolverFindsNoNameForNonAddress)
{
    Answers.clear();
    // A plain TEST, without the fixture: it clears Answers, picks the default resolver with
    // nullptr and starts and releases the service itself, releasing before the assert so the
    // service stops even if the answer never came.
    SetReverseResolver(nullptr);
    StartLookupService();
    Client odd("X", "not-an-address");
    QueueLookup(&odd);
    const bool answered = RunLoopUntil([] { return !Answers.empty(); });
    ReleaseLookupService();
    ASSERT_TRUE(answered);
    EXPECT_EQ(Answers, (std::vector<std::string>{"X="}));
}

// The worker's own forward lookup: the one place where a name is looked up, since the socket
// takes addresses only.
TEST(DnsRevRes, DefaultForwardLookupGivesTheFirstIPv4Address)
{
    Answers.clear();
    SetForwardResolver(nullptr);
    StartLookupService();
    Client name("N", "localhost");
    Client dotted("D", "127.0.0.2");
    QueueAddressLookup(&name);
    QueueAddressLookup(&dotted);
    const bool answered = RunLoopUntil([] { return Answers.size() == 2; });
    ReleaseLookupService();
    ASSERT_TRUE(answered);
    EXPECT_EQ(Answers, (std::vector<std::string>{"N=127.0.0.1", "D=127.0.0.2"}));
}

TEST(DnsRevRes, WithoutTheServiceAnswersNothingAtOnce)
{
    Answers.clear();
    Client a("A", "127.0.0.1");
    // No service runs here, so QueueLookup answers at once with an empty name and does not queue.
    QueueLookup(&a);
    EXPECT_EQ(Answers, (std::vector<std::string>{"A="}));
}

} // namespace
