#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// Just enough of DER to tell whether a private key and a certificate belong together,
// without a TLS library's help: what identifies a public key is an RSA modulus (without
// leading zeros) or an elliptic curve's point, taken from either side. nullopt where the
// bytes are not a structure this knows.

namespace devices {

// From a certificate's SubjectPublicKeyInfo.
std::optional<QByteArray> publicPartOfSpki(const QByteArray &der);
// From a private key in PKCS #1, PKCS #8 (unencrypted) or SEC 1.
std::optional<QByteArray> publicPartOfPrivate(QByteArrayView der);

} // namespace devices
