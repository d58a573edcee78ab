#pragma once

#include <QList>
#include <QString>

// Which picture an <img> shows where it offers several, as a browser on a
// large, dense screen (1920×1080 CSS pixels at 2 device pixels each)
// chooses: of a <picture>, the first <source> whose type we save and whose
// media fits, else the <img> itself; of a srcset, the largest candidate.
namespace ImageCandidates {

struct Candidate
{
    QString url;    // as written, not yet resolved
    double density; // device pixels per CSS pixel it is made for
};

// The HTML Standard's parse of a srcset attribute; candidates whose
// descriptors are invalid are dropped.
QList<Candidate> parseSrcset(const QString &srcset);
// The largest of them by width or density; empty when there are none.
QString largest(const QString &srcset);

// A media query list as that screen answers it: empty is true, an
// unknown or malformed query false.
bool mediaFits(const QString &media);
// A <source type>: empty, or a picture format we save (never SVG).
bool typeIsSaved(const QString &type);

struct Source
{
    QString srcset;
    QString type;
    QString media;
    bool hasSrcset = false;
};

// What a browser shows of an <img> other than its src: the largest
// candidate of the first fitting <source> of its <picture> (those before
// it), else of its own srcset; empty when neither offers one.
QString offeredUrl(const QString &srcset, const QList<Source> &pictureSources);

} // namespace ImageCandidates
