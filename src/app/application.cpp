#include "application.h"

#include "errors.h"

#include <QLibraryInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QTranslator>
#include <QWidget>

#include <memory>
#include <new>

namespace {

std::function<void(const QString&)>& errorSink()
{
    static std::function<void(const QString&)> sink;
    return sink;
}

// The window a box belongs to, so that the window manager stacks the box above it (the main window
// stays on top of others): the open dialog, else the active window, else the program's main window.
QWidget* boxOwner()
{
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    if (QWidget* active = QApplication::activeWindow())
        return active;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && qobject_cast<QMainWindow*>(window) != nullptr)
            return window;
    return nullptr;
}

} // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& failure) {
        showError(failure);
        return false;
    }
}

void Application::showError(const std::exception& failure)
{
    // The library's own text for a failed allocation says nothing to a user; failureText has ours.
    showError(QString::fromStdString(failureText(failure)));
}

void Application::showError(const QString& message)
{
    if (const auto& sink = errorSink()) {
        sink(message);
        return;
    }
    QMessageBox::critical(boxOwner(), QStringLiteral("Tomarel"), message);
}

void Application::useLanguage(Language language)
{
    setLanguage(language);
    // English is the language of Qt's sources, so it needs no translator.
    static QTranslator* qtTexts = nullptr;
    if (qtTexts != nullptr) {
        QCoreApplication::removeTranslator(qtTexts);
        delete qtTexts;
        qtTexts = nullptr;
    }
    if (language != Language::Japanese)
        return;
    auto translator = std::make_unique<QTranslator>();
    // Without the system's translations the buttons stay English; the program's own texts do not depend on them.
    if (translator->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        qtTexts = translator.release();
        QCoreApplication::installTranslator(qtTexts);
    }
}

void Application::setErrorSink(std::function<void(const QString&)> sink) { errorSink() = std::move(sink); }
