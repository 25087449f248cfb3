#include "server/history/HistoryStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <utility>

namespace
{

// Marks the file as this server's history, so that another SQLite file put in its place is set
// aside rather than written into.
constexpr int ApplicationId = 0x4B564849; // "KVHI"
constexpr int FormatVersion = 1;
// A target's lines are counted again after this many more (a tenth of the limit, at least this).
constexpr int SmallestPruneStep = 16;
// The age limit visits a few targets each second, so that no pass pays for all of them.
constexpr std::int64_t AgeStepMs = 1000;
constexpr int TargetsPerAgeStep = 8;
// Pages in the log (4 KB each) after which it is copied into the file; a quiet server copies what
// there is every little while all the same. The log starts again from its front only after a copy
// that no commit overtook, which needs a few quiet milliseconds; a server that never has them
// copies on the writing connection once the log holds 256 MB, so that it stays within bounds (the
// worker's turn then takes that one copy longer, about once a minute at 6,000 lines a second).
constexpr int CheckpointPages = 1000;
constexpr int ForcedCheckpointPages = 65536;
constexpr auto CheckpointIdle = std::chrono::seconds(5);

constexpr const char* Schema = "CREATE TABLE IF NOT EXISTS lines("
                               " id INTEGER PRIMARY KEY, target TEXT NOT NULL, name TEXT NOT NULL,"
                               " time INTEGER NOT NULL, msgid TEXT NOT NULL, kind INTEGER NOT NULL,"
                               " account TEXT NOT NULL, tags TEXT NOT NULL, line TEXT NOT NULL);"
                               "CREATE INDEX IF NOT EXISTS lines_by_target ON lines(target, id);"
                               "CREATE INDEX IF NOT EXISTS lines_by_msgid ON lines(msgid);"
                               "CREATE TABLE IF NOT EXISTS history_off(channel TEXT PRIMARY KEY);";

constexpr const char* Columns = "SELECT id, time, msgid, kind, account, tags, line FROM lines";

// Lines not committed yet: this many, or the commit interval, whichever comes first.
constexpr int MostUncommitted = 20000;

// A block of the file of recent lines: its length, a checksum, then the lines of one pass. A
// block cut short by a killed process, or damaged, ends what is read.
constexpr std::size_t BlockHead = 12;

std::uint64_t Checksum(std::string_view Bytes)
{
    std::uint64_t hash = 1469598103934665603ULL; // FNV-1a
    for (const char c : Bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

void PutNumber(std::string& Out, std::uint64_t Value, int Bytes)
{
    for (int i = 0; i < Bytes; ++i)
        Out += static_cast<char>((Value >> (8 * i)) & 0xFF);
}

bool GetNumber(std::string_view& In, std::uint64_t& Value, int Bytes)
{
    if (In.size() < static_cast<std::size_t>(Bytes)) return false;
    Value = 0;
    for (int i = 0; i < Bytes; ++i)
        Value |= static_cast<std::uint64_t>(static_cast<unsigned char>(In[static_cast<std::size_t>(i)]))
                 << (8 * i);
    In.remove_prefix(static_cast<std::size_t>(Bytes));
    return true;
}

void PutText(std::string& Out, std::string_view Text)
{
    PutNumber(Out, Text.size(), 4);
    Out.append(Text);
}

bool GetText(std::string_view& In, std::string& Text)
{
    std::uint64_t size = 0;
    if (!GetNumber(In, size, 4) || In.size() < size) return false;
    Text.assign(In.substr(0, size));
    In.remove_prefix(size);
    return true;
}

std::string ColumnText(sqlite3_stmt* Query, int Column)
{
    const unsigned char* text = sqlite3_column_text(Query, Column);
    const int size = sqlite3_column_bytes(Query, Column);
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text), size);
}

void BindText(sqlite3_stmt* Query, int Index, std::string_view Text)
{
    sqlite3_bind_text(Query, Index, Text.data(), static_cast<int>(Text.size()), SQLITE_TRANSIENT);
}

// Resets a statement for its next use when the scope ends, however the use ended.
struct StatementUse {
    explicit StatementUse(sqlite3_stmt* Query) : Used(Query) {}
    ~StatementUse()
    {
        if (Used != nullptr) sqlite3_reset(Used);
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;
    sqlite3_stmt* Used;
};

std::string AsideName(const std::string& Path)
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &parts);
    std::string aside = Path + ".damaged-" + stamp;
    std::error_code ec;
    for (int n = 2; std::filesystem::exists(aside, ec); ++n)
        aside = Path + ".damaged-" + stamp + "-" + std::to_string(n);
    return aside;
}

