#include "fleet/sheet.h"

#include "fleet/records.h"

#include <QFile>
#include <QSaveFile>
#include <QXmlStreamWriter>

namespace fleet {

namespace {

constexpr char OfficeNs[] = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr char TableNs[] = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr char TextNs[] = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";

void textCell(QXmlStreamWriter &xml, const QString &text)
{
    xml.writeStartElement(TableNs, "table-cell");
    xml.writeAttribute(OfficeNs, "value-type", "string");
    xml.writeTextElement(TextNs, "p", text);
    xml.writeEndElement();
}

void numberCell(QXmlStreamWriter &xml, qint64 value)
{
    xml.writeStartElement(TableNs, "table-cell");
    xml.writeAttribute(OfficeNs, "value-type", "float");
    xml.writeAttribute(OfficeNs, "value", QString::number(value));
    xml.writeTextElement(TextNs, "p", QString::number(value));
    xml.writeEndElement();
}

void row(QXmlStreamWriter &xml, const Record &record)
{
    xml.writeStartElement(TableNs, "table-row");
    for (const setup::JsonMember &member : recordJsonMembers(record)) {
        if (const qint64 *number = std::get_if<qint64>(&member.value))
            numberCell(xml, *number);
        else if (const QString *text = std::get_if<QString>(&member.value))
            textCell(xml, *text);
        else
            textCell(xml, QString());
    }
    xml.writeEndElement();
}

} // namespace

QString sheetPathFor(const QString &recordsPath)
{
    return recordsPath + QStringLiteral(".fods");
}

bool writeSheet(const QString &recordsPath, const QString &sheetPath, QString &error)
{
    const RecordFormat format = formatFor(recordsPath);
    QFile records(recordsPath);
    if (!records.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: %2").arg(recordsPath, records.errorString());
        return false;
    }
    QSaveFile sheet(sheetPath);
    if (!sheet.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("%1: %2").arg(sheetPath, sheet.errorString());
        return false;
    }
    QXmlStreamWriter xml(&sheet);
    xml.writeStartDocument();
    xml.writeNamespace(OfficeNs, "office");
    xml.writeNamespace(TableNs, "table");
    xml.writeNamespace(TextNs, "text");
    xml.writeStartElement(OfficeNs, "document");
    xml.writeAttribute(OfficeNs, "version", "1.2");
    xml.writeAttribute(OfficeNs, "mimetype", "application/vnd.oasis.opendocument.spreadsheet");
    xml.writeStartElement(OfficeNs, "body");
    xml.writeStartElement(OfficeNs, "spreadsheet");
    xml.writeStartElement(TableNs, "table");
    xml.writeAttribute(TableNs, "name", QStringLiteral("records"));
    xml.writeStartElement(TableNs, "table-row");
    for (const setup::JsonMember &member : recordJsonMembers(Record {}))
        textCell(xml, QLatin1String(member.key));
    xml.writeEndElement();

    RecordsScan scan(format, RecordsScan::Kind::Records);
    const auto each = [&xml](const Record &record) { row(xml, record); };
    QByteArray chunk(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 got = records.read(chunk.data(), chunk.size());
        if (got < 0) {
            error = QStringLiteral("%1: %2").arg(recordsPath, records.errorString());
            return false;
        }
        if (got == 0 || !scan.feed(QByteArrayView(chunk.constData(), got), each))
            break;
    }
    if (!scan.finish()) {
        error = QStringLiteral("%1: %2").arg(recordsPath, scan.problem());
        return false;
    }
    xml.writeEndDocument();
    // QSaveFile's last buffer is written out as it commits, and a failure to write it
    // was seen to commit an empty file all the same: it is written out first.
    if (xml.hasError() || !sheet.flush() || !sheet.commit()) {
        error = QStringLiteral("%1: %2").arg(sheetPath, sheet.errorString());
        return false;
    }
    return true;
}

} // namespace fleet
