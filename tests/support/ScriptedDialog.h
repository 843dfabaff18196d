#pragma once

#include "replay/OpenFileDialog.h"

#include <QStringList>

// A dialog that answers as the test says: the next name in answers is accepted, an empty one
// (or none left) cancels.
class ScriptedDialog : public OpenFileDialog
{
public:
    void setDialogTitle(const QString &newTitle) override { title = newTitle; }
    void setFileName(const QString &newFileName) override { fileName = newFileName; }
    QString FileName() const override { return fileName; }
    void setCancelError(bool newCancelError) override { cancelError = newCancelError; }
    void setFilter(const QString &newFilter) override { filter = newFilter; }
    bool ShowOpen() override
    {
        ++shown;
        presets.append(fileName);
        const QString answer = answers.isEmpty() ? QString() : answers.takeFirst();
        if (answer.isEmpty())
            return !cancelError;
        fileName = answer;
        return true;
    }

    QString title, fileName, filter;
    QStringList answers;
    QStringList presets;
    bool cancelError = false;
    int shown = 0;
};
