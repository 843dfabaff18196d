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

} // namespace TestFrames
