#pragma once
// The server sends UTF-8 (older servers Windows-1252); the window shows Unicode, and its own
// texts are written in Windows-1252.

#include <QString>

#include <string>
#include <string_view>

namespace Console
{

QString FromCp1252(std::string_view Bytes);
// Characters Windows-1252 cannot hold become "?".
std::string ToCp1252(const QString& Text);
// A line from the server: UTF-8 when the bytes are well-formed UTF-8, else Windows-1252.
QString FromServer(std::string_view Bytes);
// What the console sends: UTF-8, as every client writes today.
std::string ToServer(const QString& Text);

} // namespace Console
