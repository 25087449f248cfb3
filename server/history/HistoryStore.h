#pragma once
// The history file: the lines of every channel and private conversation that keeps history, in
// SQLite (WAL) in a file of its own beside the record database, which stays as it is. A line
// counts as kept once its pass of the event loop has ended: each pass appends its lines to a small
// file beside the history ("KorvaneIRCD.history.recent") with one write and no disk sync. About
// once a second a worker thread takes the lines gathered since its last turn into SQLite in one
// transaction, while the passes go on into a second small file (".recent2"); once it has
// committed, the file it took them from starts empty again. A killed server finds its last
// passes in the two files at the next start. (A commit per pass would cost the pages of every
// channel the pass touched, written anew each time: several times the work of the lines
// themselves; and on the loop, the inserts alone slowed every delivery of a busy server.) A file
// that is damaged or no history file is set aside and a new one started; one that cannot be opened
// or written just now (a full disk, a read error, a read-only file) stays where it is, and the run
// keeps no history: the history is a convenience, never a reason for the server to stop.
//
// The event loop never waits for the worker but at shutdown. It reads through a connection of its
// own (in WAL mode a reader never waits for the writer) and adds what is not committed yet: the
// lines and changes of the worker's turn and of the passes since. The owners' changes (a channel
// switched off, a target forgotten, read markers) are changes like the lines, in the same order
// and the same files of recent lines, so that a killed server finds them too.
//
// The store knows targets only as keys: a channel is its name in lower case; a private
// conversation is kept once for each identified party, under "@" + his account's key + " " + the
// other party, in lower case.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// What a line is. The numbers are stored: a kind never changes its number.
enum class HistoryKind : int {
    Privmsg = 1,
    Notice = 2,
    Tagmsg = 3,
    Join = 4,
    Part = 5,
    Quit = 6,
    Kick = 7,
    Mode = 8,
    Topic = 9,
    Nick = 10,
};

struct HistoryLine {
    std::int64_t Id = 0;     // the order of arrival, within the file
    std::int64_t TimeMs = 0; // server time, milliseconds since 1970 (UTC)
    std::string MsgId;
    HistoryKind Kind = HistoryKind::Privmsg;
    std::string Account;    // the sender's account when he was identified
    std::string ClientTags; // "+key=value;+key" as passed on
    std::string Line;       // ":nick!user@host COMMAND ..." as it was relayed, without tags
};

// A point in a target's history: a message id, or a time.
struct HistoryPoint {
    bool IsTime = false;
    std::int64_t TimeMs = 0;
    std::string MsgId;
};

enum class HistorySelector { Latest, Before, After, Around, Between };

// A target and the time of its latest message, for a list of conversations.
struct HistoryTarget {
    std::string Key;
    std::string Name; // as it was shown last (a channel's name, the other party's nick)
    std::int64_t TimeMs = 0;
};

class HistoryStore
{
public:
    HistoryStore() = default;
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Where the one log line of each failure goes ("ERROR History ...").
    std::function<void(const std::string&)> Report;
    // Retention: lines per target and their age. 0 keeps without that limit. A lowered limit is
    // applied to every target at the next turn.
    int MaxLines = 10000;
    std::int64_t MaxAgeMs = 30LL * 24 * 3600 * 1000;
    // The most the file may hold, in bytes (0: no cap); beyond it the oldest lines of all go.
    std::int64_t MaxBytes = 0;
    // How often the passes' lines are committed into the history file.
    std::int64_t CommitEveryMs = 1000;
    // How a block of recent lines is written: a test puts a failing disk here.
    ssize_t (*WriteBytes)(int, const void*, std::size_t) = nullptr;

    // Opens the file, or makes it. A file that is damaged or is no history file is renamed to
    // Path + ".damaged-" + the time, and a new one is started (the owners' switches are taken
    // over when they can still be read). A file that cannot be opened or written now is left as
    // it is. False when no file can be had: the run then keeps no history.
    bool Open(const std::string& Path);
    // Waits for the worker, commits what is left and closes the file.
    void Close();
    bool IsOpen() const { return Db != nullptr; }

    // Adds a line to a target's history.
    void Add(std::string_view Key, std::string_view Name, const HistoryLine& Line);
    // The end of a pass: what it added is kept (written to the file of recent lines), handed to
    // the worker when its last turn is a second old, and the retention runs on the targets that
    // grew (by count) and on a few others in turn (by age). NowMs is the wall clock.
    void EndPass(std::int64_t NowMs);

