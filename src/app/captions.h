// The window's own texts (menus, captions, names for assistive tools) in Japanese and English; the
// messages it shares with the command-line tool live in the catalogue of src/messages.
#pragma once

#include <QString>

// Japanese is the program's own text, English the translation. "%1", "%2"... are QString::arg places.
enum class Caption {
    FileMenu,
    OpenMenu,
    OpenHint,
    ToneAllMenu,
    ToneAllHint,
    ExitMenu,
    ExitHint,
    ConfigMenu,
    ResetMenu,
    ResetHint,
    HelpMenu,
    AboutMenu,
    AboutHint,
    WebMenu,
    WebHint,
    MailMenu,
    MailHint,
    ExecuteButton,
    ExecuteTip,
    OpenTitle,
    OpenFilter,
    PlaneName,
    PlaneTip,
    BarName,
    BarTip,
    UName,
    UTip,
    VName,
    VTip,
    ToneAllQuestion,    // %1 pictures, %2 U, %3 V
    ToneAllTitle,
    ToneAllProgress,    // %1 done, %2 all, %3 the file in work
    ToneAllDone,        // %1 saved, %2 all
    ToneAllFailures,    // %1 saved, %2 all, %3 failed
    ToneAllCancelled,   // %1 not started
    OnlyLocalFiles,     // %1 the argument
    UnknownOption,      // %1 the option
    Usage,
    Help,
};

QString caption(Caption id);
