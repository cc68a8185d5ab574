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
    // Toners and the toning dialog.
    TonersMenu,
    TonerHint,          // %1 name, %2 U, %3 V
    SaveTonerMenu,
    SaveTonerHint,
    SaveTonerTitle,
    SaveTonerLabel,
    TonerNameInvalid,   // %1 the name typed
    TonerNameBuiltin,   // %1 the name typed
    TonerSaved,         // %1 name, %2 U, %3 V
    ToningMenu,
    ToningHint,
    ToningTitle,
    TonerList,
    StrengthLabel,
    SplitBox,
    ShadowsLabel,
    HighlightsLabel,
    BalanceLabel,
    ToningDefaults,
    PreviewName,
    PreviewTip,
    SplitOn,            // the status bar's toning label
    StrengthOn,         // %1 percent
    SplitAndStrengthOn, // %1 percent
    ToneAllToningQuestion, // %1 pictures, %2 the toning label's text
};

QString caption(Caption id);
// The number of captions, for tests that go through all of them.
inline constexpr int captionCount = static_cast<int>(Caption::ToneAllToningQuestion) + 1;
