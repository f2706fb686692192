#include "KTLayoutSteps.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

bool KTLayoutStepping(const QTextDocument& document) {
    // Without a width nothing is laid out; a paragraph laid out has a line
    // at least, even an empty one.
    if (document.pageSize().width() <= 0) return false;
    const QTextBlock last = document.lastBlock();
    return last.isValid() && last.isVisible() && last.layout() && last.layout()->lineCount() == 0;
}

void KTFinishLayoutSteps(QTextDocument& document) {
    // Asking for the whole size lays out what is left.
    if (KTLayoutStepping(document)) document.documentLayout()->documentSize();
}
