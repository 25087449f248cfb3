/*
 * Holds the descriptor a page answer's body is read from and hands it out in bounded pieces, Left
 * counting the announced bytes not yet read; also gives the reason phrase for each status the port
 * sends.
 */
#include "net/HttpServe.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

FileBody::~FileBody()
{
    Close();
}

FileBody::FileBody(FileBody&& Other) noexcept
    : Handle(std::exchange(Other.Handle, -1)), Left(std::exchange(Other.Left, 0))
{
}

FileBody& FileBody::operator=(FileBody&& Other) noexcept
{
    if (this != &Other) {
        Close();
        Handle = std::exchange(Other.Handle, -1);
        Left = std::exchange(Other.Left, 0);
    }
    return *this;
}

void FileBody::Close()
{
    if (Handle >= 0) close(Handle);
    Handle = -1;
    Left = 0;
}

bool FileBody::ReadInto(std::string& Into, std::size_t Most)
{
    // Closing sets Left to 0, so a closed body reads as finished; a body with bytes still
    // announced but no file fails.
    if (Handle < 0) return Left == 0;
    // With Left 40000 and Most 16384 the read asks for 16384; the min also keeps the cast to
    // size_t in range.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(Left, Most));
    if (want == 0) return true;
    const std::size_t before = Into.size();
    Into.resize(before + want);
    ssize_t got = 0;
    do {
        got = read(Handle, Into.data() + before, want);
    } while (got < 0 && errno == EINTR);
    // A file that shrank since it was measured cannot give what was announced: the answer is cut.
    if (got <= 0) {
        Into.resize(before);
        return false;
    }
    // A short read keeps only what came; Left shrinks by it and the next call asks for the rest.
    Into.resize(before + static_cast<std::size_t>(got));
    Left -= static_cast<std::uint64_t>(got);
    return true;
}

std::string_view HttpStatusText(int Status)
{
    switch (Status) {
    case 200:
        return "OK";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 426:
        return "Upgrade Required";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}
