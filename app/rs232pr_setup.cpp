#include "app/rs232pr.h"
#include "setup/setupblock.h"
#include "setup/setupfile.h"
#include "setup/windowsetup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>

// Setup values and setup files: the window reads its controls into plain values,
// hands them to the setup library and sets the controls from the result.

namespace app {

setup::WindowSetup TRS232Pr::windowSetup() const
{
    setup::WindowSetup s;
    setup::SetupControls &c = s.controls;
    c.checkSum = CheckSum->isChecked();
    c.complement = Complement->isChecked();
    c.repeaterMode = RepeaterMode->isChecked();
    c.idMode = IDmode->isChecked();
    c.hardHand = HardHand->isChecked();
    c.antKar = AntKar->currentIndex();
    c.paritetsbits = Paritetsbits->currentIndex();
    c.baudrate = Baudrate->currentIndex();
    c.hfValg = HFvalg->currentIndex();
    // Latin-1 both ways: one byte per character, so ID bytes 128-255 from a unit or a
    // file go back out unchanged.
    c.idText = IDnavn->text().toLatin1();
    c.karDelay = KarDelay->text();
    s.firmwareVersion = FirmwareVersion;
    s.values = { UnitId, FlagsByte, BaudCode, RadioCode, CharDelay };
    s.block = SetupBlock;
    return s;
}

void TRS232Pr::takeValues(const setup::WindowSetup &s)
{
    UnitId = s.values.unitId;
    FlagsByte = s.values.flagsByte;
    BaudCode = s.values.baudCode;
    RadioCode = s.values.radioCode;
    CharDelay = s.values.charDelay;
    SetupBlock = s.block;
}

bool TRS232Pr::ValidateCharDelay()
{
    setup::WindowSetup s = windowSetup();
    const bool passes = s.validateCharDelay();
    CharDelay = s.values.charDelay;
    if (!passes)
        ShowMessage(QString::fromLatin1(setup::CharDelayRangeMessage));
    return passes;
}

void TRS232Pr::BuildSetupBlock()
{
    setup::WindowSetup s = windowSetup();
    s.buildSetupBlock();
    takeValues(s);
}

void TRS232Pr::ApplySetupBlock()
{
    setup::WindowSetup s = windowSetup();
    s.applySetupBlock();
    takeValues(s);
    const setup::SetupControls &c = s.controls;
    IDnavn->setText(QString::fromLatin1(c.idText));
    Baudrate->setCurrentIndex(c.baudrate);
    HFvalg->setCurrentIndex(c.hfValg);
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

std::optional<setup::SetupBlock> TRS232Pr::setupToSave()
{
    setup::WindowSetup own = windowSetup();
    if (!own.validateCharDelay()) {
        ShowMessage(QString::fromLatin1(setup::CharDelayRangeMessage));
        return std::nullopt;
    }
    own.buildSetupBlock();
    return own.block;
}

void TRS232Pr::takeSetup(const setup::SetupBlock &block)
{
    SetupBlock = block;
    ApplySetupBlock();
}

void TRS232Pr::SaveFileClick()
{
    if (!ValidateCharDelay())
        return;
    BuildSetupBlock();
    Dialogs::FileRequest request = setupFileRequest();
    request.fileName = QString::fromLatin1(UnitId); // trailing blanks and all
    request.confirmOverwrite = true;
    const std::optional<QString> path = dialogs().saveFileName(this, request);
    if (!path)
        return;
    setup::writeSetupFile(*path, SetupBlock);
}

void TRS232Pr::ReadFileClick()
{
    Dialogs::FileRequest request = setupFileRequest();
    request.fileName = lastOpenedFile;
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

bool TRS232Pr::openSetupFile(const QString &path, const QByteArray &systemName)
{
    // While an exchange runs no file operation may start, as the hidden buttons say.
    if (m_run.running())
        return false;
#ifndef Q_OS_WIN
    // A name that is not UTF-8 has no text that names the file: it is read by its bytes,
    // and the text, a close likeness, is what the window shows and offers again.
    if (!systemName.isEmpty() && QFile::encodeName(path) != systemName) {
        guarded([this, path, systemName] {
            lastOpenedFile = QFileInfo(path).absoluteFilePath();
            SetupBlock = setup::readSetupFile(systemName);
            ApplySetupBlock();
        });
        return true;
    }
#else
    Q_UNUSED(systemName);
#endif
    guarded([this, path] { loadSetupFile(QFileInfo(path).absoluteFilePath()); });
    return true;
}

} // namespace app
