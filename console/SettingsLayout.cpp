#include "console/SettingsLayout.h"

#include "common/Text.h"

namespace Console
{

namespace
{

LayoutElement ReadElement(std::string_view GuiStr, std::size_t Begin, std::size_t End)
{
    LayoutElement element;
    std::size_t previousColon = std::string_view::npos;
    for (std::size_t i = Begin; i < End; ++i) {
        if (GuiStr[i] != ':') continue;
        if (previousColon == std::string_view::npos) {
            if (i >= 1) element.Type = std::string(1, GuiStr[i - 1]);
            element.Locked = i >= 2 && GuiStr[i - 2] == 'r';
        } else {
            const std::string_view key = GuiStr.substr(previousColon + 1, i - previousColon - 1);
            element.Key = std::string(TrimRight(key.substr(0, MaxKeyLength)));
        }
        previousColon = i;
    }
    if (previousColon != std::string_view::npos)
        element.Label = std::string(GuiStr.substr(previousColon + 1, End - previousColon - 1));
    return element;
}

} // namespace

std::vector<LayoutElement> ParseLayout(std::string_view GuiStr)
{
    std::vector<LayoutElement> elements;
    std::size_t begin = 0;
    while (elements.size() < MaxElements) {
        const std::size_t end = std::min(GuiStr.find('\\', begin), GuiStr.size());
        elements.push_back(ReadElement(GuiStr, begin, end));
        if (end == GuiStr.size()) break;
        begin = end + 1;
    }
    return elements;
}

} // namespace Console
