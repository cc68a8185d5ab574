/*
 * Edits the toning settings through controls that write straight into the TConfig given by
 * reference, and shows the result in a small preview. A TintPicker sends clicks and typing alike
 * through its two edit boxes, whose textChanged runs edited() and then onChange. The dialog's
 * handlers store the value and call changed(), which tells the hook and starts a timer for
 * updatePreview(). m_showing and m_loading silence these paths while the program itself sets the
 * controls.
 */
#include "toningdialog.h"

#include "application.h"
#include "captions.h"
#include "color.h"
#include "imageview.h"
#include "inifile.h"
#include "toners.h"
#include "workflow.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <cstring>

namespace {

// As the window's own boxes read it; -1 when the text is no value.
std::int32_t boxValue(const QLineEdit* edit)
{
    // Callers test for 0..255, so -1 is dropped together with other numbers outside that range.
    std::int32_t value = -1;
    if (!ini::ParseInteger(edit->text().toStdString(), value, ini::HexPrefixes::DollarAnd0xAndX))
        return -1;
    return value;
}

// Every grey level across, for a preview before any picture is open.
TBitmap greyRamp()
{
    TBitmap ramp;
    ramp.SetSize(workflow::previewSize.width, workflow::previewSize.height);
    for (int y = 0; y < ramp.Height(); ++y) {
        std::uint8_t* row = ramp.ScanLine(y);
        // Dividing by width - 1 makes the last column exactly 255; the width must therefore be at
        // least 2. Three equal bytes make a grey pixel.
        for (int x = 0; x < ramp.Width(); ++x)
            std::memset(row + 3 * x, x * 255 / (ramp.Width() - 1), 3);
    }
    return ramp;
}

// A caption without its accelerator, "(&D)" or "&", as assistive tools read a control's name.
QString withoutAccelerator(QString text)
{
    // The bracketed form has to go first: with the ampersand already removed, "(D)" would no
    // longer match and would stay in the name.
    text.remove(QRegularExpression(QStringLiteral("\\(&.\\)")));
    return text.remove(QLatin1Char('&'));
}

// The two-way link comes to rest by itself, because setValue() emits valueChanged only when the
// value differs. Listening to the box alone therefore also catches the slider.
void linkSliderAndBox(QSlider* slider, QSpinBox* box, int maximum)
{
    slider->setRange(0, maximum);
    box->setRange(0, maximum);
    QObject::connect(slider, &QSlider::valueChanged, box, &QSpinBox::setValue);
    QObject::connect(box, &QSpinBox::valueChanged, slider, &QSlider::setValue);
}

} // namespace

TintPicker::TintPicker(const QString& name, QWidget* parent)
    : QWidget(parent), m_plane(new ImageView(this)), m_u(new QLineEdit(this)), m_v(new QLineEdit(this))
{
    m_plane->setFixedSize(planeSize, planeSize);
    TBitmap& plane = m_plane->Bitmap();
    plane.SetSize(planeSize, planeSize);
    for (int y = 0; y < planeSize; ++y)
        for (int x = 0; x < planeSize; ++x) {
            // Luma is held at 127, so only the chroma varies over the plane.
            const TBGR colour = YUVToRGB({127, chromaAt(x), chromaAt(y)});
            std::memcpy(plane.ScanLine(y) + 3 * x, &colour, sizeof colour);
        }
    m_plane->installEventFilter(this);
    m_plane->setAccessibleName(name);
    m_plane->setToolTip(caption(Caption::PlaneTip));
    m_u->setAccessibleName(name + QStringLiteral(" ") + caption(Caption::UName));
    m_v->setAccessibleName(name + QStringLiteral(" ") + caption(Caption::VName));
    m_u->setToolTip(caption(Caption::UTip));
    m_v->setToolTip(caption(Caption::VTip));
    for (QLineEdit* edit : {m_u, m_v}) {
        edit->setMaximumWidth(48);
        // textChanged also fires for setText(), which pick() relies on and which setTint() has to
        // silence with m_showing.
        connect(edit, &QLineEdit::textChanged, this, guarded([this] { edited(); }));
    }

    auto* boxes = new QHBoxLayout;
    boxes->addWidget(new QLabel(QStringLiteral("U"), this));
    boxes->addWidget(m_u);
    boxes->addWidget(new QLabel(QStringLiteral("V"), this));
    boxes->addWidget(m_v);
    boxes->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_plane);
    layout->addLayout(boxes);
    setTint(m_tint);
}

