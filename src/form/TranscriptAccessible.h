#pragma once
// What a screen reader sees of the transcript box: an editable-text role in the
// read-only and multi-line states, with the whole text, the caret and the
// selection through QAccessibleTextInterface.
#include <QAccessibleWidget>

namespace form {

class TranscriptView;

class TranscriptAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit TranscriptAccessible(TranscriptView *view);

    // Registers the factory once per process; TranscriptView's constructor calls it.
    static void Install();

    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;
    void *interface_cast(QAccessible::InterfaceType t) override;

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(
        int offset, QAccessible::TextBoundaryType type, int *startOffset, int *endOffset) const override;
    QString textAfterOffset(
        int offset, QAccessible::TextBoundaryType type, int *startOffset, int *endOffset) const override;
    QString textAtOffset(
        int offset, QAccessible::TextBoundaryType type, int *startOffset, int *endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

private:
    TranscriptView *view() const;
    // The piece of the given kind holding offset, as [start, end).
    std::pair<qsizetype, qsizetype> pieceAt(qsizetype offset, QAccessible::TextBoundaryType type) const;
    QString piece(std::pair<qsizetype, qsizetype> r, int *startOffset, int *endOffset) const;
};

} // namespace form
