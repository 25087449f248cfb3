#include "server/core/SettingsDoc.h"

#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/ServerSettings.h"
#include "server/core/TextIds.h"

#include <algorithm>
#include <functional>
#include <map>
#include <string_view>

namespace
{

// What the console's layout says of a key: its kind letter(s) and its label.
struct LayoutEntry {
    std::string Kind;
    std::string Label;
};

// The layout is "kind:key:label" elements joined by "\"; a kind starting with "r" is read only.
std::map<std::string, LayoutEntry, std::less<>> ReadLayout(const std::string& Layout)
{
    std::map<std::string, LayoutEntry, std::less<>> entries;
    std::size_t pos = 0;
    while (pos <= Layout.size()) {
        const std::size_t end = std::min(Layout.find('\\', pos), Layout.size());
        const std::string_view element = std::string_view(Layout).substr(pos, end - pos);
        const std::size_t first = element.find(':');
        const std::size_t second = first == std::string_view::npos ? first : element.find(':', first + 1);
        if (second != std::string_view::npos) {
            entries[std::string(element.substr(first + 1, second - first - 1))] = {
                std::string(element.substr(0, first)), std::string(element.substr(second + 1))};
        }
        pos = end + 1;
    }
    return entries;
}

std::string KindText(std::string_view Kind)
{
    if (Kind.starts_with('r')) Kind.remove_prefix(1);
    if (Kind == "i") return "number";
    if (Kind == "b") return "switch (0/1)";
    return "text";
}

// Values that depend on the machine or the build, not on the installation: named, not shown.
std::string ValueOfAFreshInstallation(const ServerSetting& Setting, const IRCServer& Server)
{
    static const std::map<std::string_view, std::string_view> machine = {
        {"port", "6667 (or `--port`)"},
        {"name", "the machine's host name"},
        {"version", "the program's version"},
        {"deflang", "the first language file (English)"},
    };
    if (const auto found = machine.find(Setting.Key); found != machine.end())
        return std::string(found->second);
    if (Setting.Secret) return "(empty)";
    const std::string value = Setting.Get(Server, 0);
    return value.empty() ? "(empty)" : "`" + value + "`";
}

std::string Access(const ServerSetting& Setting, bool Figure)
{
    std::string access = Setting.Set == nullptr ? "read only"
                         : Figure               ? "a figure the server keeps"
                                                : "settable";
    if (Setting.Slot == ServerSetting::NoSlot) access += ", this run only";
    if (Setting.Secret) access += ", secret (never logged)";
    return access;
}

} // namespace

std::string SettingsDocument(const IRCServer& Server)
{
    const auto layout = ReadLayout(GetLangText(TextValueLayout, 0));
    std::string page =
        "# Server settings\n\n"
        "<!-- Made from the settings table of the server (server/core/ServerSettings.cpp) and the console's\n"
        "     labels; core_tests checks that this file is what they make. Do not edit it by hand. -->\n\n"
        "Every setting below is read with `/msg OperServ VALUES GET key` and, where it is settable,\n"
        "changed with `/msg OperServ VALUES SET key value` by an administrator, or on the console's\n"
        "settings page, which shows the same list. Settings are kept in the database and survive a\n"
        "restart unless the table says \"this run only\". `VALUES GET valuelist` answers the console's\n"
        "layout of the page in one machine-format line.\n\n"
        "| Key | Kind | Meaning | Fresh installation | Access |\n"
        "|---|---|---|---|---|\n";
    for (const ServerSetting& setting : ServerSettings()) {
        if (setting.Key == "valuelist") continue; // the layout itself, not a setting
        const auto entry = layout.find(setting.Key);
        const bool inLayout = entry != layout.end();
        const bool figure = setting.Set == nullptr || (inLayout && entry->second.Kind.starts_with('r'));
        std::string meaning = inLayout ? entry->second.Label : "";
        if (setting.Key == "password") meaning = "Server password (the same as `pass`)";
        page += "| `" + std::string(setting.Key) + "` | " + KindText(inLayout ? entry->second.Kind : "s") +
                " | " + meaning + " | " +
                (figure ? std::string("—") : ValueOfAFreshInstallation(setting, Server)) + " | " +
                Access(setting, figure) + " |\n";
    }
    return page;
}
