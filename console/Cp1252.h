#pragma once
// The server speaks Windows-1252 bytes; the window shows Unicode.

#include <QString>

#include <string>
#include <string_view>

namespace Console
{

QString FromCp1252(std::string_view Bytes);
// Characters Windows-1252 cannot hold become "?".
std::string ToCp1252(const QString& Text);

} // namespace Console
