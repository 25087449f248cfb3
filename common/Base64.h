#pragma once
// Base64 as SASL carries it (RFC 4648, with padding): strict, so garbage is refused rather than
// read as something else.

#include <optional>
#include <string>
#include <string_view>

// The bytes, or nothing when Text is not well-formed Base64 (wrong length, a foreign character,
// padding anywhere but at the end).
std::optional<std::string> DecodeBase64(std::string_view Text);
std::string EncodeBase64(std::string_view Bytes);
