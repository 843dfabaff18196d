/*
 * Runs Qt's modal open-file dialog, preset from m_fileName, and writes the absolute path of the
 * choice back there; a cancelled dialog leaves m_fileName as it was and returns the opposite of
 * m_cancelError.
 */
#include "QtOpenFileDialog.h"

#include "replay/OpenDialogBox.h"

#include <QFileDialog>
#include <QFileInfo>

bool QtOpenFileDialog::ShowOpen()
{
    QFileDialog dialog(m_parent, m_title);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters(nameFiltersFromFilterList(m_filter));
    const QFileInfo preset(m_fileName);
    dialog.setDirectory(preset.absolutePath());
    dialog.selectFile(preset.fileName());

    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return !m_cancelError;
    m_fileName = QFileInfo(dialog.selectedFiles().constFirst()).absoluteFilePath();
    return true;
}
