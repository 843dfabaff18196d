#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringList>

#include <optional>

// The five built-in test frames, each sent exactly as it stands here: frame code, body length
// and a record body of 53 fields.
namespace TestFrames {

inline const QString &Standard()
{
    static const QString frame = QStringLiteral("08903043|890302|2007-11-14|13:38:24|0355501001|A|Vorn|Tallisar|The News Read"
                                                "er|Mr|RM|33|B|34|B|FL|385|C|Main Building||101||102||0|1|B|Orvandel|St|||||M"
                                                "ELLIS|Central Melbourne|VIC|3393|LE||AAA|The Springfield TV Station||5988888"
                                                "888||TELSTR|1999-12-31 11:11:00|1999-09-09 09:09:00|T|993|FIXED NETWORK VIC|"
                                                "VIC|F|F");
    return frame;
}

inline const QString &Long()
{
    static const QString frame = QStringLiteral("99906883|9990304|2007-11-14|13:39:44|0355501002|A|VELDRIKQQQQQQQQQQQQQQQQQQQ"
                                                "QQQQQQQQQQQQQW|UXAQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQW|TOVRANISISMYMIDDLENA"
                                                "MEQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQW|MRQQQQQQQQQW|AT"
                                                "QQQW|10QQW|Q|11QQW|Q|QW|QQQW|Q|THE_HOUSE_QQQQQQQQQQQQQQQQQQQQQQQQQQQQQW|NEXT"
                                                "_DOOR_ QQQQQQQQQQQQQQQQQQW|22QQW|QWW|12QQW|W|0|1|W|ELGINQQQQQQQQQQQQQQQQQQQW"
                                                "|RDQQQQQW|QQQQQW|MACQUARIEQQQQQQQQQQQQQQQW|STQW|QW|MELWOODQQQQQQQQQQQQQQQQQQ"
                                                "QQQQQQQQQQQQQQW|HOPETOWNQQQQQQQQQQQQQQQQW|VIC|3875|TT|T||TAVQQQQQQQQQQQQQQQQ"
                                                "QQQQQQQQQQQQQQQQQQQQW|NUXQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQW|0355501006QQQ"
                                                "QQQQQQW||TELSTR|1998-04-03 12:34:56|1998-05-24 12:34:56|T|993|FIXED NETWORK "
                                                "VIC|VIC|T|T");
    return frame;
}

inline const QString &NoAdd()
{
    static const QString frame = QStringLiteral("00101573|10306|2007-11-14|13:41:06|0355501003||||*Address Not Available*||||"
                                                "||||||||||||0|1||||||||*Address Not Available*|||||||||||||||993|FIXED NETWO"
                                                "RK VIC|VIC||");
    return frame;
}

inline const QString &Min()
{
    static const QString frame = QStringLiteral("09901133|990303|2007-11-14|13:39:23|0455501004||||||||||||||||||||0|1|||||||"
                                                "|||||||MOBIL|||||MNET||||034|MELBOURNE|VIC||");
    return frame;
}

inline const QString &Max()
{
    static const QString frame = QStringLiteral("99907063|9990305|2007-11-14|13:40:06|03555010050000000009|X|CUST_NAME_1CUST_"
                                                "NAME_1CUST_NAME_1CUST_NZ|CUST_NAME_2CUST_NAME_2CUST_NAME_2CUST_NZ|LONG_NAME_"
                                                "LONG_NAME_LONG_NAME_LONG_NAME_LONG_NAME_LONG_NAME_LONG_NAME_LONG_NAMEZ|CUST_"
                                                "TITLE_Z|TYPE_Z|50009|X|50009|X|FZ|0129|X|BLDG_PROPERTY_BLDG_PROPERTY_BLDG_PR"
                                                "OPERZ|BLDG_LOCTNABCDEFGHIJKLMNOPQRSZ|50009|019|01239|X|0|1|X|ST_NAME_1ABCDEF"
                                                "GHIJKLMNOZ|ST_TYPEZ|ST_SFZ|ST_NAME_ST_NAME_2STREET_Z|ST_Z|AZ|LOCALITY_LOCALI"
                                                "TY_LOCALITY_LOCALITY_LOCZ|DISTRICT_DISTRICT_DISTRIZ|ABZ|0129|LZ|X|STYPZ|CUST"
                                                "_CONTACT_NAME_1CUST_CONTACT_NAME_1CZ|CUST_CONTACT_NAME_2CUST_CONTACT_NAME_2C"
                                                "Z|01234567800000000009|309|TELSTR|1995-12-31 11:11:00|1995-12-09 11:11:00|X|"
                                                "993|FIXED NETWORK VIC|VIC|X|F");
    return frame;
}

// The frames by the names that the command line gives them, in the order of the window's buttons:
// the one table from which the names, their order and their frames all come.
struct NamedFrame
{
    QLatin1String name;
    const QString &(*frame)();
};

inline const NamedFrame Table[] = {
    {QLatin1String("standard"), Standard}, {QLatin1String("long"), Long}, {QLatin1String("noadd"), NoAdd},
    {QLatin1String("min"), Min},           {QLatin1String("max"), Max},
};

// The frame names in the table's order: "standard", "long", "noadd", "min", "max".
inline const QStringList &names()
{
    static const QStringList list = [] {
        QStringList result;
        for (const NamedFrame &entry : Table)
            result.append(entry.name);
        return result;
    }();
    return list;
}

// The frame of that name, or none for a name the table does not hold.
inline std::optional<QString> named(QStringView name)
{
    for (const NamedFrame &entry : Table) {
        if (name == entry.name)
            return entry.frame();
    }
    return std::nullopt;
}

// Faulty frames for checking that a receiver refuses what it must, each the Standard frame
// (code 089, length 0304, 53 fields) with one thing wrong, so that a refusal can only be for that.
struct NegativeFrame
{
    QLatin1String name;
    QString (*frame)();
    QLatin1String fault; // what is wrong with it
    QLatin1String soundReceiver; // what a receiver that checks its frames does with it
};

namespace Detail {

inline QString standardBody()
{
    return Standard().mid(7);
}

inline QString withHeader(QLatin1String code, int length, const QString &body)
{
    return code + QStringLiteral("%1").arg(length, 4, 10, QLatin1Char('0')) + body;
}

} // namespace Detail

inline const NegativeFrame Negative[] = {
    {QLatin1String("bad-length"), [] { return Detail::withHeader(QLatin1String("089"), 305, Detail::standardBody()); },
     QLatin1String("the length field one more than the body"),
     QLatin1String("waits for the missing byte, then refuses the body as too short")},
    {QLatin1String("short-length"), [] { return Detail::withHeader(QLatin1String("089"), 303, Detail::standardBody()); },
     QLatin1String("the length field one less than the body, so one byte follows it"),
     QLatin1String("refuses the byte after the body")},
    {QLatin1String("fields-52"),
     [] {
         QString body = Detail::standardBody();
         body.truncate(body.lastIndexOf(u'|'));
         return Detail::withHeader(QLatin1String("089"), int(body.size()), body);
     },
     QLatin1String("the last field left out: 52 fields"), QLatin1String("refuses a body of 52 fields")},
    {QLatin1String("fields-54"),
     [] {
         const QString body = Detail::standardBody() + QLatin1String("|F");
         return Detail::withHeader(QLatin1String("089"), int(body.size()), body);
     },
     QLatin1String("one field more: 54 fields"), QLatin1String("refuses a body of 54 fields")},
    {QLatin1String("bad-code"), [] { return Detail::withHeader(QLatin1String("08X"), 304, Detail::standardBody()); },
     QLatin1String("the frame code 08X, not three digits"), QLatin1String("refuses the frame code")},
    {QLatin1String("empty-body"), [] { return Detail::withHeader(QLatin1String("089"), 0, QString()); },
     QLatin1String("length 0000 and no body"), QLatin1String("refuses the empty body")},
};

// The negative frames' names in the table's order.
inline const QStringList &negativeNames()
{
    static const QStringList list = [] {
        QStringList result;
        for (const NegativeFrame &entry : Negative)
            result.append(entry.name);
        return result;
    }();
    return list;
}

// The negative frame of that name, or none.
inline std::optional<QString> negative(QStringView name)
{
    for (const NegativeFrame &entry : Negative) {
        if (name == entry.name)
            return entry.frame();
    }
    return std::nullopt;
}

// Any frame that send takes by name: a built-in frame or a negative one.
inline std::optional<QString> sendable(QStringView name)
{
    if (std::optional<QString> frame = named(name))
        return frame;
    return negative(name);
}

} // namespace TestFrames
