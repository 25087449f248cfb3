#include "console/SettingsPage.h"

#include "common/Text.h"
#include "console/Cp1252.h"
#include "console/Links.h"
#include "console/ServiceControl.h"

#include <QCheckBox>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <cmath>

namespace Console
{

namespace
{

// Sizes of the page's controls in pixels. Labels and check boxes are wide enough for the shipped
// labels (two lines at most beside a box, one line on a check box).
constexpr int PageWidth = 345;
constexpr int LabelWidth = 170;
constexpr int NumberBoxWidth = 57;
constexpr int TextBoxWidth = 145;
constexpr int CheckWidth = 320;
constexpr int ControlHeight = 28;
// In a wider window labels take this share of a row, up to MaxLabelWidth, and text boxes the rest
// up to MaxTextBoxWidth: values stay near their labels on a wide screen.
constexpr int MaxLabelWidth = 320;
constexpr int MaxTextBoxWidth = 480;
constexpr int RightMargin = 24;
// The ground of an edited value that is not saved yet.
const QColor EditedColour(0xff, 0xf3, 0xb0);

QLabel* Heading(const QString& Text, QWidget* Parent, int Left, int Top)
{
    auto* label = new QLabel(Text, Parent);
    QFont font = label->font();
    font.setPointSize(12);
    font.setBold(true);
    label->setFont(font);
    label->move(Left, Top);
    label->adjustSize();
    return label;
}

QFrame* Line(QWidget* Parent, int Top)
{
    auto* line = new QFrame(Parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(8, Top, PageWidth - 16, 2);
    return line;
}

bool Ticked(std::string_view Value)
{
    return WholeValue(Value) != 0;
}

} // namespace

SettingsPage::SettingsPage(QWidget* Parent, std::function<void(std::string_view)> Sender, std::string Root)
    : QWidget(Parent), SendLine(std::move(Sender)), RootPath(std::move(Root))
{
    setAutoFillBackground(true);
    resize(PageWidth, 240);
    Heading("Algemein:", this, 16, 24);
    Lines[0] = Line(this, 48);
    Label4 = new LinkLabel("Motd (Message of the day) bearbeiten", this);
    Label4->move(16, 64);
    Label4->adjustSize();
    // The server reads its message of the day from this file at its next refresh.
    const QString motd = QString::fromStdString(RootPath + "MOTD.txt");
    Label4->OnClick = [motd] { OpenDocument(motd); };
    CheckMotd();
    auto* chatCaption = new QLabel("Chaten:", this);
    chatCaption->move(16, 96);
    chatCaption->adjustSize();
    Text1 = new LinkEdit(this);
    Text1->setGeometry(64, 94, PageWidth - 72, 20);
    Text1->OnClick = [this] { OpenDocument(Text1->text()); };
    Heading("Einstellungen:", this, 16, 144);
    Lines[1] = Line(this, 168);
    Check2 = new QCheckBox("Server automatisch mit Windows starten", this);
    Check2->move(16, 184);
    Check2->adjustSize();
    QObject::connect(Check2, &QCheckBox::clicked, this, [this] { MarkStartType(true); });
    Line1Top = 216;
}

void SettingsPage::SetChatLink(const std::string& Link)
{
    Text1->setText(FromCp1252(Link));
}

void SettingsPage::DrawGUI(std::string_view GuiStr)
{
    // Slots a longer earlier layout used must not stay in use: they would be asked for and saved.
    SetElemVis(false);
    ElemName.fill("");
    const std::vector<LayoutElement> elements = ParseLayout(GuiStr);
    int top = Line1Top;
    for (std::size_t n = 0; n < elements.size(); ++n) {
        ElemName[n] = elements[n].Key;
        CreateElement(elements[n], n, ElementLeft, top);
        top += RowHeight;
    }
    resize(width(), top);
    RetrValues();
}

QLineEdit* SettingsPage::TextBox(std::size_t Index, bool Number)
{
    ElementControls& controls = Controls[Index];
    QLineEdit*& box = Number ? controls.Text3 : controls.Text2;
    if (box == nullptr) {
        box = new QLineEdit(this);
        box->resize(Number ? NumberBoxWidth : TextBoxWidth, 22);
        QObject::connect(box, &QLineEdit::textChanged, this, [this, Index] { MarkChanged(Index, true); });
    }
    if (controls.Label1 == nullptr) {
        controls.Label1 = new QLabel(this);
        controls.Label1->setWordWrap(true);
        controls.Label1->resize(LabelWidth, ControlHeight);
    }
    return box;
}

void SettingsPage::CreateElement(const LayoutElement& Element, std::size_t Index, int Left, int Top)
{
    ElementControls& controls = Controls[Index];
    if (Element.Type == "i" || Element.Type == "s") {
        QLineEdit* box = TextBox(Index, Element.Type == "i");
        controls.Label1->move(Left, Top);
        controls.Label1->setText(FromServer(Element.Label + ":"));
        box->move(Left + controls.Label1->width(), Top + 2);
        box->setText("");
        box->setReadOnly(Element.Locked);
        // A read-only value sits on the 3D-light colour, so it does not look editable; it takes
        // no focus either, so Tab passes over it (MarkChanged draws the ground).
        box->setFocusPolicy(Element.Locked ? Qt::NoFocus : Qt::StrongFocus);
        controls.Label1->show();
        box->show();
    } else if (Element.Type == "b") {
        if (controls.Check1 == nullptr) {
            controls.Check1 = new QCheckBox(this);
            controls.Check1->resize(CheckWidth, ControlHeight);
            QObject::connect(controls.Check1, &QCheckBox::stateChanged, this,
                             [this, Index] { MarkChanged(Index, true); });
        }
        controls.Check1->move(Left, Top);
        controls.Check1->setChecked(false);
        controls.Check1->setText(FromServer(Element.Label));
        controls.Check1->setEnabled(!Element.Locked);
        controls.Check1->show();
    }
    ElemType[Index] = Element.Type;
    ElemLocked[Index] = Element.Locked;
    MarkChanged(Index, false);
    LayOutWidths();
}

void SettingsPage::RetrValues()
{
    for (std::size_t n = 0; n < MaxElements; ++n)
        if (SlotInUse(n)) SendLine("privmsg operserv :values get " + ElemName[n]);
    ReadStartType();
    CheckMotd();
}

// Without the file the link has nothing to open. Looked at again whenever the settings are
// fetched, so a file put there meanwhile is found at the next reconnect or F5.
void SettingsPage::CheckMotd()
{
    const bool present = QFile::exists(QString::fromStdString(RootPath + "MOTD.txt"));
    Label4->setEnabled(present);
    Label4->setToolTip(present ? QString() : FromCp1252("MOTD.txt fehlt im Programmverzeichnis"));
}

void SettingsPage::ReadStartType()
{
    // What the service says replaces a choice not saved (F5 discards it).
    MarkStartType(false);
    Check2->setEnabled(false);
    StartTypePending = true;
    ReadStartTypeLater(this, [this](int Type) { ShowStartType(Type); });
}

void SettingsPage::MarkStartType(bool Changed)
{
    const bool before = AutoStartChanged;
    AutoStartChanged = Changed;
    QFont font = Check2->font();
    font.setBold(Changed);
    Check2->setFont(font);
    if (before != Changed && OnUnsavedChanged) OnUnsavedChanged();
}

void SettingsPage::ShowStartType(int Type)
{
    StartTypePending = false;
    if (Type == StartType::Automatic || Type == StartType::OnDemand) {
        Check2->setEnabled(true);
        Check2->setChecked(Type == StartType::Automatic);
    } else {
        Check2->setEnabled(false);
    }
}

void SettingsPage::MarkChanged(std::size_t Index, bool Changed)
{
    const bool before = ElemChanged[Index];
    ElemChanged[Index] = Changed;
    const ElementControls& controls = Controls[Index];
    const bool edited = Changed && !ElemLocked[Index];
    for (QLineEdit* box : {controls.Text2, controls.Text3}) {
        if (box == nullptr) continue;
        QPalette palette = QWidget::palette();
        if (ElemLocked[Index]) palette.setColor(QPalette::Base, palette.color(QPalette::Midlight));
        if (edited) palette.setColor(QPalette::Base, EditedColour);
        box->setPalette(palette);
    }
    if (controls.Check1 != nullptr) {
        QFont font = controls.Check1->font();
        font.setBold(edited);
        controls.Check1->setFont(font);
    }
    if (before != Changed && OnUnsavedChanged) OnUnsavedChanged();
}

void SettingsPage::resizeEvent(QResizeEvent* Event)
{
    QWidget::resizeEvent(Event);
    LayOutWidths();
}

void SettingsPage::LayOutWidths()
{
    const int usable = std::max(PageWidth, width()) - ElementLeft - RightMargin;
    const int labelWidth = std::clamp(usable * 2 / 5, LabelWidth, MaxLabelWidth);
    const int textWidth = std::clamp(usable - labelWidth, TextBoxWidth, MaxTextBoxWidth);
    for (QFrame* line : Lines)
        if (line != nullptr) line->resize(std::max(PageWidth, width()) - 16, line->height());
    Text1->resize(std::max(PageWidth, width()) - 72 - RightMargin + 8, Text1->height());
    for (std::size_t n = 0; n < MaxElements; ++n) {
        const ElementControls& controls = Controls[n];
        if (controls.Label1 != nullptr) controls.Label1->resize(labelWidth, ControlHeight);
        for (QLineEdit* box : {controls.Text2, controls.Text3}) {
            if (box == nullptr || controls.Label1 == nullptr) continue;
            box->move(controls.Label1->x() + labelWidth, box->y());
            if (box == controls.Text2) box->resize(textWidth, box->height());
        }
        if (controls.Check1 != nullptr) controls.Check1->resize(std::max(CheckWidth, usable), ControlHeight);
    }
}

void SettingsPage::SetValueByName(std::string_view VName, std::string_view Value)
{
    const std::string name = LowerCase(VName);
    for (std::size_t n = 0; n < MaxElements; ++n) {
        if (!SlotInUse(n) || LowerCase(ElemName[n]) != name) continue;
        const ElementControls& controls = Controls[n];
        if (ElemType[n] == "i" && controls.Text3 != nullptr) controls.Text3->setText(FromServer(Value));
        if (ElemType[n] == "s" && controls.Text2 != nullptr) controls.Text2->setText(FromServer(Value));
        if (ElemType[n] == "b" && controls.Check1 != nullptr) controls.Check1->setChecked(Ticked(Value));
        MarkChanged(n, false);
        return;
    }
}

void SettingsPage::Save()
{
    for (std::size_t n = 0; n < MaxElements; ++n) {
        if (!SlotInUse(n) || ElemLocked[n] || !ElemChanged[n]) continue;
        const ElementControls& controls = Controls[n];
        std::string value;
        if (ElemType[n] == "i" && controls.Text3 != nullptr)
            value = ToServer(controls.Text3->text());
        else if (ElemType[n] == "s" && controls.Text2 != nullptr)
            value = ToServer(controls.Text2->text());
        else if (ElemType[n] == "b" && controls.Check1 != nullptr)
            value = controls.Check1->isChecked() ? "1" : "0";
        else
            continue;
        SendLine("privmsg operserv :values set " + ElemName[n] + " " + value);
    }
    if (Check2->isEnabled()) AutoStart(Check2->isChecked() ? "2" : "3");
    MarkStartType(false);
}

bool SettingsPage::HasUnsavedChanges() const
{
    if (AutoStartChanged) return true;
    for (std::size_t n = 0; n < MaxElements; ++n)
        if (SlotInUse(n) && !ElemLocked[n] && ElemChanged[n]) return true;
    return false;
}

void SettingsPage::SetElemVis(bool Visible)
{
    for (std::size_t n = 0; n < MaxElements; ++n) {
        if (!SlotInUse(n)) continue;
        const ElementControls& controls = Controls[n];
        QWidget* value = ElemType[n] == "i"   ? static_cast<QWidget*>(controls.Text3)
                         : ElemType[n] == "s" ? static_cast<QWidget*>(controls.Text2)
                                              : static_cast<QWidget*>(controls.Check1);
        if (value != nullptr) value->setVisible(Visible);
        if (ElemType[n] != "b" && controls.Label1 != nullptr) controls.Label1->setVisible(Visible);
    }
}

} // namespace Console
