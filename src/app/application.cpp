#include "application.h"

#include "errors.h"

#include <QMessageBox>
#include <QWidget>

#include <new>

namespace {

std::function<void(const QString&)>& errorSink()
{
    static std::function<void(const QString&)> sink;
    return sink;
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
    // The library's own text for a failed allocation says nothing to a user.
    if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr) {
        showError(QString::fromUtf8(outOfMemoryText.data(), static_cast<qsizetype>(outOfMemoryText.size())));
        return;
    }
    showError(QString::fromUtf8(failure.what()));
}

void Application::showError(const QString& message)
{
    if (const auto& sink = errorSink()) {
        sink(message);
        return;
    }
    QMessageBox::critical(QApplication::activeWindow(), QStringLiteral("Tomarel"), message);
}

void Application::setErrorSink(std::function<void(const QString&)> sink) { errorSink() = std::move(sink); }
