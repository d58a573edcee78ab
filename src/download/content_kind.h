#pragma once

#include <QByteArray>

// How many first bytes of a file or an answer we look at.
constexpr qsizetype SniffBytes = 512;

// Text, as far as the first bytes tell: valid UTF-8 without control
// characters other than blanks and line ends. An image never is.
bool looksLikeText(const QByteArray &firstBytes);

// An answer that is a web page or other text rather than an image: declared
// text/*, or opening with an HTML tag whatever it declares.
bool isTextPage(const QByteArray &contentType, const QByteArray &firstBytes);

// A file that no picture of ours may stand for (be replaced by one, or be
// handed on as one): marked executable, a program, or text. An empty file
// is none of these.
bool isProgramOrText(bool executable, const QByteArray &firstBytes);