bool IsDamage(int Code)
{
    const int primary = Code & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Starts Body on a thread of its own. A machine out of threads leaves Thread empty and says so;
// the caller then does the thread's work itself.
void StartThread(std::thread& Thread, const char* What, const std::function<void(const std::string&)>& Report,
                 std::function<void()> Body)
{
    try {
        Thread = std::thread(std::move(Body));
    } catch (const std::exception& e) {
        if (Report) Report(std::string("ERROR History ") + What + " thread " + e.what());
    }
}

// Asks a thread that waits on Wake to end, and waits for it.
void StopThread(std::thread& Thread, std::mutex& Lock, bool& Stop, std::condition_variable& Wake)
{
    if (!Thread.joinable()) return;
    {
        const std::lock_guard<std::mutex> hold(Lock);
        Stop = true;
    }
    Wake.notify_one();
    Thread.join();
}

} // namespace

HistoryStore::~HistoryStore()
{
    Close();
}

bool HistoryStore::Open(const std::string& Path)
{
    Close();
    FilePath = Path;
    std::string why;
    if (OpenFile(Path, why)) return true;
    std::error_code ec;
    if (!std::filesystem::exists(Path, ec)) {
        if (Report) Report("ERROR History " + Path + " " + why + " - no history is kept in this run");
        return false;
    }
    // Damaged, or not a history file: the next start must not stumble over it again.
    SetAside(why);
    return Db != nullptr;
}

bool HistoryStore::OpenFile(const std::string& Path, std::string& Why)
{
    Damaged = false;
    // Private conversations are in it: a new file is its owner's alone, and SQLite gives its log
    // the same rights.
    if (const int fd = open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); fd >= 0) close(fd);
    int code = sqlite3_open_v2(Path.c_str(), &Db,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    const auto fail = [&](const std::string& Text) {
        Why = Text;
        Close();
        return false;
    };
    if (code != SQLITE_OK) return fail(sqlite3_errstr(code));
    sqlite3_extended_result_codes(Db, 1);
    // The file is checked whole at the start: damage found later would cost lines already kept.
    sqlite3_stmt* check = nullptr;
    code = sqlite3_prepare_v2(Db, "PRAGMA quick_check(1)", -1, &check, nullptr);
    std::string verdict;
    if (code == SQLITE_OK && sqlite3_step(check) == SQLITE_ROW) verdict = ColumnText(check, 0);
    if (code == SQLITE_OK) code = sqlite3_errcode(Db);
    sqlite3_finalize(check);
    if (verdict != "ok") return fail(verdict.empty() ? sqlite3_errstr(code) : "is damaged: " + verdict);

    sqlite3_stmt* probe = nullptr;
    int application = 0, tables = 0;
    if (sqlite3_prepare_v2(Db,
                           "SELECT (SELECT application_id FROM pragma_application_id),"
                           " (SELECT count(*) FROM sqlite_master)",
                           -1, &probe, nullptr) == SQLITE_OK &&
        sqlite3_step(probe) == SQLITE_ROW) {
        application = sqlite3_column_int(probe, 0);
        tables = sqlite3_column_int(probe, 1);
    }
    sqlite3_finalize(probe);
    if (tables != 0 && application != ApplicationId) return fail("is no history file of this server");

    // WAL: readers never wait for the writer, and a commit is an append; NORMAL syncs only at
    // checkpoints, so a crash of the process loses nothing committed (a power cut may lose the
    // last passes, never the file).
    // The cache holds a second of a busy server's lines with room to spare: smaller, SQLite
    // writes pages out in the middle of the transaction and reads index pages back in, on the
    // event loop, for every line.
    if (!Exec("PRAGMA journal_mode=WAL") || !Exec("PRAGMA synchronous=NORMAL") ||
        !Exec("PRAGMA journal_size_limit=16777216") || !Exec("PRAGMA cache_size=-16384") || !Exec(Schema) ||
        !Exec(("PRAGMA application_id=" + std::to_string(ApplicationId)).c_str()) ||
        !Exec(("PRAGMA user_version=" + std::to_string(FormatVersion)).c_str()))
        return fail(Db != nullptr ? sqlite3_errmsg(Db) : "cannot be set up");

    // Checkpoints are the checkpoint thread's; the commits only tell it how big the log is.
    sqlite3_wal_hook(Db, LogGrew, this);
    StartCheckpoints();

    if (sqlite3_stmt* offs = Statement("SELECT channel FROM history_off"); offs != nullptr) {
        StatementUse use(offs);
        while (sqlite3_step(offs) == SQLITE_ROW)
            Off.insert(ColumnText(offs, 0));
    }
    AgeRound = KnownTargets();
    Known = std::unordered_set<std::string>(AgeRound.begin(), AgeRound.end());
    AgeRoundNext = 0;
    if (sqlite3_stmt* last = Statement("SELECT COALESCE(MAX(id), 0) FROM lines"); last != nullptr) {
        StatementUse use(last);
        if (sqlite3_step(last) == SQLITE_ROW) NextId = sqlite3_column_int64(last, 0) + 1;
    }
    OpenRecent();
    StartWorker();
    return true;
}

