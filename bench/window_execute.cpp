// Times the window's execute command on a 6000 x 4000 picture: from the click until the preview
// has been painted and the save question would open, or with "save" until the answer Yes has saved
// the toned picture beside it. Runs offscreen unless a platform is given.
#include "application.h"
#include "bench_picture.h"
#include "imageio.h"
#include "mainform.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

class TimedForm : public TMainForm {
public:
    TimedForm(const QString& settings, bool save) : TMainForm(settings), m_save(save) {}
    double runOnce()
    {
        m_clock.start();
        ExecuteButtonClick();
        if (m_save)
            m_elapsedMs = static_cast<double>(m_clock.nsecsElapsed()) / 1e6;
        return m_elapsedMs;
    }

protected:
    bool askSave() override
    {
        m_elapsedMs = static_cast<double>(m_clock.nsecsElapsed()) / 1e6;
        return m_save;
    }

private:
    QElapsedTimer m_clock;
    double m_elapsedMs = 0;
    bool m_save = false;
};

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    Application app(argc, argv);
    const int width = argc > 1 ? std::atoi(argv[1]) : 6000;
    const int height = argc > 2 ? std::atoi(argv[2]) : 4000;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 9;
    const bool save = argc > 4 && std::string_view(argv[4]) == "save";

    QTemporaryDir folder;
    const QString picture = folder.filePath(QStringLiteral("big.bmp"));
    SaveToFile(randomPicture(width, height), picture.toStdString());

    TimedForm form(folder.filePath(QStringLiteral("tomarel.ini")), save);
    form.show();
    form.OpenImage(picture);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i)
        times.push_back(form.runOnce());
    std::sort(times.begin(), times.end());
    std::printf("execute %dx%d until %s: median %.1f ms (min %.1f, max %.1f, %d runs)\n", width, height,
                save ? "the toned picture is saved" : "the preview is painted", times[times.size() / 2], times.front(),
                times.back(), runs);
    return 0;
}
