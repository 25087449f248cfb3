/*
 * Builds the console's main window and passes the connection's view calls on to its panes. The
 * constructor creates the settings page inside a scrolling frame (Picture2), the hidden statistics
 * page in the same place, the message pane below, and the menus. It then lays them out, and only
 * after that creates and connects the IRCConnection, which is handed this window as its view. Menu
 * commands that send lines go through SendCommand, which counts the lines SendLine could not hand
 * over and reports them once per command. Closing offers to save unsaved settings and runs the
 * event loop briefly, so saved lines can leave before the connection is destroyed.
 */
#include "console/Form1.h"

#include "console/AdminCommands.h"
#include "console/Cp1252.h"
#include "console/IRCConnection.h"
#include "console/LoginFile.h"
#include "console/MessagePane.h"
#include "console/ServiceControl.h"
#include "console/SettingsPage.h"
#include "console/StatisticsPage.h"
#include "desktop/DesktopSupport.h"
#include "net/EventLoop.h"

#include <QApplication>
#include <QCloseEvent>
#include <QInputDialog>
#include <QLabel>
#include <QMenuBar>
#include <QScrollBar>

#include <algorithm>
#include <chrono>

namespace Console
{

namespace
{

// The designed window, 9045 x 7230 twips, and the pane, 1455 twips high, at 15 twips per pixel.
constexpr int WindowWidth = 603;
constexpr int WindowHeight = 482;
constexpr int PaneHeight = 97;
// The settings page starts this many pixels from the left, beside the console picture; Form_Resize
// subtracts it from the width the page gets.
constexpr int PageLeft = 168;
// A scroll bar step moves the page two pixels.
constexpr int ScrollUnit = 2;
// Space kept between a control that gets the focus and the edge of the visible part of the page.
constexpr int FocusMargin = 8;
// Long enough for a few lines to leave on loopback, short enough not to be noticed.
constexpr auto SaveGraceTime = std::chrono::milliseconds(200);

} // namespace

Form1::Form1(std::string Root) : RootPath(std::move(Root))
{
    // "[*]" is where Qt shows the mark of unsaved settings (an asterisk).
    setWindowTitle("KorvaneIRCD - Console[*]");
    setWindowIcon(ProgramIcon());
    resize(WindowWidth, WindowHeight);
    // closeEvent reads the answer as follows: Cancel keeps the window open, Yes saves and then
    // closes, and No closes without saving.
    AskToSave = [this] {
        return QMessageBox::question(this, windowTitle(),
                                     FromCp1252("Sollen die ge\xE4nderten Einstellungen \xFC"
                                                "bernommen werden?"),
                                     QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    };

    auto* body = new QWidget(this);
    setCentralWidget(body);
    // With this filter, Form_Resize runs on every resize of the central widget.
    body->installEventFilter(this);
    Picture2 = new QWidget(body);
    Picture = new QLabel(Picture2);
    Picture->setPixmap(ConsolePicture());
    Picture->adjustSize();
    // The page sends through SendLine, so page lines that find no connection count toward the
    // UnsentLines of the command running.
    Picture1 = new SettingsPage(
        Picture2, [this](std::string_view Line) { SendLine(Line); }, RootPath);
    Picture1->move(PageLeft, 0);
    // Together with the "[*]" in the title, this shows the asterisk exactly while the page holds
    // unsaved changes.
    Picture1->OnUnsavedChanged = [this] { setWindowModified(Picture1->HasUnsavedChanges()); };
    VScroll1 = new QScrollBar(Qt::Vertical, Picture2);
    // Hidden until Form_Resize finds the page taller than its frame.
    VScroll1->hide();
    // The value counts steps of ScrollUnit pixels: a value of 10 moves the page to y = -20.
    QObject::connect(VScroll1, &QScrollBar::valueChanged, this,
                     [this](int Value) { Picture1->move(PageLeft, -ScrollUnit * Value); });
    // The wheel scrolls wherever the pointer is over the page or its frame, not only over the bar.
    Picture1->installEventFilter(this);
    Picture2->installEventFilter(this);
    // Tab walks through every control on the page, also those scrolled out of sight.
    QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* Now) {
        if (Now != nullptr && Picture1->isAncestorOf(Now)) EnsureVisible(Now);
    });
    Statistik = new StatisticsPage(body, RootPath);
    Statistik->hide();
    Picture3 = new MessagePane(body);
    Picture3->resize(WindowWidth, PaneHeight);
    BuildMenus();

