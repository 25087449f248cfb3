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
// there is every little while all the same. The log starts again from its front (cut back to 16
// MB) at the first commit after a copy of all of it; should the copies fall behind, the worker
// copies on its own connection once the log holds 32 MB, so that it stays within bounds.
constexpr int CheckpointPages = 1000;
constexpr int ForcedCheckpointPages = 8192;
constexpr auto CheckpointIdle = std::chrono::seconds(5);

constexpr const char* Schema = "CREATE TABLE IF NOT EXISTS lines("
                               " id INTEGER PRIMARY KEY, target TEXT NOT NULL, name TEXT NOT NULL,"
                               " time INTEGER NOT NULL, msgid TEXT NOT NULL, kind INTEGER NOT NULL,"
                               " account TEXT NOT NULL, tags TEXT NOT NULL, line TEXT NOT NULL);"
                               "CREATE INDEX IF NOT EXISTS lines_by_target ON lines(target, id);"
                               "CREATE INDEX IF NOT EXISTS lines_by_msgid ON lines(msgid);"
                               "CREATE TABLE IF NOT EXISTS history_off(channel TEXT PRIMARY KEY);"
                               "CREATE TABLE IF NOT EXISTS markers(owner TEXT NOT NULL, target TEXT NOT NULL,"
                               " stamp TEXT NOT NULL, PRIMARY KEY(owner, target));";

// Changes travel with the lines, in the same order, as lines of these kinds (never stored as
// lines). Each applies to what came before it, so that taking one in twice changes nothing.
enum class Change : int {
    Forget = 100,       // Key: the target; deletes its lines with smaller ids
    ForgetPrefix = 101, // Key: the start of the targets' keys
    SwitchOff = 102,    // Key: the channel
    SwitchOn = 103,
    Marker = 104,        // Key: the owner, Name: the target, Line: the time read up to
    ForgetMarkers = 105, // Key: the owner
    Rename = 106,        // Key: the target, Name: its new key
};

bool IsChange(HistoryKind Kind)
{
    return static_cast<int>(Kind) >= static_cast<int>(Change::Forget);
}

HistoryKind AsKind(Change What)
{
    return static_cast<HistoryKind>(static_cast<int>(What));
}

bool ForgetsKey(const HistoryLine& Line, std::string_view ChangeKey, std::string_view Key)
{
    const auto what = static_cast<Change>(static_cast<int>(Line.Kind));
    if (what == Change::Forget) return ChangeKey == Key;
    return what == Change::ForgetPrefix && Key.substr(0, ChangeKey.size()) == ChangeKey;
}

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

// Failures on the worker are told by the loop; the worker knows itself by this.
thread_local bool OnWorker = false;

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
    const OpenFailure failure = OpenFile(Path, why);
    if (failure == OpenFailure::None) return true;
    std::error_code ec;
    if (failure == OpenFailure::Unavailable || !std::filesystem::exists(Path, ec)) {
        // A full disk, a read error, a file not writable now: the file may well be sound, and is
        // left for the next start.
        if (Report) Report("ERROR History " + Path + " " + why + " - no history is kept in this run");
        return false;
    }
    // Damaged, or not a history file: the next start must not stumble over it again.
    SetAside(why);
    return Db != nullptr;
}

