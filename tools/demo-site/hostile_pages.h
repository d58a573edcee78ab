#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// A page built to make an HTML5 parser slow or large, each just under the
// 32 MiB page bound, with what reading it must end in.
struct HostilePage
{
    QString name;    // served as /wallpaper/NAME
    QString label;   // for tables
    QString outcome; // "N images", or the refusal, for a page from 127.0.0.1
    // Whether the quick look at a page refuses it, or only the budget of
    // the parse itself does.
    bool refusedAtFirstLook = false;
};

QList<HostilePage> hostilePages();
// The page of that name; made anew at each call, as each is large.
QByteArray hostilePageHtml(const QString &name);