    Picture1->ReadStartType();
    Form_Resize();
    // Created last, because the connection reports into the pane and the page, so both must
    // already exist.
    IRCConn = std::make_unique<IRCConnection>(*this);
    IRCConn->Connect();
}

Form1::~Form1()
{
    // The connection says goodbye in the pane, which must still exist.
    IRCConn.reset();
}

void Form1::BuildMenus()
{
    // Captions are Windows-1252 bytes converted for Qt. The handler is a member pointer called on
    // this window. The action is returned so menDreload can be relabelled later.
    auto add = [this](QMenu* Menu, const char* Caption, void (Form1::*Handler)(),
                      QKeySequence Shortcut = {}) {
        QAction* action = Menu->addAction(FromCp1252(Caption));
        action->setShortcut(Shortcut);
        QObject::connect(action, &QAction::triggered, this, [this, Handler] { (this->*Handler)(); });
        return action;
    };
    QMenu* menDatei = menuBar()->addMenu("&Datei");
    add(menDatei,
        "Einstellungen \xFC"
        "bernehmen",
        &Form1::menDsave_Click, QKeySequence(Qt::CTRL | Qt::Key_S));
    menDreload = add(menDatei, "Einstellungen verwerfen", &Form1::menDreload_Click, QKeySequence(Qt::Key_F5));
    menDatei->addSeparator();
    // Quitting goes through close(), so it passes through closeEvent and its prompt to save.
    QAction* menDend = menDatei->addAction("Beenden");
    menDend->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    QObject::connect(menDend, &QAction::triggered, this, [this] { close(); });

    QMenu* menAnsicht = menuBar()->addMenu("&Ansicht");
    add(menAnsicht, "Einstellungen", &Form1::menAsettings_Click);
    add(menAnsicht, "Statistik", &Form1::menAstat_Click);

    QMenu* menServer = menuBar()->addMenu("&Server");
    add(menServer, "Server starten", &Form1::menSstart_Click);
    add(menServer, "Server beenden", &Form1::menSstop_Click);
    menServer->addSeparator();
    add(menServer, "Server pausieren", &Form1::menSbreak_Click);
    add(menServer, "Pausierung aufheben", &Form1::menSstoppause_Click);
    menServer->addSeparator();
    add(menServer, "Dateien neu einlesen", &Form1::menSrefresh_Click);

    QMenu* menBefehle = menuBar()->addMenu("&Befehle");
    add(menBefehle, "Alle User trennen", &Form1::menBkill_Click);
    add(menBefehle, "Adressbereich sperren...", &Form1::menBbann_Click);
    add(menBefehle, "Administrator hinzuf\xFCgen...", &Form1::menBaddadmin_Click);

    QMenu* menFrag = menuBar()->addMenu("&?");
    QAction* menInfo = menFrag->addAction("Info");
    menInfo->setShortcut(QKeySequence(Qt::Key_F1));
}

// A line counts as unsent when there is no connection, or when the connection's SendLine returns
// false.
void Form1::SendLine(std::string_view Line)
{
    if (!IRCConn || !IRCConn->SendLine(Line)) ++UnsentLines;
}

// The counter is zeroed before and after, so lines the page sends outside a command never show up
// in a report. A Save that sends three lines with no connection gives one red entry, not three.
void Form1::SendCommand(const char* Caption, const std::function<void()>& Action)
{
    UnsentLines = 0;
    Action();
    if (UnsentLines > 0)
        AddToBuff(std::string("\xB7 Nicht gesendet (keine Verbindung): ") + Caption, PaneColor::Red);
    UnsentLines = 0;
}

void Form1::AddToBuff(const std::string& Text, std::uint32_t Color)
{
    Picture3->AddToBuff(Text, Color);
}

void Form1::ReLoadVals(IRCConnection& Conn)
{
    // Only fields the login file holds are overwritten; a missing one keeps the connection's
    // current value.
    const LoginData login = ReadLoginFile(RootPath);
    if (login.Server) Conn.Server = *login.Server;
    if (login.Port) Conn.Port = *login.Port;
    if (login.NickPass) Conn.NickPass = *login.NickPass;
    if (login.ServerPass) Conn.ServerPass = *login.ServerPass;
}

void Form1::SetChatLink(const std::string& Link)
{
    Picture1->SetChatLink(Link);
}

void Form1::DrawGUI(std::string_view GuiStr)
{
    // A new layout changes the page's height, so the scroll range must be worked out again.
    Picture1->DrawGUI(GuiStr);
    Form_Resize();
}

