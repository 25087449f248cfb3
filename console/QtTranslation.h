#pragma once
// Qt's own texts in the console's language: the buttons of message and input boxes (Ja, Nein,
// Abbrechen) and the key names in the menus' shortcuts (Strg+S), which Qt would show in English.

class QCoreApplication;
class QTranslator;

namespace Console
{

// Installs Qt's German translation on App, which owns it. Nullptr, and Qt's texts stay English,
// when the translation file is not installed (package qt6-translations-l10n).
QTranslator* LoadQtTranslation(QCoreApplication& App);

} // namespace Console
