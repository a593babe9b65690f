/*
 * Formats the failure's message once and keeps its parts beside it.
 */
#include "unitlink/ecommerror.h"

namespace unitlink {

// toStdString() encodes as UTF-8, which message() relies on when decoding what().
ECommError::ECommError(const QString &text, int code, const QString &detail)
    : std::runtime_error(QStringLiteral("%1 (Error: %2) ").arg(text).arg(code).toStdString())
    , m_text(text)
    , m_code(code)
    , m_detail(detail)
{
}

} // namespace unitlink