HistoryStore::OpenFailure HistoryStore::OpenFile(const std::string& Path, std::string& Why)
{
    Damaged = false;
    // Private conversations are in it: a new file is its owner's alone, and SQLite gives its log
    // the same rights.
    if (const int fd = open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); fd >= 0) close(fd);
    int code = sqlite3_open_v2(Path.c_str(), &Db,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    const auto fail = [&](OpenFailure Failure, const std::string& Text) {
        Why = Text;
        Close();
        return Failure;
    };
    const auto failedBy = [&](int Code, const std::string& Text) {
        return fail(IsDamage(Code) ? OpenFailure::Damaged : OpenFailure::Unavailable, Text);
    };
    if (code != SQLITE_OK) return failedBy(code, sqlite3_errstr(code));
    sqlite3_extended_result_codes(Db, 1);
    // The file is checked whole at the start: damage found later would cost lines already kept.
    // Only a verdict is damage; a check that could not run (the disk) says nothing of the file.
    sqlite3_stmt* check = nullptr;
    code = sqlite3_prepare_v2(Db, "PRAGMA quick_check(1)", -1, &check, nullptr);
    std::string verdict;
    if (code == SQLITE_OK && sqlite3_step(check) == SQLITE_ROW) verdict = ColumnText(check, 0);
    if (code == SQLITE_OK) code = sqlite3_errcode(Db);
    sqlite3_finalize(check);
    if (verdict.empty()) return failedBy(code, sqlite3_errstr(code));
    if (verdict != "ok") return fail(OpenFailure::Damaged, "is damaged: " + verdict);

    sqlite3_stmt* probe = nullptr;
    int application = 0, tables = 0;
    code = sqlite3_prepare_v2(Db,
                              "SELECT (SELECT application_id FROM pragma_application_id),"
                              " (SELECT count(*) FROM sqlite_master)",
                              -1, &probe, nullptr);
    if (code == SQLITE_OK && (code = sqlite3_step(probe)) == SQLITE_ROW) {
        application = sqlite3_column_int(probe, 0);
        tables = sqlite3_column_int(probe, 1);
        code = SQLITE_OK;
    }
    sqlite3_finalize(probe);
    if (code != SQLITE_OK) return failedBy(code, sqlite3_errstr(code));
    if (tables != 0 && application != ApplicationId)
        return fail(OpenFailure::Damaged, "is no history file of this server");

    // WAL: readers never wait for the writer, and a commit is an append; NORMAL syncs only at
    // checkpoints, so a crash of the process loses nothing committed (a power cut may lose the
    // last passes, never the file).
    // The cache holds a second of a busy server's lines with room to spare: smaller, SQLite
    // writes pages out in the middle of the transaction and reads index pages back in for every
    // line. A new file gives the pages freed by the cap back to the disk.

    const auto exec = [&](const std::string& Sql) {
        code = sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, nullptr);
        return code == SQLITE_OK;
    };
    // (A new file's vacuum mode is set before anything is written to it, the log mode included.)
    if (!exec("PRAGMA auto_vacuum=INCREMENTAL") || !exec("PRAGMA journal_mode=WAL") ||
        !exec("PRAGMA synchronous=NORMAL") || !exec("PRAGMA journal_size_limit=16777216") ||
        !exec("PRAGMA cache_size=-16384") || !exec(Schema) ||
        !exec("PRAGMA application_id=" + std::to_string(ApplicationId)) ||
        !exec("PRAGMA user_version=" + std::to_string(FormatVersion)))
        return failedBy(code, sqlite3_errmsg(Db));
    if (!OpenReader()) return fail(OpenFailure::Unavailable, "cannot be read");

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
    return OpenFailure::None;
}

