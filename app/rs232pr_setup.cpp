#include "rs232pr.h"
#include "setupblock.h"
#include "setupfile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>

// Setup values and setup files: the window reads its controls into plain values,
// hands them to the setup library and sets the controls from the result.

namespace app {

namespace {

constexpr char SetupFileSuffix[] = "eep";
constexpr char SetupFileFilterName[] = "Setup data";
constexpr char SetupFileFilterPattern[] = "*.eep";

setup::SetupControls readControls(const TRS232Pr &w)
{
    setup::SetupControls c;
    c.checkSum = w.CheckSum->isChecked();
    c.complement = w.Complement->isChecked();
    c.repeaterMode = w.RepeaterMode->isChecked();
    c.idMode = w.IDmode->isChecked();
    c.hardHand = w.HardHand->isChecked();
    c.antKar = w.AntKar->currentIndex();
    c.paritetsbits = w.Paritetsbits->currentIndex();
    c.baudrate = w.Baudrate->currentIndex();
    c.hfValg = w.HFvalg->currentIndex();
    // Latin-1 both ways: one byte per character, so ID bytes 128-255 from a unit or a
    // file go back out unchanged.
    c.idText = w.IDnavn->text().toLatin1();
    c.karDelay = w.KarDelay->text();
    return c;
}

} // namespace

bool TRS232Pr::ValidateCharDelay()
{
    CharDelay = setup::parseCharDelay(KarDelay->text());
    if (setup::charDelayInRange(CharDelay))
        return true;
    ShowMessage(QString::fromLatin1(setup::CharDelayRangeMessage));
    return false;
}

void TRS232Pr::BuildSetupBlock()
{
    setup::SetupValues values { UnitId, FlagsByte, BaudCode, RadioCode, CharDelay };
    SetupBlock = setup::buildSetupBlock(readControls(*this), values, FirmwareVersion);
    UnitId = values.unitId;
    FlagsByte = values.flagsByte;
    BaudCode = values.baudCode;
    RadioCode = values.radioCode;
}

void TRS232Pr::ApplySetupBlock()
{
    setup::SetupValues values { UnitId, FlagsByte, BaudCode, RadioCode, CharDelay };
    const setup::SetupControls c
        = setup::applySetupBlock(SetupBlock, FirmwareVersion, values, readControls(*this));
    UnitId = values.unitId;
    BaudCode = values.baudCode;
    RadioCode = values.radioCode;
    FlagsByte = values.flagsByte;
    CharDelay = values.charDelay;

    IDnavn->setText(QString::fromLatin1(c.idText));
    // A position at which a list has no entry leaves it with nothing selected.
    Baudrate->setCurrentIndex(c.baudrate);
    HFvalg->setCurrentIndex(c.hfValg < HFvalg->count() ? c.hfValg : -1);
    Paritetsbits->setCurrentIndex(c.paritetsbits);
    KarDelay->setText(c.karDelay);
    AntKar->setCurrentIndex(c.antKar);
    CheckSum->setChecked(c.checkSum);
    Complement->setChecked(c.complement);
    // Through setChecked, so that IDmodeClick runs when the state changes.
    IDmode->setChecked(c.idMode);
    HardHand->setChecked(c.hardHand);
    IDnavn->setVisible(IDmode->isChecked());
}

void TRS232Pr::SaveFileClick()
{
    if (!ValidateCharDelay())
        return;
    BuildSetupBlock();
    Dialogs::FileRequest request;
    request.initialDir = QDir::currentPath();
    request.fileName = QString::fromLatin1(UnitId); // trailing blanks and all
    request.defaultSuffix = QLatin1String(SetupFileSuffix);
    request.filterName = QLatin1String(SetupFileFilterName);
    request.filterPattern = QLatin1String(SetupFileFilterPattern);
    request.confirmOverwrite = true;
    const std::optional<QString> path = dialogs().saveFileName(this, request);
    if (!path)
        return;
    setup::writeSetupFile(*path, SetupBlock);
}

void TRS232Pr::ReadFileClick()
{
    Dialogs::FileRequest request;
    request.initialDir = QDir::currentPath();
    request.fileName = lastOpenedFile;
    request.defaultSuffix = QLatin1String(SetupFileSuffix);
    request.filterName = QLatin1String(SetupFileFilterName);
    request.filterPattern = QLatin1String(SetupFileFilterPattern);
    const std::optional<QString> path = dialogs().openFileName(this, request);
    if (!path)
        return;
    loadSetupFile(*path);
}

void TRS232Pr::loadSetupFile(const QString &path)
{
    lastOpenedFile = path;
    // A failed read throws before the assignment: the block and every control keep
    // their values.
    SetupBlock = setup::readSetupFile(path);
    ApplySetupBlock();
}

bool TRS232Pr::openSetupFile(const QString &path)
{
    // While an exchange runs no file operation may start, as the hidden buttons say.
    if (m_exchangeRunning)
        return false;
    guarded([this, path] { loadSetupFile(QFileInfo(path).absoluteFilePath()); });
    return true;
}

QString TRS232Pr::droppedSetupFile(const QMimeData *data) const
{
    if (m_exchangeRunning || !data || data->urls().size() != 1)
        return {};
    const QUrl url = data->urls().constFirst();
    if (!url.isLocalFile())
        return {};
    const QString path = url.toLocalFile();
    if (!path.endsWith(QLatin1String(".eep"), Qt::CaseInsensitive))
        return {};
    return path;
}

bool TRS232Pr::takeSetupFileDrop(QEvent *event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (droppedSetupFile(drag->mimeData()).isEmpty())
            return false;
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        const QString path = droppedSetupFile(drop->mimeData());
        if (path.isEmpty())
            return false;
        drop->acceptProposedAction();
        // The file manager waits for the drop to finish: the load, and any error box,
        // come after it.
        QMetaObject::invokeMethod(
            this, [this, path] { openSetupFile(path); }, Qt::QueuedConnection);
        return true;
    }
    default:
        return false;
    }
}

void TRS232Pr::dragEnterEvent(QDragEnterEvent *event)
{
    takeSetupFileDrop(event);
}

void TRS232Pr::dragMoveEvent(QDragMoveEvent *event)
{
    takeSetupFileDrop(event);
}

void TRS232Pr::dropEvent(QDropEvent *event)
{
    takeSetupFileDrop(event);
}

bool TRS232Pr::eventFilter(QObject *watched, QEvent *event)
{
    // The edit boxes would take a dropped file as text, its path typed into the field.
    if ((watched == IDnavn || watched == KarDelay) && takeSetupFileDrop(event))
        return true;
    return QMainWindow::eventFilter(watched, event);
}

} // namespace app
