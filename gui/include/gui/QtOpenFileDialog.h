#pragma once

#include "replay/OpenFileDialog.h"

#include <QStringList>

class QWidget;

// "Data file (*.dat)|*.dat|All (*.*)|*.*" as name filters: "Data file (*.dat)", "All (*.*)".
QStringList nameFiltersFromFilterList(const QString &filterList);

// The open-file dialog of the window, over QFileDialog.
class QtOpenFileDialog : public OpenFileDialog
{
public:
    explicit QtOpenFileDialog(QWidget *parent)
        : m_parent(parent)
    {
    }

    void setDialogTitle(const QString &title) override { m_title = title; }
    void setFileName(const QString &fileName) override { m_fileName = fileName; }
    QString FileName() const override { return m_fileName; }
    void setCancelError(bool cancelError) override { m_cancelError = cancelError; }
    void setFilter(const QString &filter) override { m_filter = filter; }
    bool ShowOpen() override;

private:
    QWidget *m_parent;
    QString m_title;
    QString m_fileName;
    QString m_filter;
    bool m_cancelError = false;
};
