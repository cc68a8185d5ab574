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
    // The library's own text for a failed allocation says nothing to a user; failureText has ours.
    showError(QString::fromStdString(failureText(failure)));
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
