/*
 * Parses a JSON text into a tree of JsonValue by recursive descent, with one cursor, At, over a
 * string_view that every scanner advances. Value looks at the first character and hands objects,
 * arrays and strings to Object, Array and String, which call Value again for what they hold;
 * literals and numbers are scanned in place. Parse keeps the result only if nothing but whitespace
 * follows it. JsonValue keeps object members in document order. Its index operators return one
 * shared Null value for a missing key or index, so a test can chain lookups such as
 * root["a"][0]["b"] without checking each step.
 */
#pragma once
// A strict JSON reader for the tests: what chanstats --json prints must be read back by any script,
// so anything a strict parser refuses (raw control characters, bad escapes, trailing commas) fails.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    // Says which of the fields below hold the value: Flag for Bool, Text for String and Number,
    // Items for Array, Members for Object.
    Kind Type = Kind::Null;
    bool Flag = false;
    std::string Text; // a string's value (UTF-8), or a number as written
    std::vector<JsonValue> Items;
    // Members are kept in document order, and a repeated name is stored each time; lookup finds
    // the first.
    std::vector<std::pair<std::string, JsonValue>> Members;

    // Linear search by name; on anything but an object Members is empty, so the result is the
    // shared Null value.
    const JsonValue& operator[](std::string_view Key) const
    {
        for (const auto& [name, value] : Members)
            if (name == Key) return value;
        return Missing();
    }
    const JsonValue& operator[](std::size_t Index) const
    {
        return Index < Items.size() ? Items[Index] : Missing();
    }
    bool IsNull() const { return Type == Kind::Null; }
    // Converts Text on demand. from_chars stops at the first character that is not a digit, so
    // "6.2" gives 6. On failure it leaves value untouched, so empty or non-numeric text, as in a
    // missing value, gives -1.
    std::int64_t Number() const
    {
        std::int64_t value = -1;
        std::from_chars(Text.data(), Text.data() + Text.size(), value);
        return value;
    }

private:
    // A function-local static, so the reference handed out stays valid for the whole program.
    static const JsonValue& Missing()
    {
        static const JsonValue none;
        return none;
    }
};

class JsonReader
{
public:
    // The value, or nothing when Text is not exactly one strict JSON value.
    static std::optional<JsonValue> Parse(std::string_view Text)
    {
        JsonReader reader(Text);
        std::optional<JsonValue> value = reader.Value();
        reader.SkipSpace();
        // Trailing text after a whole value, as in "1 2" or "{}x", refuses the whole input.
        if (!value || reader.At != Text.size()) return std::nullopt;
        return value;
    }

private:
    explicit JsonReader(std::string_view Text) : In(Text) {}

    // Only the four whitespace characters JSON allows.
    void SkipSpace()
    {
        while (At < In.size() && (In[At] == ' ' || In[At] == '\n' || In[At] == '\r' || In[At] == '\t'))
            ++At;
    }
    bool Take(char c)
    {
        SkipSpace();
        if (At < In.size() && In[At] == c) {
            ++At;
            return true;
        }
        return false;
    }
    // Matches W exactly at the cursor without skipping whitespace; substr stops at the end of the
    // input, so a shorter remainder never matches.
    bool Word(std::string_view W)
    {
        if (In.substr(At, W.size()) != W) return false;
        At += W.size();
        return true;
    }

    std::optional<JsonValue> Value()
    {
        SkipSpace();
        if (At >= In.size()) return std::nullopt;
        JsonValue value;
        const char c = In[At];
        if (c == '{') return Object();
        if (c == '[') return Array();
        if (c == '"') {
            value.Type = JsonValue::Kind::String;
            if (!String(value.Text)) return std::nullopt;
            return value;
        }
        if (Word("null")) return value;
        // Type is set to Bool before the literals are tried; if neither matches, the number scan
        // below either sets Number or refuses, so Bool never leaks out.
        value.Type = JsonValue::Kind::Bool;
        value.Flag = Word("true");
        if (value.Flag || Word("false")) return value;
        const std::size_t start = At;
        if (At < In.size() && In[At] == '-') ++At;
        const std::size_t digits = At;
        while (At < In.size() && In[At] >= '0' && In[At] <= '9')
            ++At;
        // Refuses a number without digits, such as "-", and a leading zero followed by more
        // digits, such as "01", while "0" and "-0" pass; In[digits] is only read when at least one
        // digit was found.
        if (At == digits || (In[digits] == '0' && At - digits > 1)) return std::nullopt;
        // An exponent is not scanned, so "1e5" stops at 'e' and the caller then fails on it.
        if (At < In.size() && In[At] == '.') {
            const std::size_t fraction = ++At;
            while (At < In.size() && In[At] >= '0' && In[At] <= '9')
                ++At;
            // A point needs at least one digit after it, so "1." is refused.
            if (At == fraction) return std::nullopt;
        }
        value.Type = JsonValue::Kind::Number;
        value.Text = std::string(In.substr(start, At - start));
        return value;
    }

