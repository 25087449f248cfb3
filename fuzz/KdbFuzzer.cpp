// Any damage to a record database file: the fuzz input edits a small valid database (a few
// nicks, a channel, values long enough to chain over several lines), or is the whole file. The
// file is then checked offline, opened, walked and written to as the server would.
//
// Input: byte 0 is a set of flags: 1 cut the file at the length in bytes 1 to 3, 2 use the rest of
// the input as the whole file. Otherwise the rest is a list of edits, each three bytes of position
// (little-endian), one byte of length and that many bytes to put there.

#include "common/Clock.h"
#include "server/db/ItemValues.h"
#include "server/db/KdbCheck.h"
#include "server/db/KvDataBase.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace
{

FakeClock TheClock;

std::string ReadAll(const std::string& Path)
{
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Scratch {
    std::string Path;
    std::string Base; // the valid database the edits start from
};

const Scratch& Files()
{
    static const Scratch scratch = [] {
        SetClock(&TheClock);
        const char* base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/korvane-fuzz-kdb-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        Scratch made{pattern + "/KorvaneIRCD.kdb", ""};
        KvDataBase db;
        db.LogError = [](const std::string&) {};
        if (!db.OpenDataBase(made.Path)) std::abort();
        for (const char* nick : {"Ann", "Bob", "Cid"})
            db.CreateUser(nick, "secret1", std::string(nick) + "@example.org", "EN");
        db.WriteValue(db.GetUserID("Bob"), UserValue::AwayMsg, std::string(100, 'a'));
        db.CreateChannel("#lobby", "Ann", "chanpw");
        db.SetGlobalVal(7, "Network");
        db.RemoveUser("Cid");
        db.CloseDataBase();
        made.Base = ReadAll(made.Path);
        return made;
    }();
    return scratch;
}

std::string BuildImage(const std::uint8_t* Data, std::size_t Size)
{
    const std::string& base = Files().Base;
    if (Size == 0) return base;
    const std::uint8_t flags = Data[0];
    if ((flags & 2) != 0) return std::string(reinterpret_cast<const char*>(Data + 1), Size - 1);
    std::string image = base;
    std::size_t at = 1;
    if ((flags & 1) != 0 && Size >= 4) {
        const std::size_t cut = Data[1] | (Data[2] << 8) | (static_cast<std::size_t>(Data[3]) << 16);
        image.resize(std::min(cut, image.size()));
        at = 4;
    }
    while (at + 4 <= Size) {
        const std::size_t pos =
            Data[at] | (Data[at + 1] << 8) | (static_cast<std::size_t>(Data[at + 2]) << 16);
        std::size_t length = Data[at + 3];
        at += 4;
        length = std::min(length, Size - at);
        if (pos < image.size())
            image.replace(pos, std::min(length, image.size() - pos), reinterpret_cast<const char*>(Data + at),
                          std::min(length, image.size() - pos));
        at += length;
    }
    return image;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const Scratch& files = Files();
    const std::string image = BuildImage(Data, Size);
    (void)CheckDataBaseImage(image);
    {
        std::ofstream out(files.Path, std::ios::binary | std::ios::trunc);
        out.write(image.data(), static_cast<std::streamsize>(image.size()));
    }
    KvDataBase db;
    db.LogError = [](const std::string&) {};
    if (!db.OpenDataBase(files.Path)) return 0;
    for (const char* nick : {"Ann", "Bob", "Cid", "nobody"}) {
        const std::int32_t id = db.GetUserID(nick);
        if (id <= 0) continue;
        for (std::int16_t value = 0; value <= 12; ++value)
            (void)db.ReadValue(id, value);
        (void)db.GetSubItem(id, UserValue::MemoChain);
    }
    const std::int32_t chan = db.GetChanID("#lobby");
    for (std::int16_t value = 0; value <= 12 && chan > 0; ++value)
        (void)db.ReadValue(chan, value);
    for (int slot = 0; slot < 40; ++slot)
        (void)db.GetGlobalVal(slot);
    // Writes as the server makes them: a registration, a long value, a removal.
    db.CreateUser("Dan", "secret1", "dan@example.org", "EN");
    const std::int32_t dan = db.GetUserID("Dan");
    if (dan > 0) db.WriteValue(dan, UserValue::AwayMsg, std::string(150, 'z'));
    db.CreateChannel("#new", "Dan", "pw");
    db.RemoveUser("Bob");
    db.RemoveChan("#lobby");
    db.SetGlobalVal(13, "DE");
    db.CloseDataBase();
    return 0;
}