void HistoryStore::OpenRecent()
{
    // What a killed server had kept but not committed: every whole block of both files, in the
    // order of the lines; lines the history has already (committed before their file was
    // emptied) are skipped.
    std::vector<PendingLine> lines;
    for (int which = 0; which < 2; ++which) {
        const std::string path = FilePath + (which == 0 ? ".recent" : ".recent2");
        RecentFds[which] = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (RecentFds[which] < 0) {
            // Without it the lines of each pass are committed at its end, on the loop.
            if (Report) Report("ERROR History " + path + " " + std::strerror(errno));
            continue;
        }
        std::string bytes;
        char chunk[65536];
        ssize_t got = 0;
        while ((got = pread(RecentFds[which], chunk, sizeof chunk, static_cast<off_t>(bytes.size()))) > 0)
            bytes.append(chunk, static_cast<std::size_t>(got));
        std::string_view rest = bytes;
        while (rest.size() >= BlockHead) {
            std::string_view head = rest.substr(0, BlockHead);
            std::uint64_t size = 0, sum = 0;
            GetNumber(head, size, 4);
            GetNumber(head, sum, 8);
            if (rest.size() - BlockHead < size) break;
            std::string_view block = rest.substr(BlockHead, size);
            if (Checksum(block) != sum) break;
            rest.remove_prefix(BlockHead + size);
            while (!block.empty()) {
                std::uint64_t id = 0, time = 0, kind = 0;
                PendingLine pending;
                HistoryLine& line = pending.Line;
                if (!GetNumber(block, id, 8) || !GetNumber(block, time, 8) || !GetNumber(block, kind, 1) ||
                    !GetText(block, pending.Key) || !GetText(block, pending.Name) ||
                    !GetText(block, line.MsgId) || !GetText(block, line.Account) ||
                    !GetText(block, line.ClientTags) || !GetText(block, line.Line))
                    break;
                line.Id = static_cast<std::int64_t>(id);
                line.TimeMs = static_cast<std::int64_t>(time);
                line.Kind = static_cast<HistoryKind>(kind);
                if (line.Id >= NextId) lines.push_back(std::move(pending));
            }
        }
        if (rest.size() != 0 && Report)
            Report("ERROR History " + path + " ends in " + std::to_string(rest.size()) +
                   " bytes that are no whole pass; they are left out");
    }
    std::sort(lines.begin(), lines.end(),
              [](const PendingLine& a, const PendingLine& b) { return a.Line.Id < b.Line.Id; });
    int replayed = 0;
    for (const PendingLine& pending : lines) {
        if (!BeginIfNeeded() || !Insert(pending.Key, pending.Name, pending.Line)) break;
        NextId = std::max(NextId, pending.Line.Id + 1);
        ++replayed;
    }
    Commit();
    EmptyRecent(0);
    EmptyRecent(1);
    RecentNow = 0;
    if (replayed > 0 && Report)
        Report("History: " + std::to_string(replayed) +
               " lines of the last passes before the end of the last run taken into " + FilePath);
}