bool HistoryStore::OpenReader()
{
    if (sqlite3_open_v2(FilePath.c_str(), &Reader, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(Reader);
        Reader = nullptr;
        return false;
    }
    sqlite3_extended_result_codes(Reader, 1);
    // A reader waits only while SQLite rebuilds its index of the log, which is rare and short.
    sqlite3_busy_timeout(Reader, 20);
    return true;
}

void HistoryStore::OpenRecent()
{
    // What a killed server had kept but not committed: every whole block of both files, in the
    // order of the lines; lines the history has already (committed before their file was
    // emptied) are skipped, changes are applied again (each applies to what came before it).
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
                if (line.Id >= NextId || IsChange(line.Kind)) lines.push_back(std::move(pending));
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
        if (!BeginIfNeeded()) break;
        if (IsChange(pending.Line.Kind)) {
            if (!Apply(pending)) break;
        } else {
            if (!Insert(pending)) break;
            ++replayed;
        }
        NextId = std::max(NextId, pending.Line.Id + 1);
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
    const auto writeBytes = WriteBytes != nullptr ? WriteBytes : &::write;
    std::string_view rest = block;
    while (fd >= 0 && !rest.empty()) {
        const ssize_t written = writeBytes(fd, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (!RecentFailing && Report)
                Report(std::string("ERROR History write recent lines ") + std::strerror(errno) +
                       " - each pass is committed at its end until a write works again");
            RecentFailing = true;
            // The pass's lines are kept the other way: committed now.
            Settle();
            return;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    RecentFailing = false;
}

void HistoryStore::EmptyRecent(int Which)
{
    if (RecentFds[Which] >= 0 && ftruncate(RecentFds[Which], 0) != 0)
        Failed(nullptr, "empty recent lines", SQLITE_IOERR);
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
    if (OpenFile(FilePath, why) != OpenFailure::None) {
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
    Settle();
    if (Report)
        Report("ERROR History " + FilePath + " " + Why + ": set aside as " + aside +
               ", a new history file is started");
}

void HistoryStore::Close()
{
    if (Db == nullptr) return;
    if (!Damaged) Settle();
    if (WorkerBusy) TakeBack();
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
    for (auto& [sql, statement] : ReaderPrepared)
        sqlite3_finalize(statement);
    ReaderPrepared.clear();
    sqlite3_close(Reader);
    Reader = nullptr;
    sqlite3_close(Db);
    Db = nullptr;
    Off.clear();
    Grown.clear();
    DueForCount.clear();
    Known.clear();
    AgeRound.clear();
    LastMaxLines = -1;
    LastMaxAgeMs = -1;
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
// never waits for the other connections and never makes them wait: it copies what no reader needs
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
        // A connection that has never read the file does not know the log yet: its checkpoint
        // would return at once, having copied nothing. One read makes it look.
        sqlite3_exec(own, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr);
        sqlite3_wal_checkpoint_v2(own, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        hold.lock();
    }
    hold.unlock();
    sqlite3_close(own);
}

namespace
{

sqlite3_stmt* Prepare(sqlite3* Conn, std::map<std::string, sqlite3_stmt*>& Cache, const std::string& Sql,
                      int& Code)
{
    Code = SQLITE_OK;
    if (Conn == nullptr) return nullptr;
    const auto found = Cache.find(Sql);
    if (found != Cache.end()) return found->second;
    sqlite3_stmt* statement = nullptr;
    Code = sqlite3_prepare_v2(Conn, Sql.c_str(), -1, &statement, nullptr);
    if (Code != SQLITE_OK) return nullptr;
    Cache.emplace(Sql, statement);
    return statement;
}

} // namespace

sqlite3_stmt* HistoryStore::Statement(const std::string& Sql)
{
    int code = SQLITE_OK;
    sqlite3_stmt* statement = Prepare(Db, Prepared, Sql, code);
    if (code != SQLITE_OK) Failed(Db, "prepare", code);
    return statement;
}

sqlite3_stmt* HistoryStore::ReadStatement(const std::string& Sql)
{
    int code = SQLITE_OK;
    sqlite3_stmt* statement = Prepare(Reader, ReaderPrepared, Sql, code);
    if (code != SQLITE_OK) Failed(Reader, "prepare", code);
    return statement;
}

bool HistoryStore::Exec(const char* Sql)
{
    if (Db == nullptr) return false;
    const int code = sqlite3_exec(Db, Sql, nullptr, nullptr, nullptr);
    if (code == SQLITE_OK) return true;
    Failed(Db, Sql, code);
    return false;
}

void HistoryStore::Failed(sqlite3* Conn, const char* Operation, int Code)
{
    if (IsDamage(Code)) Damaged = true;
    // The same failure pass after pass (a full disk) is told once, until something works again.
    // Each side keeps its own: the worker's commit must not touch what the loop told.
    std::string text = std::string(Operation) + " " + sqlite3_errstr(Code);
    if (Conn != nullptr && sqlite3_errmsg(Conn) != nullptr)
        text += " (" + std::string(sqlite3_errmsg(Conn)) + ")";
    std::string& last = OnWorker ? WorkerFailure : LoopFailure;
    if (text == last) return;
    last = text;
    if (OnWorker)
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

bool HistoryStore::Insert(const PendingLine& Item)
{
    const HistoryLine& line = Item.Line;
    sqlite3_stmt* insert =
        Statement("INSERT OR IGNORE INTO lines(id, target, name, time, msgid, kind, account, tags, line)"
                  " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    if (insert == nullptr) return false;
    StatementUse use(insert);
    sqlite3_bind_int64(insert, 1, line.Id);
    BindText(insert, 2, Item.Key);
    BindText(insert, 3, Item.Name);
    sqlite3_bind_int64(insert, 4, line.TimeMs);
    BindText(insert, 5, line.MsgId);
    sqlite3_bind_int(insert, 6, static_cast<int>(line.Kind));
    BindText(insert, 7, line.Account);
    BindText(insert, 8, line.ClientTags);
    BindText(insert, 9, line.Line);
    const int code = sqlite3_step(insert);
    if (code != SQLITE_DONE) {
        Failed(Db, "add", code);
        return false;
    }
    return true;
}

bool HistoryStore::Apply(const PendingLine& Change)
{
    const auto what = static_cast<::Change>(static_cast<int>(Change.Line.Kind));
    std::string end = Change.Key;
    if (!end.empty()) ++end.back();
    const auto run = [&](const char* Sql, auto&& Bind) {
        sqlite3_stmt* statement = Statement(Sql);
        if (statement == nullptr) return false;
        StatementUse use(statement);
        Bind(statement);
        const int code = sqlite3_step(statement);
        if (code == SQLITE_DONE) return true;
        Failed(Db, "change", code);
        return false;
    };
    switch (what) {
    case ::Change::Forget:
        return run("DELETE FROM lines WHERE target = ?1 AND id < ?2", [&](sqlite3_stmt* q) {
            BindText(q, 1, Change.Key);
            sqlite3_bind_int64(q, 2, Change.Line.Id);
        });
    case ::Change::ForgetPrefix:
        // An empty prefix would be every target: never asked for.
        if (Change.Key.empty()) return true;
        return run("DELETE FROM lines WHERE target >= ?1 AND target < ?2 AND id < ?3", [&](sqlite3_stmt* q) {
            BindText(q, 1, Change.Key);
            BindText(q, 2, end);
            sqlite3_bind_int64(q, 3, Change.Line.Id);
        });
    case ::Change::SwitchOff:
        return run("INSERT OR IGNORE INTO history_off(channel) VALUES(?1)",
                   [&](sqlite3_stmt* q) { BindText(q, 1, Change.Key); });
    case ::Change::SwitchOn:
        return run("DELETE FROM history_off WHERE channel = ?1",
                   [&](sqlite3_stmt* q) { BindText(q, 1, Change.Key); });
    case ::Change::Marker:
        if (Change.Line.Line.empty())
            return run("DELETE FROM markers WHERE owner = ?1 AND target = ?2", [&](sqlite3_stmt* q) {
                BindText(q, 1, Change.Key);
                BindText(q, 2, Change.Name);
            });
        return run("INSERT INTO markers(owner, target, stamp) VALUES(?1, ?2, ?3) ON CONFLICT(owner, target)"
                   " DO UPDATE SET stamp = excluded.stamp WHERE excluded.stamp > stamp",
                   [&](sqlite3_stmt* q) {
                       BindText(q, 1, Change.Key);
                       BindText(q, 2, Change.Name);
                       BindText(q, 3, Change.Line.Line);
                   });
    case ::Change::Rename:
        return run("UPDATE lines SET target = ?2 WHERE target = ?1 AND id < ?3", [&](sqlite3_stmt* q) {
            BindText(q, 1, Change.Key);
            BindText(q, 2, Change.Name);
            sqlite3_bind_int64(q, 3, Change.Line.Id);
        });
    case ::Change::ForgetMarkers:
        return run("DELETE FROM markers WHERE owner = ?1",
                   [&](sqlite3_stmt* q) { BindText(q, 1, Change.Key); });
    }
    return true;
}

void HistoryStore::Queue(std::string_view Key, std::string_view Name, HistoryLine Line)
{
    PendingLine& pending = Pending.emplace_back();
    pending.Key = std::string(Key);
    pending.Name = std::string(Name);
    pending.Line = std::move(Line);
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
}

void HistoryStore::Add(std::string_view Key, std::string_view Name, const HistoryLine& Line)
{
    if (Db == nullptr) return;
    Queue(Key, Name, Line);
    const std::string& key = Pending.back().Key;
    // Counted again after a tenth of the limit: the check is a count of the target's lines. (At or
    // past it: a limit lowered meanwhile makes the step smaller than what has grown.)
    int& grown = Grown[key];
    if (++grown >= std::max(SmallestPruneStep, MaxLines / 10)) MarkDueForCount(key);
    if (Known.insert(key).second) AgeRound.push_back(key);
}

void HistoryStore::MarkDueForCount(const std::string& Key)
{
    // Due until the worker's next turn takes it: no line adds it again meanwhile.
    int& grown = Grown[Key];
    if (grown < 0) return;
    grown = DueMark;
    DueForCount.push_back(Key);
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
    // A lowered limit applies to what is kept already, not just to the targets that grow.
    if (MaxLines > 0 && (LastMaxLines <= 0 || MaxLines < LastMaxLines) && LastMaxLines != -1)
        for (const std::string& key : Known)
            MarkDueForCount(key);
    if (MaxAgeMs > 0 && (LastMaxAgeMs <= 0 || MaxAgeMs < LastMaxAgeMs) && LastMaxAgeMs != -1)
        AgeDue.insert(AgeDue.end(), Known.begin(), Known.end());
    LastMaxLines = MaxLines;
    LastMaxAgeMs = MaxAgeMs;
    // A few targets each second for the age limit.
    if (MaxAgeMs > 0 && !AgeRound.empty() && NowMs - LastAgeStepMs >= AgeStepMs) {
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
    work.MaxBytes = MaxBytes;
    work.NowMs = NowMs;
    return work;
}

bool HistoryStore::RunJob(const Job& Work)
{
    if (Damaged) return false;
    for (const PendingLine& pending : Work.Lines) {
        if (!BeginIfNeeded()) break;
        if (!(IsChange(pending.Line.Kind) ? Apply(pending) : Insert(pending))) break;
    }
    for (const std::string& key : Work.CountKeys)
        PruneByCount(key, Work.MaxLines);
    for (const std::string& key : Work.AgeKeys)
        PruneByAge(key, Work.NowMs, Work.MaxAgeMs);
    const bool committed = !InTransaction || Commit();
    // Lines a failed commit lost are not shown from memory either.
    if (OnWorker) InFlightCommitted.store(true, std::memory_order_release);
    if (committed && Work.MaxBytes > 0) KeepWithinCap(Work.MaxBytes);
    return committed;
}

void HistoryStore::HandOver(Job Work)
{
    InFlight = std::make_shared<const Job>(std::move(Work));
    InFlightCommitted.store(false, std::memory_order_release);
    {
        const std::lock_guard<std::mutex> hold(WorkerLock);
        Handed.push_back(InFlight);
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
    InFlight.reset();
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
    OnWorker = true;
    std::unique_lock<std::mutex> hold(WorkerLock);
    for (;;) {
        WorkerWake.wait(hold, [this] { return !Handed.empty() || WorkerStop; });
        if (Handed.empty()) break;
        const std::shared_ptr<const Job> work = std::move(Handed.front());
        Handed.clear();
        hold.unlock();
        RunJob(*work);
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
        (OnWorker ? WorkerFailure : LoopFailure).clear();
        return true;
    }
    Failed(Db, "commit", sqlite3_errcode(Db));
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
    if (const int code = sqlite3_step(prune); code != SQLITE_DONE) Failed(Db, "retention", code);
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
    if (const int code = sqlite3_step(prune); code != SQLITE_DONE) Failed(Db, "retention", code);
}

// The pages in use (not the free ones, which new lines take first) against the cap. Beyond it the
// oldest lines of all targets go, by their share of the order of arrival, down to nine tenths of
// the cap, so that the next deletion is a while away; a file that can give pages back does.
void HistoryStore::KeepWithinCap(std::int64_t Cap)
{
    const auto number = [&](const char* Sql) -> std::int64_t {
        sqlite3_stmt* query = Statement(Sql);
        if (query == nullptr) return 0;
        StatementUse use(query);
        return sqlite3_step(query) == SQLITE_ROW ? sqlite3_column_int64(query, 0) : 0;
    };
    const std::int64_t pageSize = number("PRAGMA page_size");
    std::int64_t used = (number("PRAGMA page_count") - number("PRAGMA freelist_count")) * pageSize;
    for (int round = 0; round < 4 && used > Cap; ++round) {
        const std::int64_t first = number("SELECT COALESCE(MIN(id), 0) FROM lines");
        const std::int64_t last = number("SELECT COALESCE(MAX(id), 0) FROM lines");
        if (last <= first) break;
        const double share =
            std::min(1.0, static_cast<double>(used - Cap * 9 / 10) / static_cast<double>(used));
        const std::int64_t below =
            first + std::max<std::int64_t>(1, static_cast<std::int64_t>(share * (last - first)));
        if (!BeginIfNeeded()) return;
        sqlite3_stmt* prune = Statement("DELETE FROM lines WHERE id < ?1");
        if (prune == nullptr) return;
        {
            StatementUse use(prune);
            sqlite3_bind_int64(prune, 1, below);
            if (const int code = sqlite3_step(prune); code != SQLITE_DONE) {
                Failed(Db, "cap", code);
                break;
            }
        }
        if (!Commit()) return;
        used = (number("PRAGMA page_count") - number("PRAGMA freelist_count")) * pageSize;
    }
    if (number("PRAGMA auto_vacuum") == 2 && number("PRAGMA freelist_count") * pageSize > Cap / 10)
        Exec("PRAGMA incremental_vacuum");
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

std::vector<std::string> HistoryStore::Keys() const
{
    return std::vector<std::string>(Known.begin(), Known.end());
}

// ---- Reading ------------------------------------------------------------------------------------

// A read sees the file as the statement finds it, and the worker may commit its job meanwhile: a
// read during which the commit came is made again, then without the job's lines from memory.
template <typename Body> auto HistoryStore::Reading(Body&& Read)
{
    if (WorkerBusy && WorkerFinished()) TakeBack(); // it has ended: no wait
    for (int attempt = 0;; ++attempt) {
        const bool committed = InFlightCommitted.load(std::memory_order_acquire);
        SkipInFlight = committed;
        auto result = Read();
        SkipInFlight = false;
        if (committed || attempt > 0 || !InFlightCommitted.load(std::memory_order_acquire)) return result;
    }
}

template <typename Visit> void HistoryStore::EachUncommitted(Visit&& Each) const
{
    if (InFlight != nullptr && !SkipInFlight)
        for (const PendingLine& pending : InFlight->Lines)
            Each(pending);
    for (const PendingLine& pending : Pending)
        Each(pending);
}

std::int64_t HistoryStore::ForgottenBelow(std::string_view Key) const
{
    std::int64_t below = 0;
    EachUncommitted([&](const PendingLine& Item) {
        if (IsChange(Item.Line.Kind) && ForgetsKey(Item.Line, Item.Key, Key))
            below = std::max(below, Item.Line.Id);
    });
    return below;
}

std::int64_t HistoryStore::IdOf(std::string_view Key, std::string_view MsgId, std::int64_t& TimeMs)
{
    const std::int64_t forgotten = ForgottenBelow(Key);
    std::int64_t id = 0;
    EachUncommitted([&](const PendingLine& Item) {
        if (!IsChange(Item.Line.Kind) && Item.Key == Key && Item.Line.MsgId == MsgId &&
            Item.Line.Id >= forgotten) {
            id = Item.Line.Id;
            TimeMs = Item.Line.TimeMs;
        }
    });
    if (id != 0) return id;
    sqlite3_stmt* find = ReadStatement("SELECT id, time FROM lines WHERE msgid = ?1 AND target = ?2");
    if (find == nullptr) return 0;
    StatementUse use(find);
    BindText(find, 1, MsgId);
    BindText(find, 2, Key);
    if (sqlite3_step(find) != SQLITE_ROW || sqlite3_column_int64(find, 0) < forgotten) return 0;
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
    if (code != SQLITE_DONE) Failed(Reader, "select", code);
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

    bool Holds(const HistoryLine& Line) const
    {
        const std::int64_t value = OnTime ? Line.TimeMs : Line.Id;
        const std::string_view op = Operator;
        if (op == ">") return value > Value;
        if (op == "<") return value < Value;
        return value >= Value;
    }
};

bool IsMessage(HistoryKind Kind)
{
    return Kind == HistoryKind::Privmsg || Kind == HistoryKind::Notice;
}

} // namespace

std::vector<HistoryLine> HistoryStore::Select(std::string_view Key, HistorySelector Selector,
                                              const HistoryPoint* First, const HistoryPoint* Second,
                                              int Limit, bool Events)
{
    return Reading([&] { return SelectNow(Key, Selector, First, Second, Limit, Events); });
}

std::vector<HistoryLine> HistoryStore::SelectNow(std::string_view Key, HistorySelector Selector,
                                                 const HistoryPoint* First, const HistoryPoint* Second,
                                                 int Limit, bool Events)
{
    if (Reader == nullptr || Damaged || Limit <= 0) return {};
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
    const std::int64_t forgotten = ForgottenBelow(Key);
    // Lines of the target between the bounds, in one direction of the order, at most Count: the
    // committed ones and those not committed yet (which may be committed meanwhile: an id is
    // taken once).
    const auto query = [&](std::initializer_list<Bound> Bounds, bool Newest, int Count) {
        std::string sql = std::string(Columns) + " WHERE target = ?1";
        if (!Events) sql += " AND kind IN (1, 2)";
        int index = 2;
        for (const Bound& b : Bounds)
            sql += std::string(" AND ") + (b.OnTime ? "time " : "id ") + b.Operator + " ?" +
                   std::to_string(index++);
        sql += Newest ? " ORDER BY id DESC LIMIT ?" : " ORDER BY id LIMIT ?";
        sql += std::to_string(index);
        std::vector<HistoryLine> lines;
        if (Count <= 0) return lines;
        if (sqlite3_stmt* select = ReadStatement(sql); select != nullptr) {
            BindText(select, 1, Key);
            index = 2;
            for (const Bound& b : Bounds)
                sqlite3_bind_int64(select, index++, b.Value);
            sqlite3_bind_int(select, index, Count);
            lines = Run(select);
        }
        std::erase_if(lines, [&](const HistoryLine& Line) { return Line.Id < forgotten; });
        EachUncommitted([&](const PendingLine& Item) {
            const HistoryLine& line = Item.Line;
            if (IsChange(line.Kind) || Item.Key != Key || line.Id < forgotten) return;
            if (!Events && !IsMessage(line.Kind)) return;
            for (const Bound& b : Bounds)
                if (!b.Holds(line)) return;
            lines.push_back(line);
        });
        std::sort(lines.begin(), lines.end(),
                  [](const HistoryLine& a, const HistoryLine& b) { return a.Id < b.Id; });
        lines.erase(std::unique(lines.begin(), lines.end(),
                                [](const HistoryLine& a, const HistoryLine& b) { return a.Id == b.Id; }),
                    lines.end());
        if (lines.size() > static_cast<std::size_t>(Count)) {
            if (Newest)
                lines.erase(lines.begin(), lines.end() - Count);
            else
                lines.resize(static_cast<std::size_t>(Count));
        }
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
    return Reading([&] { return TargetsNow(Channels, DirectPrefix, AfterMs, BeforeMs, Limit); });
}

std::vector<HistoryTarget> HistoryStore::TargetsNow(std::span<const std::string> Channels,
                                                    std::string_view DirectPrefix, std::int64_t AfterMs,
                                                    std::int64_t BeforeMs, int Limit)
{
    std::vector<HistoryTarget> found;
    if (Reader == nullptr || Damaged || Limit <= 0) return found;
    std::vector<std::string> keys(Channels.begin(), Channels.end());
    const auto underPrefix = [&](std::string_view Key) {
        return !DirectPrefix.empty() && Key.substr(0, DirectPrefix.size()) == DirectPrefix;
    };
    if (!DirectPrefix.empty()) {
        // The conversations under the prefix, one index step each.
        sqlite3_stmt* next = ReadStatement("SELECT MIN(target) FROM lines WHERE target > ?1 AND target < ?2");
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
        EachUncommitted([&](const PendingLine& Item) {
            if (!IsChange(Item.Line.Kind) && underPrefix(Item.Key)) keys.push_back(Item.Key);
        });
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    }
    sqlite3_stmt* latest =
        ReadStatement("SELECT name, time, id FROM lines WHERE target = ?1 AND kind IN (1, 2)"
                      " ORDER BY id DESC LIMIT 1");
    for (const std::string& key : keys) {
        const std::int64_t forgotten = ForgottenBelow(key);
        HistoryTarget target{key, "", 0};
        std::int64_t newest = 0;
        if (latest != nullptr) {
            StatementUse use(latest);
            BindText(latest, 1, key);
            if (sqlite3_step(latest) == SQLITE_ROW && sqlite3_column_int64(latest, 2) >= forgotten) {
                target.Name = ColumnText(latest, 0);
                target.TimeMs = sqlite3_column_int64(latest, 1);
                newest = sqlite3_column_int64(latest, 2);
            }
        }
        EachUncommitted([&](const PendingLine& Item) {
            const HistoryLine& line = Item.Line;
            if (Item.Key != key || !IsMessage(line.Kind) || line.Id < forgotten || line.Id <= newest) return;
            newest = line.Id;
            target.Name = Item.Name;
            target.TimeMs = line.TimeMs;
        });
        if (newest != 0 && target.TimeMs > AfterMs && target.TimeMs < BeforeMs) found.push_back(target);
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
    if (Db == nullptr) return;
    HistoryLine change;
    change.Kind = AsKind(SwitchedOff ? Change::SwitchOff : Change::SwitchOn);
    Queue(key, "", std::move(change));
}

void HistoryStore::Forget(std::string_view Key)
{
    if (Db == nullptr) return;
    HistoryLine change;
    change.Kind = AsKind(Change::Forget);
    Queue(Key, "", std::move(change));
}

void HistoryStore::ForgetPrefix(std::string_view Prefix)
{
    if (Db == nullptr || Prefix.empty()) return;
    HistoryLine change;
    change.Kind = AsKind(Change::ForgetPrefix);
    Queue(Prefix, "", std::move(change));
}

void HistoryStore::Rename(std::string_view From, std::string_view To)
{
    if (Db == nullptr) return;
    HistoryLine change;
    change.Kind = AsKind(Change::Rename);
    Queue(From, To, std::move(change));
    if (Known.insert(std::string(To)).second) AgeRound.push_back(std::string(To));
}

void HistoryStore::SetMarker(std::string_view Owner, std::string_view Target, std::string_view Stamp)
{
    if (Db == nullptr) return;
    HistoryLine change;
    change.Kind = AsKind(Change::Marker);
    change.Line = std::string(Stamp);
    Queue(Owner, Target, std::move(change));
}

void HistoryStore::ForgetMarkers(std::string_view Owner)
{
    if (Db == nullptr) return;
    HistoryLine change;
    change.Kind = AsKind(Change::ForgetMarkers);
    Queue(Owner, "", std::move(change));
}

std::vector<std::pair<std::string, std::string>> HistoryStore::Markers(std::string_view Owner)
{
    return Reading([&] { return MarkersNow(Owner); });
}

std::vector<std::pair<std::string, std::string>> HistoryStore::MarkersNow(std::string_view Owner)
{
    std::map<std::string, std::string> markers;
    if (Reader == nullptr || Damaged) return {};
    if (sqlite3_stmt* read = ReadStatement("SELECT target, stamp FROM markers WHERE owner = ?1");
        read != nullptr) {
        StatementUse use(read);
        BindText(read, 1, Owner);
        while (sqlite3_step(read) == SQLITE_ROW)
            markers[ColumnText(read, 0)] = ColumnText(read, 1);
    }
    EachUncommitted([&](const PendingLine& Item) {
        if (Item.Key != Owner) return;
        const auto what = static_cast<Change>(static_cast<int>(Item.Line.Kind));
        if (what == Change::ForgetMarkers) markers.clear();
        if (what != Change::Marker) return;
        if (Item.Line.Line.empty()) {
            markers.erase(Item.Name);
            return;
        }
        std::string& stamp = markers[Item.Name];
        if (Item.Line.Line > stamp) stamp = Item.Line.Line;
    });
    return {markers.begin(), markers.end()};
}

std::int64_t HistoryStore::TotalLines()
{
    // Through the reader, without waiting for the worker; the lines not committed yet are added
    // as they are (a forget among them is counted when it is committed).
    return Reading([&]() -> std::int64_t {
        std::int64_t total = 0, newest = 0;
        if (sqlite3_stmt* count = ReadStatement("SELECT count(*), COALESCE(MAX(id), 0) FROM lines");
            count != nullptr) {
            StatementUse use(count);
            if (sqlite3_step(count) == SQLITE_ROW) {
                total = sqlite3_column_int64(count, 0);
                newest = sqlite3_column_int64(count, 1);
            }
        }
        EachUncommitted([&](const PendingLine& Item) {
            if (!IsChange(Item.Line.Kind) && Item.Line.Id > newest) ++total;
        });
        return total;
    });
}

std::int64_t HistoryStore::Count(std::string_view Key)
{
    return Reading([&] { return CountNow(Key); });
}

std::int64_t HistoryStore::CountNow(std::string_view Key)
{
    if (Reader == nullptr) return 0;
    const std::int64_t forgotten = ForgottenBelow(Key);
    std::int64_t count = 0, newest = 0;
    if (sqlite3_stmt* read =
            ReadStatement("SELECT count(*), COALESCE(MAX(id), 0) FROM lines WHERE target = ?1 AND id >= ?2");
        read != nullptr) {
        StatementUse use(read);
        BindText(read, 1, Key);
        sqlite3_bind_int64(read, 2, forgotten);
        if (sqlite3_step(read) == SQLITE_ROW) {
            count = sqlite3_column_int64(read, 0);
            newest = sqlite3_column_int64(read, 1);
        }
    }
    EachUncommitted([&](const PendingLine& Item) {
        if (!IsChange(Item.Line.Kind) && Item.Key == Key && Item.Line.Id >= forgotten &&
            Item.Line.Id > newest)
            ++count;
    });
    return count;
}

std::int64_t HistoryStore::FileBytes() const
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(FilePath, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

std::int64_t HistoryStore::LogBytes() const
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(FilePath + "-wal", ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}