    std::optional<JsonValue> Array()
    {
        JsonValue value;
        value.Type = JsonValue::Kind::Array;
        // Steps over the '[' that Value saw.
        ++At;
        // Handles an empty array. After at least one item, a trailing comma, as in "[1,]", sends
        // Value onto ']', which it refuses.
        if (Take(']')) return value;
        do {
            std::optional<JsonValue> item = Value();
            if (!item) return std::nullopt;
            value.Items.push_back(std::move(*item));
        } while (Take(','));
        if (!Take(']')) return std::nullopt;
        return value;
    }

    std::optional<JsonValue> Object()
    {
        JsonValue value;
        value.Type = JsonValue::Kind::Object;
        ++At;
        if (Take('}')) return value;
        do {
            SkipSpace();
            std::string name;
            // A member name must be a string, and Take skips whitespace before the colon.
            if (At >= In.size() || In[At] != '"' || !String(name) || !Take(':')) return std::nullopt;
            std::optional<JsonValue> member = Value();
            if (!member) return std::nullopt;
            value.Members.emplace_back(std::move(name), std::move(*member));
        } while (Take(','));
        if (!Take('}')) return std::nullopt;
        return value;
    }

    // Takes exactly four hex digits: the end check refuses fewer, and from_chars takes no sign or
    // prefix for an unsigned value.
    bool Hex4(std::uint32_t& Code)
    {
        if (At + 4 > In.size()) return false;
        const auto [end, error] = std::from_chars(In.data() + At, In.data() + At + 4, Code, 16);
        if (error != std::errc() || end != In.data() + At + 4) return false;
        At += 4;
        return true;
    }

    // Writes one code point as UTF-8 of one to four bytes; for example, U+00FC becomes 0xC3 0xBC.
    static void AppendUtf8(std::string& Out, std::uint32_t Code)
    {
        if (Code < 0x80) {
            Out += static_cast<char>(Code);
        } else if (Code < 0x800) {
            Out += static_cast<char>(0xC0 | (Code >> 6));
            Out += static_cast<char>(0x80 | (Code & 0x3F));
        } else if (Code < 0x10000) {
            Out += static_cast<char>(0xE0 | (Code >> 12));
            Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
            Out += static_cast<char>(0x80 | (Code & 0x3F));
        } else {
            Out += static_cast<char>(0xF0 | (Code >> 18));
            Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
            Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
            Out += static_cast<char>(0x80 | (Code & 0x3F));
        }
    }

    // Called with At on the opening quote, it returns true with At past the closing one. Raw bytes
    // of 0x80 and up are copied as they stand, without checking them as UTF-8.
    bool String(std::string& Out)
    {
        ++At;
        while (At < In.size()) {
            const char c = In[At++];
            if (c == '"') return true;
            // JSON forbids raw control characters inside a string.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                Out += c;
                continue;
            }
            if (At >= In.size()) return false;
            const char escaped = In[At++];
            // simple and meant line up index by index: the escape letter at i means the character
            // at i.
            const std::string_view simple = "\"\\/bfnrt";
            const std::string_view meant = "\"\\/\b\f\n\r\t";
            if (const std::size_t i = simple.find(escaped); i != std::string_view::npos) {
                Out += meant[i];
                continue;
            }
            std::uint32_t code = 0;
            if (escaped != 'u' || !Hex4(code)) return false;
            if (code >= 0xD800 && code <= 0xDBFF) {
                std::uint32_t low = 0;
                if (!Word("\\u") || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            } else if (code >= 0xDC00 && code <= 0xDFFF) {
                return false;
            }
            AppendUtf8(Out, code);
        }
        // The input ended before the closing quote.
        return false;
    }

    std::string_view In;
    // The only mutable state; every scanner moves it forward and none moves it back.
    std::size_t At = 0;
};
