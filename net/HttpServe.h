#pragma once
// Plain HTTP on the WebSocket port: a request that asks for no upgrade is handed to a responder
// (the server's pages), and its answer is written back, a file body in pieces as the socket takes
// them. The session reads and writes; the responder only decides what the answer is.

#include <cstdint>
#include <string>
#include <string_view>

// A request for a page, its headers read and checked already. Views into it do not outlive the
// call to the responder.
struct HttpRequest {
    std::string Method; // GET or HEAD
    std::string Path;   // the target up to "?", as sent (percent escapes not decoded)
    std::string Query;  // after "?", without it
    std::string Host;   // the Host header, empty when there was none (HTTP/1.0)
    std::string IfNoneMatch;
    bool AcceptsGzip = false;
    std::string Peer; // the client's address
    bool OverTls = false;
};

// An open file the answer's body is read from; closed when the answer is done or dropped.
class FileBody
{
public:
    FileBody() = default;
    FileBody(int Fd, std::uint64_t Size) : Handle(Fd), Left(Size) {}
    ~FileBody();
    FileBody(FileBody&& Other) noexcept;
    FileBody& operator=(FileBody&& Other) noexcept;
    FileBody(const FileBody&) = delete;
    FileBody& operator=(const FileBody&) = delete;

    bool Open() const { return Handle >= 0; }
    std::uint64_t Size() const { return Left; }
    // The bytes the answer announces and reads from the start of the file.
    void Expect(std::uint64_t Size) { Left = Size; }
    // Appends up to Most bytes of the file to Into; false when the file could not be read or
    // ended before the size announced.
    bool ReadInto(std::string& Into, std::size_t Most);
    void Close();

private:
    int Handle = -1;
    std::uint64_t Left = 0;
};

struct HttpReply {
    int Status = 200;
    // Header lines beyond those the session writes itself (status line, Content-Length,
    // Connection), each ending in CR LF.
    std::string Headers;
    // The body: Text, or else the file when it is open.
    std::string Text;
    FileBody File;
};

class HttpResponder
{
public:
    virtual ~HttpResponder() = default;
    virtual HttpReply Answer(const HttpRequest& Request) = 0;
};

// "200" gives "OK", and so on for every status the port answers with.
std::string_view HttpStatusText(int Status);
