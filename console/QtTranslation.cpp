#include "console/QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

namespace Console
{

QTranslator* LoadQtTranslation(QCoreApplication& App)
{
    // Every text of the console is German, whatever the system's language.
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QLocale(QLocale::German, QLocale::Germany), "qtbase", "_",
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return nullptr;
    translator->setParent(&App);
    QCoreApplication::installTranslator(translator.get());
    return translator.release();
}

} // namespace Console
