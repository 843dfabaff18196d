/*
 * Shows a modal Qt dialog with the title, preset file and filters set beforehand, and keeps the
 * accepted path as the new file name.
 */
#include "gui/QtOpenFileDialog.h"

#include <QFileDialog>
#include <QFileInfo>

QStringList nameFiltersFromFilterList(const QString &filterList)
{
    const QStringList parts = filterList.split(u'|');
    QStringList filters;
    // Parts go in pairs, so a last description without patterns is dropped; "Text|*.a;*.b" gives
    // "Text (*.a *.b)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString &description = parts.at(i);
        const QString patterns = parts.at(i + 1).split(u';').join(u' ');
        if (description.contains(u'(' + patterns + u')'))
            filters.append(description);
        else
            filters.append(description + QStringLiteral(" (") + patterns + u')');
    }
    return filters;
}

bool QtOpenFileDialog::ShowOpen()
{
    QFileDialog dialog(m_parent, m_title);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters(nameFiltersFromFilterList(m_filter));
    const QFileInfo preset(m_fileName);
    dialog.setDirectory(preset.absolutePath());
    dialog.selectFile(preset.fileName());

    // A cancel leaves the preset name as it was; it returns false only if setCancelError(true) was
    // called.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return !m_cancelError;
    m_fileName = QFileInfo(dialog.selectedFiles().constFirst()).absoluteFilePath();
    return true;
}