void HistoryStore::WriteRecent()
{
    if (RecentBlock.empty()) return;
    std::string block;
    PutNumber(block, RecentBlock.size(), 4);
    PutNumber(block, Checksum(RecentBlock), 8);
    block += RecentBlock;
    RecentBlock.clear();
    const int fd = RecentFds[RecentNow];
    std::string_view rest = block;
    while (fd >= 0 && !rest.empty()) {
        const ssize_t written = write(fd, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            Failed("write recent lines", SQLITE_IOERR);
            // The pass's lines are kept the other way: committed now.
            Settle();
            return;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

void HistoryStore::EmptyRecent(int Which)
{
    if (RecentFds[Which] >= 0 && ftruncate(RecentFds[Which], 0) != 0)
        Failed("empty recent lines", SQLITE_IOERR);
}

void HistoryStore::SetAside(const std::string& Why)
{
    const std::set<std::string> switchedOff = Off;
    Close();
    const std::string aside = AsideName(FilePath);
    std::error_code ec;
    std::filesystem::rename(FilePath, aside, ec);
    // The log of the set-aside file goes with it when it holds anything; the shared-memory index
    // is of no use to anyone.
    if (std::filesystem::file_size(FilePath + "-wal", ec) > 0 && !ec)
        std::filesystem::rename(FilePath + "-wal", aside + "-wal", ec);
    std::filesystem::remove(FilePath + "-wal", ec);
    std::filesystem::remove(FilePath + "-shm", ec);
    // The recent lines stay: they go into the new file.
    std::string why;
    if (!OpenFile(FilePath, why)) {
        if (Report)
            Report("ERROR History " + FilePath + " " + Why + ", set aside as " + aside +
                   "; a new file cannot be made either (" + why + ") - no history is kept in this run");
        return;
    }
    // The owners' switches are kept where they can still be read: from the running server, or
    // from the set-aside file when it is damaged only elsewhere.
    std::set<std::string> keep = switchedOff;
    sqlite3* old = nullptr;
    if (sqlite3_open_v2(aside.c_str(), &old, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* read = nullptr;
        const std::string ours = "SELECT channel FROM history_off WHERE (SELECT application_id FROM"
                                 " pragma_application_id) = " +
                                 std::to_string(ApplicationId);
        if (sqlite3_prepare_v2(old, ours.c_str(), -1, &read, nullptr) == SQLITE_OK)
            while (sqlite3_step(read) == SQLITE_ROW)
                keep.insert(ColumnText(read, 0));
        sqlite3_finalize(read);
    }
    sqlite3_close(old);
    std::filesystem::remove(aside + "-shm", ec);
    if (std::filesystem::file_size(aside + "-wal", ec) == 0 && !ec)
        std::filesystem::remove(aside + "-wal", ec);
    for (const std::string& channel : keep)
        SetOff(channel, true);
    Commit();
    if (Report)
        Report("ERROR History " + FilePath + " " + Why + ": set aside as " + aside +
               ", a new history file is started");
}

void HistoryStore::Close()
{
    if (Db == nullptr) return;
    Settle();
    StopWorker();
    if (InTransaction && !Damaged) Commit();
    InTransaction = false;
    for (int& fd : RecentFds) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    RecentBlock.clear();
    Pending.clear();
    AgeDue.clear();
    StopCheckpoints();
    for (auto& [sql, statement] : Prepared)
        sqlite3_finalize(statement);
    Prepared.clear();
    sqlite3_close(Db);
    Db = nullptr;
    Off.clear();
    Grown.clear();
    DueForCount.clear();
    Known.clear();
    AgeRound.clear();
}

void HistoryStore::StartCheckpoints()
{
    CheckpointDue = false;
    CheckpointStop = false;
    // Without the thread the log is copied when the file is closed; nothing is lost.
    StartThread(Checkpointer, "checkpoint", Report, [this] { CheckpointMain(); });
}

void HistoryStore::StopCheckpoints()
{
    StopThread(Checkpointer, CheckpointLock, CheckpointStop, CheckpointWanted);
}

int HistoryStore::LogGrew(void* Store, sqlite3* Db, const char*, int Pages)
{
    auto& store = *static_cast<HistoryStore*>(Store);
    if (Pages < CheckpointPages) return SQLITE_OK;
    if (Pages >= ForcedCheckpointPages) {
        sqlite3_wal_checkpoint_v2(Db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return SQLITE_OK;
    }
    {
        const std::lock_guard<std::mutex> hold(store.CheckpointLock);
        store.CheckpointDue = true;
    }
    store.CheckpointWanted.notify_one();
    return SQLITE_OK;
}

// The thread sees only its own connection and the flags under CheckpointLock. A passive checkpoint
// never waits for the loop's connection and never makes it wait: it copies what no reader needs
// any more, and the log starts from the front again at the next commit after it is all copied.
void HistoryStore::CheckpointMain()
{
    sqlite3* own = nullptr;
    if (sqlite3_open_v2(FilePath.c_str(), &own, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(own);
        return;
    }
    std::unique_lock<std::mutex> hold(CheckpointLock);
    while (!CheckpointStop) {
        CheckpointWanted.wait_for(hold, CheckpointIdle, [this] { return CheckpointDue || CheckpointStop; });
        if (CheckpointStop) break;
        CheckpointDue = false;
        hold.unlock();
        sqlite3_wal_checkpoint_v2(own, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        hold.lock();
    }
    hold.unlock();
    sqlite3_close(own);
}

sqlite3_stmt* HistoryStore::Statement(const std::string& Sql)
{
    if (Db == nullptr) return nullptr;
    const auto found = Prepared.find(Sql);
    if (found != Prepared.end()) return found->second;
    sqlite3_stmt* statement = nullptr;
    const int code = sqlite3_prepare_v2(Db, Sql.c_str(), -1, &statement, nullptr);
    if (code != SQLITE_OK) {
        Failed("prepare", code);
        return nullptr;
    }
    Prepared.emplace(Sql, statement);
    return statement;
}

bool HistoryStore::Exec(const char* Sql)
{
    if (Db == nullptr) return false;
    const int code = sqlite3_exec(Db, Sql, nullptr, nullptr, nullptr);
    if (code == SQLITE_OK) return true;
    Failed(Sql, code);
    return false;
}

void HistoryStore::Failed(const char* Operation, int Code)
{
    if (IsDamage(Code)) Damaged = true;
    // The same failure pass after pass (a full disk) is told once, until something works again.
    std::string text = std::string(Operation) + " " + sqlite3_errstr(Code);
    if (Db != nullptr && sqlite3_errmsg(Db) != nullptr) text += " (" + std::string(sqlite3_errmsg(Db)) + ")";
    if (text == LastFailure) return;
    LastFailure = text;
    if (std::this_thread::get_id() == Worker.get_id())
        WorkerReports.push_back("ERROR History " + text);
    else if (Report)
        Report("ERROR History " + text);
}

bool HistoryStore::BeginIfNeeded()
{
    if (InTransaction) return true;
    if (!Exec("BEGIN")) return false;
    InTransaction = true;
    return true;
}

bool HistoryStore::Insert(std::string_view Key, std::string_view Name, const HistoryLine& Line)
{
    sqlite3_stmt* insert =
        Statement("INSERT INTO lines(id, target, name, time, msgid, kind, account, tags, line)"
                  " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    if (insert == nullptr) return false;
    StatementUse use(insert);
    sqlite3_bind_int64(insert, 1, Line.Id);
    BindText(insert, 2, Key);
    BindText(insert, 3, Name);
    sqlite3_bind_int64(insert, 4, Line.TimeMs);
    BindText(insert, 5, Line.MsgId);
    sqlite3_bind_int(insert, 6, static_cast<int>(Line.Kind));
    BindText(insert, 7, Line.Account);
    BindText(insert, 8, Line.ClientTags);
    BindText(insert, 9, Line.Line);
    const int code = sqlite3_step(insert);
    if (code != SQLITE_DONE) {
        Failed("add", code);
        return false;
    }
    return true;
}

void HistoryStore::Add(std::string_view Key, std::string_view Name, const HistoryLine& Line)
{
    if (Db == nullptr) return;
    PendingLine& pending = Pending.emplace_back();
    pending.Key = std::string(Key);
    pending.Name = std::string(Name);
    pending.Line = Line;
    pending.Line.Id = NextId++;
    const HistoryLine& numbered = pending.Line;
    PutNumber(RecentBlock, static_cast<std::uint64_t>(numbered.Id), 8);
    PutNumber(RecentBlock, static_cast<std::uint64_t>(numbered.TimeMs), 8);
    PutNumber(RecentBlock, static_cast<std::uint64_t>(numbered.Kind), 1);
    PutText(RecentBlock, Key);
    PutText(RecentBlock, Name);
    PutText(RecentBlock, numbered.MsgId);
    PutText(RecentBlock, numbered.Account);
    PutText(RecentBlock, numbered.ClientTags);
    PutText(RecentBlock, numbered.Line);
    if (++Grown[pending.Key] == std::max(SmallestPruneStep, MaxLines / 10))
        DueForCount.push_back(pending.Key);
    if (Known.insert(pending.Key).second) AgeRound.push_back(pending.Key);
}

void HistoryStore::EndPass(std::int64_t NowMs)
{
    if (Db == nullptr) return;
    if (WorkerBusy && WorkerFinished()) TakeBack();
    if (!WorkerBusy && Damaged) {
        // Found damaged while running: the lines not committed are in the files of recent lines,
        // which the new file takes in.
        WriteRecent();
        if (InTransaction) sqlite3_exec(Db, "ROLLBACK", nullptr, nullptr, nullptr);
        InTransaction = false;
        Pending.clear();
        SetAside("was found damaged while in use");
        return;
    }
    if (MaxAgeMs > 0 && NowMs - LastAgeStepMs >= AgeStepMs && !AgeRound.empty()) {
        LastAgeStepMs = NowMs;
        for (int i = 0; i < TargetsPerAgeStep && i < static_cast<int>(AgeRound.size()); ++i) {
            if (AgeRoundNext >= AgeRound.size()) AgeRoundNext = 0;
            AgeDue.push_back(AgeRound[AgeRoundNext++]);
        }
    }
    // The pass's lines are kept from here on; the history file takes them with the worker's
    // next turn.
    WriteRecent();
    const bool nothingDue = Pending.empty() && DueForCount.empty() && AgeDue.empty();
    if (RecentFds[RecentNow] < 0 || !Worker.joinable()) {
        // Nowhere to keep the pass but the history itself, or no worker: committed on the loop,
        // before its lines go out, even if that means waiting for the worker's turn to end.
        if (nothingDue) return;
        LastCommitMs = NowMs;
        Settle();
        return;
    }
    // A worker that cannot keep up (a disk that hangs) holds up the loop rather than its memory.
    if (WorkerBusy && Pending.size() >= 4 * static_cast<std::size_t>(MostUncommitted)) TakeBack();
    if (WorkerBusy || nothingDue) return;
    if (NowMs - LastCommitMs >= CommitEveryMs || NowMs < LastCommitMs ||
        Pending.size() >= static_cast<std::size_t>(MostUncommitted)) {
        LastCommitMs = NowMs;
        HandOver(TakePending(NowMs));
    }
}

HistoryStore::Job HistoryStore::TakePending(std::int64_t NowMs)
{
    Job work;
    work.Lines = std::exchange(Pending, {});
    for (const std::string& key : DueForCount)
        Grown[key] = 0;
    if (MaxLines > 0) work.CountKeys = std::move(DueForCount);
    DueForCount.clear();
    if (MaxAgeMs > 0) work.AgeKeys = std::move(AgeDue);
    AgeDue.clear();
    work.MaxLines = MaxLines;
    work.MaxAgeMs = MaxAgeMs;
    work.NowMs = NowMs;
    return work;
}

bool HistoryStore::RunJob(const Job& Work)
{
    if (Damaged) return false;
    for (const PendingLine& pending : Work.Lines)
        if (!BeginIfNeeded() || !Insert(pending.Key, pending.Name, pending.Line)) break;
    for (const std::string& key : Work.CountKeys)
        PruneByCount(key, Work.MaxLines);
    for (const std::string& key : Work.AgeKeys)
        PruneByAge(key, Work.NowMs, Work.MaxAgeMs);
    return !InTransaction || Commit();
}

void HistoryStore::HandOver(Job Work)
{
    {
        const std::lock_guard<std::mutex> hold(WorkerLock);
        Handed.push_back(std::move(Work));
        JobFinished = false;
    }
    WorkerWake.notify_one();
    WorkerBusy = true;
    // The passes from here on go to the other file, which the worker's last turn emptied.
    RecentNow = 1 - RecentNow;
}

bool HistoryStore::WorkerFinished()
{
    const std::lock_guard<std::mutex> hold(WorkerLock);
    return JobFinished;
}

void HistoryStore::TakeBack()
{
    {
        std::unique_lock<std::mutex> hold(WorkerLock);
        WorkerDone.wait(hold, [this] { return JobFinished; });
    }
    WorkerBusy = false;
    for (const std::string& report : std::exchange(WorkerReports, {}))
        if (Report) Report(report);
    // Committed, or failed otherwise than by damage (a full disk: those lines are lost, as the
    // failure said): the worker's file is emptied, ready for the passes after the next handover.
    // Found damaged: it goes into the new file.
    if (!Damaged) EmptyRecent(1 - RecentNow);
}

void HistoryStore::Settle()
{
    if (Db == nullptr) return;
    if (WorkerBusy) TakeBack();
    if (Damaged || (Pending.empty() && DueForCount.empty() && AgeDue.empty())) return;
    if (RunJob(TakePending(LastAgeStepMs))) {
        // Every line so far is committed, this pass's too: the current file keeps nothing more.
        RecentBlock.clear();
        EmptyRecent(RecentNow);
    }
}

void HistoryStore::StartWorker()
{
    WorkerStop = false;
    WorkerBusy = false;
    JobFinished = false;
    Handed.clear();
    // Without the thread every pass is committed on the loop; nothing is lost.
    StartThread(Worker, "worker", Report, [this] { WorkerMain(); });
}

void HistoryStore::StopWorker()
{
    StopThread(Worker, WorkerLock, WorkerStop, WorkerWake);
}

void HistoryStore::WorkerMain()
{
    std::unique_lock<std::mutex> hold(WorkerLock);
    for (;;) {
        WorkerWake.wait(hold, [this] { return !Handed.empty() || WorkerStop; });
        if (Handed.empty()) break;
        Job work = std::move(Handed.front());
        Handed.clear();
        hold.unlock();
        RunJob(work);
        hold.lock();
        JobFinished = true;
        WorkerDone.notify_all();
    }
}

bool HistoryStore::Commit()
{
    if (!InTransaction || Db == nullptr) return false;
    InTransaction = false;
    if (sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
        LastFailure.clear();
        return true;
    }
    Failed("commit", sqlite3_errcode(Db));
    sqlite3_exec(Db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

void HistoryStore::PruneByCount(const std::string& Key, int Limit)
{
    if (Damaged || !BeginIfNeeded()) return;
    sqlite3_stmt* prune = Statement("DELETE FROM lines WHERE target = ?1 AND id <= (SELECT id FROM lines"
                                    " WHERE target = ?1 ORDER BY id DESC LIMIT 1 OFFSET ?2)");
    if (prune == nullptr) return;
    StatementUse use(prune);
    BindText(prune, 1, Key);
    sqlite3_bind_int(prune, 2, Limit);
    if (const int code = sqlite3_step(prune); code != SQLITE_DONE) Failed("retention", code);
}

void HistoryStore::PruneByAge(const std::string& Key, std::int64_t NowMs, std::int64_t MaxAge)
{
    if (Damaged || !BeginIfNeeded()) return;
    // Lines are in order of arrival, which is the order of time: the walk stops at the first
    // young line, so it costs what it deletes.
    sqlite3_stmt* prune =
        Statement("DELETE FROM lines WHERE target = ?1 AND id < COALESCE((SELECT id FROM lines"
                  " WHERE target = ?1 AND time >= ?2 ORDER BY id LIMIT 1), ?3)");
    if (prune == nullptr) return;
    StatementUse use(prune);
    BindText(prune, 1, Key);
    sqlite3_bind_int64(prune, 2, NowMs - MaxAge);
    sqlite3_bind_int64(prune, 3, std::numeric_limits<std::int64_t>::max());
    if (const int code = sqlite3_step(prune); code != SQLITE_DONE) Failed("retention", code);
}

std::vector<std::string> HistoryStore::KnownTargets()
{
    // One index step per target instead of a walk over every line.
    std::vector<std::string> keys;
    sqlite3_stmt* next = Statement("SELECT MIN(target) FROM lines WHERE target > ?1");
    if (next == nullptr) return keys;
    std::string after;
    for (;;) {
        StatementUse use(next);
        BindText(next, 1, after);
        if (sqlite3_step(next) != SQLITE_ROW || sqlite3_column_type(next, 0) == SQLITE_NULL) break;
        after = ColumnText(next, 0);
        keys.push_back(after);
    }
    return keys;
}

std::int64_t HistoryStore::IdOf(std::string_view Key, std::string_view MsgId, std::int64_t& TimeMs)
{
    sqlite3_stmt* find = Statement("SELECT id, time FROM lines WHERE msgid = ?1 AND target = ?2");
    if (find == nullptr) return 0;
    StatementUse use(find);
    BindText(find, 1, MsgId);
    BindText(find, 2, Key);
    if (sqlite3_step(find) != SQLITE_ROW) return 0;
    TimeMs = sqlite3_column_int64(find, 1);
    return sqlite3_column_int64(find, 0);
}

std::vector<HistoryLine> HistoryStore::Run(sqlite3_stmt* Query)
{
    std::vector<HistoryLine> lines;
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(Query)) == SQLITE_ROW) {
        HistoryLine& line = lines.emplace_back();
        line.Id = sqlite3_column_int64(Query, 0);
        line.TimeMs = sqlite3_column_int64(Query, 1);
        line.MsgId = ColumnText(Query, 2);
        line.Kind = static_cast<HistoryKind>(sqlite3_column_int(Query, 3));
        line.Account = ColumnText(Query, 4);
        line.ClientTags = ColumnText(Query, 5);
        line.Line = ColumnText(Query, 6);
    }
    if (code != SQLITE_DONE) Failed("select", code);
    sqlite3_reset(Query);
    return lines;
}

namespace
{

// One bound of a selection: a condition on the order of arrival or on the time.
struct Bound {
    const char* Operator; // ">", "<", ">="
    bool OnTime;
    std::int64_t Value;
};

} // namespace

std::vector<HistoryLine> HistoryStore::Select(std::string_view Key, HistorySelector Selector,
                                              const HistoryPoint* First, const HistoryPoint* Second,
                                              int Limit, bool Events)
{
    Settle();
    if (Db == nullptr || Damaged || Limit <= 0) return {};
    // A point as a place in the order of arrival (a message id) or as a time.
    struct Place {
        bool OnTime = false;
        std::int64_t Id = 0, TimeMs = 0;
    };
    const auto place = [&](const HistoryPoint& Point, Place& Out) {
        Out.OnTime = Point.IsTime;
        Out.TimeMs = Point.TimeMs;
        if (Point.IsTime) return true;
        Out.Id = IdOf(Key, Point.MsgId, Out.TimeMs);
        return Out.Id != 0;
    };
    Place first, second;
    if (First != nullptr && !place(*First, first)) return {};
    if (Second != nullptr && !place(*Second, second)) return {};
    const auto bound = [](const Place& At, const char* Operator) {
        return Bound{Operator, At.OnTime, At.OnTime ? At.TimeMs : At.Id};
    };
    // Lines of the target between the bounds, in one direction of the order, at most Count.
    const auto query = [&](std::initializer_list<Bound> Bounds, bool Newest, int Count) {
        std::string sql = std::string(Columns) + " WHERE target = ?1";
        if (!Events) sql += " AND kind IN (1, 2)";
        int index = 2;
        for (const Bound& b : Bounds)
            sql += std::string(" AND ") + (b.OnTime ? "time " : "id ") + b.Operator + " ?" +
                   std::to_string(index++);
        sql += Newest ? " ORDER BY id DESC LIMIT ?" : " ORDER BY id LIMIT ?";
        sql += std::to_string(index);
        sqlite3_stmt* select = Statement(sql);
        if (select == nullptr) return std::vector<HistoryLine>();
        BindText(select, 1, Key);
        index = 2;
        for (const Bound& b : Bounds)
            sqlite3_bind_int64(select, index++, b.Value);
        sqlite3_bind_int(select, index, Count);
        std::vector<HistoryLine> lines = Run(select);
        if (Newest) std::reverse(lines.begin(), lines.end());
        return lines;
    };

    switch (Selector) {
    case HistorySelector::Latest:
        if (First == nullptr) return query({}, true, Limit);
        return query({bound(first, ">")}, true, Limit);
    case HistorySelector::Before:
        if (First == nullptr) return {};
        return query({bound(first, "<")}, true, Limit);
    case HistorySelector::After:
        if (First == nullptr) return {};
        return query({bound(first, ">")}, false, Limit);
    case HistorySelector::Around: {
        if (First == nullptr) return {};
        // Half before the point, the point itself and the rest after it.
        std::vector<HistoryLine> lines = query({bound(first, "<")}, true, Limit / 2);
        std::vector<HistoryLine> later =
            query({bound(first, ">=")}, false, Limit - static_cast<int>(lines.size()));
        lines.insert(lines.end(), later.begin(), later.end());
        return lines;
    }
    case HistorySelector::Between: {
        if (First == nullptr || Second == nullptr) return {};
        // Forwards from the first point when it is the earlier one, else backwards from it; the
        // limit cuts off the far end either way.
        const bool forwards = first.TimeMs != second.TimeMs
                                  ? first.TimeMs < second.TimeMs
                                  : (first.OnTime || second.OnTime || first.Id <= second.Id);
        if (forwards) return query({bound(first, ">"), bound(second, "<")}, false, Limit);
        return query({bound(first, "<"), bound(second, ">")}, true, Limit);
    }
    }
    return {};
}

std::vector<HistoryTarget> HistoryStore::Targets(std::span<const std::string> Channels,
                                                 std::string_view DirectPrefix, std::int64_t AfterMs,
                                                 std::int64_t BeforeMs, int Limit)
{
    Settle();
    std::vector<HistoryTarget> found;
    if (Db == nullptr || Damaged || Limit <= 0) return found;
    std::vector<std::string> keys(Channels.begin(), Channels.end());
    if (!DirectPrefix.empty()) {
        // The conversations under the prefix, one index step each.
        sqlite3_stmt* next = Statement("SELECT MIN(target) FROM lines WHERE target > ?1 AND target < ?2");
        std::string end(DirectPrefix);
        ++end.back();
        std::string after(DirectPrefix);
        while (next != nullptr) {
            StatementUse use(next);
            BindText(next, 1, after);
            BindText(next, 2, end);
            if (sqlite3_step(next) != SQLITE_ROW || sqlite3_column_type(next, 0) == SQLITE_NULL) break;
            after = ColumnText(next, 0);
            keys.push_back(after);
        }
    }
    sqlite3_stmt* latest = Statement("SELECT name, time FROM lines WHERE target = ?1 AND kind IN (1, 2)"
                                     " ORDER BY id DESC LIMIT 1");
    if (latest == nullptr) return found;
    for (const std::string& key : keys) {
        StatementUse use(latest);
        BindText(latest, 1, key);
        if (sqlite3_step(latest) != SQLITE_ROW) continue;
        const std::int64_t time = sqlite3_column_int64(latest, 1);
        if (time > AfterMs && time < BeforeMs) found.push_back({key, ColumnText(latest, 0), time});
    }
    std::sort(found.begin(), found.end(), [](const HistoryTarget& a, const HistoryTarget& b) {
        return a.TimeMs != b.TimeMs ? a.TimeMs < b.TimeMs : a.Key < b.Key;
    });
    if (found.size() > static_cast<std::size_t>(Limit)) found.resize(static_cast<std::size_t>(Limit));
    return found;
}

void HistoryStore::SetOff(std::string_view Key, bool SwitchedOff)
{
    const std::string key(Key);
    if (SwitchedOff == IsOff(key)) return;
    if (SwitchedOff)
        Off.insert(key);
    else
        Off.erase(key);
    Settle();
    if (Db == nullptr || Damaged || !BeginIfNeeded()) return;
    sqlite3_stmt* change = Statement(SwitchedOff ? "INSERT OR IGNORE INTO history_off(channel) VALUES(?1)"
                                                 : "DELETE FROM history_off WHERE channel = ?1");
    if (change == nullptr) return;
    StatementUse use(change);
    BindText(change, 1, key);
    if (const int code = sqlite3_step(change); code != SQLITE_DONE) Failed("switch", code);
    // An owner's word is kept at once, not with the next second's lines.
    Commit();
}

void HistoryStore::Forget(std::string_view Key)
{
    Settle();
    if (Db == nullptr || Damaged || !BeginIfNeeded()) return;
    sqlite3_stmt* forget = Statement("DELETE FROM lines WHERE target = ?1");
    if (forget == nullptr) return;
    StatementUse use(forget);
    BindText(forget, 1, Key);
    if (const int code = sqlite3_step(forget); code != SQLITE_DONE) Failed("forget", code);
    Commit();
}

std::int64_t HistoryStore::TotalLines()
{
    if (Db == nullptr) return 0;
    Settle();
    sqlite3_stmt* count = Statement("SELECT count(*) FROM lines");
    if (count == nullptr) return 0;
    StatementUse use(count);
    return sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : 0;
}

std::int64_t HistoryStore::Count(std::string_view Key)
{
    Settle();
    sqlite3_stmt* count = Statement("SELECT count(*) FROM lines WHERE target = ?1");
    if (count == nullptr) return 0;
    StatementUse use(count);
    BindText(count, 1, Key);
    return sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : 0;
}
