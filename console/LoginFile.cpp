/*
 * Reads the login file line by line into LoginData, stopping at the first missing line so that
 * later fields stay unset.
 */
#include "console/LoginFile.h"

#include <charconv>
#include <fstream>

namespace Console
{

namespace
{

// The server ends its lines with CR LF.
bool ReadLine(std::istream& in, std::string& line)
{
    if (!std::getline(in, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

} // namespace

LoginData ReadLoginFile(const std::string& RootPath)
{
    LoginData data;
    std::ifstream in(RootPath + "Login.dat", std::ios::binary);
    if (!in) return data;
    std::string line;
    if (!ReadLine(in, line)) return data;
    data.Server = line;
    if (!ReadLine(in, line)) return data;
    long port = 0;
    // The whole line must be a number: "6667 " or "66x" leaves Port unset, while the lines after
    // it are still read.
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), port);
    if (ec == std::errc() && end == line.data() + line.size()) data.Port = port;
    if (!ReadLine(in, line)) return data;
    data.NickPass = line;
    if (!ReadLine(in, line)) return data;
    data.ServerPass = line;
    return data;
}

} // namespace Console
