#pragma once
// Nicks and channel names in the statistics files are the bytes users sent: Windows-1252 from older
// clients, UTF-8 from most of today's. Pages and scripts want UTF-8, so each text is taken as UTF-8
// when it is valid UTF-8 and read as Windows-1252 otherwise.

#include <string>
#include <string_view>

bool IsUtf8(std::string_view Text);
// Bytes the code page leaves undefined become U+FFFD.
std::string Utf8FromCp1252(std::string_view Text);
// A file field is cut after 32 bytes, which may split the last UTF-8 character: such a stump is
// dropped rather than taking the whole text for Windows-1252.
std::string TextAsUtf8(std::string_view Text);
