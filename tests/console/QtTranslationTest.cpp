// Qt's own texts in the console: message box buttons and the key names of shortcuts are German,
// like every other text of the window.
#include "console/QtTranslation.h"

#include <QApplication>
#include <QKeySequence>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>

#include <gtest/gtest.h>

#include <memory>

namespace
{

TEST(QtTranslation, ButtonsAndShortcutsAreGerman)
{
    // Taken back when the test ends: the other tests see Qt's texts as they were.
    const std::unique_ptr<QTranslator> translator(Console::LoadQtTranslation(*QCoreApplication::instance()));
    if (!translator)
        GTEST_SKIP() << "Qt's German translation (package qt6-translations-l10n) is not installed in "
                     << QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString();
    QMessageBox box(QMessageBox::Question, "KorvaneIRCD - Console", "?",
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    struct ButtonCase {
        QMessageBox::StandardButton Button;
        const char* Text;
    };
    for (const ButtonCase& c : {ButtonCase{QMessageBox::Yes, "&Ja"}, ButtonCase{QMessageBox::No, "&Nein"},
                                ButtonCase{QMessageBox::Cancel, "Abbrechen"}}) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(box.button(c.Button)->text(), QString::fromUtf8(c.Text));
    }
    EXPECT_EQ(QKeySequence(Qt::CTRL | Qt::Key_S).toString(QKeySequence::NativeText), "Strg+S");
    EXPECT_EQ(QKeySequence(Qt::CTRL | Qt::Key_Q).toString(QKeySequence::NativeText), "Strg+Q");
}

} // namespace
