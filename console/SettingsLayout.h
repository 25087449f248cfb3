#pragma once
// The settings layout text the server sends for the key "valuelist": elements separated by "\",
// each an optional "r" (read-only), a type letter, ":", the key, ":" and the label.

#include <string>
#include <string_view>
#include <vector>

namespace Console
{

// The settings page has this many element slots; further elements of a layout are left out.
constexpr std::size_t MaxElements = 65;
// Keys are kept to this many characters.
constexpr std::size_t MaxKeyLength = 24;

struct LayoutElement {
    std::string Label;
    std::string Type; // "i" number, "s" text, "b" yes/no; anything else takes a row and shows nothing
    bool Locked = false;
    std::string Key; // empty when the element has none
};

// The first ":" of an element makes the character before it the type and the one before that the
// read-only mark (anywhere in the text, so the value's leading space serves the first element);
// every further ":" makes the text since the previous ":" the key; the label runs from the last
// ":" to the "\" or the end of the text.
std::vector<LayoutElement> ParseLayout(std::string_view GuiStr);

} // namespace Console
