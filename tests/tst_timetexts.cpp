#include "core/TimeTexts.h"
#include "support/FixedClock.h"

#include <QTest>

class tst_TimeTexts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { QLocale::setDefault(QLocale::c()); }

    void timeWithoutZoneInRegionalFormat_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("timeOfDay");
        QTest::addColumn<QString>("dateAndTime");
        QTest::newRow("C") << "C"
                           << "13:05:09"
                           << "4 Mar 2026 13:05:09";
        QTest::newRow("en_US") << "en_US"
                               << "1:05:09 PM"
                               << "3/4/26 1:05:09 PM";
        QTest::newRow("de_DE") << "de_DE"
                               << "13:05:09"
                               << "04.03.26 13:05:09";
        QTest::newRow("en_AU") << "en_AU"
                               << "1:05:09 PM"
                               << "4/3/26 1:05:09 PM";
        QTest::newRow("es_ES, zone in brackets") << "es_ES"
                                                 << "13:05:09"
                                                 << "4/3/26 13:05:09";
    }

    void timeWithoutZoneInRegionalFormat()
    {
        QFETCH(QString, locale);
        QFETCH(QString, timeOfDay);
        QFETCH(QString, dateAndTime);
        QLocale::setDefault(QLocale(locale));
        FixedClock clock;
        TimeTexts texts(clock);
        QCOMPARE(texts.timeOfDay(), timeOfDay);
        QCOMPARE(texts.dateAndTime(), dateAndTime);
    }
};

QTEST_APPLESS_MAIN(tst_TimeTexts)
#include "tst_timetexts.moc"