// Adding half the divisor rounds to the nearest value: pixel 64 gives (16320 + 63) / 127 = 129,
// where plain division would give 128. Pixels outside the plane count as its edge.
std::uint8_t TintPicker::chromaAt(int pixel)
{
    return static_cast<std::uint8_t>((std::clamp(pixel, 0, planeSize - 1) * 255 + (planeSize - 1) / 2) / (planeSize - 1));
}

// Rounds back to the plane: chroma 129 gives (16383 + 127) / 255 = 64, and so does 128. Two
// chromas can share a pixel, so the marker's place must not be read back as the tint.
int TintPicker::pixelOf(std::uint8_t chroma) { return (chroma * (planeSize - 1) + 127) / 255; }

void TintPicker::setTint(workflow::Tint tint)
{
    m_tint = tint;
    // Spans both setText() calls; otherwise the first would run edited() with the new U beside the
    // old V box, and report it.
    m_showing = true;
    m_u->setText(QString::number(tint.u));
    m_v->setText(QString::number(tint.v));
    m_showing = false;
    m_plane->SetMarker(QPoint(pixelOf(tint.u), pixelOf(tint.v)));
}

// Reads both boxes, whichever changed. Typing 300 digit by digit applies 3 and then 30; the full
// 300 is out of range, so the tint stays at 30 while the box shows 300.
void TintPicker::edited()
{
    if (m_showing)
        return;
    // As in the window: a value out of range or no value leaves that chroma as it was.
    if (const auto u = boxValue(m_u); u >= 0 && u <= 255)
        m_tint.u = static_cast<std::uint8_t>(u);
    if (const auto v = boxValue(m_v); v >= 0 && v <= 255)
        m_tint.v = static_cast<std::uint8_t>(v);
    m_plane->SetMarker(QPoint(pixelOf(m_tint.u), pixelOf(m_tint.v)));
    // Runs even when neither box held a usable number; the listener then gets the unchanged tint.
    if (onChange)
        onChange(m_tint);
}

// Each axis is taken by itself, so a drag that leaves the plane sideways still moves V. A click
// that changes both values reports twice, first with the new U and the old V.
void TintPicker::pick(int x, int y)
{
    // Through the boxes, as a typed value would go.
    if (x >= 0 && x < planeSize)
        m_u->setText(QString::number(chromaAt(x)));
    if (y >= 0 && y < planeSize)
        m_v->setText(QString::number(chromaAt(y)));
}

bool TintPicker::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_plane)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    // Qt delivers the second press of a fast pair as a double click, so it has to start a drag
    // like a press.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        if (event->type() == QEvent::MouseButtonRelease) {
            m_dragging = false;
        } else if (event->type() != QEvent::MouseMove || m_dragging) {
            m_dragging = true;
            const QPoint at = PixelAt(*static_cast<QMouseEvent*>(event));
            pick(at.x(), at.y());
        }
        // Moves without a drag are consumed too, so the plane's ImageView does not get them.
        return true;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
}