void Form1::SetValueByName(std::string_view VName, std::string_view Value)
{
    Picture1->SetValueByName(VName, Value);
}

void Form1::SetElemVis(bool Visible)
{
    Picture1->SetElemVis(Visible);
}

bool Form1::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == centralWidget() && Event->type() == QEvent::Resize) Form_Resize();
    // Wheel events over the page or its frame go to the scroll bar, and are consumed, only while
    // the bar is shown; otherwise they take their normal course.
    if ((Watched == Picture1 || Watched == Picture2) && Event->type() == QEvent::Wheel &&
        VScroll1->isVisible()) {
        QCoreApplication::sendEvent(VScroll1, Event);
        return true;
    }
    return QMainWindow::eventFilter(Watched, Event);
}

void Form1::EnsureVisible(const QWidget* Widget)
{
    if (!VScroll1->isVisible()) return;
    // top is the control's offset within the page, and shownTop is the page offset at the frame's
    // upper edge.
    const int top = Widget->mapTo(Picture1, QPoint(0, 0)).y();
    const int bottom = top + Widget->height();
    const int shownTop = -Picture1->y();
    const int frameHeight = Picture2->height();
    // Example with a frame 300 high and the page at y = -100 (shownTop 100): a control at top 50
    // gives 42 < 100, so the value becomes 21 and the page moves to -42.
    if (top - FocusMargin < shownTop) {
        VScroll1->setValue((std::max(0, top - FocusMargin)) / ScrollUnit);
    } else if (bottom + FocusMargin > shownTop + frameHeight) {
        // Same frame, control at top 450 and 20 high: 478 > 400, so newTop = 178 and the value is
        // 89 (rounded up so the margin holds), showing 178 to 478.
        const int newTop = bottom + FocusMargin - frameHeight;
        VScroll1->setValue((newTop + ScrollUnit - 1) / ScrollUnit);
    }
}

void Form1::Form_Resize()
{
    // Layout is skipped while minimized; the next resize of the body redoes it.
    if (isMinimized()) return;
    const QWidget* body = centralWidget();
    const int innerWidth = body->width();
    const int innerHeight = body->height();
    // The frame gets everything above the pane, less a 6-pixel gap, and never a negative height.
    Picture2->setGeometry(0, 0, innerWidth, std::max(0, innerHeight - PaneHeight - 6));
    Picture3->setGeometry(0, innerHeight - PaneHeight, innerWidth, PaneHeight);
    // The statistics page takes the frame's exact rectangle, so switching views moves nothing.
    Statistik->setGeometry(Picture2->geometry());
    const int frameHeight = std::max(1, Picture2->height());
    // The page takes the width beside the picture, less the scroll bar's.
    Picture1->resize(std::max(0, innerWidth - PageLeft - VScroll1->sizeHint().width()), Picture1->height());
    VScroll1->setGeometry(Picture2->width() - VScroll1->sizeHint().width(), 0, VScroll1->sizeHint().width(),
                          frameHeight);
    const int pageHeight = Picture1->height();
    // The bar counts in steps of two pixels; one click on an arrow moves the page by one row and
    // one click beside the handle by what the frame shows.
    VScroll1->setMaximum(std::max(0, (pageHeight - frameHeight + ScrollUnit - 1) / ScrollUnit));
    VScroll1->setSingleStep(SettingsPage::RowHeight / ScrollUnit);
    VScroll1->setPageStep(std::max(1, frameHeight / ScrollUnit));
    // While hidden, eventFilter forwards no wheel events and EnsureVisible does nothing.
    VScroll1->setVisible(pageHeight > frameHeight);
    Picture3->update();
}

void Form1::menDsave_Click()
{
    SendCommand("Einstellungen \xFC"
                "bernehmen",
                [this] { Picture1->Save(); });
}

// F5 fetches what the page shown holds: the settings from the server, or the statistics files.
void Form1::menDreload_Click()
{
    // F5 acts on whichever page is showing; only the settings reload sends lines and goes through
    // SendCommand.
    if (Statistik->isHidden())
        SendCommand("Einstellungen verwerfen", [this] { Picture1->RetrValues(); });
    else
        Statistik->Refresh();
}

void Form1::menAsettings_Click()
{
    Statistik->hide();
    Picture2->show();
    menDreload->setText("Einstellungen verwerfen");
}

