#pragma once
// Characters, words and sentences of the transcript, for the box's caret moves
// and for its accessible interface alike. Each look-up reads at most
// kBoundaryWindow characters either side of the position, inside its line, so
// that a huge line costs no more than a short one.
#include "form/TranscriptStore.h"

#include <QAccessible>

#include <utility>

namespace form {

inline constexpr qsizetype kBoundaryWindow = 4096;

// Where the caret goes from pos by one character (grapheme) or one word; a line
// break is stepped over as one.
qsizetype nextBoundary(const TranscriptStore &store, qsizetype pos, bool word);
qsizetype previousBoundary(const TranscriptStore &store, qsizetype pos, bool word);
// The word at pos (a double click selects it); at a line's end, the word before it.
std::pair<qsizetype, qsizetype> wordAt(const TranscriptStore &store, qsizetype pos);
// The character, word, sentence, line or whole text that holds offset, for the
// accessible interface.
std::pair<qsizetype, qsizetype> pieceAt(
    const TranscriptStore &store, qsizetype offset, QAccessible::TextBoundaryType type);

} // namespace form