    // At most Limit lines of a target, oldest first. Before, After and Around take First; Between
    // takes First and Second (either may come first in time); Latest takes First or nothing
    // (all up to the newest). Events adds the lines other than PRIVMSG and NOTICE. A message id
    // that is not in the target's history gives nothing.
    std::vector<HistoryLine> Select(std::string_view Key, HistorySelector Selector, const HistoryPoint* First,
                                    const HistoryPoint* Second, int Limit, bool Events);
    // Of the given channels and the private conversations under DirectPrefix ("@account "), those
    // whose latest message (PRIVMSG or NOTICE) lies after AfterMs and before BeforeMs, oldest
    // first, at most Limit.
    std::vector<HistoryTarget> Targets(std::span<const std::string> Channels, std::string_view DirectPrefix,
                                       std::int64_t AfterMs, std::int64_t BeforeMs, int Limit);

    // A channel whose owner switched its history off keeps nothing.
    bool IsOff(std::string_view Key) const { return Off.count(std::string(Key)) != 0; }
    void SetOff(std::string_view Key, bool SwitchedOff);
    // Deletes every line of a target so far.
    void Forget(std::string_view Key);
    // Deletes every line so far of the targets whose keys start with Prefix.
    void ForgetPrefix(std::string_view Prefix);
    // Moves the lines so far of a target to another key.
    void Rename(std::string_view From, std::string_view To);
    // Waits for the worker and commits everything so far: for the start and the end of a run only.
    void Flush() { Settle(); }
    // The keys of the targets that have lines (as far as this run knows), in no order.
    std::vector<std::string> Keys() const;

    // Read markers: up to when Owner has read Target ("YYYY-MM-DDThh:mm:ss.sssZ"), kept with the
    // lines (an empty Stamp deletes the marker); ForgetMarkers deletes all of an owner's.
    void SetMarker(std::string_view Owner, std::string_view Target, std::string_view Stamp);
    std::vector<std::pair<std::string, std::string>> Markers(std::string_view Owner);
    void ForgetMarkers(std::string_view Owner);

    // For tests and measurements: lines kept of one target, and the sizes of the file and its log.
    std::int64_t Count(std::string_view Key);
    std::int64_t FileBytes() const;
    std::int64_t LogBytes() const;
    // Lines kept for every target together.
    std::int64_t TotalLines();

private:
    // Opening fails in one of two ways: the file is not a sound history file (set aside), or it
    // cannot be had just now (left alone).
    enum class OpenFailure { None, Damaged, Unavailable };
    OpenFailure OpenFile(const std::string& Path, std::string& Why);
    bool OpenReader();
    void SetAside(const std::string& Why);
    // Statements are prepared once and kept, one set for each connection; nullptr when SQLite
    // refused (it is reported).
    sqlite3_stmt* Statement(const std::string& Sql);
    sqlite3_stmt* ReadStatement(const std::string& Sql);
    bool Exec(const char* Sql);
    // The transaction, begun by the first change after a commit; false when none can be had.
    bool BeginIfNeeded();
    bool Commit();
    // The two files of recent lines: opened (and what a killed server left there put into the
    // history) at the start; one block of lines per pass goes to the current one.
    void OpenRecent();
    void WriteRecent();
    void EmptyRecent(int Which);

    // A line or a change, in the order they came; a change applies to what came before it.
    struct PendingLine {
        std::string Key, Name;
        HistoryLine Line;
    };
    void Queue(std::string_view Key, std::string_view Name, HistoryLine Line);
    bool Insert(const PendingLine& Item);
    bool Apply(const PendingLine& Change);
    // A failure of SQLite on a connection: reported once; a damaged file is set aside at the end
    // of the pass and a new one started.
    void Failed(sqlite3* Conn, const char* Operation, int Code);
    void PruneByCount(const std::string& Key, int Limit);
    void PruneByAge(const std::string& Key, std::int64_t NowMs, std::int64_t MaxAge);
    void KeepWithinCap(std::int64_t Cap);

