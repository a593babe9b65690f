// A second program on the register, for the tests that need more than one process at
// once or one that is killed in the middle:
//   registerwriter write LOCATION OUTBOX COUNT TAG   keeps COUNT entries (0: for ever)
//                                                    and delivers each, printing
//                                                    "written|waiting|lost ID" once it is
//                                                    in the register, or in the outbox only
//   registerwriter take LOCATION BATCH               takes IDs of BATCH until none is
//                                                    free, printing each one
#include "unitregister/entry.h"
#include "unitregister/location.h"
#include "unitregister/outbox.h"
#include "unitregister/register.h"
#include "unitregister/sharedidpool.h"

#include <QCoreApplication>
#include <QTextStream>

#include <algorithm>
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
        // As a command does it: the entry kept in the outbox, then delivered.
        Outbox outbox(arguments[3]);
        Register target(*location);
        const qint64 count = arguments[4].toLongLong();
        for (qint64 i = 0; count == 0 || i < count; ++i) {
            ExchangeFacts facts;
            facts.command = QStringLiteral("test");
            facts.port = QStringLiteral("writer");
            facts.moduleType = 2;
            facts.outcome = unitlink::Outcome::Read;
            setup::SetupBlock block {};
            block.fill(0xFF);
            const QByteArray id = QByteArray::number(i % 1000).rightJustified(3, '0');
            std::copy(id.begin(), id.end(), block.begin() + 1);
            facts.setup = block;
            facts.batch = arguments[5];
            const Entry entry = entryFor(facts);
            if (!outbox.keep(entry, location->display())) {
                say(QStringLiteral("lost ") + entry.entryId + QLatin1Char(' ')
                    + outbox.errorString());
                continue;
            }
            const Register::Delivery delivery = target.deliver(outbox);
            say((delivery.problem.isEmpty() ? QStringLiteral("written ")
                                            : QStringLiteral("waiting "))
                + entry.entryId
                + (delivery.problem.isEmpty() ? QString() : QLatin1Char(' ') + delivery.problem));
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
