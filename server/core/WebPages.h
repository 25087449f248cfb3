#pragma once
// What the WebSocket port serves to a browser that asks for no upgrade: the chat page's files
// from the web folder, the channel statistics page, and the health check and the figures for a
// monitoring system (to the addresses allowed them). Everything else is not found.

#include "net/HttpServe.h"
#include "server/lists/AddressRanges.h"

#include <cstdint>
#include <string>
#include <unordered_map>

class IRCServer;

class WebPages final : public HttpResponder
{
public:
    explicit WebPages(IRCServer& Server);
    HttpReply Answer(const HttpRequest& Request) override;

    // The web folder given on the command line (--web-root) wins over the OperServ value
    // (webroot); without either it is "web" in the program directory.
    std::string RootOption;
    std::string RootSetting;
    std::string Root() const;
    // Who may read /health and /metrics (OperServ value metricsallow), as given and as read.
    std::string MetricsAllowText;
    AddressRanges MetricsAllowed;
    // The default: this host only.
    static constexpr const char* LoopbackOnly = "127.0.0.0/8,::1";
    // The text "none" allows nobody; anything else must be a list of addresses or ranges.
    bool SetMetricsAllowed(std::string_view Text);

    // The figures in the Prometheus text format.
    std::string Metrics() const;

private:
    HttpReply FileReply(const HttpRequest& Request);
    HttpReply StatsReply(const HttpRequest& Request);
    // The gzip form of a file's bytes, made once per version of the file.
    struct Compressed {
        std::int64_t Size = -1;
        std::int64_t ModifiedNs = 0;
        std::string Bytes;
    };
    const std::string* CompressedFile(const std::string& Path, int Fd, std::int64_t Size,
                                      std::int64_t ModifiedNs);

    IRCServer& Server;
    std::unordered_map<std::string, Compressed> GzipCache;
    std::size_t GzipCacheBytes = 0;
    // The statistics page, made at most once a minute.
    std::string StatsPage;
    std::string StatsPageGzip;
    std::int64_t StatsMadeMs = 0;
    bool StatsFound = false;
};