    // The worker. The writing connection belongs to whoever holds it: the loop hands it over with
    // a job and uses it again only after taking it back, at shutdown or when no worker or no file
    // of recent lines can be had (Settle), so the two never use it at once.
    struct Job {
        std::vector<PendingLine> Lines;
        std::vector<std::string> CountKeys, AgeKeys;
        int MaxLines = 0;
        std::int64_t MaxAgeMs = 0, NowMs = 0, MaxBytes = 0;
    };
    Job TakePending(std::int64_t NowMs);
    // Writes a job's lines, changes and retention and commits: on the worker, or on the loop when
    // it cannot wait. True when it was committed.
    bool RunJob(const Job& Work);
    void HandOver(Job Work);
    bool WorkerFinished();
    // The connection back from the worker; the file it was filling from is no longer needed.
    void TakeBack();
    // Waits for the worker and commits everything added so far, on the loop.
    void Settle();
    void StartWorker();
    void StopWorker();
    void WorkerMain();
    std::thread Worker;
    std::mutex WorkerLock;
    std::condition_variable WorkerWake, WorkerDone;
    std::vector<std::shared_ptr<const Job>> Handed; // at most one
    bool WorkerStop = false;
    bool JobFinished = false;
    bool WorkerBusy = false; // the loop's own view: a job is out
    // The job the worker has: the loop reads it (never changes it) until it takes it back. Once
    // the worker has committed it, reads find its lines in the file (pruned as the retention
    // says) and must not add them again.
    std::shared_ptr<const Job> InFlight;
    std::atomic<bool> InFlightCommitted = false;
    bool SkipInFlight = false; // during a read that began after that commit
    template <typename Body> auto Reading(Body&& Read);
    // The file of recent lines refused a write: told once until one works again.
    bool RecentFailing = false;
    std::vector<PendingLine> Pending;
    std::vector<std::string> AgeDue;
    // Failures met on the worker, told by the loop when it takes the connection back.
    std::vector<std::string> WorkerReports;
    std::vector<std::string> KnownTargets();

    // Reads: the reader's committed lines and what is not committed yet, taken together.
    template <typename Visit> void EachUncommitted(Visit&& Each) const;
    // The id below which the lines of Key are forgotten by a change not committed yet (0: none).
    std::int64_t ForgottenBelow(std::string_view Key) const;
    std::int64_t IdOf(std::string_view Key, std::string_view MsgId, std::int64_t& TimeMs);
    std::vector<HistoryLine> SelectNow(std::string_view Key, HistorySelector Selector,
                                       const HistoryPoint* First, const HistoryPoint* Second, int Limit,
                                       bool Events);
    std::vector<HistoryTarget> TargetsNow(std::span<const std::string> Channels,
                                          std::string_view DirectPrefix, std::int64_t AfterMs,
                                          std::int64_t BeforeMs, int Limit);
    std::vector<std::pair<std::string, std::string>> MarkersNow(std::string_view Owner);
    std::int64_t CountNow(std::string_view Key);
    std::vector<HistoryLine> Run(sqlite3_stmt* Query);

    // The log is copied into the file by a thread of its own, with its own connection: a
    // checkpoint syncs the file, and neither the loop nor the worker should wait for a disk. The
    // commits say when the log has grown enough to be worth one.
    void StartCheckpoints();
    void StopCheckpoints();
    void CheckpointMain();
    static int LogGrew(void* Store, sqlite3* Db, const char* Name, int Pages);
    std::thread Checkpointer;
    std::mutex CheckpointLock;
    std::condition_variable CheckpointWanted;
    bool CheckpointDue = false;
    bool CheckpointStop = false;

    sqlite3* Db = nullptr;     // the worker's, to write
    sqlite3* Reader = nullptr; // the loop's, to read
    std::string FilePath;
    bool InTransaction = false;
    int RecentFds[2] = {-1, -1};
    int RecentNow = 0;       // the file this pass's lines go to; the other is the worker's
    std::string RecentBlock; // the lines of this pass, encoded for the file of recent lines
    std::int64_t NextId = 1;
    std::int64_t LastCommitMs = 0;
    // SQLite found the file damaged: the end of the pass sets it aside and starts a new one.
    std::atomic<bool> Damaged = false;
    // The last failure told, on each side: the same failure pass after pass is told once.
    std::string LoopFailure, WorkerFailure;
    std::map<std::string, sqlite3_stmt*> Prepared, ReaderPrepared;
    std::set<std::string> Off;
    // Lines added per target since its last count check, and the targets due for one.
    std::unordered_map<std::string, int> Grown;
    std::vector<std::string> DueForCount;
    static constexpr int DueMark = -1'000'000'000; // in Grown: on DueForCount already
    void MarkDueForCount(const std::string& Key);
    // Targets visited in turn for the age limit.
    std::unordered_set<std::string> Known;
    std::vector<std::string> AgeRound;
    std::size_t AgeRoundNext = 0;
    std::int64_t LastAgeStepMs = 0;
    // The limits of the last turn: a lowered one is applied to every target.
    int LastMaxLines = -1;
    std::int64_t LastMaxAgeMs = -1;
};
