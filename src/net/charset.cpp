#include "net/charset.h"

#include <QList>
#include <QStringDecoder>

QByteArray declaredCharset(const QByteArray &contentType)
{
    QByteArray charset;
    for (const QByteArray &param : contentType.split(';')) {
        const QByteArray p = param.trimmed();
        if (p.toLower().startsWith("charset=")) {
            charset = p.mid(8).trimmed();
            if (charset.size() >= 2 && (charset.front() == '"' || charset.front() == '\''))
                charset = charset.mid(1, charset.size() - 2);
        }
    }
    return charset;
}

QString decodeBody(const QByteArray &body, const QByteArray &contentType)
{
    if (const QByteArray charset = declaredCharset(contentType); !charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(body);
    }
    return QString::fromUtf8(body);
}
