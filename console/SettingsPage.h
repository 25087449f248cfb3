#pragma once
// The settings page: general links, the service's start type and one element per server setting,
// built from the layout text the server sends. Values come and go as OperServ "values" lines.

#include "console/SettingsLayout.h"

#include <QWidget>

#include <array>
#include <functional>
#include <string>
#include <string_view>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;

namespace Console
{

class LinkEdit;
class LinkLabel;

class SettingsPage final : public QWidget
{
public:
    // SendLine carries a line to the server; RootPath is the program directory with its "/".
    SettingsPage(QWidget* Parent, std::function<void(std::string_view)> SendLine, std::string RootPath);

    static constexpr int ElementLeft = 16;
    static constexpr int RowHeight = 32;

    void DrawGUI(std::string_view GuiStr);
    void RetrValues();
    void SetValueByName(std::string_view VName, std::string_view Value);
    void SetElemVis(bool Visible);
    void Save();
    // Edited elements whose value the server has not sent back since, or a changed start type.
    bool HasUnsavedChanges() const;
    // Asks systemctl for the service's start type, in the background: Check2 is greyed out until
    // the answer comes (StartTypePending), and the window goes on meanwhile.
    void ReadStartType();
    bool StartTypePending = false;
    // Called whenever what HasUnsavedChanges says may have changed (the window marks its title).
    std::function<void()> OnUnsavedChanged;
    void SetChatLink(const std::string& Link);

    // Element slots, as the server's keys fill them.
    std::array<std::string, MaxElements> ElemName;
    std::array<std::string, MaxElements> ElemType;
    std::array<bool, MaxElements> ElemLocked{};
    std::array<bool, MaxElements> ElemChanged{};
    bool AutoStartChanged = false;

    struct ElementControls {
        QLabel* Label1 = nullptr;
        QLineEdit* Text3 = nullptr; // number
        QLineEdit* Text2 = nullptr; // text
        QCheckBox* Check1 = nullptr;
    };
    std::array<ElementControls, MaxElements> Controls;

    QCheckBox* Check2 = nullptr;
    LinkLabel* Label4 = nullptr;
    LinkEdit* Text1 = nullptr;

protected:
    void resizeEvent(QResizeEvent* Event) override;

private:
    // Sets the mark of an element: an edited control is drawn on a light yellow ground (a check
    // box in bold) until the server sends its value back.
    void MarkChanged(std::size_t Index, bool Changed);
    void ShowStartType(int Type);
    // The start type's mark: the box in bold while the operator's choice is not saved.
    void MarkStartType(bool Changed);
    // Widens the controls to the page's width (a maximised window has more room for the values).
    void LayOutWidths();
    // A slot is in use when its key starts with a printable character.
    bool SlotInUse(std::size_t Index) const
    {
        return !ElemName[Index].empty() && static_cast<unsigned char>(ElemName[Index][0]) > 32;
    }
    void CreateElement(const LayoutElement& Element, std::size_t Index, int Left, int Top);
    void CheckMotd();
    QLineEdit* TextBox(std::size_t Index, bool Number);

    std::function<void(std::string_view)> SendLine;
    std::string RootPath;
    int Line1Top = 0;
    std::array<QFrame*, 2> Lines{};
};

} // namespace Console
