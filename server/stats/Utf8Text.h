#pragma once
// Nicks and channel names in the statistics files are the bytes users sent: Windows-1252 from older
// clients, UTF-8 from most of today's. Pages and scripts want UTF-8.

#include <string>
#include <string_view>

// The text as UTF-8: kept when it is UTF-8 already, read as Windows-1252 otherwise. A file field is
// cut after 32 bytes, which may split the last UTF-8 character: such a stump is dropped rather than
// taking the whole text for Windows-1252.
std::string TextAsUtf8(std::string_view Text);
