/*
 * Answers Qt's accessibility calls for a TranscriptView by reading the view and its store afresh
 * each time; the adapter holds no text or offsets of its own. Install registers the factory
 * through which Qt gets an adapter for a view. Queries by piece go through pieceAt for the range
 * and then piece for the text and its reported offsets. The store counts in qsizetype and the
 * interface in int, so offsets are clamped on the way out.
 */
#include "form/TranscriptAccessible.h"

#include "form/TextBoundaries.h"
#include "form/TranscriptView.h"

#include <algorithm>
#include <climits>

namespace form {

namespace {

// A plain cast could turn a large offset negative; here 3000000000 becomes INT_MAX, and values
// below 0 become 0.
int clampInt(qsizetype v) { return int(std::clamp<qsizetype>(v, 0, INT_MAX)); }

QAccessibleInterface *factory(const QString &, QObject *object)
{
    if (auto *view = qobject_cast<TranscriptView *>(object))
        return new TranscriptAccessible(view);
    // Null tells Qt that this factory does not handle the object, so it can try others.
    return nullptr;
}

} // namespace

void TranscriptAccessible::Install()
{
    static const bool installed = [] {
        // The static's initialiser runs on the first call only, which keeps later views from
        // registering the factory again.
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

TranscriptAccessible::TranscriptAccessible(TranscriptView *view)
    : QAccessibleWidget(view, QAccessible::EditableText)
{
}

// The cast holds because the constructor accepts nothing but a TranscriptView.
TranscriptView *TranscriptAccessible::view() const { return static_cast<TranscriptView *>(widget()); }

QAccessible::State TranscriptAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    // The role alone suggests text that can be changed, so the state has to say that it is
    // read-only.
    s.readOnly = true;
    s.multiLine = true;
    s.selectableText = true;
    s.focusable = true;
    s.editable = false;
    return s;
}

QString TranscriptAccessible::text(QAccessible::Text t) const
{
    switch (t) {
    case QAccessible::Name: {
        const QString name = view()->accessibleName();
        return name.isEmpty() ? view()->toolTip() : name;
    }
    case QAccessible::Value:
        return view()->Text();
    default:
        return QAccessibleWidget::text(t);
    }
}

void *TranscriptAccessible::interface_cast(QAccessible::InterfaceType t)
{
    // The text interface is the second base class, so the cast has to adjust the pointer before it
    // becomes void*; a bare this would point at the wrong base.
    if (t == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(t);
}

void TranscriptAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    if (selectionIndex == 0 && view()->SelLength() > 0) {
        *startOffset = clampInt(view()->SelStart());
        *endOffset = clampInt(view()->SelStart() + view()->SelLength());
    }
}

int TranscriptAccessible::selectionCount() const { return view()->SelLength() > 0 ? 1 : 0; }

void TranscriptAccessible::addSelection(int startOffset, int endOffset)
{
    // There is one selection at most, so adding one makes the same call as setting selection 0.
    view()->Select(startOffset, endOffset);
}

void TranscriptAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        view()->SetSelStart(view()->m_caret.Position());
}

void TranscriptAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex == 0)
        view()->Select(startOffset, endOffset);
}

int TranscriptAccessible::cursorPosition() const { return clampInt(view()->m_caret.Position()); }

void TranscriptAccessible::setCursorPosition(int position) { view()->SetSelStart(position); }

QString TranscriptAccessible::text(int startOffset, int endOffset) const
{
    // Widening before the subtraction keeps it from overflowing int where qsizetype is 64 bits.
    return view()->Store().Mid(startOffset, qsizetype(endOffset) - startOffset);
}

int TranscriptAccessible::characterCount() const { return clampInt(view()->Length()); }

std::pair<qsizetype, qsizetype> TranscriptAccessible::pieceAt(
    qsizetype offset, QAccessible::TextBoundaryType type) const
{
    // The member's name hides the free function, so without form:: the call would look for the
    // member instead.
    return form::pieceAt(view()->Store(), offset, type);
}

QString TranscriptAccessible::piece(std::pair<qsizetype, qsizetype> r, int *startOffset, int *endOffset) const
{
    *startOffset = clampInt(r.first);
    *endOffset = clampInt(r.second);
    // The text is read by the unclamped range; only the reported offsets are limited to int.
    return view()->Store().Mid(r.first, r.second - r.first);
}

QString TranscriptAccessible::textAtOffset(
    int offset, QAccessible::TextBoundaryType type, int *startOffset, int *endOffset) const
{
    return piece(pieceAt(offset, type), startOffset, endOffset);
}

QString TranscriptAccessible::textBeforeOffset(
    int offset, QAccessible::TextBoundaryType type, int *startOffset, int *endOffset) const
{
    const auto at = pieceAt(offset, type);
    if (at.first == 0) {
        *startOffset = *endOffset = 0;
        return QString();
    }
    // The offset just before this piece lies in the previous one. For words in "foo bar", offset 5
    // is in 4 to 7, so offset 3 is looked up and the space, 3 to 4, is returned.
    return piece(pieceAt(at.first - 1, type), startOffset, endOffset);
}

QString TranscriptAccessible::textAfterOffset(
    int offset, QAccessible::TextBoundaryType type, int *startOffset, int *endOffset) const
{
    const auto at = pieceAt(offset, type);
    if (at.second >= view()->Length()) {
        *startOffset = *endOffset = clampInt(view()->Length());
        return QString();
    }
    // A piece's end is exclusive, so it is also the first offset of the next piece.
    return piece(pieceAt(at.second, type), startOffset, endOffset);
}

QRect TranscriptAccessible::characterRect(int offset) const
{
    const QRect a = view()->CursorRect(offset);
    if (a.isEmpty())
        return QRect();
    const QRect b = view()->CursorRect(qsizetype(offset) + 1);
    QRect r = a;
    // The next caret position gives the character's width only on the same row; otherwise the
    // caret's own width stays. QRect's right edge is inclusive: carets at 10 and 18 give a right
    // of 17 and a width of 8.
    if (b.top() == a.top() && b.left() > a.left())
        r.setRight(b.left() - 1);
    return QRect(view()->viewport()->mapToGlobal(r.topLeft()), r.size());
}

int TranscriptAccessible::offsetAtPoint(const QPoint &point) const
{
    const QPoint p = view()->viewport()->mapFromGlobal(point);
    if (!view()->viewport()->rect().contains(p))
        return -1;
    return clampInt(view()->PositionAt(p));
}

void TranscriptAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    // The start comes last so that it has the final say on scrolling when the whole range does not
    // fit.
    view()->EnsureVisible(endIndex);
    view()->EnsureVisible(startIndex);
}

QString TranscriptAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    // One style for the whole text.
    Q_UNUSED(offset);
    *startOffset = 0;
    *endOffset = characterCount();
    const QFont f = view()->font();
    QString a = QStringLiteral("font-family:\"%1\";").arg(f.family());
    // QFont gives a pixel size of -1 when the font was set in points, so the point size is
    // reported then.
    if (f.pixelSize() > 0)
        a += QStringLiteral("font-size:%1px;").arg(f.pixelSize());
    else
        a += QStringLiteral("font-size:%1pt;").arg(f.pointSizeF());
    a += f.bold() ? QStringLiteral("font-weight:bold;") : QStringLiteral("font-weight:normal;");
    if (f.italic())
        a += QStringLiteral("font-style:italic;");
    if (f.underline())
        a += QStringLiteral("text-underline-style:solid;");
    return a;
}

} // namespace form
