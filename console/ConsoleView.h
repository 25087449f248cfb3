#pragma once
// What the console's connection needs of its window: the message pane, the login file, the chat
// link and the settings page. The window implements it; tests put a recorder in its place.

#include <cstdint>
#include <string>
#include <string_view>

namespace Console
{

// Colours of message pane entries, 0xRRGGBB.
namespace PaneColor
{
constexpr std::uint32_t White = 0xFFFFFF;
constexpr std::uint32_t Grey = 0xA0A0A0;
constexpr std::uint32_t Red = 0xFF0000;
constexpr std::uint32_t Green = 0x00FF00;
constexpr std::uint32_t Yellow = 0xFFFF00;
} // namespace PaneColor

class IRCConnection;

class ConsoleView
{
public:
    virtual ~ConsoleView() = default;
    // Adds an entry to the message pane.
    virtual void AddToBuff(const std::string& Text, std::uint32_t Color) = 0;
    // Reads the login file into the connection's Server, Port, NickPass and ServerPass.
    virtual void ReLoadVals(IRCConnection& Conn) = 0;
    // The chat link of the settings page ("IRC://host[:port]/").
    virtual void SetChatLink(const std::string& Link) = 0;
    // Builds the settings page from the server's layout text and asks for every value.
    virtual void DrawGUI(std::string_view GuiStr) = 0;
    // Puts the server's value of one setting into its element.
    virtual void SetValueByName(std::string_view VName, std::string_view Value) = 0;
    // Shows or hides the settings elements.
    virtual void SetElemVis(bool Visible) = 0;
};

} // namespace Console
