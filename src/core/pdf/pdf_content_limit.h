#pragma once

#include <QByteArray>
#include <QtGlobal>

// Bounds what Qt Pdf has to work through before it is given a PDF. A page's drawing
// instructions are packed in the file and unpacked when the page is opened, read or drawn: a file
// of one megabyte can unpack to hundreds, and Qt Pdf then holds ten times that in memory for
// tens of seconds, in work that cannot be interrupted. The instructions of every page and every
// reusable drawing (form XObjects, field appearances) are unpacked here first, without keeping
// them, and counted.
class PdfContentLimit final {
public:
    PdfContentLimit() = delete;

    static constexpr qint64 maxUnpackedContentBytes = 16 * 1024 * 1024;

    // Throws PdfFormError with the reason when the drawing instructions unpack to more than
    // maxUnpackedContentBytes. Bytes qpdf cannot read pass: Qt Pdf reports them itself. Part of
    // the PDF module, which checks every PDF it opens for its pages.
    static void check(const QByteArray &bytes);
};
