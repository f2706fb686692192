// Qt lays out a long text in steps: a whole new text is laid out as far as
// the first screen, the rest on later loop turns. An edit that reaches the
// layout before the steps end (even the relayout of one paragraph) ends them
// there, leaving the paragraphs not reached without lines: these functions
// tell whether the steps are under way and finish them first. Free
// functions on the main thread.
#pragma once

class QTextDocument;

// Whether the document's layout has not yet reached its last paragraph.
bool KTLayoutStepping(const QTextDocument& document);
// Lays out the rest of the document now, if its steps are under way.
void KTFinishLayoutSteps(QTextDocument& document);