void Form1::menAstat_Click()
{
    // Reloaded before it is shown, so the page never appears with stale figures.
    Statistik->Refresh();
    Picture2->hide();
    Statistik->show();
    menDreload->setText("Statistik neu einlesen");
}

void Form1::menSstart_Click()
{
    RunServiceCommand(ServiceCommand::Start, this,
                      [this](const std::string& Failure) { ShowServiceFailure(Failure); });
    AddToBuff("\xB7 Server Starten", PaneColor::Grey);
    // The connection can already be gone once closing has begun.
    if (!IRCConn) return;
    IRCConn->Connect();
    IRCConn->ExitMode = false;
}

void Form1::menSstop_Click()
{
    RunServiceCommand(ServiceCommand::Stop, this,
                      [this](const std::string& Failure) { ShowServiceFailure(Failure); });
    AddToBuff("\xB7 Server beenden", PaneColor::Grey);
    // The server closing our connection is expected now: no new attempt.
    if (IRCConn) IRCConn->ExitMode = true;
}

void Form1::menSbreak_Click()
{
    RunServiceCommand(ServiceCommand::Pause, this,
                      [this](const std::string& Failure) { ShowServiceFailure(Failure); });
    AddToBuff("\xB7 Server Pausieren", PaneColor::Grey);
}

void Form1::menSstoppause_Click()
{
    RunServiceCommand(ServiceCommand::Continue, this,
                      [this](const std::string& Failure) { ShowServiceFailure(Failure); });
    AddToBuff("\xB7 Contiue", PaneColor::Grey);
}

// Each line systemctl said gets an entry of its own, the last naming the command.
void Form1::ShowServiceFailure(const std::string& Failure)
{
    std::size_t start = 0; // "" when systemctl did its work: nothing to show
    // UTF-8 throughout, as systemctl writes it.
    while (start < Failure.size()) {
        // find returns npos for the last line; min turns it into the end, so a last line without
        // "\n" is still shown. Empty lines are skipped, so "a\n\nb" gives two entries.
        const std::size_t end = std::min(Failure.find('\n', start), Failure.size());
        if (end > start) AddToBuff("\xC2\xB7 " + Failure.substr(start, end - start), PaneColor::Red);
        start = end + 1;
    }
}

void Form1::menSrefresh_Click()
{
    SendCommand("Dateien neu einlesen", [this] { SendLine(RefreshLine); });
}

void Form1::menBkill_Click()
{
    SendCommand("Alle User trennen", [this] { SendLine(KillAllLine); });
}

void Form1::menBbann_Click()
{
    const QString mask =
        QInputDialog::getText(this, windowTitle(), "Adressmaske:  (z.b. *.provider.de oder *.at)");
    // Capturing by reference is enough here, because SendCommand runs the action before it
    // returns.
    SendCommand("Adressbereich sperren", [&] { SendLine(BanLine(ToServer(mask))); });
}

void Form1::menBaddadmin_Click()
{
    const QString nick = QInputDialog::getText(
        this, windowTitle(),
        "Nick des Users:\n\n(Der User muss unter diesem Nick mit dem Server verbunden sein)");
    // As with the ban, an empty nick (or a cancelled dialog) makes AddAdminLine return an empty
    // line.
    SendCommand("Administrator hinzuf\xFCgen", [&] { SendLine(AddAdminLine(ToServer(nick))); });
}

void Form1::closeEvent(QCloseEvent* Event)
{
    if (Picture1->HasUnsavedChanges()) {
        // The prompt is shown only when the page reports unsaved changes.
        const QMessageBox::StandardButton answer = AskToSave();
        if (answer == QMessageBox::Cancel) {
            Event->ignore();
            return;
        }
        if (answer == QMessageBox::Yes) {
            Picture1->Save();
            // Save only queues its lines; this gives them up to SaveGraceTime to leave before the
            // connection is dropped.
            LetOutputLeave();
        }
    }
    Event->accept();
    // The connection is dropped as soon as closing is accepted, while every pane still exists; the
    // destructor then finds it already gone.
    IRCConn.reset();
}

void Form1::LetOutputLeave()
{
    // The loop ends when the output queue is empty, the connection is gone, or the deadline has
    // passed.
    const auto deadline = std::chrono::steady_clock::now() + SaveGraceTime;
    while (IRCConn && IRCConn->HasQueuedOutput()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // left is positive here, so no wait runs past the deadline: 150 ms into the 200 ms grace
        // time, it waits at most 50 ms.
        EventLoop::Get().RunOnce(static_cast<int>(left.count()));
    }
}

} // namespace Console
