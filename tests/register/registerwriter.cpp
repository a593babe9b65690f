// A second program on the register, for the tests that need more than one process at
// once or one that is killed in the middle:
//   registerwriter write LOCATION OUTBOX COUNT TAG   writes COUNT entries (0: for ever),
//                                                    printing "written|waiting|lost ID"
//                                                    as each write returns
//   registerwriter take LOCATION BATCH               takes IDs of BATCH until none is
//                                                    free, printing each one
#include "unitregister/location.h"
#include "unitregister/register.h"
#include "unitregister/sharedidpool.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

using namespace unitregister;

namespace {

void say(const QString &line)
{
    // Unbuffered, whole lines: the test reads what was reported before a kill -9.
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() < 4)
        return 2;
    QString problem;
    const std::optional<Location> location = parseLocation(arguments[2], problem);
    if (!location) {
        say(QStringLiteral("problem ") + problem);
        return 2;
    }
    if (arguments[1] == QLatin1String("write") && arguments.size() == 6) {
        Register target(*location, arguments[3]);
        const qint64 count = arguments[4].toLongLong();
        for (qint64 i = 0; count == 0 || i < count; ++i) {
            Entry entry = newEntry(QStringLiteral("test"));
            entry.start = QDateTime::currentDateTimeUtc();
            entry.port = QStringLiteral("writer");
            entry.kind = QStringLiteral("modbus");
            entry.result = QStringLiteral("read");
            entry.unitId = QByteArray::number(i % 1000).rightJustified(3, '0');
            entry.batch = arguments[5];
            entry.setup = QByteArray(128, char(0xFF));
            const Register::WriteOutcome outcome = target.write(entry);
            const char *word = outcome.written == Register::Written::InRegister ? "written"
                : outcome.written == Register::Written::Waiting                 ? "waiting"
                                                                                : "lost";
            say(QLatin1String(word) + QLatin1Char(' ') + entry.entryId
                + (outcome.problem.isEmpty() ? QString() : QLatin1Char(' ') + outcome.problem));
        }
        return 0;
    }
    if (arguments[1] == QLatin1String("take")) {
        Connection connection(*location, Connection::Role::Register);
        SharedIdPool pool(connection, arguments[3], SharedIdPool::newHolderName());
        for (;;) {
            const SharedIdPool::Taken taken = pool.take();
            if (taken.result == SharedIdPool::Result::Refused)
                return 0;
            if (taken.result != SharedIdPool::Result::Done
                || pool.finishDone(taken.id) != SharedIdPool::Result::Done) {
                say(QStringLiteral("problem ") + pool.errorString());
                return 1;
            }
            say(QStringLiteral("took ") + QString::fromLatin1(taken.id));
        }
    }
    return 2;
}
