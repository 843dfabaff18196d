#pragma once

#include <QString>

// An open-file dialog as the replay drives it. ShowOpen() returns false for a cancel when
// CancelError is set (the dialog's cancel error); FileName() then keeps its preset.
class OpenFileDialog
{
public:
    virtual ~OpenFileDialog() = default;
    virtual void setDialogTitle(const QString &title) = 0;
    virtual void setFileName(const QString &fileName) = 0;
    virtual QString FileName() const = 0;
    virtual void setCancelError(bool cancelError) = 0;
    // Pairs of a description and a pattern, all separated by "|".
    virtual void setFilter(const QString &filter) = 0;
    virtual bool ShowOpen() = 0;
};
