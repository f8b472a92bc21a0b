#include "ui/DesktopIntegration.h"

#include <QCoreApplication>
#include <QDir>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QTranslator>

namespace zel {

namespace {

QTranslator* g_translator = nullptr;

// Qt 6 asks the context "QAbstractFileIconProvider" for the type names the file dialog shows
// ("Folder", "Drive", "Unknown"), while Qt 6.4's catalogues still hold them under Qt 5's
// "QFileDialog": this answers that context from the catalogue, so a folder is not "Folder".
class IconProviderTexts : public QTranslator {
 public:
  bool Load(const QLocale& locale) {
    return catalogue_.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath));
  }
  QString Language() const { return catalogue_.language(); }
  QString translate(const char* context, const char* sourceText, const char* disambiguation,
                    int n) const override {
    if (qstrcmp(context, "QAbstractFileIconProvider") != 0) return QString();
    return catalogue_.translate("QFileDialog", sourceText, disambiguation, n);
  }
  bool isEmpty() const override { return false; }

 private:
  QTranslator catalogue_;
};

IconProviderTexts* g_iconTexts = nullptr;

constexpr char kBaseTheme[] = "hicolor";

// Themes with pictures for MIME types, in the order a Debian desktop would have them.
constexpr const char* kFallbackThemes[] = {"Adwaita", "breeze", "oxygen", "gnome", "Tango"};

// Qt's own standard button text, untranslated when no translation of Qt is installed.
bool QtSpeaksTheLocale() {
  return QCoreApplication::translate("QPlatformTheme", "Cancel") != QLatin1String("Cancel");
}

bool QtNamesFolders() {
  return QCoreApplication::translate("QAbstractFileIconProvider", "Folder") != QLatin1String("Folder");
}

bool ThemeInstalled(const QString& theme) {
  for (const QString& root : QIcon::themeSearchPaths()) {
    if (QDir(root).exists(theme + QStringLiteral("/index.theme"))) return true;
  }
  return false;
}

}  // namespace

void AdoptDesktopLanguageAndIcons() {
  if (QCoreApplication::instance() == nullptr) return;
  const QLocale locale;
  if ((g_translator != nullptr && g_translator->language() != locale.name()) ||
      (g_iconTexts != nullptr && g_iconTexts->Language() != locale.name()))
    ReleaseDesktopLanguage();
  const bool english = locale.language() == QLocale::C || locale.language() == QLocale::English;
  if (g_translator == nullptr && !english && !QtSpeaksTheLocale()) {
    auto* translator = new QTranslator;
    if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(translator)) {
      g_translator = translator;
    } else {
      delete translator;
    }
  }
  if (g_iconTexts == nullptr && !english && !QtNamesFolders()) {
    auto* texts = new IconProviderTexts;
    if (texts->Load(locale) && QCoreApplication::installTranslator(texts)) {
      g_iconTexts = texts;
    } else {
      delete texts;
    }
  }
  // Some platforms (the offscreen one, a bare X server) search only Qt's own resources: add the
  // desktop's icon folders.
  QStringList paths = QIcon::themeSearchPaths();
  for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
    const QString icons = QDir(data).filePath(QStringLiteral("icons"));
    if (!paths.contains(icons) && QDir(icons).exists()) paths << icons;
  }
  if (paths != QIcon::themeSearchPaths()) QIcon::setThemeSearchPaths(paths);
  // Without a theme (no desktop session names one) icons are looked up nowhere, so the fallback
  // becomes the theme; with one, it is searched when the theme has no picture.
  // hicolor, the base every theme inherits, has next to no pictures of file types: a fallback of
  // hicolor (Qt's default) counts as none.
  const bool noTheme = QIcon::themeName().isEmpty();
  const QString fallback = QIcon::fallbackThemeName();
  if (!noTheme && !fallback.isEmpty() && fallback != QLatin1String(kBaseTheme)) return;
  for (const char* theme : kFallbackThemes) {
    if (!ThemeInstalled(QLatin1String(theme))) continue;
    if (noTheme) {
      QIcon::setThemeName(QLatin1String(theme));
    } else {
      QIcon::setFallbackThemeName(QLatin1String(theme));
    }
    break;
  }
}

void ReleaseDesktopLanguage() {
  const bool app = QCoreApplication::instance() != nullptr;
  if (g_iconTexts != nullptr) {
    if (app) QCoreApplication::removeTranslator(g_iconTexts);
    delete g_iconTexts;
    g_iconTexts = nullptr;
  }
  if (g_translator != nullptr) {
    if (app) QCoreApplication::removeTranslator(g_translator);
    delete g_translator;
    g_translator = nullptr;
  }
}

}  // namespace zel