// config is kept by reference and must outlive the dialog. Members are initialised in the order
// the class declares them, so m_split has to stay declared before the pickers and balance controls
// that take it as parent.
ToningDialog::ToningDialog(TConfig& config, Hooks hooks, QWidget* parent)
    : QDialog(parent),
      m_config(config),
      m_hooks(std::move(hooks)),
      m_toners(new QListWidget(this)),
      m_strengthSlider(new QSlider(Qt::Horizontal, this)),
      m_strengthBox(new QSpinBox(this)),
      m_split(new QGroupBox(caption(Caption::SplitBox), this)),
      m_shadows(new TintPicker(withoutAccelerator(caption(Caption::ShadowsLabel)), m_split)),
      m_highlights(new TintPicker(withoutAccelerator(caption(Caption::HighlightsLabel)), m_split)),
      m_balanceSlider(new QSlider(Qt::Horizontal, m_split)),
      m_balanceBox(new QSpinBox(m_split)),
      m_preview(new ImageView(this)),
      m_defaults(new QPushButton(caption(Caption::ToningDefaults), this)),
      m_previewTimer(new QTimer(this))
{
    setWindowTitle(caption(Caption::ToningTitle));
    setObjectName(QStringLiteral("ToningDialog"));

    auto* tonersLabel = new QLabel(caption(Caption::TonerList), this);
    tonersLabel->setBuddy(m_toners);
    m_toners->setMaximumWidth(160);
    auto* strengthLabel = new QLabel(caption(Caption::StrengthLabel), this);
    strengthLabel->setBuddy(m_strengthSlider);
    linkSliderAndBox(m_strengthSlider, m_strengthBox, 100);
    m_strengthBox->setSuffix(QStringLiteral("%"));
    m_strengthSlider->setAccessibleName(withoutAccelerator(caption(Caption::StrengthLabel)));
    m_strengthBox->setAccessibleName(m_strengthSlider->accessibleName());

    m_split->setCheckable(true);
    auto* shadowsLabel = new QLabel(caption(Caption::ShadowsLabel), m_split);
    // The label's accelerator moves the focus to its buddy; the picker is a plain container, so
    // its U box takes that part.
    shadowsLabel->setBuddy(m_shadows->uEdit());
    auto* highlightsLabel = new QLabel(caption(Caption::HighlightsLabel), m_split);
    highlightsLabel->setBuddy(m_highlights->uEdit());
    auto* balanceLabel = new QLabel(caption(Caption::BalanceLabel), m_split);
    balanceLabel->setBuddy(m_balanceSlider);
    linkSliderAndBox(m_balanceSlider, m_balanceBox, 255);
    m_balanceSlider->setAccessibleName(withoutAccelerator(caption(Caption::BalanceLabel)));
    m_balanceBox->setAccessibleName(m_balanceSlider->accessibleName());
    auto* splitLayout = new QGridLayout(m_split);
    splitLayout->addWidget(shadowsLabel, 0, 0);
    splitLayout->addWidget(highlightsLabel, 0, 1);
    splitLayout->addWidget(m_shadows, 1, 0);
    splitLayout->addWidget(m_highlights, 1, 1);
    auto* balanceRow = new QHBoxLayout;
    balanceRow->addWidget(balanceLabel);
    balanceRow->addWidget(m_balanceSlider, 1);
    balanceRow->addWidget(m_balanceBox);
    splitLayout->addLayout(balanceRow, 2, 0, 1, 2);

    m_preview->setFixedSize(workflow::previewSize.width, workflow::previewSize.height);
    m_preview->setAccessibleName(caption(Caption::PreviewName));
    m_preview->setToolTip(caption(Caption::PreviewTip));
    m_preview->installEventFilter(this);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->addButton(m_defaults, QDialogButtonBox::ResetRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* left = new QVBoxLayout;
    left->addWidget(tonersLabel);
    left->addWidget(m_toners, 1);
    auto* strengthRow = new QHBoxLayout;
    strengthRow->addWidget(strengthLabel);
    strengthRow->addWidget(m_strengthSlider, 1);
    strengthRow->addWidget(m_strengthBox);
    auto* middle = new QVBoxLayout;
    middle->addLayout(strengthRow);
    middle->addWidget(m_split);
    middle->addStretch();
    auto* top = new QHBoxLayout;
    top->addLayout(left);
    top->addLayout(middle);
    top->addWidget(m_preview, 0, Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(buttons);
    // The dialog always has its layout's size and cannot be resized by the user.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // A single shot of 0 ms fires when control is back in the event loop. Starting it again while
    // it is pending only restarts it, so a burst of changes costs one preview.
    m_previewTimer->setSingleShot(true);
    m_previewTimer->setInterval(0);
    connect(m_previewTimer, &QTimer::timeout, this, guarded([this] { updatePreview(); }));

    // The first filling comes before the handlers are connected, so opening the dialog writes
    // nothing back to the settings.
    refreshToners();
    refreshControls();

    const auto pick = guarded([this](QListWidgetItem* item) {
        if (item == nullptr || !m_hooks.chooseTint)
            return;
        // The pair put there by refreshToners(). It goes to the hook and is not written to
        // m_config here.
        const QPoint pair = item->data(Qt::UserRole).toPoint();
        m_hooks.chooseTint({static_cast<std::uint8_t>(pair.x()), static_cast<std::uint8_t>(pair.y())});
    });
    connect(m_toners, &QListWidget::itemClicked, this, pick);
    // Activation covers the keyboard. One click may raise both signals, which then pass the same
    // pair twice.
    connect(m_toners, &QListWidget::itemActivated, this, pick);
    // The slider is not connected here, since its changes arrive through the box.
    connect(m_strengthBox, &QSpinBox::valueChanged, this, guarded([this](int value) {
        m_config.Strength = value;
        changed();
    }));
    connect(m_split, &QGroupBox::toggled, this, guarded([this](bool on) {
        m_config.Split = on;
        changed();
    }));
    m_shadows->onChange = [this](workflow::Tint tint) {
        m_config.Shadows = tint;
        changed();
    };
    m_highlights->onChange = [this](workflow::Tint tint) {
        m_config.Highlights = tint;
        changed();
    };
    connect(m_balanceBox, &QSpinBox::valueChanged, this, guarded([this](int value) {
        m_config.Balance = static_cast<std::uint8_t>(value);
        changed();
    }));
    connect(m_defaults, &QPushButton::clicked, this, guarded([this] {
        m_config.resetToning();
        // The controls follow the reset silently, so the single changed() after it reports the
        // reset once.
        refreshControls();
        changed();
    }));
    updatePreview();
}

void ToningDialog::refreshToners()
{
    m_toners->clear();
    const auto add = [this](const QString& name, workflow::Tint tint) {
        auto* item = new QListWidgetItem(QStringLiteral("%1  %2,%3").arg(name).arg(tint.u).arg(tint.v), m_toners);
        item->setData(Qt::UserRole, QPoint(tint.u, tint.v));
        // The bare name, since the visible text also carries the numbers.
        item->setData(Qt::UserRole + 1, name);
        item->setToolTip(caption(Caption::TonerHint).arg(name).arg(tint.u).arg(tint.v));
    };
    for (const Toner& toner : builtinToners())
        add(QString::fromUtf8(toner.name.data(), static_cast<qsizetype>(toner.name.size())), {toner.tint.U, toner.tint.V});
    for (const TConfig::SavedToner& toner : m_config.Toners)
        add(toner.name, toner.tint);
}

// The box handlers still run here and write the same settings back; m_loading only keeps changed()
// from reporting them. The pickers need no flag, as setTint() is silent by itself.
void ToningDialog::refreshControls()
{
    m_loading = true;
    m_strengthBox->setValue(m_config.Strength);
    m_split->setChecked(m_config.Split);
    m_shadows->setTint(m_config.Shadows);
    m_highlights->setTint(m_config.Highlights);
    m_balanceBox->setValue(m_config.Balance);
    m_loading = false;
}

void ToningDialog::changed()
{
    if (m_loading)
        return;
    if (m_hooks.changed)
        m_hooks.changed();
    // Comes after the hook; the preview asks for the toning when the timer fires and so shows the
    // state of that moment.
    schedulePreview();
}

void ToningDialog::sourceChanged()
{
    // Only the untoned preview is kept between updates; the toned one is made anew each time.
    m_haveUntoned = false;
    schedulePreview();
}

void ToningDialog::schedulePreview() { m_previewTimer->start(); }

// The toning hook is called without a test, so it must be set; source and orientation may be left
// out.
void ToningDialog::updatePreview()
{
    // This call does the work of a pending timer, which would only repeat it.
    m_previewTimer->stop();
    const TBitmap& source = m_hooks.source ? m_hooks.source() : TBitmap();
    // 1 is the EXIF orientation of an upright picture.
    const std::uint16_t orientation = m_hooks.orientation ? m_hooks.orientation() : 1;
    const bool picture = source.Width() > 0 && source.Height() > 0;
    if (!m_haveUntoned) {
        m_untoned = picture ? workflow::upright(workflow::preview(source), orientation) : greyRamp();
        m_haveUntoned = true;
    }
    // The preview of the toned copy, as the execute command shows it.
    if (picture) {
        m_toned = workflow::upright(workflow::tonedPreview(source, m_hooks.toning()), orientation);
    } else {
        TBitmap toned = greyRamp();
        workflow::tone(toned, m_hooks.toning());
        m_toned = std::move(toned);
    }
    showPreview();
}

void ToningDialog::showPreview()
{
    // Works on the two finished previews, so pressing and releasing a button needs no new toning.
    m_preview->Bitmap() = m_pressed ? m_untoned : m_toned;
    m_preview->Invalidate();
}

bool ToningDialog::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (watched == m_preview
        && (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick || type == QEvent::MouseButtonRelease)) {
        // On a release, buttons() holds those still down, so with two buttons pressed the untoned
        // picture stays until the last one is let go.
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Untoned while any button is held.
        const bool pressed = mouse->buttons() != Qt::NoButton;
        if (pressed != m_pressed) {
            m_pressed = pressed;
            showPreview();
        }
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
