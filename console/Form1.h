#pragma once
// The console window: the settings page (or the statistics page) above, the message pane below, the
// menus, and the one connection to the server.

#include "console/ConsoleView.h"

#include <QMainWindow>
#include <QMessageBox>

#include <functional>
#include <memory>
#include <string>

class QAction;
class QLabel;
class QScrollBar;

namespace Console
{

class IRCConnection;
class MessagePane;
class SettingsPage;
class StatisticsPage;

class Form1 final : public QMainWindow, public ConsoleView
{
public:
    // RootPath is the program directory with its trailing "/", where the login file is read.
    explicit Form1(std::string RootPath);
    ~Form1() override;

    // ConsoleView
    void AddToBuff(const std::string& Text, std::uint32_t Color) override;
    void ReLoadVals(IRCConnection& Conn) override;
    void SetChatLink(const std::string& Link) override;
    void DrawGUI(std::string_view GuiStr) override;
    void SetValueByName(std::string_view VName, std::string_view Value) override;
    void SetElemVis(bool Visible) override;

    // Asks whether to save unsaved settings before closing; tests answer in its place.
    std::function<QMessageBox::StandardButton()> AskToSave;

    std::unique_ptr<IRCConnection> IRCConn;
    SettingsPage* Picture1 = nullptr;
    MessagePane* Picture3 = nullptr;
    QWidget* Picture2 = nullptr;
    QScrollBar* VScroll1 = nullptr;
    // In Picture2's place while chosen under "Ansicht".
    StatisticsPage* Statistik = nullptr;

    // Menu handlers.
    void menDsave_Click();
    void menDreload_Click();
    void menSstart_Click();
    void menSstop_Click();
    void menSbreak_Click();
    void menSstoppause_Click();
    void menSrefresh_Click();
    void menBkill_Click();
    void menBbann_Click();
    void menBaddadmin_Click();
    void menAsettings_Click();
    void menAstat_Click();

protected:
    void closeEvent(QCloseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void BuildMenus();
    // What a failed systemctl said, into the message pane.
    void ShowServiceFailure(const std::string& Failure);
    void Form_Resize();
    void SendLine(std::string_view Line);
    // Runs a menu command that sends lines; when there is no connection to send them on, the pane
    // says which command was not carried out.
    void SendCommand(const char* Caption, const std::function<void()>& Action);
    // Scrolls the page so that Widget, a control on it, is in view.
    void EnsureVisible(const QWidget* Widget);
    // Gives saved lines a moment to leave before the connection goes.
    void LetOutputLeave();

    std::string RootPath;
    QLabel* Picture = nullptr;
    QAction* menDreload = nullptr;
    // Lines of the current command that found no connection.
    int UnsentLines = 0;
};

} // namespace Console
