// Application: the QApplication that shows every failure the window does not handle itself.
#pragma once

#include "messages.h"

#include <QApplication>
#include <QString>

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

class Application : public QApplication {
public:
    Application(int& argc, char** argv);

    // Events run inside a guard: a failure is shown and the program carries on.
    bool notify(QObject* receiver, QEvent* event) override;

    static void showError(const std::exception& failure);
    static void showError(const QString& message);
    // Tests collect the messages instead of answering message boxes; an empty sink restores the box.
    static void setErrorSink(std::function<void(const QString&)> sink);

    // The language of the catalogue, of the window's captions and of Qt's own texts (buttons, file
    // dialog), which come from the system's Qt translations. Captions already shown keep theirs.
    static void useLanguage(Language language);
};

// Wraps a slot so that no exception leaves it through a signal connection (Qt cannot unwind there).
template <typename Function>
auto guarded(Function function)
{
    return [function = std::move(function)](auto&&... args) mutable {
        try {
            // Signal arguments the command does not want (clicked's "checked") are dropped.
            if constexpr (std::is_invocable_v<Function&, decltype(args)...>)
                function(std::forward<decltype(args)>(args)...);
            else
                function();
        } catch (const std::exception& failure) {
            Application::showError(failure);
        }
    };
}
