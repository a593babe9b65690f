#pragma once

// Certificates for the TLS tests, made with the openssl program in a scratch folder: a
// certificate authority, server certificates it signs (right name, wrong name, no
// alternative name, a client's, expired), a self-signed server certificate as ser2net's key tool
// makes, client certificates, and an authdir for ser2net's clientauth that allows one of them.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class TestPki {
public:
    QString error; // empty when every file was made

    TestPki()
    {
        if (!m_dir.isValid()) {
            error = QStringLiteral("no temporary folder");
            return;
        }
        const QString caConfig = QStringLiteral("[ca]\ndefault_ca=c\n[c]\ndir=.\n"
                                                "database=db/index.txt\nserial=db/serial\n"
                                                "new_certs_dir=db\ndefault_md=sha256\npolicy=p\n"
                                                "copy_extensions=copy\n[p]\ncommonName=supplied\n");
        QDir(m_dir.path()).mkpath(QStringLiteral("db"));
        write(QStringLiteral("db/index.txt"), {});
        write(QStringLiteral("db/serial"), "01\n");
        write(QStringLiteral("ca.cnf"), caConfig.toUtf8());
        const QString sanLocal = QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1");
        run({ "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out",
            "ca.pem", "-subj", "/CN=Kestrova test CA", "-days", "30" });
        signedBy("server", "localhost", sanLocal);
        signedBy("wrongname", "elsewhere.example", "subjectAltName=DNS:elsewhere.example");
        // Right by its common name only, and one that is a client's.
        signedBy("nosan", "localhost", QStringLiteral("basicConstraints=CA:FALSE"));
        signedBy(
            "clientonly", "localhost", sanLocal + QStringLiteral("\nextendedKeyUsage=clientAuth"));
        // Client certificates as a technician makes them: self-signed, so that the
        // server's allowed_certs folder is all it checks them against.
        for (const char *name : { "technician", "stranger" })
            run({ "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                QStringLiteral("%1.key").arg(name), "-out", QStringLiteral("%1.pem").arg(name),
                "-subj", QStringLiteral("/CN=%1").arg(name), "-days", "30" });
        run({ "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "expired.key", "-out",
            "expired.csr", "-subj", "/CN=localhost", "-addext", sanLocal });
        run({ "ca", "-batch", "-config", "ca.cnf", "-cert", "ca.pem", "-keyfile", "ca.key", "-in",
            "expired.csr", "-out", "expired.pem", "-startdate", "20200101000000Z", "-enddate",
            "20200201000000Z" });
        for (const char *name : { "self", "other" })
            run({ "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                QStringLiteral("%1.key").arg(name), "-out", QStringLiteral("%1.pem").arg(name),
                "-subj", "/CN=localhost", "-days", "30" });
        // The technician's key once more, under a passphrase.
        run({ "pkey", "-in", "technician.key", "-aes256", "-passout", "pass:open sesame", "-out",
            "technician-locked.key" });
        // ser2net looks a client up by its common name and finds it among the hashed
        // certificates of that name's folder.
        const QString allowed = QStringLiteral("authdir/technician/allowed_certs");
        QDir(m_dir.path()).mkpath(allowed);
        QFile::copy(path("technician.pem"), path(allowed + QStringLiteral("/technician.pem")));
        run({ "rehash", allowed });
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    // The SHA-256 fingerprint as openssl prints it, without its "sha256 Fingerprint=".
    QString fingerprint(const QString &certificate)
    {
        const QString line
            = run({ "x509", "-noout", "-fingerprint", "-sha256", "-in", certificate + ".pem" });
        return line.section(QLatin1Char('='), 1).trimmed();
    }

private:
    void signedBy(const char *name, const char *commonName, const QString &extension)
    {
        const QString n = QLatin1String(name);
        run({ "req", "-newkey", "rsa:2048", "-nodes", "-keyout", n + ".key", "-out", n + ".csr",
            "-subj", QStringLiteral("/CN=") + QLatin1String(commonName) });
        write(n + ".ext", extension.toUtf8() + '\n');
        run({ "x509", "-req", "-in", n + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "30", "-extfile", n + ".ext", "-out", n + ".pem" });
    }
    void write(const QString &name, const QByteArray &contents)
    {
        QFile file(path(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
            error = QStringLiteral("cannot write ") + name;
    }
    QString run(const QStringList &arguments)
    {
        QProcess openssl;
        openssl.setWorkingDirectory(m_dir.path());
        openssl.start(QStringLiteral("openssl"), arguments);
        if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit
            || openssl.exitCode() != 0) {
            if (error.isEmpty())
                error = QStringLiteral("openssl %1: %2")
                            .arg(arguments.join(QLatin1Char(' ')),
                                QString::fromLocal8Bit(openssl.readAllStandardError()));
            return {};
        }
        return QString::fromLocal8Bit(openssl.readAllStandardOutput());
    }

    QTemporaryDir m_dir;
};
